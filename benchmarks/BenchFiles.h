#pragma once
// The data the benchmarks diff and patch.

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace orv::bench {

// The machine's own shared libraries back to back, cut to size bytes: real machine code and
// data, the same on every run on one machine.
std::vector<uint8_t> SystemLibraryBytes(size_t size);

// A resource archive member's next version: changed bytes every few hundred bytes and a short
// insertion, as a new build of a texture or a script gives.
std::vector<uint8_t> EditedMember(std::vector<uint8_t> content, std::mt19937& random);

// Two versions of a large binary, megabytes long: the machine's own shared libraries back to
// back, and the same moved around as a rebuild does (scattered changed bytes, a few insertions
// and deletions). A fixed seed; written once and reused while the sizes match.
void MakeRealisticPair(const std::string& oldFile, const std::string& newFile, size_t megabytes);

// Debian's bsdiff patch from oldFile to newFile at patchFile, made the first time only (it takes
// minutes on large files); false when bsdiff fails.
bool MakeBsdiffPatchOnce(const std::string& oldFile, const std::string& newFile,
                         const std::string& patchFile);

// True when both files can be read and hold the same bytes.
bool SameFileContents(const std::string& a, const std::string& b);

// Writes everything written so far on the file system that holds path through to the disk
// (syncfs), so that a timed run that flushes does not pay for what the harness wrote before it.
// False when it cannot.
bool FlushFileSystem(const std::string& path);

// A whole file mapped read-only, as the delta writer reads its inputs: no copy out of the page
// cache and no zero-filled buffer, which on a 120 MiB pair cost as much as a quarter of the
// writer's own time.
class MappedFile {
  public:
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool ok() const { return ok_; }
    std::span<const uint8_t> bytes() const { return {data_, size_}; }

  private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool ok_ = false;
};

}  // namespace orv::bench
