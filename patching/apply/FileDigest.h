#pragma once
// MD5 digests of files, their comparison and their one text form. Every check of a file's
// content in the patcher is built from these.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Md5Digest.h"

namespace orv {

// The MD5 of the whole file, read in pieces of up to 1 MiB; nothing when it cannot be opened
// (missing, no permission, a directory). A read error ends the input where it happened.
std::optional<Md5Digest> FileDigest(const std::string& path);

// The MD5 of bytes in memory, for the digests a package builder writes.
Md5Digest BytesDigest(std::span<const uint8_t> bytes);

// True when the file's digest equals expected. A file that cannot be opened matches nothing,
// not even 16 zero bytes.
bool FileMatchesDigest(const std::string& path, const Md5Digest& expected);

// The MD5 library keeps state for each thread that computes digests, released when the thread
// ends. A thread whose end may race with the end of the process (the update worker) gives it
// back before it says it is done.
void ReleaseDigestThreadState();

}  // namespace orv
