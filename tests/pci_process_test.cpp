// kq5_test run as a user runs it, in its own process, with QVX17_PLATFORM=pci
// on a fake sysfs tree: what it prints, where its port writes land, that a
// card held by another process is refused, and that nothing of the tree but
// the chosen card's resourceN is ever written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/kq5_steps.h"
#include "support/pci_fixture.h"

namespace {

using fakesys::IoBar;
using fakesys::MemoryBar;
using fakesys::Pattern;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr uint64_t kMemSize = 0x100;
constexpr uint64_t kIoSize = 0x20;

class PciProcessTest : public PciTest {
 protected:
  // The program on the backend, always on this test's tree and its lock
  // folder: never on the machine's own, where another test's program may
  // hold a card of the same name.
  ProcessResult RunKq5(const Env &extra = {}, const std::string &input = "") const {
    Env env = {{"QVX17_PLATFORM", "pci"},
               {"QVX17_SYSFS_ROOT", tree_.Root()},
               {"QVX17_LOCK_DIR", tree_.LockDir()}};
    env.insert(env.end(), extra.begin(), extra.end());
    return RunProgram(KQ5_TEST_PATH, env, input);
  }

  std::string Resource0(const std::string &name) const {
    return tree_.Read(tree_.DeviceDir(name) + "/resource0");
  }
};

// The fake board never answers, so each of the program's operations stops
// at its first port write, and resourceN's command word is left holding the
// data of the last one, its flag byte cleared.
std::string AfterTheProgram(uint64_t size) {
  const int last = Kq5FirstWriteOfEachStep().back().value;
  std::string bytes = Pattern(size);
  bytes.replace(12, 4, std::string{static_cast<char>(last & 0xFF), 0, 0, 0});
  return bytes;
}

TEST_F(PciProcessTest, RunsOnTheFakeTree) {
  const std::string a = "0000:03:00.0", b = "0000:04:00.0";
  const std::string root = tree_.Root();
  auto twoCards = [&] {
    tree_.Add(Card(a, {MemoryBar(0xfebf0000, kMemSize)}));
    tree_.Add(Card(b, {MemoryBar(0xfebe0000, kMemSize)}));
  };
  const struct {
    const char *name;
    std::function<void()> build;
    Env env;
    std::string input;
    std::string out;
    std::string err;
    int exitStatus;
    std::string written;  // the card whose resource0 holds the program's writes, or ""
    uint64_t writtenSize;
  } cases[] = {
      {"a card on a memory space",
       [&] { tree_.Add(Card(a, {MemoryBar(0xfebf0000, kMemSize)})); },
       {},
       "",
       "status: -2\n",
       "",
       0,
       a,
       kMemSize},
      {"a card on an I/O space",
       [&] { tree_.Add(Card(a, {IoBar(0xe000, kIoSize)})); },
       {},
       "",
       "status: -2\n",
       "",
       0,
       a,
       kIoSize},
      {"two cards, QVX17_CARD=2",
       twoCards,
       {{"QVX17_CARD", "2"}},
       "",
       "Found 2 matching PCI cards\nstatus: -2\n",
       "",
       0,
       b,
       kMemSize},
      {"two cards, the first chosen at the prompt",
       twoCards,
       {},
       "1\n",
       "Found 2 matching PCI cards\nSelect card (1-2): status: -2\n",
       "",
       0,
       a,
       kMemSize},
      {"no devices directory",
       [&] { tree_.Remove("bus/pci/devices"); },
       {},
       "",
       "Failed opening WinDriver device\nstatus: -1\n",
       Line(root + "/bus/pci/devices: not found: this system shows no PCI sysfs"),
       kExitMinusOne,
       "",
       0},
      {"no matching card",
       [&] {
         fakesys::Device other = Card(a, {MemoryBar(0xfebf0000, kMemSize)});
         other.device = 0x8853;
         tree_.Add(other);
       },
       {},
       "",
       "No cards found.\nstatus: -1\n",
       "",
       kExitMinusOne,
       "",
       0},
      {"resource0 missing",
       [&] {
         tree_.Add(Card(a, {MemoryBar(0xfebf0000, kMemSize)}));
         tree_.Remove(tree_.DeviceDir(a) + "/resource0");
       },
       {},
       "",
       "Failed locking device.\nstatus: -1\n",
       Line(Dev(a) + "/resource0: No such file or directory"),
       kExitMinusOne,
       "",
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tree_.Reset();
    c.build();
    const ProcessResult r = RunKq5(c.env, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    if (!c.written.empty()) {
      EXPECT_EQ(Resource0(c.written), AfterTheProgram(c.writtenSize));
    }
    // Every other card here has one memory BAR of kMemSize, left alone.
    for (const std::string &other : {a, b}) {
      if (other == c.written || !std::filesystem::exists(tree_.DevicePath(other) + "/resource0")) {
        continue;
      }
      EXPECT_EQ(Resource0(other), Pattern(kMemSize)) << other << " was written";
    }
    ExpectNothingHeld();
  }
}

// The lock is the device directory's, so it holds between processes: a
// second program is refused while this one holds the card, and takes it
// once this one lets go.
TEST_F(PciProcessTest, ACardHeldHereIsRefusedToAnotherProcess) {
  const std::string card = "0000:03:00.0";
  tree_.Add(Card(card, {MemoryBar(0xfebf0000, kMemSize)}));
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  ProcessResult r = RunKq5();
  EXPECT_EQ(r.out, "Failed locking device.\nstatus: -1\n");
  EXPECT_EQ(r.err, Line(Dev(card) + ": in use: another registration of the card holds its lock"));
  EXPECT_EQ(r.exitStatus, kExitMinusOne);
  EXPECT_EQ(Resource0(card), Pattern(kMemSize)) << "the refused program wrote nothing";

  ASSERT_EQ(QVX17HW_Close(), QVX17HW_OK);
  r = RunKq5();
  EXPECT_EQ(r.out, "status: -2\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(Resource0(card), AfterTheProgram(kMemSize));
}

// Everything in the tree but the registered card's resourceN is left byte
// for byte as it was: IDs, resource lines, configuration space, the driver
// link, the lockdown file, the other devices, and no file is added or
// removed. The card a kernel driver is bound to is refused whole: not a
// byte of its resourceN is written.
TEST_F(PciProcessTest, NothingButResourceFilesIsWritten) {
  const std::string memory = "0000:03:00.0", io = "0000:04:00.0";
  fakesys::Device bound = Card(memory, {MemoryBar(0xfebf0000, kMemSize), IoBar(0xe000, kIoSize)});
  bound.driver = "pci-stub";
  tree_.Add(bound);
  tree_.Add(Card(io, {IoBar(0xd000, kIoSize)}));
  fakesys::Device other = Card("0000:00:1f.0", {MemoryBar(0xfe000000, 0x1000)});
  other.vendor = 0x8086;
  tree_.Add(other);
  tree_.SetLockdown("[none] integrity confidentiality\n");

  std::map<std::string, std::string> before = tree_.Snapshot();
  const struct {
    const char *choice;
    const char *out;
    std::string err;
  } runs[] = {
      {"1", "Found 2 matching PCI cards\nFailed locking device.\nstatus: -1\n",
       Line(Dev(memory) +
            ": the kernel driver pci-stub is bound to the card: unbind it before taking hold of "
            "the card (as root: echo " +
            memory + " > " + Dev(memory) + "/driver/unbind)")},
      {"2", "Found 2 matching PCI cards\nstatus: -2\n", ""},
  };
  for (const auto &run : runs) {
    const ProcessResult r = RunKq5({{"QVX17_CARD", run.choice}});
    EXPECT_EQ(r.out, run.out);
    EXPECT_EQ(r.err, run.err);
  }
  const std::map<std::string, std::string> after = tree_.Snapshot();
  // What the runs wrote: the handshake's space 0 of the card taken.
  const std::string io0 = tree_.DeviceDir(io) + "/resource0";
  ASSERT_EQ(after.count(io0), 1u);
  EXPECT_EQ(after.at(io0), AfterTheProgram(kIoSize));
  before.erase(io0);
  std::map<std::string, std::string> rest = after;
  rest.erase(io0);
  EXPECT_EQ(rest.size(), before.size());
  for (const auto &[path, content] : before) {
    const auto found = rest.find(path);
    if (found == rest.end()) {
      ADD_FAILURE() << path << " is gone";
    } else {
      EXPECT_TRUE(found->second == content) << path << " was changed";
    }
  }
  for (const auto &[path, content] : rest) {
    EXPECT_EQ(before.count(path), 1u) << path << " was added";
  }
}

}  // namespace
