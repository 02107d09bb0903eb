#include "sys/src/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "sys/src/threads.hpp"

namespace kvx::sys {

namespace {

// The heap's growth step and the blocks it serves itself, well above the
// catalog's size; the system's large page.
constexpr int kHeapStep = 32 << 20;
constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;

// Linux 5.14's advice that faults pages in as a write would, without
// writing: the blocks that malloc hands out meanwhile keep their bytes.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Faults in [from, to) a large page per call, on a background thread; the
// program's end stops it between pages. An older system refuses the
// advice at the first page, and the work then faults its pages itself.
void populate_in_background(std::uintptr_t from, std::uintptr_t to) {
  (void)start_named_thread("kvx-heap", [from, to] {
    for (std::uintptr_t page = from; page < to; page += kLargePage) {
      if (background_threads().stop_requested()) return;
      const std::size_t length = std::min<std::uintptr_t>(kLargePage, to - page);
      if (madvise(reinterpret_cast<void*>(page), length, MADV_POPULATE_WRITE) != 0) return;
    }
  });
}

}  // namespace

void prepare_heap_for_bulk_work(std::size_t expected_bytes) {
  // Blocks up to the step come from the heap (not a mapping of their own
  // that each allocation faults in afresh and each free gives back), the
  // heap grows a step at a time, and freeing keeps up to two steps.
  mallopt(M_MMAP_THRESHOLD, kHeapStep);
  mallopt(M_TOP_PAD, kHeapStep);
  mallopt(M_TRIM_THRESHOLD, 2 * kHeapStep);
  // Grow the heap by one step now, so that the region the work fills is
  // there to advise. The write keeps the compiler from leaving the block
  // out; the block stays in the heap when freed.
  auto* start = static_cast<char*>(sbrk(0));
  auto* block = static_cast<volatile char*>(std::malloc(1 << 20));
  if (block == nullptr) return;
  block[0] = 1;
  auto* end = static_cast<char*>(sbrk(0));
  std::free(const_cast<char*>(block));
  // From the large page that holds the old top, which the next blocks
  // start in; when that page begins below the heap (the system refuses
  // advice on a range with a gap), from the next large page. A system
  // without large pages on request refuses the advice: the heap then works
  // with small pages, as before.
  const auto top = reinterpret_cast<std::uintptr_t>(start);
  const auto last = reinterpret_cast<std::uintptr_t>(end);
  const std::uintptr_t below = top & ~(kLargePage - 1);
  const std::uintptr_t above = (top + kLargePage - 1) & ~(kLargePage - 1);
  auto advise = [last](std::uintptr_t first) {
    return first < last &&
           madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0;
  };
  const std::uintptr_t from = advise(below) || !advise(above) ? below : above;
  // The next blocks start at the old top, rounded down to its page.
  const std::uintptr_t first = std::max(from, top & ~std::uintptr_t(4095));
  const std::uintptr_t wanted = std::min<std::uintptr_t>(expected_bytes, kHeapStep);
  if (wanted > 0 && first < last) populate_in_background(first, std::min(last, first + wanted));
}

}  // namespace kvx::sys
