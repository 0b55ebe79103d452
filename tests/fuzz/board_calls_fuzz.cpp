// The board programming library's calls with any arguments (every
// double, NaN, infinities and huge values included; every int), against the
// recording port write, which can make chosen writes fail.
//
// Each input is a run of calls from the library's initial settings. For each
// call the port writes it must make are worked out here, in plain IEEE
// double arithmetic, from the register protocol and the instruction format:
// the write sequences, the frequency and phase words, the cycle count, the
// argument ranges that give QV_ARGUMENT_OUT_OF_RANGE, the stop at the first
// failed write and the index an instruction gets. Checked: every result as it comes; at the end
// every port write (port and value, in order), every entry-point call, the
// argument of every status read, and the index the next instruction would
// get. Built with UndefinedBehaviorSanitizer (float-cast-overflow included)
// in the fuzz build: no argument may reach undefined behaviour.
//
// Input: a series of calls, each a byte choosing the call and then its
// arguments. An int is one byte for a small value (-16 to 223), one byte for
// a value at an edge of a range, or five bytes for any int; a double is one
// byte for a value from a table of telling ones, or nine bytes for any bits.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "qv_board.h"
#include "recording_entry_points.h"
#include "settings.h"

namespace {

using qv::testing::EntryPoint;
using qv::testing::PortWrite;

// ------------------------------------------------------------ the inputs

int32_t AnyInt(qvfuzz::Input &in) {
  static const int32_t kEdges[] = {0xFFFFF,   0x100000,  0x100001,      0x100002, 0x3FF,   0x400,
                                   INT32_MAX, INT32_MIN, INT32_MAX - 1, 0xFFFF,   0x10000, -0x340};
  const uint8_t tag = in.Byte();
  if (tag < 0xF0) return static_cast<int32_t>(tag) - 16;
  if (tag < 0xF0 + sizeof kEdges / sizeof kEdges[0]) return kEdges[tag - 0xF0];
  return in.I32();
}

// Values the words and the cycle count turn on: the documented examples,
// the longest instruction at 100 MHz ((2^32 + 2) * 10 ns) and one just past
// it, the edges of the 32- and 64-bit ranges, NaNs, infinities, the extremes
// of the double range.
double AnyDouble(qvfuzz::Input &in) {
  using Limits = std::numeric_limits<double>;
  constexpr double kInf = Limits::infinity(), kNaN = Limits::quiet_NaN();
  constexpr double kMax = Limits::max(), kMin = Limits::min(), kTiny = Limits::denorm_min();
  // clang-format off
  static const double kTable[] = {
      0.0, -0.0, 1.0, -1.0, 6.25, -6.25, 12.7, 10.0, 50.0, 100.0, 127.0, 0.127, 90.0, 180.0,
      270.0, 360.0, 450.0, -90.0, 1e9, 2000.0, 49.99, 49.999999999999, 42949672980.0,
      42949672990.0, 5.0, 39.370078740157481, 1e-300, -1e-300, kNaN, -kNaN, kInf, -kInf,
      2147483648.0, 4294967296.0, 4294967295.0, 4294967297.0, 9223372036854775808.0,
      -9223372036854775808.0, 9223372036854774784.0, -9223372036854777856.0,
      18446744073709551616.0, 773094113280.0, 1e300, -1e300, kMax, -kMax, kMin, kTiny, 0.1,
      1e15, 1e-9};
  // clang-format on
  const uint8_t tag = in.Byte();
  if (tag < 0x80) return kTable[tag % (sizeof kTable / sizeof kTable[0])];
  return in.Double();
}

// ------------------------------------------------ the expected port writes

constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo63 = 9223372036854775808.0;

// A double as a board word: truncated toward zero; 0 when that lies outside
// the signed 64-bit range (NaN and the infinities too); else its value
// modulo 2^32. fmod of an integral double by 2^32 is exact.
uint32_t Word(double q) {
  if (!std::isfinite(q)) return 0;
  const double t = std::trunc(q);
  if (t < -kTwo63 || t >= kTwo63) return 0;
  double low = std::fmod(t, kTwo32);
  if (low < 0) low += kTwo32;
  return static_cast<uint32_t>(low);
}

// The library's settings and the recording port write, as this target
// expects them to be.
struct Model {
  int32_t portBase = 0x340;
  double cyclesPerNs = 0.127;
  int32_t nextIndex = 0;

  // The recording port write: which write fails with what.
  size_t failAt = 0;  // the 1-based number of the write that fails, 0 none
  int failAtCode = 0;
  int failEveryCode = 0;
  int status = 0;

  std::vector<PortWrite> writes;
  std::vector<EntryPoint> calls;
  std::vector<int> inpArguments;

  int Write(int reg, int value) {
    // Port numbers are 16 bits: base + register, modulo 2^16.
    const long long sum = static_cast<long long>(portBase) + reg;
    const auto port = static_cast<uint16_t>(((sum % 65536) + 65536) % 65536);
    writes.push_back({port, value});
    calls.push_back(EntryPoint::kOutp);
    return writes.size() == failAt ? failAtCode : failEveryCode;
  }

