#pragma once
// Heap bytes in use, counted by wrapping the C allocator of this binary (every
// malloc, free and their kin, so C++, SQLite and curl allocations alike).
// Counting is off until Start, so timed code pays one branch per call.
// Any thread may allocate while counting is on.
#include <cstddef>

namespace bench {

// Counts from now on; the peak starts at the bytes in use now.
void StartHeapCount();
void StopHeapCount();
// Bytes in use now, as glibc reports them.
std::size_t HeapInUse();
// The most bytes in use at once since StartHeapCount.
std::size_t PeakHeap();

}  // namespace bench
