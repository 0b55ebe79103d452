// The number of heap allocations made so far through operator new, in any of
// its forms, anywhere in this program. allocation_counter.cpp replaces the
// global allocation functions to keep it.
#ifndef QV_BENCH_ALLOCATION_COUNTER_H
#define QV_BENCH_ALLOCATION_COUNTER_H

#include <cstdint>

namespace qvbench {

std::uint64_t AllocationCount();

}  // namespace qvbench

#endif
