# The demonstration that kq5_test runs, from Python:
#   PYTHONPATH=python python3 examples/demo.py
import qvx17

with qvx17.Board() as board:
    board.define_clock(100.0)  # MHz
    board.load_frequencies([6.25, 6.25])  # MHz
    board.load_phases(1, [0.0, 90.0])  # degrees
    board.load_phases(2, [0.0, 180.0])
    program = board.load_program([
        dict(label="start", sel_b=1, flags=0x1FF, length=1e9),  # ns
        dict(sel_b=1, opcode=6, length=1e9),
        dict(sel_b=1, opcode=6, operand="start", length=2000),  # back to the first
    ])
    board.close_load()
    board.run()
    print(f"status: {board.status()}")
