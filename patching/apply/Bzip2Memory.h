#pragma once
// libbz2 asks for megabytes of working memory for every stream it decodes (the tables of a
// 900 kB block, whatever the stream's size) and gives them back when the stream ends. An archive
// rebuild decodes three streams for each of thousands of members; handing that memory back to
// the system each time and faulting it in again cost more than the decoding itself. A stream
// set up here takes its working memory from a small per-thread store of blocks given back
// before, and gives it back there.

#include <bzlib.h>

namespace orv {

// Call before BZ2_bzDecompressInit.
void UseRecycledMemory(bz_stream& stream);

// Frees what the calling thread keeps. A thread that decoded calls it before it ends; nothing
// frees it for the thread otherwise.
void ReleaseRecycledMemory();

}  // namespace orv
