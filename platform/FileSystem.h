#pragma once
// The host seam for files. Every path here is in the internal form (code page 936, backslashes);
// a path that has no host form makes the operation fail. Nothing else in the program opens,
// creates, renames or deletes files.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orv {

// An open buffered stream, closed when the object goes away. Close() reports whether the
// close itself succeeded, which matters after writing.
class File {
  public:
    File() = default;
    explicit File(std::FILE* stream) : stream_(stream) {}
    File(std::FILE* stream, std::string path) : stream_(stream), path_(std::move(path)) {}
    File(File&& other) noexcept : stream_(other.stream_), path_(std::move(other.path_)) {
        other.stream_ = nullptr;
    }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    explicit operator bool() const { return stream_ != nullptr; }
    std::FILE* get() const { return stream_; }

    // Writes size bytes at the stream position; true when all of them were taken.
    bool Write(const void* data, size_t size);
    // The stream position, or -1.
    int64_t Position() const;
    // Length of the file, or -1. The stream position is left where it was.
    int64_t Size() const;
    // Bytes between the stream position and the end of the file (0 when behind the end), or -1.
    int64_t BytesLeft() const;
    // Writes buffered data through to the disk, so that a following rename publishes whole content.
    // Windows: FlushFileBuffers on the stream's handle after fflush.
    bool FlushToDisk();
    // The same, without telling the disk events (FlushToDisk tells them): for callers that flush
    // many files side by side and tell them in order afterwards.
    bool WriteThrough();
    // Starts flushing what has been written so far to the disk on a thread of its own, without
    // waiting for it, so that a later FlushToDisk of a large file has little left to wait for
    // (platform/FlushBehind.h). A hint: its failures change nothing.
    void StartWriteBack();
    bool Close();

  private:
    std::FILE* stream_ = nullptr;
    std::string path_;  // as opened, for the disk events below
};

// Opens with an fopen mode. A read mode without 'b' is text mode as on Windows: CR LF arrives
// as LF; it serves small text files only (the client's version file), and a file longer than
// kMaxTextFileBytes fails to open, so that nothing planted there can make the program read a
// giant. Write modes are binary on every host (the program never writes text mode). Below the
// confined directory a "w" mode always makes a new file, exclusively: what stands at the name (a
// file, or a hard link to a file anywhere) is removed first, never opened, cut or written; and
// every other mode opens only a plain file, without waiting (a named pipe or a device there
// fails at once).
inline constexpr size_t kMaxTextFileBytes = 64 * 1024;
File OpenFile(const std::string& path, const char* mode);

// Moves the stream to position bytes from the start of its file. Positions beyond 2 GiB work on
// every host (fseek takes a long, which has 32 bits on Windows). False for a negative position.
bool SeekFileTo(std::FILE* stream, int64_t position);

bool PathExists(const std::string& path);       // a file or a directory
bool MakeDirectory(const std::string& path);    // false also when it exists
bool RemoveDirectory(const std::string& path);  // only an empty one
bool RemoveFile(const std::string& path);
// True when nothing is left at path: the file was removed, or there was none. A file that
// stays (held, protected, a directory in its place) is false.
bool RemoveFileIfPresent(const std::string& path);
// Renames from onto to, replacing a file that is there, in one step. Windows: MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, so that the new name is on the disk when it
// returns. A file there that Windows will neither replace nor delete because a program has it
// loaded (a launcher of the client that started the patcher and waits for it) is first renamed to
// its name followed by kMovedAsideSuffix, which loaded files allow; that file is deleted at once
// when it can be, else when Windows starts next.
bool ReplaceFile(const std::string& from, const std::string& to);

inline constexpr char kMovedAsideSuffix[] = ".orvanta-old";

// Waits until the files that ReplaceFile and RemoveFile took away are freed. On POSIX a file
// system may wait for its disk as it frees a file, so some are let go of on a thread of their own
// while the update goes on (platform/posix/ReplacedFileRelease.h); the update waits here once at
// its end. Windows frees them in the call itself, and this returns at once.
void FinishFreeingReplacedFiles();

// A text that two paths share whenever the host may take them for one file: Windows ignores the
// case of letters, in every alphabet. Two paths of other files may share it too; a caller then
// only takes them for one file, which is the safe side.
std::string SameFileKey(const std::string& path);

// Writes the content of a closed file through to the disk (it is opened for the purpose).
bool FlushFileToDisk(const std::string& path);

// The same for several closed files, every one of them; flushed[i] tells whether paths[i] is on
// the disk now. A flush per file waits for the disk once per file; on Linux several files are
// flushed together (platform/posix/FileFlushes.h), elsewhere file by file.
void FlushFilesToDisk(const std::vector<std::string>& paths, std::vector<bool>& flushed);

// Whether a written file that waits to be flushed with others stays open until its flush (Windows:
// a flush by name opens the file again, a round trip to the system's file service for each of
// thousands of small files) or is closed (POSIX: a process has few handles, and Linux flushes
// closed files together). See UnplacedFile (platform/FileReplace.h).
bool KeepWrittenFilesOpenForTheirFlush();

// Writes a directory's entries (names made, renamed or removed in it) through to the disk. On
// POSIX a rename is durable only once its directory has been flushed; an update collects the
// directories it changed and flushes each once before it writes the client's version file.
// Windows: nothing is left to do (ReplaceFile writes through), so it returns true at once.
bool FlushDirectory(const std::string& path);
// The same for several directories; on POSIX their flushes wait for the disk side by side.
void FlushDirectories(const std::vector<std::string>& paths);

// What the program does to the disk, in the order it happened: a file opened empty (made, or cut
// to nothing), bytes written to it, its content flushed, a rename, a file removed, a directory
// made or removed, a directory flushed. Both host implementations report every operation of the
// seam that succeeds. Tests set a watcher to check the order of writes, and the crash-state
// explorer to record a run; the program sets none. Set it only while no other thread works with
// files; the program's own threads may then report from several threads, one event at a time.
enum class DiskEvent {
    FileOpenedEmpty,   // path
    Wrote,             // path, offset, data, size: handed to the stream, not yet on the disk
    FileFlushed,       // path
    Renamed,           // from, path (the new name)
    Removed,           // path
    DirectoryMade,     // path
    DirectoryRemoved,  // path
    DirectoryFlushed,  // path
};
struct DiskEventRecord {
    DiskEvent event = DiskEvent::FileFlushed;
    std::string path;
    std::string from;
    int64_t offset = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};
using DiskEventWatcher = std::function<void(const DiskEventRecord& record)>;
void SetDiskEventWatcher(DiskEventWatcher watcher);
bool DiskEventsWatched();
void ReportDiskEvent(DiskEvent event, const std::string& path);
void ReportDiskEvent(const DiskEventRecord& record);
void ReportRename(const std::string& from, const std::string& to);
// Reports event for path when done is true; returns done, so that an operation can pass its
// result through.
bool ReportedIfDone(bool done, DiskEvent event, const std::string& path);

// Gives the open file the access rights of the file at path (on POSIX its permission bits), so
// that a file written anew keeps them. True also when there is no file at path.
bool TakeAccessRights(File& file, const std::string& path);

bool GetWorkingDirectory(std::string& path);
bool GetOwnExecutablePath(std::string& path);

}  // namespace orv
