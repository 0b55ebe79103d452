// The register writes of the test program's run, step by step, with every
// write succeeding: 77 in all.
#ifndef QV_TESTS_KQ5_STEPS_H
#define QV_TESTS_KQ5_STEPS_H

#include <vector>

struct RegisterWrite {
  int reg;
  int value;
  bool operator==(const RegisterWrite &) const = default;
};

struct Kq5Step {
  int number;  // the step of the program; steps 1, 2, 18 and 19 write nothing
  std::vector<RegisterWrite> writes;
};

const std::vector<Kq5Step> &Kq5Steps();

// All 77 writes in order.
std::vector<RegisterWrite> Kq5AllWrites();

// What reaches the board when every write fails: each operation stops after
// its first write, and step 15 (whose operand is step 13's failure) writes
// nothing. 14 writes.
std::vector<RegisterWrite> Kq5FirstWriteOfEachStep();

#endif
