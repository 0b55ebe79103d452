/*
 * Bus primitives: single loads and stores at an address where the kernel
 * driver has mapped a memory range of a PCI card. Each one is exactly one bus
 * access of its width; nothing is cached, merged or reordered, since the
 * card's registers change under us (the acknowledge byte is polled in a loop).
 *
 * They go to the platform backend chosen at the first open: plain volatile
 * accesses for a real driver's mappings, the simulated card for the
 * simulator's. Until a backend is chosen nothing is mapped, and the bus
 * reads all ones, as a PCI bus does where nothing answers.
 */
#ifndef QV_PLATFORM_BUS_H
#define QV_PLATFORM_BUS_H

#include <stdint.h>

#include "platform/backend_choice.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlatformBus {
  uint8_t (*read8)(uintptr_t address);
  void (*write8)(uintptr_t address, uint8_t value);
  void (*write32)(uintptr_t address, uint32_t value);
} PlatformBus;

/* Each goes to the chosen backend's primitive (platformChoice.bus). */
static inline uint8_t BusRead8(uintptr_t address) {
  return platformChoice.bus->read8(address);
}
static inline void BusWrite8(uintptr_t address, uint8_t value) {
  platformChoice.bus->write8(address, value);
}
static inline void BusWrite32(uintptr_t address, uint32_t value) {
  platformChoice.bus->write32(address, value);
}

#ifdef __cplusplus
}
#endif

#endif /* QV_PLATFORM_BUS_H */
