// The probe's listing in-process, on simulated cards that the QVSIM_*
// settings cannot describe: odd resource lists, more items and more cards
// than the driver lists, and what the probe leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/kernel_abi.h"
#include "probe.h"
#include "sim/sim.h"
#include "support/scratch_file.h"

namespace {

class ProbeListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PlatformSelect("sim"), 1);
    qvsim::Reset();
  }

  // ListCards for the board's IDs: its exit status, and what it printed in
  // `*text`.
  static int List(std::string *text) {
    std::FILE *out = ScratchFile();
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return -1;
    const int status = ListCards(0x10E8, 0x8852, out);
    *text = ScratchContents(out);
    std::fclose(out);
    return status;
  }
};

const char kHead[] =
    "Platform: sim\n"
    "Driver version: 505\n";

// A card of the board's IDs at bus 3, slot 0 with `resources` and a
// configuration space of its own: base address registers 0 to 5 from
// `bars`, the expansion ROM register (offset 48) from `rom`.
qvsim::CardSpec Card(std::vector<qvsim::Resource> resources, std::vector<uint32_t> bars,
                     uint32_t rom = 0) {
  qvsim::CardSpec card;
  card.bus = 3;
  card.resources = std::move(resources);
  card.config = qvsim::ConfigFor(card.vendorId, card.deviceId, {});
  for (size_t i = 0; i < bars.size() && i < 6; ++i) card.config[4 + i] = bars[i];
  card.config[12] = rom;
  card.boardResource = -1;
  return card;
}

// Each kind of item, each tied by the library's rule: a range to the
// register that holds its address (the flag bits aside, and only a register
// of its own kind), or to none.
TEST_F(ProbeListingTest, EachItemWithTheSpaceItTiesTo) {
  qvsim::Resource odd{7, 0, 0x1234, 0x10};
  qvsim::SetCards({Card(
      {qvsim::MemoryRange(0xFEBF0000, 0x1000), qvsim::IoRange(0xE000, 0x20), qvsim::Interrupt(11),
       qvsim::MemoryRange(0xFE000000, 0x100), odd, qvsim::MemoryRange(0xFD000000, 0x800),
       qvsim::IoRange(0xFE100000, 0x8), qvsim::MemoryRange(0xFEBF0000, 0x1000)},
      // prefetchable memory; I/O; empty; I/O holding only
      // the low 16 bits of item 6's port
      {0xFEBF0008, 0xE001, 0, 0x00000001}, 0xFD000000)});
  std::string out;
  EXPECT_EQ(List(&out), kProbeBoardFound);
  EXPECT_EQ(out, std::string(kHead) +
                     "Matching cards (vendor 0x10e8, device 0x8852): 1\n"
                     "Card 1: bus 3, slot 0, function 0\n"
                     "  item 0: memory range at 0xfebf0000, 0x1000 bytes -> address space 0 "
                     "(register 0x10)\n"
                     "  item 1: I/O range at port 0xe000, 0x20 ports -> address space 1 "
                     "(register 0x14)\n"
                     "  item 2: interrupt 11 -> not used\n"
                     "  item 3: memory range at 0xfe000000, 0x100 bytes -> no address space\n"
                     "  item 4: type 7 -> not used\n"
                     "  item 5: memory range at 0xfd000000, 0x800 bytes -> address space 6 "
                     "(register 0x30)\n"
                     "  item 6: I/O range at port 0xfe100000, 0x8 ports -> address space 3 "
                     "(register 0x1c)\n"
                     // the same range again: its space is taken
                     "  item 7: memory range at 0xfebf0000, 0x1000 bytes -> no address space\n");
}

