/*
 * Bus primitives: single loads and stores at an address where the kernel
 * driver has mapped a memory range of a PCI card. Each one is exactly one bus
 * access of its width; nothing is cached, merged or reordered, since the
 * card's registers change under us (the acknowledge byte is polled in a loop).
 *
 * On Windows they are plain volatile accesses. Elsewhere the simulated
 * platform in sim/ answers them, routing the address to the simulated card
 * whose range is mapped there.
 */
#ifndef QV_PLATFORM_BUS_H
#define QV_PLATFORM_BUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _WIN32

static inline uint8_t BusRead8(uintptr_t address) {
  return *(volatile uint8_t *)address;
}
static inline void BusWrite8(uintptr_t address, uint8_t value) {
  *(volatile uint8_t *)address = value;
}
static inline void BusWrite32(uintptr_t address, uint32_t value) {
  *(volatile uint32_t *)address = value;
}

#else

uint8_t BusRead8(uintptr_t address);
void BusWrite8(uintptr_t address, uint8_t value);
void BusWrite32(uintptr_t address, uint32_t value);

#endif

#ifdef __cplusplus
}
#endif

#endif /* QV_PLATFORM_BUS_H */
