#pragma once
// Writing a file so that it is never seen half-written: the content goes to a scratch file
// beside it (the name followed by ".orvanta-new"), is flushed to the disk, and is then renamed over the path
// in one step.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace orv {

// A scratch file written and verified, waiting to be flushed with others and put in place. It
// stays open until its flush where the host prefers that (KeepWrittenFilesOpenForTheirFlush).
struct UnplacedFile {
    std::string scratch;  // empty: nothing waits to be put in place
    File open;            // the scratch file while it stays open
};

// Flushes the files to the disk together, those still open through their own handles and the
// others by name (FlushFilesToDisk); flushed[i] tells whether files[i] reached the disk. Every
// file is closed afterwards.
void FlushUnplacedFiles(const std::vector<UnplacedFile*>& files, std::vector<bool>& flushed);

// True when path now holds exactly the given bytes, with the access rights of the file it
// replaces. On failure the scratch file is removed and whatever stood at path before is
// untouched.
bool ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size);

// The same, for content that is produced piece by piece: written to the scratch file as it comes,
// and put in place by Commit. Until then, and after any failure, path is untouched; a scratch file
// that is not committed is removed.
class ReplacementFile {
  public:
    explicit ReplacementFile(std::string path) : path_(std::move(path)), scratch_(path_ + ".orvanta-new") {}
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    bool Open();
    bool Write(const uint8_t* data, size_t size);
    // Flushes the scratch file to the disk and renames it over the path.
    bool Commit();
    // Ends the writing without flushing the scratch file or putting it in place, and gives it to
    // the caller (closed, or open where the host keeps it so): from here the caller flushes it
    // (with others, FlushUnplacedFiles), renames it over the path, or removes it.
    bool CloseUnplaced(UnplacedFile& unplaced);

  private:
    std::string path_;
    std::string scratch_;
    File out_;
    bool created_ = false;
    size_t notWrittenBack_ = 0;  // bytes written since the disk was last told to start on them
};

}  // namespace orv
