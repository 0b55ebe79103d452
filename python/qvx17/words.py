"""The board's words, worked out in Python as the board library works them out.

Python's float is an IEEE 754 double and each operation below is one rounded
double operation, in the library's order, so the words come out bit for bit
as the library sends them. Nothing here touches a board or a library.
"""

TWO_POW_32 = 4294967296.0
TWO_POW_63 = 9223372036854775808.0

# The library's clock before any define_clock: 127 MHz, kept in cycles per ns.
INITIAL_CYCLES_PER_NS = 0.127
INITIAL_PORT_BASE = 0x340
INT_MAX = 2**31 - 1
INT_MIN = -(2**31)

# The cycle count sent with an instruction: the board runs each instruction
# three cycles longer than the count it is given, and a count must lie in
# 2 to 2^32 - 1.
FETCH_CYCLES = 3.0
MIN_CYCLE_COUNT = 2.0
MAX_CYCLE_COUNT = 4294967295.0

MAX_SELECTOR = 15
MAX_FLAGS = 0x3FF
MAX_OPCODE = 8
MAX_OPERAND_FIELD = 0xFFFFF  # 20 bits of the opcode word

# Two opcodes carry their operand biased: the field holds operand - 1 for
# opcode 2 and operand - 2 for opcode 7.
OPERAND_BIAS = {2: 1, 7: 2}


def cycles_per_ns(clock_mhz: float) -> float:
    """The clock as the library keeps it: MHz / 1000, one rounding."""
    return clock_mhz / 1000.0


def word_from_quotient(q: float) -> int:
    """Truncation toward zero to a signed 64-bit integer, then its low 32 bits;
    a quotient outside the 64-bit range, an infinity or a NaN gives 0."""
    if not (-TWO_POW_63 <= q < TWO_POW_63):
        return 0
    return int(q) & 0xFFFFFFFF


def frequency_word(frequency_mhz: float, cycles_per_ns_: float) -> int:
    """2^32 * f / clock: the product, the clock back in MHz, the quotient."""
    a = TWO_POW_32 * frequency_mhz
    b = cycles_per_ns_ * 1000.0
    try:
        q = a / b
    except ZeroDivisionError:
        # IEEE division by zero gives an infinity or a NaN: both give 0.
        return 0
    return word_from_quotient(q)


def phase_word(degrees: float) -> int:
    """2^32 * degrees / 360."""
    return word_from_quotient(TWO_POW_32 * degrees / 360.0)


def cycle_count(length_ns: float, cycles_per_ns_: float) -> int | None:
    """The cycle count sent for an instruction of ``length_ns``, or None when
    it lies outside 2 to 2^32 - 1 (a NaN included)."""
    c = length_ns * cycles_per_ns_ - FETCH_CYCLES
    if not (MIN_CYCLE_COUNT <= c <= MAX_CYCLE_COUNT):
        return None
    return int(c)


def sent_operand(opcode: int, operand: int) -> int | None:
    """The operand as the opcode word carries it, or None when it does not fit
    the 20-bit field after the bias of opcodes 2 and 7."""
    adjusted = operand - OPERAND_BIAS.get(opcode, 0)
    if not 0 <= adjusted <= MAX_OPERAND_FIELD:
        return None
    return adjusted


def control_word(sel_a: int, sel_b: int, flag_b: int, sel_c: int, flag_c: int,
                 flags: int) -> int:
    """Bits 23-20 sel_a, 19-16 sel_b, 15-12 sel_c, 11 set when flag_b is 0,
    10 set when flag_c is 0, 9-0 flags."""
    word = (sel_a << 20) | (sel_b << 16) | (sel_c << 12) | flags
    if flag_b == 0:
        word |= 1 << 11
    if flag_c == 0:
        word |= 1 << 10
    return word


def opcode_word(adjusted_operand: int, opcode: int) -> int:
    """Bits 23-4 the operand as sent, 3-0 the opcode."""
    return (adjusted_operand << 4) | opcode


def big_endian(word: int, size: int) -> list[int]:
    """The bytes of ``word``, most significant first, as the board takes them."""
    return [(word >> (8 * i)) & 0xFF for i in range(size - 1, -1, -1)]
