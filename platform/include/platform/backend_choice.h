/*
 * The platform's process-wide state: the backend chosen at the first open
 * (platform/backend.h), and the bus primitives and device calls that every
 * access goes through. One instance, owned by platform/src/backend_choice.cpp;
 * the bus primitives (platform/bus.h) and the device calls
 * (platform/device_calls.h) read it, nothing else writes it.
 */
#ifndef QV_PLATFORM_BACKEND_CHOICE_H
#define QV_PLATFORM_BACKEND_CHOICE_H

#ifdef __cplusplus
extern "C" {
#endif

struct PlatformBus;
struct PlatformDeviceCalls;
struct PlatformBackend;

typedef struct PlatformChoice {
  /* The chosen backend's primitives and calls; never null. Until a backend
   * is chosen, and after a bad QVX17_PLATFORM, the bus reads all ones and
   * every request and close fails. One load and one indirect call is all
   * that the choice costs an access. */
  const struct PlatformBus *bus;
  const struct PlatformDeviceCalls *calls;
  /* The backend chosen so far, or null while none is. */
  const struct PlatformBackend *backend;
  /* Whether the choice was made: at the first open or by PlatformSelect.
   * A bad QVX17_PLATFORM makes it with no backend. */
  int made;
} PlatformChoice;

extern PlatformChoice platformChoice;

#ifdef __cplusplus
}
#endif

#endif /* QV_PLATFORM_BACKEND_CHOICE_H */
