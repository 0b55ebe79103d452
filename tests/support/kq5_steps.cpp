/*
 * Holds the expected register writes as one table, from which the two flat lists are derived, so a
 * change to a step reaches both. A load is opened through registers 0, 2, 3 and 4, and its bytes
 * then go one by one to register 6.
 */
#include "kq5_steps.h"

#include <initializer_list>

namespace {

// OpenLoad(0x04, 2) gives {0, 0}, {2, 4}, {3, 2}, {4, 0}, in that order.
std::vector<RegisterWrite> OpenLoad(int mode, int target) {
  return {{0, 0x00}, {2, mode}, {3, target}, {4, 0x00}};
}

// Multi-byte values are listed most significant byte first: 0x40 followed by three zeros is 2^30,
// a quarter of 2^32, hence 90 degrees.
std::vector<RegisterWrite> Data(std::initializer_list<int> bytes) {
  std::vector<RegisterWrite> writes;
  for (int b : bytes) writes.push_back({6, b});
  return writes;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid.
const std::vector<Kq5Step> &Kq5Steps() {
  static const std::vector<Kq5Step> kSteps = {
      {3, OpenLoad(0x04, 1)},               // frequencies
      {4, Data({0x10, 0x00, 0x00, 0x00})},  // 6.25 MHz at 100 MHz: 2^28
      {5, Data({0x10, 0x00, 0x00, 0x00})},
      {6, OpenLoad(0x04, 2)},                // first phase bank
      {7, Data({0x00, 0x00, 0x00, 0x00})},   // 0 degrees
      {8, Data({0x40, 0x00, 0x00, 0x00})},   // 90 degrees
      {9, OpenLoad(0x04, 3)},                // second phase bank
      {10, Data({0x00, 0x00, 0x00, 0x00})},  // 0 degrees
      {11, Data({0x80, 0x00, 0x00, 0x00})},  // 180 degrees
      {12, OpenLoad(0x0A, 0)},               // the program
      {13, Data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x05, 0xF5, 0xE0, 0xFD})},
      {14, Data({0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x05, 0xF5, 0xE0, 0xFD})},
      {15, Data({0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0xC5})},
      {16, {{7, 0x00}}},                                                         // close the load
      {17, {{0, 0x00}, {2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {7, 0x00}, {1, 0x00}}},  // run
  };
  return kSteps;
}

std::vector<RegisterWrite> Kq5AllWrites() {
  std::vector<RegisterWrite> writes;
  for (const Kq5Step &step : Kq5Steps()) {
    writes.insert(writes.end(), step.writes.begin(), step.writes.end());
  }
  return writes;
}

std::vector<RegisterWrite> Kq5FirstWriteOfEachStep() {
  std::vector<RegisterWrite> writes;
  for (const Kq5Step &step : Kq5Steps()) {
    // front() needs a non-empty step, so each table entry must have a write. Steps 3 to 17 are 15
    // entries; without step 15 they give 14.
    if (step.number != 15) writes.push_back(step.writes.front());
  }
  return writes;
}
