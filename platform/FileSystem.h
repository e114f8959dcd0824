#pragma once
// The host seam for files. Every path here is in the internal form (code page 936, backslashes);
// a path that has no host form makes the operation fail. Nothing else in the program opens,
// creates, renames or deletes files.

#include <cstdint>
#include <cstdio>
#include <string>

namespace orv {

// An open buffered stream, closed when the object goes away. Close() reports whether the
// close itself succeeded, which matters after writing.
class File {
  public:
    File() = default;
    explicit File(std::FILE* stream) : stream_(stream) {}
    File(File&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    explicit operator bool() const { return stream_ != nullptr; }
    std::FILE* get() const { return stream_; }

    // Length of the file, or -1. The stream position is left where it was.
    int64_t Size() const;
    // Bytes between the stream position and the end of the file (0 when behind the end), or -1.
    int64_t BytesLeft() const;
    // Writes buffered data through to the disk, so that a following rename publishes whole content.
    bool FlushToDisk();
    bool Close();

  private:
    std::FILE* stream_ = nullptr;
};

// Opens with an fopen mode. A read mode without 'b' is text mode as on Windows: CR LF arrives
// as LF. Write modes are binary on every host (the program never writes text mode).
File OpenFile(const std::string& path, const char* mode);

bool PathExists(const std::string& path);       // a file or a directory
bool MakeDirectory(const std::string& path);    // false also when it exists
bool RemoveDirectory(const std::string& path);  // only an empty one
bool RemoveFile(const std::string& path);
// True when nothing is left at path: the file was removed, or there was none. A file that
// stays (held, protected, a directory in its place) is false.
bool RemoveFileIfPresent(const std::string& path);
// Renames from onto to, replacing a file that is there, in one step.
bool ReplaceFile(const std::string& from, const std::string& to);

// Gives the open file the access rights of the file at path (on POSIX its permission bits), so
// that a file written anew keeps them. True also when there is no file at path.
bool TakeAccessRights(File& file, const std::string& path);

bool GetWorkingDirectory(std::string& path);
bool GetOwnExecutablePath(std::string& path);

}  // namespace orv
