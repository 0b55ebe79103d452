// What the sysfs backend's in-process tests share: the board card they
// build most often, the library's messages they expect, and the raw kernel
// requests they make between the library's steps.
#ifndef QV_TESTS_PCI_RECORDS_H
#define QV_TESTS_PCI_RECORDS_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel.h"
#include "pci/pci_backend.h"
#include "support/fake_sysfs.h"

namespace pcicase {

using fakesys::Bar;
using fakesys::IoBar;
using fakesys::Memory64Bar;
using fakesys::MemoryBar;
using fakesys::Pattern;
using qvpci::Call;

inline constexpr uint32_t kVendor = fakesys::kBoardVendor;
inline constexpr uint32_t kDevice = fakesys::kBoardDevice;
inline const std::string kCard = "0000:03:00.0";
inline constexpr uint64_t kMemBase = 0xfebf0000;
inline constexpr uint64_t kMemSize = 0x100;
inline constexpr uint64_t kIoBase = 0xe000;
inline constexpr uint64_t kIoSize = 0x20;

inline constexpr char kLockFailed[] = "Failed locking device.\n";
inline constexpr char kMissingItems[] = "Card does not have all items expected for TAVRIN02_PCI\n";

inline size_t PageSize() {
  return static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

inline std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// `bytes` in place of what `text` holds at `offset`.
inline std::string With(std::string text, size_t offset, const std::string &bytes) {
  text.replace(offset, bytes.size(), bytes);
  return text;
}

// A resourceN of `size` bytes after port writes that the board never
// answered, the last one carrying `data`: its command word (offset 12) holds
// the data, the flag byte (offset 15) is cleared again, nothing else moved.
inline std::string AfterPortWrite(uint64_t size, uint8_t data) {
  return With(Pattern(size), 12, std::string{static_cast<char>(data), 0, 0, 0});
}

// The PCI scan, the card information and the registration on a raw handle,
// for checks between the library's steps.
inline KdPciScanRecord Scan(HANDLE handle) {
  KdPciScanRecord scan{};
  scan.search = KdPciId{kVendor, kDevice};
  EXPECT_EQ(KernelControl(KD_CODE_PCI_SCAN, handle, &scan, sizeof scan), 1);
  return scan;
}

inline KdCardInfoRecord Describe(HANDLE handle, const KdPciSlot &slot) {
  KdCardInfoRecord info{};
  info.slot = slot;
  EXPECT_EQ(KernelControl(KD_CODE_CARD_INFO, handle, &info, sizeof info), 1);
  return info;
}

}  // namespace pcicase

#endif