// The driver lists at most 20 items a card and at most 30 cards, and counts
// them all; only space 0 of the listed cards decides the status.
TEST_F(ProbeListingTest, WhatTheDriverDoesNotListIsCounted) {
  std::vector<qvsim::Resource> items;
  for (uint32_t i = 0; i < 23; ++i) items.push_back(qvsim::MemoryRange(0xF0000000 + 0x1000 * i, 4));
  std::vector<qvsim::CardSpec> cards = {Card(items, {0xF0000000})};
  std::string expected = std::string(kHead) +
                         "Matching cards (vendor 0x10e8, device 0x8852): 32\n"
                         "Card 1: bus 3, slot 0, function 0\n";
  for (uint32_t i = 0; i < 20; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "  item %u: memory range at 0x%x, 0x4 bytes -> %s\n", i,
                  0xF0000000 + 0x1000 * i,
                  i == 0 ? "address space 0 (register 0x10)" : "no address space");
    expected += line;
  }
  expected += "  (3 more items not listed by the driver)\n";
  for (int i = 1; i < 32; ++i) {
    qvsim::CardSpec card = qvsim::DefaultCard(qvsim::Space0::kMemory, i % 30);
    if (i >= 30) card.bus = 1;  // beyond the positions the default cards have
    if (i < 30) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "Card %d: bus 0, slot %d, function 0\n  item 0: interrupt %d -> not used\n"
                    "  item 1: memory range at 0x%x, 0x40 bytes -> address space 0 "
                    "(register 0x10)\n",
                    i + 1, i + 1, 16 + i, 0xFEB00000u + 0x10000u * static_cast<unsigned>(i));
      expected += line;
    }
    cards.push_back(card);
  }
  // The last two, not listed, have no board registers at all: unseen, they
  // cannot count against the machine.
  cards[30].config = cards[31].config = {};
  expected += "  (2 more not listed by the driver)\n";
  qvsim::SetCards(cards);
  std::string out;
  EXPECT_EQ(List(&out), kProbeBoardFound);
  EXPECT_EQ(out, expected);
}

// Whatever the driver says, the probe takes hold of nothing: no card is
// registered, no transfer is sent, no access reaches a board, and its one
// handle is closed again.
TEST_F(ProbeListingTest, TouchesNoCardAndClosesItsHandle) {
  const struct {
    const char *name;
    void (*setUp)();
    int status;
  } cases[] = {
      {"two cards on memory",
       [] {
         qvsim::SetCards({qvsim::DefaultCard(qvsim::Space0::kMemory, 0),
                          qvsim::DefaultCard(qvsim::Space0::kMemory, 1)});
       },
       kProbeBoardFound},
      {"two cards on I/O",
       [] {
         qvsim::SetCards({qvsim::DefaultCard(qvsim::Space0::kIo, 0),
                          qvsim::DefaultCard(qvsim::Space0::kIo, 1)});
       },
       kProbeBoardFound},
      {"no card", [] { qvsim::SetCards({}); }, kProbeNoBoard},
      {"driver too old", [] { qvsim::SetDriverVersion(504); }, kProbeNoBoard},
      {"version query refused", [] { qvsim::FailAt(qvsim::Op::kVersion, 1); }, kProbeNoBoard},
      {"scan refused", [] { qvsim::FailAt(qvsim::Op::kPciScan, 1); }, kProbeNoBoard},
      {"card information refused", [] { qvsim::FailAt(qvsim::Op::kCardInfo, 1); }, kProbeNoBoard},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    qvsim::Reset();
    c.setUp();
    std::string out;
    EXPECT_EQ(List(&out), c.status) << out;
    const qvsim::Counters counters = qvsim::GetCounters();
    EXPECT_EQ(counters.calls[static_cast<int>(qvsim::Op::kOpen)], 1);
    EXPECT_EQ(counters.calls[static_cast<int>(qvsim::Op::kClose)], 1);
    EXPECT_EQ(counters.openHandles, 0);
    EXPECT_EQ(counters.badCloses, 0);
    EXPECT_EQ(counters.calls[static_cast<int>(qvsim::Op::kCardRegister)], 0);
    EXPECT_EQ(counters.calls[static_cast<int>(qvsim::Op::kCardUnregister)], 0);
    EXPECT_EQ(counters.calls[static_cast<int>(qvsim::Op::kTransfer)], 0);
    EXPECT_EQ(counters.registrations, 0);
    EXPECT_EQ(counters.mappings, 0);
    EXPECT_EQ(counters.strayAccesses, 0);
    EXPECT_TRUE(qvsim::Transfers().empty());
    for (int card = 0; card < 2; ++card) EXPECT_TRUE(qvsim::Accesses(card).empty());
  }
}

// A listing that could not be written whole is not a success, however good
// the machine.
TEST_F(ProbeListingTest, UnwrittenListingFails) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full, a POSIX device";
#else
  std::FILE *full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "this system has no /dev/full";
  std::FILE *err = ScratchFile();
  ASSERT_NE(err, nullptr);
  const char *const argv[] = {"qvx17-probe"};
  EXPECT_EQ(ProbeMain(1, argv, full, err), kProbeNoBoard);
  EXPECT_EQ(ScratchContents(err), "qvx17-probe: standard output: write failed\n");
  std::fclose(full);
  std::fclose(err);
#endif
}

}  // namespace
