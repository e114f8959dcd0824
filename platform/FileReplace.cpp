#include "platform/FileReplace.h"

#include <cstdio>

namespace orv {

bool ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size) {
    ReplacementFile file(path);
    return file.Open() && file.Write(data, size) && file.Commit();
}

ReplacementFile::~ReplacementFile() {
    if (!created_) return;
    out_.Close();
    RemoveFile(scratch_);
}

bool ReplacementFile::Open() {
    out_ = OpenFile(scratch_, "wb");
    created_ = static_cast<bool>(out_);
    // A program stays a program: the new content keeps the permissions of the file it replaces.
    return created_ && TakeAccessRights(out_, path_);
}

// A large file is handed to the disk while the rest of it is made, so that the flush before its
// rename has little left to wait for.
constexpr size_t kWriteBackBytes = size_t{8} << 20;

bool ReplacementFile::Write(const uint8_t* data, size_t size) {
    if (!out_.Write(data, size)) return false;
    notWrittenBack_ += size;
    if (notWrittenBack_ >= kWriteBackBytes) {
        out_.StartWriteBack();
        notWrittenBack_ = 0;
    }
    return true;
}

bool ReplacementFile::Commit() {
    if (!out_) return false;
    const bool flushed = out_.FlushToDisk();
    if (!out_.Close() || !flushed || !ReplaceFile(scratch_, path_)) return false;
    created_ = false;  // the scratch name is gone: it is the path now
    return true;
}

bool ReplacementFile::CloseUnplaced(std::string& scratch) {
    if (!out_ || !out_.Close()) return false;
    created_ = false;  // the caller's now
    scratch = scratch_;
    return true;
}

}  // namespace orv
