#include "recording_entry_points.h"

#include <ios>
#include <utility>

#include "qv_board.h"

namespace qv::testing {
namespace {

struct Recorder {
  std::vector<PortWrite> writes;
  std::vector<EntryPoint> calls;
  std::vector<int> inp_arguments;
  std::size_t fail_at = 0;  // index into writes (1-based) that fails; 0 none
  int fail_at_code = 0;
  int fail_every_code = 0;
  int init_result = 0;
  int close_result = 0;
  int status = 0;
  std::function<void()> close_hook;
};

Recorder &recorder() {
  static Recorder r;
  return r;
}

}  // namespace

std::ostream &operator<<(std::ostream &os, const PortWrite &w) {
  const std::ios_base::fmtflags flags = os.flags();
  os << "{0x" << std::hex << w.port << ", 0x" << w.value << '}';
  os.flags(flags);
  return os;
}

std::ostream &operator<<(std::ostream &os, const CallCounts &c) {
  return os << "{init " << c.init << ", close " << c.close << ", outp " << c.outp << ", inp "
            << c.inp << '}';
}

void reset_entry_points() {
  recorder() = Recorder{};
}

const std::vector<PortWrite> &port_writes() {
  return recorder().writes;
}

const std::vector<EntryPoint> &calls() {
  return recorder().calls;
}

const std::vector<int> &inp_arguments() {
  return recorder().inp_arguments;
}

CallCounts call_counts() {
  CallCounts counts;
  for (const EntryPoint call : recorder().calls) {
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

void fail_write(std::size_t n, int code) {
  recorder().fail_at = recorder().writes.size() + n;
  recorder().fail_at_code = code;
}

void fail_every_write(int code) {
  recorder().fail_every_code = code;
}

void set_init_result(int result) {
  recorder().init_result = result;
}

void set_close_result(int result) {
  recorder().close_result = result;
}

void set_status(int status) {
  recorder().status = status;
}

void on_close(std::function<void()> hook) {
  recorder().close_hook = std::move(hook);
}

}  // namespace qv::testing

using qv::testing::EntryPoint;

extern "C" int InitTavrin(void) {
  auto &r = qv::testing::recorder();
  r.calls.push_back(EntryPoint::kInit);
  return r.init_result;
}

extern "C" int CloseTavrin(void) {
  auto &r = qv::testing::recorder();
  r.calls.push_back(EntryPoint::kClose);
  if (r.close_hook) {
    r.close_hook();
  }
  return r.close_result;
}

extern "C" int qv_outp(unsigned short port, int value) {
  auto &r = qv::testing::recorder();
  r.calls.push_back(EntryPoint::kOutp);
  r.writes.push_back({port, value});
  if (r.writes.size() == r.fail_at) {
    return r.fail_at_code;
  }
  return r.fail_every_code;
}

extern "C" int qv_inp(int port) {
  auto &r = qv::testing::recorder();
  r.calls.push_back(EntryPoint::kInp);
  r.inp_arguments.push_back(port);
  return r.status;
}
