/*
 * Keeps the call log and the preset results in one process-wide Recorder, which the extern "C"
 * entry points append to and the qv::testing functions set or read. Each entry point logs its call
 * before it picks a return value, so failed calls count too. The state outlives a test: reset
 * first, then make settings, since a reset drops those as well. Nothing here locks, so calls must
 * not overlap across threads.
 */
#include "recording_entry_points.h"

#include <ios>
#include <utility>

#include "qv_board.h"

namespace qv::testing {
namespace {

struct Recorder {
  std::vector<PortWrite> writes;
  std::vector<EntryPoint> calls;
  std::vector<int> inpArguments;
  std::size_t failAt = 0;  // index into writes (1-based) that fails; 0 none
  int failAtCode = 0;
  int failEveryCode = 0;
  int initResult = 0;
  int closeResult = 0;
  int status = 0;
  std::function<void()> closeHook;
};

Recorder &TheRecorder() {
  static Recorder r;
  return r;
}

}  // namespace

std::ostream &operator<<(std::ostream &os, const PortWrite &w) {
  // std::hex sticks to the stream, so the caller's flags are put back afterwards.
  const std::ios_base::fmtflags flags = os.flags();
  os << "{0x" << std::hex << w.port << ", 0x" << w.value << '}';
  os.flags(flags);
  return os;
}

std::ostream &operator<<(std::ostream &os, const CallCounts &c) {
  return os << "{init " << c.init << ", close " << c.close << ", outp " << c.outp << ", inp "
            << c.inp << '}';
}

void ResetEntryPoints() {
  // Assigns in place, so references from PortWrites() or Calls() stay valid but now see empty
  // vectors.
  TheRecorder() = Recorder{};
}

const std::vector<PortWrite> &PortWrites() {
  return TheRecorder().writes;
}

const std::vector<EntryPoint> &Calls() {
  return TheRecorder().calls;
}

const std::vector<int> &InpArguments() {
  return TheRecorder().inpArguments;
}

CallCounts CountCalls() {
  CallCounts counts;
  for (const EntryPoint call : TheRecorder().calls) {
    switch (call) {
      case EntryPoint::kInit:
        ++counts.init;
        break;
      case EntryPoint::kClose:
        ++counts.close;
        break;
      case EntryPoint::kOutp:
        ++counts.outp;
        break;
      case EntryPoint::kInp:
        ++counts.inp;
        break;
    }
  }
  return counts;
}

void FailWrite(std::size_t n, int code) {
  // Turns the relative n into an absolute position: after 3 writes, n = 1 gives 4. A later call
  // replaces the earlier target.
  TheRecorder().failAt = TheRecorder().writes.size() + n;
  TheRecorder().failAtCode = code;
}

void FailEveryWrite(int code) {
  TheRecorder().failEveryCode = code;
}

void SetInitResult(int result) {
  TheRecorder().initResult = result;
}

void SetCloseResult(int result) {
  TheRecorder().closeResult = result;
}

void SetStatus(int status) {
  TheRecorder().status = status;
}

void OnClose(std::function<void()> hook) {
  TheRecorder().closeHook = std::move(hook);
}

}  // namespace qv::testing

using qv::testing::EntryPoint;

extern "C" int InitTavrin(void) {
  auto &r = qv::testing::TheRecorder();
  r.calls.push_back(EntryPoint::kInit);
  return r.initResult;
}

extern "C" int CloseTavrin(void) {
  auto &r = qv::testing::TheRecorder();
  r.calls.push_back(EntryPoint::kClose);
  if (r.closeHook) {
    // The result is read after the hook, so a hook may still change it through SetCloseResult.
    r.closeHook();
  }
  return r.closeResult;
}

extern "C" int qv_outp(unsigned short port, int value) {
  auto &r = qv::testing::TheRecorder();
  r.calls.push_back(EntryPoint::kOutp);
  r.writes.push_back({port, value});
  // The size already includes this write, making it the write's 1-based number; failAt 0 therefore
  // never matches. A match wins over failEveryCode.
  if (r.writes.size() == r.failAt) {
    return r.failAtCode;
  }
  return r.failEveryCode;
}

extern "C" int qv_inp(int port) {
  auto &r = qv::testing::TheRecorder();
  r.calls.push_back(EntryPoint::kInp);
  r.inpArguments.push_back(port);
  return r.status;
}
