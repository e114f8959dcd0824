#pragma once
// POSIX: letting go of files the update replaced or removed, beside the work that follows.
//
// A file system frees a file once its last name and last handle are gone, and one mounted to tell
// its disk of every block it frees (discard) waits for the disk there: a tenth of a millisecond or
// more for each small file, ten times the rename that replaces it. A rename or removal by the
// update therefore keeps a handle on the file it takes away and gives it here; threads of their
// own (up to 16: the disk takes several such waits at once) close those handles, so that the
// freeing runs beside the renames and the decoding of the files that follow instead of between
// them. What waits is bounded in handles and in bytes of disk.

namespace orv {

// Takes over fd, a handle (O_PATH will do) on a file that has just lost its name, and closes it
// on a release thread. While the bound is reached the caller waits for room; a file larger than
// the whole bound, or one given when no thread can be started, is closed at once.
void ReleaseReplacedFile(int fd);

// FinishFreeingReplacedFiles (FileSystem.h) waits until every handle given here is closed.

}  // namespace orv
