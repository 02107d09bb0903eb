#include "sys/src/heap.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/src/threads.hpp"

namespace kvx::sys {
namespace {

// The pieces of this process's [heap] (advice splits it): each one's range
// and whether the system would back it with large pages (smaps'
// "THPeligible").
struct HeapPiece {
  std::uintptr_t start = 0, end = 0;
  bool large_pages = false;
  std::size_t resident = 0;  // bytes
};

std::vector<HeapPiece> heap_pieces() {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  std::vector<HeapPiece> pieces;
  bool in_heap = false;
  while (std::getline(smaps, line)) {
    // A mapping's line starts with its range ("<start>-<end> "); the
    // lines of its figures with a name and a colon.
    const bool mapping = !line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
                         line.find('-') < line.find(' ');
    if (mapping) {
      in_heap = line.find("[heap]") != std::string::npos;
      if (in_heap) {
        std::istringstream range(line);
        char dash = 0;
        HeapPiece piece;
        range >> std::hex >> piece.start >> dash >> piece.end;
        pieces.push_back(piece);
      }
    } else if (in_heap && line.rfind("THPeligible:", 0) == 0) {
      pieces.back().large_pages = line.find('1') != std::string::npos;
    } else if (in_heap && line.rfind("Rss:", 0) == 0) {
      pieces.back().resident = std::stoul(line.substr(4)) * 1024;  // "Rss: <n> kB"
    }
  }
  return pieces;
}

// Whether [from, to) lies in the heap, and whether all of it may have large
// pages.
std::pair<bool, bool> in_heap(std::uintptr_t from, std::uintptr_t to) {
  bool large = true;
  for (const HeapPiece& piece : heap_pieces()) {
    if (piece.end <= from || piece.start > from) continue;
    large = large && piece.large_pages;
    if (to <= piece.end) return {true, large};
    from = piece.end;
  }
  return {false, false};
}

bool large_pages_on_request() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(setting, text);
  return text.find("[madvise]") != std::string::npos || text.find("[always]") != std::string::npos;
}

// Large blocks come from the heap and stay there when freed, and the heap
// is advised for large pages where the system offers them on request.
TEST(BulkWorkHeap, LargeBlocksComeFromTheHeapAndStayForTheNext) {
  prepare_heap_for_bulk_work();
  constexpr std::size_t kBlock = 8 << 20;
  auto* first = static_cast<volatile char*>(std::malloc(kBlock));
  ASSERT_NE(first, nullptr);
  first[0] = 1;
  first[kBlock - 1] = 1;
  const auto at = reinterpret_cast<std::uintptr_t>(first);
  EXPECT_TRUE(in_heap(at, at + kBlock).first) << "an 8 MiB block is a mapping of its own";
  // The block's large pages: all of it past the first boundary (the heap
  // below the boundary may start within that large page).
  constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
  const std::uintptr_t boundary = (at + kLargePage - 1) & ~(kLargePage - 1);
  if (large_pages_on_request()) {
    EXPECT_TRUE(in_heap(boundary, at + kBlock).second);
  }
  std::free(const_cast<char*>(first));
  auto* second = static_cast<volatile char*>(std::malloc(kBlock));
  second[0] = 1;
  EXPECT_EQ(second, first) << "the freed block was given back to the system";
  std::free(const_cast<char*>(second));
}

std::size_t heap_resident() {
  std::size_t total = 0;
  for (const HeapPiece& piece : heap_pieces()) total += piece.resident;
  return total;
}

// Whether the system faults pages in on request (Linux 5.14 and later).
bool populates_on_request() {
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return false;
  const bool known = madvise(page, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
  munmap(page, 4096);
  return known;
}

// The pages the work is expected to fill are made resident by a thread of
// their own, before the work touches them; a run that expects nothing adds
// none. Each case runs in a fresh copy of this program, whose heap has not
// yet been prepared.
TEST(BulkWorkHeap, ThePagesExpectedAreFaultedInAhead) {
  if (!populates_on_request()) GTEST_SKIP() << "the system cannot fault pages in on request";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr std::size_t kExpected = 12 << 20;
  for (const std::size_t expected : {std::size_t(0), kExpected}) {
    EXPECT_EXIT(
        {
          const std::size_t before = heap_resident();
          prepare_heap_for_bulk_work(expected);
          // The thread ends by itself once its pages are in.
          for (int i = 0; i < 2000 && background_threads().running() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          const std::size_t added = heap_resident() - before;
          // The 1 MiB block that grows the heap is touched once (a large
          // page at most); the expected pages are all there.
          const bool right = expected == 0 ? added <= (std::size_t(2) << 20) : added >= expected;
          if (!right) std::fprintf(stderr, "%zu bytes added\n", added);
          std::exit(right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "expected " << expected << " bytes";
  }
}

}  // namespace
}  // namespace kvx::sys
