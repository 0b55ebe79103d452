/*
 * The kernel driver's interface: its device path, the control codes of the
 * seven operations the library uses, and the record that each operation
 * carries. The driver answers inside the record it was sent.
 *
 * These are this project's own definitions, holding the fields that the
 * library sets and reads. The driver (the real one on Windows, or the one that
 * the sim and pci backends play in user space, platform/driver_core.h) checks
 * each record's size against the control code, so both sides must be built
 * from this header.
 *
 * The sizes are the kit's: a driver refuses a record of any other size, so
 * each one is fixed at compile time below. On a 32-bit build every record has
 * exactly the kit's size. Fields that carry an address (a transfer's buffer,
 * a configuration read's buffer, a mapped memory range's user-space address)
 * hold a whole pointer, since a 32-bit field would cut a 64-bit address in
 * half; so on a 64-bit build the records that hold one are larger, as said
 * beside each of them.
 */
#ifndef QV_PLATFORM_KERNEL_ABI_H
#define QV_PLATFORM_KERNEL_ABI_H

#include <stdint.h>

#include "platform/device_calls.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A record size fixed at compile time, in C and in C++ alike. */
#ifdef __cplusplus
#define KD_STATIC_ASSERT static_assert
#else
#define KD_STATIC_ASSERT _Static_assert
#endif
#define KD_ASSERT_SIZE(type, size32, size64)                                    \
  KD_STATIC_ASSERT(sizeof(type) == (sizeof(void *) == 4 ? (size32) : (size64)), \
                   #type " must have the kernel driver's size")

#define KD_DEVICE_PATH "\\\\.\\WINDRVR"

/* Lowest driver version the library works with: 505 stands for 5.05. */
#define KD_MIN_VERSION 505u

/* Control codes. */
#define KD_CODE_VERSION 0x95382443u
#define KD_CODE_PCI_SCAN 0x9538243bu
#define KD_CODE_CARD_INFO 0x9538243fu
#define KD_CODE_CARD_REGISTER 0x9538255bu
#define KD_CODE_CARD_UNREGISTER 0x953824afu
#define KD_CODE_CONFIG_READ 0x9538246bu
#define KD_CODE_TRANSFER 0x9538240fu

/* Fixed capacities of the driver's records. */
#define KD_MAX_PCI_CARDS 30u
#define KD_MAX_ITEMS 20u

/* Version query: the driver writes its version, 505 for 5.05. */
typedef struct KdVersionRecord {
  uint32_t version;
  char text[100];
} KdVersionRecord;
KD_ASSERT_SIZE(KdVersionRecord, 104, 104);

typedef struct KdPciId {
  uint32_t vendorId;
  uint32_t deviceId;
} KdPciId;

typedef struct KdPciSlot {
  uint32_t bus;
  uint32_t slot;
  uint32_t function;
} KdPciSlot;

/* PCI scan: the caller sets `search`; the driver writes the number of
 * matching cards and lists at most KD_MAX_PCI_CARDS of them in bus order.
 * `cardCount` can exceed what is listed. */
typedef struct KdPciScanRecord {
  KdPciId search;
  uint32_t cardCount;
  KdPciId ids[KD_MAX_PCI_CARDS];
  KdPciSlot slots[KD_MAX_PCI_CARDS];
} KdPciScanRecord;
KD_ASSERT_SIZE(KdPciScanRecord, 612, 612);

/* Resource item types. Type 0 is an item the registration passes over. */
#define KD_ITEM_NONE 0u
#define KD_ITEM_INTERRUPT 1u
#define KD_ITEM_MEMORY 2u
#define KD_ITEM_IO 3u

/* A resource item: 28 bytes on a 32-bit build, as the kit has it (the
 * values take 20 of them, the size of the memory range's). On a 64-bit build
 * the user-space address is 8 bytes and aligns the values to 8: 24 bytes of
 * values, 32 in all (4 more). */
typedef struct KdResourceItem {
  uint32_t type;
  uint32_t notSharable;
  union {
    struct {
      uint32_t physicalBase;
      uint32_t length;
      uintptr_t userAddress; /* written by registration: where it is mapped */
      uint32_t driverOwn[2]; /* the driver's own (its kernel-side mapping); left 0 */
    } memory;
    struct {
      uint32_t basePort;
      uint32_t length;
    } io;
    struct {
      uint32_t number;
      uint32_t options;
    } interrupt;
  } u;
} KdResourceItem;
KD_ASSERT_SIZE(KdResourceItem, 28, 32);

/* A card's resource list. `itemCount` is what the driver reports and can
 * exceed KD_MAX_ITEMS; only KD_MAX_ITEMS items are ever present. */
typedef struct KdCardResources {
  uint32_t itemCount;
  KdResourceItem items[KD_MAX_ITEMS];
} KdCardResources;
/* 64-bit: 4 bytes of padding after the count, and 4 more per item. */
KD_ASSERT_SIZE(KdCardResources, 564, 648);

/* How many items of a list whose count is `itemCount` are present: the
 * count, but never more than the record holds. Whoever walks a list (the
 * driver, the library reading its answer) walks this many. */
static inline uint32_t KdListedItems(uint32_t itemCount) {
  return itemCount < KD_MAX_ITEMS ? itemCount : KD_MAX_ITEMS;
}

/* Card information: the caller sets `slot`; the driver echoes it and fills
 * in the card's resource list. */
typedef struct KdCardInfoRecord {
  KdPciSlot slot;
  KdCardResources card;
} KdCardInfoRecord;
/* 64-bit: 88 bytes larger (4 of padding before the list, and its own 84). */
KD_ASSERT_SIZE(KdCardInfoRecord, 576, 664);

/* Card registration, and unregistration with the same record. Registration
 * locks the listed resources, maps each memory range into the process
 * (writing its userAddress) and returns a non-zero `cardHandle`. With
 * `checkOnly` set it would only test that the resources are free. */
typedef struct KdCardRegisterRecord {
  KdCardResources card;
  uint32_t checkOnly;
  uint32_t cardHandle;
  uint32_t reserved[34]; /* the driver's own fields; the library leaves them 0 */
} KdCardRegisterRecord;
/* 64-bit: 84 bytes larger, the resource list's growth. */
KD_ASSERT_SIZE(KdCardRegisterRecord, 708, 792);

/* Configuration space read of `byteCount` bytes at `offset` into `buffer`. */
typedef struct KdConfigRecord {
  KdPciSlot slot;
  void *buffer;
  uint32_t offset;
  uint32_t byteCount;
  uint32_t isRead;
  uint32_t result;
} KdConfigRecord;
/* 64-bit: 8 bytes larger (the 8-byte buffer pointer and 4 of padding before it). */
KD_ASSERT_SIZE(KdConfigRecord, 32, 40);

/* Transfer commands: direction by width. */
#define KD_TRANSFER_READ_BYTE 20u
#define KD_TRANSFER_READ_WORD 21u
#define KD_TRANSFER_READ_DWORD 22u
#define KD_TRANSFER_WRITE_BYTE 23u
#define KD_TRANSFER_WRITE_WORD 24u
#define KD_TRANSFER_WRITE_DWORD 25u

/* One transfer between `buffer` and an I/O port of a registered card. */
typedef struct KdTransferRecord {
  uint32_t command;
  uint32_t port;
  uint32_t byteCount;
  uint32_t autoIncrement;
  uint32_t options;
  void *buffer;
} KdTransferRecord;
/* 64-bit: 8 bytes larger (the 8-byte buffer pointer and 4 of padding before it). */
KD_ASSERT_SIZE(KdTransferRecord, 24, 32);

#ifdef __cplusplus
}
#endif

#endif /* QV_PLATFORM_KERNEL_ABI_H */
