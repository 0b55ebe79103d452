// A recording stand-in for the four device-access entry points that the board
// programming library and the test program call (InitTavrin, CloseTavrin,
// qv_outp, qv_inp). Linked into the test binaries in place of the
// device-access library: it records every call in order, lets a test make
// chosen port writes fail, and returns results the test sets.
//
// It defines what QVX17HW.h declares, and the results a test sets are that
// library's (QVX17HW_OK, QVX17HW_NOT_ACKNOWLEDGED, ...). Whoever builds it
// defines QVX17HW_STATIC: the entry points are linked in, not imported.
#ifndef QV_TESTS_RECORDING_ENTRY_POINTS_H
#define QV_TESTS_RECORDING_ENTRY_POINTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "QVX17HW.h"

namespace qv::testing {

struct PortWrite {
  std::uint16_t port;
  int value;
  bool operator==(const PortWrite &) const = default;
};

std::ostream &operator<<(std::ostream &os, const PortWrite &w);

enum class EntryPoint { kInit, kClose, kOutp, kInp };

struct CallCounts {
  int init = 0;
  int close = 0;
  int outp = 0;
  int inp = 0;
  bool operator==(const CallCounts &) const = default;
};

std::ostream &operator<<(std::ostream &os, const CallCounts &c);

// Forgets every call and every setting: all results 0, no failing writes.
void ResetEntryPoints();

// Every qv_outp call in order, the failed ones included.
const std::vector<PortWrite> &PortWrites();

// Every entry-point call in order.
const std::vector<EntryPoint> &Calls();

// The argument of every qv_inp call in order.
const std::vector<int> &InpArguments();

CallCounts CountCalls();

// The n-th qv_outp call from now on (1 = the next one) returns `code`.
void FailWrite(std::size_t n, int code);

// Every qv_outp call returns `code` (0 undoes it).
void FailEveryWrite(int code);

void SetInitResult(int result);
void SetCloseResult(int result);
void SetStatus(int status);  // what qv_inp returns

// Runs `hook` inside CloseTavrin, before it returns.
void OnClose(std::function<void()> hook);

}  // namespace qv::testing

#endif  // QV_TESTS_RECORDING_ENTRY_POINTS_H
