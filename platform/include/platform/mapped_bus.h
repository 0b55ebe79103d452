/*
 * The bus primitives of a backend whose driver maps the card's memory ranges
 * into the process: each is one plain volatile access of its width at the
 * mapped address, so the compiler neither merges, caches nor drops it. The
 * caller keeps 32-bit stores 4-byte aligned (the board's command word lies at
 * offset 12 of a range whose base is at least 16-byte aligned).
 */
#ifndef QV_PLATFORM_MAPPED_BUS_H
#define QV_PLATFORM_MAPPED_BUS_H

#include <stdint.h>

#include "platform/bus.h"

static inline uint8_t MappedRead8(uintptr_t address) {
  return *(volatile uint8_t *)address;
}
static inline void MappedWrite8(uintptr_t address, uint8_t value) {
  *(volatile uint8_t *)address = value;
}
static inline void MappedWrite32(uintptr_t address, uint32_t value) {
  *(volatile uint32_t *)address = value;
}

#define QV_MAPPED_BUS {MappedRead8, MappedWrite8, MappedWrite32}

#endif /* QV_PLATFORM_MAPPED_BUS_H */