  // Register-value pairs in order; stops at the first failed write.
  int Writes(std::initializer_list<std::pair<int, int>> sequence) {
    for (const auto &[reg, value] : sequence) {
      if (const int r = Write(reg, value); r != 0) return r;
    }
    return 0;
  }

  // The low `bytes` bytes of `word` to register 6, most significant first.
  int Data(uint32_t word, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
      if (const int r = Write(6, static_cast<int>((word >> (8 * i)) & 0xFF)); r != 0) return r;
    }
    return 0;
  }

  int OpenLoad(int target) {
    if (const int r = Write(0, 0); r != 0) return r;
    if (target == 0) {
      nextIndex = 0;
      return Writes({{2, 10}, {3, 0}, {4, 0}});
    }
    if (target >= 1 && target <= 3) return Writes({{2, 4}, {3, target}, {4, 0}});
    return 0;
  }

  int Frequency(double mhz) {
    const double a = kTwo32 * mhz;
    const double b = cyclesPerNs * 1000.0;
    return Data(Word(a / b), 4);
  }

  int Phase(double degrees) {
    const double a = kTwo32 * degrees;
    return Data(Word(a / 360.0), 4);
  }

  struct Args {
    int selA, selB, flagB, selC, flagC, flags, opcode, operand;
    double length;
  };

  // The three words of an instruction, or false for one that is out of range.
  bool Encode(const Args &a, uint32_t words[3]) const {
    const auto within = [](long long v, long long low, long long high) {
      return v >= low && v <= high;
    };
    if (!within(a.selA, 0, 15) || !within(a.selB, 0, 15) || !within(a.flagB, 0, 1) ||
        !within(a.selC, 0, 15) || !within(a.flagC, 0, 1) || !within(a.flags, 0, 0x3FF) ||
        !within(a.opcode, 0, 8)) {
      return false;
    }
    long long sent = a.operand;
    if (a.opcode == 2) sent -= 1;
    if (a.opcode == 7) sent -= 2;
    if (!within(sent, 0, 0xFFFFF)) return false;
    const double cycles = a.length * cyclesPerNs;
    const double count = cycles - 3.0;
    if (!(count >= 2.0 && count <= 4294967295.0)) return false;

    uint32_t control = static_cast<uint32_t>(a.selA) << 20 | static_cast<uint32_t>(a.selB) << 16 |
                       static_cast<uint32_t>(a.selC) << 12 | static_cast<uint32_t>(a.flags);
    if (a.flagB == 0) control |= 0x800;
    if (a.flagC == 0) control |= 0x400;
    words[0] = control;
    words[1] = static_cast<uint32_t>(sent) * 16 + static_cast<uint32_t>(a.opcode);
    words[2] = static_cast<uint32_t>(std::trunc(count));
    return true;
  }

  // Sends the words; the failed write's result, or 0 with the instruction
  // counted and its index in `index`.
  int Send(const uint32_t words[3], int32_t *index) {
    if (const int r = Data(words[0], 3); r != 0) return r;
    if (const int r = Data(words[1], 3); r != 0) return r;
    if (const int r = Data(words[2], 4); r != 0) return r;
    *index = nextIndex;
    if (nextIndex < INT32_MAX) ++nextIndex;
    return 0;
  }

  int Instruction(const Args &a) {
    uint32_t words[3] = {};
    if (!Encode(a, words)) return QV_ARGUMENT_OUT_OF_RANGE;
    int32_t index = 0;
    if (const int r = Send(words, &index); r != 0) return r;
    return index;
  }

  // A whole list: nothing written when any entry is out of range.
  int Instructions(const std::vector<Args> &list, int *stoppedAt) {
    uint32_t words[3] = {};
    for (size_t i = 0; i < list.size(); ++i) {
      if (!Encode(list[i], words)) {
        *stoppedAt = static_cast<int>(i);
        return QV_ARGUMENT_OUT_OF_RANGE;
      }
    }
    const int32_t first = nextIndex;
    for (size_t i = 0; i < list.size(); ++i) {
      Encode(list[i], words);
      int32_t index = 0;
      if (const int r = Send(words, &index); r != 0) {
        *stoppedAt = static_cast<int>(i);
        return r;
      }
    }
    *stoppedAt = static_cast<int>(list.size());
    return first;
  }

  int Status() {
    calls.push_back(EntryPoint::kInp);
    inpArguments.push_back(0);
    return status;
  }
};

// ------------------------------------------------------------ the checks

void CheckResult(const char *call, int got, int expected) {
  QVFUZZ_CHECK(got == expected, std::string(call) + " returned " + std::to_string(got) +
                                    ", expected " + std::to_string(expected));
}

std::string Shown(const PortWrite &w) {
  return "port " + std::to_string(w.port) + " <- " + std::to_string(w.value);
}

