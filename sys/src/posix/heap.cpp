#include "sys/src/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace kvx::sys {

namespace {

// The heap's growth step and the blocks it serves itself, well above the
// catalog's size; the system's large page.
constexpr int kHeapStep = 32 << 20;
constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;

}  // namespace

void prepare_heap_for_bulk_work() {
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
  if (!advise(below)) (void)advise(above);
}

}  // namespace kvx::sys
