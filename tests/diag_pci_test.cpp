// The diagnosis library on the sysfs backend, on fake trees, beside QVX17HW
// in this process: it counts and checks the cards by the library's steps,
// hands on the backend's notes and what its diagnosis finds in the way, and
// a card that QVX17HW holds here is refused by the card's lock, which the
// two libraries' registrations take each on a descriptor of its own. It
// prints nothing, and leaves no lock, descriptor or mapping behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "QVX17HW.h"
#include "support/diag_fixture.h"
#include "support/fake_sysfs.h"

namespace {

using fakesys::IoBar;
using fakesys::Memory64Bar;
using fakesys::MemoryBar;

constexpr char kInUse[] = ": in use: another registration of the card holds its lock";

class DiagPciTest : public DiagTest {
 protected:
  void SetUp() override {
    DiagTest::SetUp();
    ASSERT_TRUE(SetEnv("QVX17_PLATFORM", "pci"));
    ASSERT_TRUE(SetEnv("QVX17_SYSFS_ROOT", tree_.Root().c_str()));
    ASSERT_TRUE(SetEnv("QVX17_LOCK_DIR", tree_.LockDir().c_str()));
  }

  void TearDown() override {
    QVX17HW_Close();
    // Nothing of the tree is held: every device directory and lock file
    // locks at once, and no descriptor or mapping of this process is left
    // on it.
    std::vector<std::string> locked = tree_.DeviceDirectories();
    for (const std::string &file : tree_.LockFiles()) locked.push_back(file);
    for (const std::string &path : locked) {
      EXPECT_TRUE(fakesys::CanLock(path)) << path << " is still locked";
    }
    EXPECT_EQ(fakesys::MappingsUnder(tree_.Root()), std::vector<std::string>{});
    EXPECT_EQ(fakesys::DescriptorsUnder(tree_.Root()), std::vector<std::string>{});
    EXPECT_EQ(fakesys::DescriptorsUnder(tree_.LockDir()), std::vector<std::string>{});
    DiagTest::TearDown();
  }

  void AddCard(const std::string &name, uint64_t memory, const std::string &driver = "") {
    fakesys::Device card;
    card.name = name;
    card.bars = {MemoryBar(memory, 0x100), IoBar(memory >> 16, 0x20)};
    card.driver = driver;
    tree_.Add(card);
  }

  std::string Dev(const std::string &name) const { return tree_.DevicePath(name); }

  fakesys::FakeSysfs tree_;
};

TEST_F(DiagPciTest, PlatformAndCountOfATree) {
  EXPECT_EQ(Platform(), (DiagAnswer{QVX17DIAG_OK, "pci"}));
  EXPECT_EQ(Quietly(Count), std::make_pair(DiagAnswer{0, "No cards found."}, std::string()));
  AddCard("0000:03:00.0", 0xfebf0000);
  EXPECT_EQ(Count(), (DiagAnswer{1, ""}));
  AddCard("0000:04:00.0", 0xfebe0000);
  EXPECT_EQ(Count(), (DiagAnswer{2, ""}));
  // No tree at all: the library's words and the backend's note.
  ASSERT_TRUE(SetEnv("QVX17_SYSFS_ROOT", (tree_.Root() + "/none").c_str()));
  const auto [count, printed] = Quietly(Count);
  EXPECT_EQ(count, (DiagAnswer{0, "Failed opening WinDriver device. qvx17: " + tree_.Root() +
                                      "/none/bus/pci/devices: not found: this system shows no "
                                      "PCI sysfs"}));
  EXPECT_EQ(printed, "");
}

TEST_F(DiagPciTest, ACardQVX17HWHoldsIsRefusedByItsLock) {
  AddCard("0000:03:00.0", 0xfebf0000);
  AddCard("0000:04:00.0", 0xfebe0000);
  ASSERT_TRUE(SetEnv("QVX17_CARD", "1"));
  EXPECT_EQ(Check(1), (DiagAnswer{QVX17DIAG_OK, ""}));
  testing::internal::CaptureStdout();
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found 2 matching PCI cards\n");

  const auto [held, printed] = Quietly([] { return Check(1); });
  EXPECT_EQ(held, (DiagAnswer{QVX17DIAG_REFUSED,
                              "Failed locking device. qvx17: " + Dev("0000:03:00.0") + kInUse}));
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Check(2), (DiagAnswer{QVX17DIAG_OK, ""}));
  EXPECT_EQ(Count(), (DiagAnswer{2, ""}));
  // The check took nothing from QVX17HW: its card still answers.
  EXPECT_EQ(QVX17HW_outp(0, 0), QVX17HW_NOT_ACKNOWLEDGED);  // a file, not a board
  EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);
  EXPECT_EQ(Check(1), (DiagAnswer{QVX17DIAG_OK, ""}));
}

TEST_F(DiagPciTest, SaysWhatStandsInTheWayOfACard) {
  const std::string name = "0000:03:00.0";
  const std::string dev = Dev(name);
  const std::string config = fakesys::FakeSysfs::DeviceDir(name) + "/config";
  fakesys::Device bound;
  bound.name = name;
  bound.bars = {MemoryBar(0xfebf0000, 0x100)};
  bound.driver = "pci-stub";
  fakesys::Device high;
  high.name = name;
  high.bars = {Memory64Bar(0x4000000000, 0x4000)};
  fakesys::Device plain;
  plain.name = name;
  plain.bars = {MemoryBar(0xfebf0000, 0x100)};
  const struct {
    const char *name;
    const fakesys::Device &card;
    bool registerZero;  // base address register 0 reads 0: the range ties to no space
    std::string message;
  } cases[] = {
      {"a bound driver", bound, false,
       "Failed locking device. qvx17: " + dev +
           ": the kernel driver pci-stub is bound to the card: unbind it before taking hold of "
           "the card (as root: echo " +
           name + " > " + dev + "/driver/unbind)"},
      {"no range the record can hold", high, false,
       "Failed locking device. qvx17: " + dev +
           ": nothing to register: no memory or I/O range was listed"},
      {"no register that holds its range", plain, true,
       "Card does not have all items expected for TAVRIN02_PCI"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tree_.Reset();
    tree_.Add(c.card);
    if (c.registerZero) {
      std::string bytes = tree_.Read(config);
      bytes.replace(16, 4, std::string(4, '\0'));
      tree_.Write(config, bytes);
    }
    const auto [check, printed] = Quietly([] { return Check(1); });
    EXPECT_EQ(check, (DiagAnswer{QVX17DIAG_REFUSED, c.message}));
    EXPECT_EQ(printed, "");
  }
}

}  // namespace
