// The heap of a short run that takes in a large document at once: the
// command line's catalog (several megabytes of JSON, its signature checked
// over the whole text, then thousands of records) is read, parsed and
// dropped in well under a second, and most of that time goes to the
// system's page faults on fresh memory rather than to the work itself.
#pragma once

#include <cstddef>

namespace kvx::sys {

// Tunes the heap of this process for such a run: large blocks come from the
// heap, which grows in large steps and keeps what was freed for the next
// block, and the heap asks the system for large pages where it offers them
// on request (Linux's transparent huge pages in "madvise" mode), so a few
// faults fill what thousands would. Memory use stays what the work needs,
// rounded up to those steps. Meant for the command line, before its work:
// the window's long life keeps the system's defaults. Nothing to tune on
// Windows, whose heap grows in large reserved regions by itself and whose
// large pages need a privilege a user does not hold.
//
// `expected_bytes` is the heap the work is expected to fill (at most the
// growth step is taken): a thread of the program's background group asks
// the system for those pages while the program goes on, so that the
// clearing of fresh pages happens while the command waits for the network
// rather than in the middle of the parse. A page at a time, so that the
// program's own mappings never wait long for it; none with 0.
void prepare_heap_for_bulk_work(std::size_t expected_bytes = 0);

}  // namespace kvx::sys
