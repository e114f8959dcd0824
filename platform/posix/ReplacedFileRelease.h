#pragma once
// POSIX: letting go of files the update replaced or removed, beside the work that follows.
//
// A file system frees a file once its last name and last handle are gone, and one mounted to tell
// its disk of every block it frees (discard) waits for the disk there: a tenth of a millisecond or
// more for each small file, ten times the rename that replaces it. A rename or removal below the
// update therefore keeps a handle on the file it takes away and gives it here; a thread of its own
// closes those handles one after another, so that the freeing runs beside the renames and the
// decoding of the files that follow instead of between them. What is held waiting is bounded in
// handles and in bytes of disk: past the bound a handle is closed at once, as if never held.

namespace orv {

// Takes over fd, a handle (O_PATH will do) on a file that has just lost its name, and closes it
// on the release thread, or at once when too much waits already or no thread can be started.
void ReleaseReplacedFile(int fd);

// FinishFreeingReplacedFiles (FileSystem.h) waits until every handle given here is closed.

}  // namespace orv