void CheckWrites(const std::vector<PortWrite> &got, const std::vector<PortWrite> &expected) {
  for (size_t i = 0; i < got.size() && i < expected.size(); ++i) {
    QVFUZZ_CHECK(got[i] == expected[i], "port write " + std::to_string(i) + " is " + Shown(got[i]) +
                                            ", expected " + Shown(expected[i]));
  }
  QVFUZZ_CHECK(
      got.size() == expected.size(),
      std::to_string(got.size()) + " port writes, expected " + std::to_string(expected.size()));
}

// One call chosen by the input, made on the library and on the model.
void Step(qvfuzz::Input &in, Model &m) {
  switch (in.Byte() % 15) {
    case 0: {
      const int32_t base = AnyInt(in);
      qv_use_port_base(base);
      m.portBase = base;
      return;
    }
    case 1: {
      const double mhz = AnyDouble(in);
      qv_define_clock(mhz);
      m.cyclesPerNs = mhz / 1000.0;
      return;
    }
    case 2: {
      const int32_t target = AnyInt(in);
      return CheckResult("qv_open_load", qv_open_load(target), m.OpenLoad(target));
    }
    case 3: {
      const double mhz = AnyDouble(in);
      return CheckResult("qv_put_frequency", qv_put_frequency(mhz), m.Frequency(mhz));
    }
    case 4: {
      const double degrees = AnyDouble(in);
      return CheckResult("qv_put_phase", qv_put_phase(degrees), m.Phase(degrees));
    }
    case 5:
      return CheckResult("qv_close_load", qv_close_load(), m.Writes({{7, 0}}));
    case 6: {
      int a[8];
      for (int &v : a) v = AnyInt(in);
      const double length = AnyDouble(in);
      return CheckResult("qv_put_instruction",
                         qv_put_instruction(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], length),
                         m.Instruction({a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], length}));
    }
    case 7: {
      int a[6];
      for (int &v : a) v = AnyInt(in);
      const double length = AnyDouble(in);
      return CheckResult("qv_put_instruction_ab",
                         qv_put_instruction_ab(a[0], a[1], a[2], a[3], a[4], a[5], length),
                         m.Instruction({a[0], a[1], a[2], 0, 1, a[3], a[4], a[5], length}));
    }
    case 8: {
      int a[3];
      for (int &v : a) v = AnyInt(in);
      const double length = AnyDouble(in);
      return CheckResult("qv_put_timing", qv_put_timing(a[0], a[1], a[2], length),
                         m.Instruction({0, 0, 1, 0, 1, a[0], a[1], a[2], length}));
    }
    case 9:
      return CheckResult("qv_run", qv_run(),
                         m.Writes({{0, 0}, {2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {7, 0}, {1, 0}}));
    case 10:
      return CheckResult("qv_halt", qv_halt(), m.Writes({{0, 0}}));
    case 11: {
      const int32_t status = AnyInt(in);
      qv::testing::SetStatus(status);
      m.status = status;
      return CheckResult("qv_read_status", qv_read_status(), m.Status());
    }
    case 12: {
      // The n-th write from now fails with a code other than 0.
      const size_t n = 1 + in.Byte() % 12;
      int code = AnyInt(in);
      if (code == 0) code = QVX17HW_NOT_ACKNOWLEDGED;
      qv::testing::FailWrite(n, code);
      m.failAt = m.writes.size() + n;
      m.failAtCode = code;
      return;
    }
    case 13: {
      // A list of up to four instructions in one call.
      std::vector<Model::Args> list(in.Byte() % 5);
      std::vector<qv_instruction> records;
      for (Model::Args &a : list) {
        int v[8];
        for (int &x : v) x = AnyInt(in);
        a = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], AnyDouble(in)};
        records.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], a.length});
      }
      int stoppedAt = -1;
      int expectedStop = -1;
      const int got =
          qv_put_instructions(records.data(), static_cast<int>(records.size()), &stoppedAt);
      CheckResult("qv_put_instructions", got, m.Instructions(list, &expectedStop));
      return CheckResult("qv_put_instructions' stopped_at", stoppedAt, expectedStop);
    }
    default: {
      // Every write fails with this code from now on (0: none does).
      const int32_t code = AnyInt(in);
      qv::testing::FailEveryWrite(code);
      m.failEveryCode = code;
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qv::testing::ResetEntryPoints();
  qv::board::settings = qv::board::Settings{};
  Model m;
  qvfuzz::Input in(data, size);
  while (!in.Empty()) Step(in, m);

  CheckWrites(qv::testing::PortWrites(), m.writes);
  QVFUZZ_CHECK(qv::testing::Calls() == m.calls, "the entry points were called otherwise");
  QVFUZZ_CHECK(qv::testing::InpArguments() == m.inpArguments, "qv_inp had other arguments");
  QVFUZZ_CHECK(qv::board::settings.instruction_count == m.nextIndex,
               "the next instruction would get index " +
                   std::to_string(qv::board::settings.instruction_count) + ", expected " +
                   std::to_string(m.nextIndex));
  return 0;
}
