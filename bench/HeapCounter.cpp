/*
 * Replaces the C allocation functions with wrappers that pass each call to glibc and, while
 * counting is on, keep a running total of usable block sizes. A block is added after it is
 * allocated and subtracted before it is released, because its size can only be read while it is
 * live. StartHeapCount records a baseline, the wrappers raise a peak relative to it, and PeakHeap
 * adds the two.
 */
#include "bench/HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>

// glibc's own entry points, which the wrappers below call.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<bool> counting{false};
// Bytes allocated minus bytes freed since the count started (frees of older
// blocks make it go down, as they should).
std::atomic<std::int64_t> delta{0};
std::atomic<std::int64_t> peakDelta{0};
// Not atomic: only StartHeapCount writes it and PeakHeap reads it, never the wrappers.
std::int64_t baseline = 0;

void Allocated(void* pointer) {
  if (!pointer || !counting.load(std::memory_order_relaxed)) return;
  // fetch_add returns the total before the addition, so the size is added again: 100 before and a
  // 24-byte block give 124.
  const auto now = delta.fetch_add(static_cast<std::int64_t>(malloc_usable_size(pointer)), std::memory_order_relaxed) +
                   static_cast<std::int64_t>(malloc_usable_size(pointer));
  auto peak = peakDelta.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has stored a peak at
  // least as high.
  while (now > peak && !peakDelta.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void Freeing(void* pointer) {
  if (!pointer || !counting.load(std::memory_order_relaxed)) return;
  delta.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  Allocated(p);
  return p;
}
void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  Allocated(p);
  return p;
}
void* realloc(void* pointer, size_t size) {
  // Must come before the call, which may free the old block and with it the size.
  Freeing(pointer);
  void* p = __libc_realloc(pointer, size);
  // A failed realloc leaves the old block in place.
  Allocated(p ? p : (size ? pointer : nullptr));
  return p;
}
void free(void* pointer) {
  Freeing(pointer);
  __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  Allocated(p);
  return p;
}
// memalign above does the counting; counting here too would add the block twice.
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  if (!p) return 12;  // ENOMEM
  Allocated(p);
  *out = p;
  return 0;
}
}

namespace bench {

std::size_t HeapInUse() {
  // uordblks covers blocks inside the arenas, hblkhd those mapped directly with mmap.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void StartHeapCount() {
  baseline = static_cast<std::int64_t>(HeapInUse());
  delta = 0;
  peakDelta = 0;
  // Switched on last, so the wrappers start from the reset totals.
  counting = true;
}

void StopHeapCount() { counting = false; }

std::size_t PeakHeap() { return static_cast<std::size_t>(baseline + peakDelta.load()); }

}  // namespace bench
