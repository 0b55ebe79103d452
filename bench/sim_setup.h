// The simulated world the benchmarks run in: one default card whose board
// registers lie on a memory or an I/O space, every handshake phase
// acknowledged at the first poll, and nothing recorded, so that the
// simulator keeps no record of each access.
#ifndef QV_BENCH_SIM_SETUP_H
#define QV_BENCH_SIM_SETUP_H

#include <cstddef>

#include "card.h"
#include "sim/sim.h"

namespace qvbench {

// Resets the simulated world to one default card with its board registers
// on `space`, recording off, and gives the library a console with an empty
// input (its messages go to standard error).
void ResetWorld(qvsim::Space0 space);

// The library holding the card of a fresh world (QVX17HW_Init); let go
// (QVX17HW_Close) on destruction.
class HeldBoard {
 public:
  explicit HeldBoard(qvsim::Space0 space);
  ~HeldBoard();
  HeldBoard(const HeldBoard &) = delete;
  HeldBoard &operator=(const HeldBoard &) = delete;

  bool Held() const { return held_; }

 private:
  bool held_ = false;
};

// The card of a fresh world opened by the library's own card opening
// (AcquireCard), without holding it as the port write's card: the record
// tells where its register range is mapped and which driver handle reaches
// it. Released on destruction.
class OpenedCard {
 public:
  explicit OpenedCard(qvsim::Space0 space);
  ~OpenedCard();
  OpenedCard(const OpenedCard &) = delete;
  OpenedCard &operator=(const OpenedCard &) = delete;

  // Null when the card could not be opened.
  const CardRecord *Record() const { return card_; }

 private:
  CardRecord *card_ = nullptr;
};

// Runs `call` `count` times with recording on and returns the bus accesses
// per call that reached the board of card 0 (by address or by transfer).
// Recording is off again and the records are empty afterwards.
template <class Call>
double RecordedAccessesPerCall(Call call, int count) {
  qvsim::ClearRecords();
  qvsim::SetRecording(true);
  for (int i = 0; i < count; ++i) call();
  const std::size_t accesses = qvsim::Accesses(0).size();
  qvsim::SetRecording(false);
  qvsim::ClearRecords();
  return static_cast<double>(accesses) / count;
}

}  // namespace qvbench

#endif
