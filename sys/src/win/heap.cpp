#include "sys/src/heap.hpp"

namespace kvx::sys {

// Windows' heap reserves large regions and commits them as it grows by
// itself; its large pages need the "Lock pages in memory" privilege, which
// a user's program does not hold. There is nothing to tune.
void prepare_heap_for_bulk_work(std::size_t /*expected_bytes*/) {}

}  // namespace kvx::sys
