// Choosing the platform backend, once, at the first open, and handing each
// device call to it.
#include "platform/backend_choice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/printable.h"

namespace {

// An unknown QVX17_PLATFORM: its value (shown on one line), and what the
// build offers.
constexpr char kMsgUnknownPlatform[] = "qvx17: QVX17_PLATFORM=%s: expected %s\n";

// What the build offers, the default first. A build without the simulator
// (QV_WITH_SIM=0) has only the hardware's backend.
const PlatformBackend *const kBackends[] = {
#ifdef _WIN32
    &DriverBackend,
#endif
#if QV_WITH_SIM
    &SimBackend,
#endif
#ifdef __linux__
    &PciBackend,
#endif
};

// Where nothing is mapped the bus reads all ones and takes no write.
uint8_t NoRead8(uintptr_t) {
  return 0xFF;
}
void NoWrite8(uintptr_t, uint8_t) {}
void NoWrite32(uintptr_t, uint32_t) {}
constexpr PlatformBus kNoBus = {NoRead8, NoWrite8, NoWrite32};

// Without a backend no handle was ever given out: every request fails.
BOOL NoControl(HANDLE, DWORD, void *, DWORD, void *, DWORD, DWORD *, void *) {
  return 0;
}
BOOL NoClose(HANDLE) {
  return 0;
}
constexpr PlatformDeviceCalls kNoCalls = {NoControl, NoClose};

const PlatformBackend *Named(const char *name) {
  for (const PlatformBackend *b : kBackends) {
    if (std::strcmp(b->name, name) == 0) return b;
  }
  return nullptr;
}

void Choose(const PlatformBackend *backend) {
  platformChoice.bus = backend != nullptr ? &backend->bus : &kNoBus;
  platformChoice.calls = backend != nullptr ? &backend->calls : &kNoCalls;
  platformChoice.backend = backend;
  platformChoice.made = 1;
}

// What the build offers, for the message: "sim or pci", say.
std::string Offered() {
  return platform::ChoiceList(kBackends, [](const PlatformBackend *b) { return b->name; });
}

}  // namespace

extern "C" {

const PlatformBackend *PlatformFromSetting(FILE *notes) {
  const char *value = std::getenv("QVX17_PLATFORM");
  if (value == nullptr) return kBackends[0];
  const PlatformBackend *backend = Named(value);
  if (backend == nullptr && notes != nullptr) {
    std::fprintf(notes, kMsgUnknownPlatform, platform::Printable(value).c_str(), Offered().c_str());
  }
  return backend;
}

PlatformChoice platformChoice = {&kNoBus, &kNoCalls, nullptr, 0};

int PlatformSelect(const char *name) {
  const PlatformBackend *backend = name != nullptr ? Named(name) : nullptr;
  if (backend == nullptr) return 0;
  Choose(backend);
  return 1;
}

const PlatformBackend *PlatformChosen(void) {
  return platformChoice.backend;
}

const char *PlatformName(void) {
  return platformChoice.backend != nullptr ? platformChoice.backend->name : nullptr;
}

HANDLE PlatformCreateFile(const char *fileName, DWORD desiredAccess, DWORD shareMode,
                          void *securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile) {
  if (platformChoice.made == 0) Choose(PlatformFromSetting(stderr));
  const PlatformBackend *backend = platformChoice.backend;
  if (backend == nullptr) return INVALID_HANDLE_VALUE;
  return backend->createFile(fileName, desiredAccess, shareMode, securityAttributes,
                             creationDisposition, flagsAndAttributes, templateFile);
}

}  // extern "C"
