#include <io.h>
#include <windows.h>
// windows.h names the A/W pairs of the system by macros, two of which would rename the
// seam's own operations.
#undef RemoveDirectory
#undef ReplaceFile

#include <string_view>

#include "platform/FileSystem.h"
#include "platform/win32/TransientRetry.h"
#include "platform/win32/WideText.h"

namespace orv {
namespace {

bool IsTextReadMode(std::string_view mode) {
    return mode.find('r') != std::string_view::npos && mode.find('b') == std::string_view::npos &&
           mode.find('+') == std::string_view::npos;
}

// Text reading is the run-time library's own text mode (CR LF arrives as LF); everything else,
// writing above all, is binary, so that no LF ever turns into CR LF on the way to the disk.
std::wstring StreamMode(std::string_view mode) {
    std::wstring wide;
    for (char c : mode)
        if (c != 't' && c != 'b') wide += static_cast<wchar_t>(c);
    wide += IsTextReadMode(mode) ? L't' : L'b';
    return wide;
}

}  // namespace

int64_t File::Size() const {
    if (stream_ == nullptr) return -1;
    LARGE_INTEGER size;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
    if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size)) return -1;
    return size.QuadPart;
}

int64_t File::BytesLeft() const {
    const int64_t size = Size();
    const int64_t position = stream_ == nullptr ? -1 : _ftelli64(stream_);
    if (size < 0 || position < 0) return -1;
    return position >= size ? 0 : size - position;
}

bool SeekFileTo(std::FILE* stream, int64_t position) {
    return stream != nullptr && position >= 0 && _fseeki64(stream, position, SEEK_SET) == 0;
}

void File::StartWriteBack() {}

bool File::FlushToDisk() {
    if (stream_ == nullptr || std::fflush(stream_) != 0) return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) return false;
    ReportDiskEvent(DiskEvent::FileFlushed, path_);
    return true;
}

File OpenFile(const std::string& path, const char* mode) {
    std::wstring wide;
    if (!Cp936ToWide(path, wide)) return File();
    return File(_wfopen(wide.c_str(), StreamMode(mode).c_str()), path);
}

bool PathExists(const std::string& path) {
    std::wstring wide;
    return Cp936ToWide(path, wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDirectory(const std::string& path) {
    std::wstring wide;
    return Cp936ToWide(path, wide) && CreateDirectoryW(wide.c_str(), nullptr);
}

bool RemoveDirectory(const std::string& path) {
    std::wstring wide;
    return Cp936ToWide(path, wide) && RemoveDirectoryW(wide.c_str());
}

bool RemoveFile(const std::string& path) {
    std::wstring wide;
    return Cp936ToWide(path, wide) && RetryWhileHeld([&] { return DeleteFileW(wide.c_str()); }, wide);
}

bool RemoveFileIfPresent(const std::string& path) {
    std::wstring wide;
    if (!Cp936ToWide(path, wide)) return false;
    if (RetryWhileHeld([&] { return DeleteFileW(wide.c_str()); }, wide)) return true;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool TakeAccessRights(File& file, const std::string&) {
    // A file written anew in the same directory inherits that directory's access rights, as the
    // file it replaces did; Windows has no permission bits to carry over.
    return static_cast<bool>(file);
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!Cp936ToWide(from, wideFrom) || !Cp936ToWide(to, wideTo)) return false;
    const auto move = [&] {
        return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    };
    if (!RetryWhileHeld(move, wideTo)) return false;
    ReportDiskEvent(DiskEvent::Renamed, to);
    return true;
}

bool FlushDirectory(const std::string& path) {
    // MOVEFILE_WRITE_THROUGH has already put every rename on the disk.
    ReportDiskEvent(DiskEvent::DirectoryFlushed, path);
    return true;
}

bool GetWorkingDirectory(std::string& path) {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return false;
    std::wstring wide(needed, L'\0');
    const DWORD length = GetCurrentDirectoryW(needed, wide.data());
    if (length == 0 || length >= needed) return false;
    wide.resize(length);
    return WideToCp936(wide, path);
}

bool GetOwnExecutablePath(std::string& path) {
    // The length is not known beforehand: a full buffer means the name was cut, so try a larger one.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        std::wstring wide(size, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, wide.data(), size);
        if (length == 0) return false;
        if (length < size) {
            wide.resize(length);
            return WideToCp936(wide, path);
        }
    }
    return false;
}

}  // namespace orv
