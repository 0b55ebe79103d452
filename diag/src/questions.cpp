// The diagnosis's three questions, answered with the device-access library's
// own card count and opening steps on this library's own copy of the
// platform backends.
#include <climits>
#include <cstring>
#include <string>

#include "card.h"
#include "library_state.h"
#include "messages.h"
#include "notes.h"
#include "platform/backend.h"
#include "qvx17diag.h"

namespace {

// One question: the backend that QVX17_PLATFORM names now, chosen for this
// library's calls and readied to leave no mark, its notes going to `notes`;
// afterwards its notes go back to standard error. No backend when the
// setting names none (the platform choice's line is then in `notes`).
class Question {
 public:
  explicit Question(std::FILE *notes) : backend_(PlatformFromSetting(notes)) {
    if (backend_ == nullptr) return;
    // Chosen here, so the first open chooses nothing and says nothing.
    PlatformSelect(backend_->name);
    if (const PlatformDiagnosis *d = Diagnosis()) {
      if (d->setUp != nullptr) d->setUp(notes);
    }
  }
  ~Question() {
    if (const PlatformDiagnosis *d = Diagnosis()) {
      if (d->setUp != nullptr) d->setUp(nullptr);
    }
  }
  Question(const Question &) = delete;
  Question &operator=(const Question &) = delete;

  bool HasBackend() const { return backend_ != nullptr; }
  const PlatformDiagnosis *Diagnosis() const {
    return backend_ != nullptr ? backend_->diagnosis : nullptr;
  }

 private:
  const PlatformBackend *backend_;
};

bool LastErrorIs(const char *message) {
  return std::strcmp(library.LastErrorText, message) == 0;
}

// What the backend's diagnosis finds in the way of the card at `slot`, on
// one line; empty when it finds nothing or has nothing to say of cards.
std::string InTheWay(const PlatformDiagnosis *diagnosis, const KdPciSlot &slot) {
  if (diagnosis == nullptr || diagnosis->card == nullptr) return "";
  Notes lines;
  if (diagnosis->card(lines.Stream(), &slot) != 0) return "";
  return lines.Line();
}

}  // namespace

extern "C" {

int QVX17Diag_GetPlatform(char *name, int size) {
  const PlatformBackend *backend = PlatformFromSetting(nullptr);
  if (backend == nullptr) {
    Put("", name, size);
    return QVX17DIAG_NO_PLATFORM;
  }
  const std::string text = backend->name;
  Put(text, name, size);
  return size > 0 && text.size() < static_cast<size_t>(size) ? QVX17DIAG_OK
                                                             : QVX17DIAG_NAME_TOO_LONG;
}

int QVX17Diag_CountCards(char *message, int size) {
  Notes notes;
  const Question question(notes.Stream());
  if (!question.HasBackend()) {
    Put(notes.Line(), message, size);
    return QVX17DIAG_NO_PLATFORM;
  }
  const uint32_t count = CountMatchingCards(kBoardVendorId, kBoardDeviceId);
  Put(count == 0 ? Joined(WithoutLineEnd(library.LastErrorText), notes.Line()) : "", message, size);
  return count < INT_MAX ? static_cast<int>(count) : INT_MAX;
}

int QVX17Diag_CheckCard(int card, char *message, int size) {
  Notes notes;
  const Question question(notes.Stream());
  if (!question.HasBackend()) {
    Put(notes.Line(), message, size);
    return QVX17DIAG_NO_PLATFORM;
  }
  // The card prompt counts from 1: nothing below names a card.
  if (card < 1) {
    Put(WithoutLineEnd(kMsgCardOutOfRange), message, size);
    return QVX17DIAG_REFUSED;
  }
  KdPciSlot slot{};
  if (CheckCardOpening(kBoardVendorId, kBoardDeviceId, static_cast<uint32_t>(card) - 1, &slot)) {
    Put("", message, size);
    return QVX17DIAG_OK;
  }
  std::string said = notes.Line();
  // A refusal of the card itself that the steps gave no reason for: what
  // the backend knows of the card may say it.
  if (said.empty() && (LastErrorIs(kMsgLockFailed) || LastErrorIs(kMsgMissingItems))) {
    said = InTheWay(question.Diagnosis(), slot);
  }
  Put(Joined(WithoutLineEnd(library.LastErrorText), said), message, size);
  return QVX17DIAG_REFUSED;
}

}  // extern "C"
