#pragma once
// A large file flushed to the disk while the rest of it is still being written. A flush waits for
// the disk to take everything written since the last one; for hundreds of megabytes that is a
// long wait, and one taken only before the rename would stand between the writing and the
// update's next step. Started every few megabytes on a thread of its own (File::StartWriteBack),
// the flushes overlap the writing, and the flush before the rename has little left to wait for.

#include <cstdint>
#include <cstdio>

namespace orv {

// The host's side (platform/<host>/FileSystem.cpp): a second handle on the open stream's file,
// -1 when none can be had, and the flush of its content through that handle, which it then closes.
using FlushHandle = intptr_t;
FlushHandle DuplicateForFlush(std::FILE* stream);
void FlushAndRelease(FlushHandle handle);

// Starts flushing what the stream's file holds on the disk (its own buffer written out first by
// the caller), unless a flush started here is still at work: the next call then starts one.
void StartFlushBehind(std::FILE* stream);

}  // namespace orv
