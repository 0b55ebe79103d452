#include "sim_setup.h"

#include <cstdio>

#include "QVX17HW.h"
#include "console.h"
#include "platform/backend.h"

namespace qvbench {

namespace {

// An input that is at its end at once: the library never waits on standard
// input. Opened once and kept for the whole run.
std::FILE *EmptyInput() {
  static std::FILE *const input = std::tmpfile();
  return input;
}

}  // namespace

void ResetWorld(qvsim::Space0 space) {
  SetConsole(EmptyInput(), stderr);
  PlatformSelect("sim");  // also on Windows, where the default is the real driver
  qvsim::Reset();
  qvsim::SetCards({qvsim::DefaultCard(space)});
  qvsim::SetRecording(false);
}

HeldBoard::HeldBoard(qvsim::Space0 space) {
  QVX17HW_Close();  // nothing held from an earlier benchmark
  ResetWorld(space);
  held_ = QVX17HW_Init() == QVX17HW_OK;
}

HeldBoard::~HeldBoard() {
  QVX17HW_Close();
}

OpenedCard::OpenedCard(qvsim::Space0 space) {
  QVX17HW_Close();  // a held card is locked against a second opening
  ResetWorld(space);
  if (!AcquireCard(&card_, kBoardVendorId, kBoardDeviceId, 0)) card_ = nullptr;
}

OpenedCard::~OpenedCard() {
  if (card_ != nullptr) ReleaseCard(card_);
}

}  // namespace qvbench
