#include "platform/FileReplace.h"

#include <cstdio>

#include "platform/SideBySide.h"

namespace orv {
namespace {

// As many flushes wait for the disk side by side as when they are flushed by name.
constexpr size_t kFlushThreads = 16;

}  // namespace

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

bool ReplacementFile::CloseUnplaced(UnplacedFile& unplaced) {
    if (!out_) return false;
    if (KeepWrittenFilesOpenForTheirFlush()) {
        // What the stream holds goes to the file now; a write that failed on the way fails here.
        if (std::fflush(out_.get()) != 0 || std::ferror(out_.get()) != 0) return false;
        unplaced.open = std::move(out_);
    } else if (!out_.Close()) {
        return false;
    }
    created_ = false;  // the caller's now
    unplaced.scratch = scratch_;
    return true;
}

void FlushUnplacedFiles(const std::vector<UnplacedFile*>& files, std::vector<bool>& flushed) {
    std::vector<size_t> open;
    std::vector<size_t> closed;
    std::vector<std::string> closedNames;
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i]->open) {
            open.push_back(i);
        } else {
            closed.push_back(i);
            closedNames.push_back(files[i]->scratch);
        }
    }
    std::vector<char> done(files.size(), 0);  // not vector<bool>: the threads write side by side
    ForEachSideBySide(open.size(), kFlushThreads, [&files, &open, &done](size_t k) {
        File& file = files[open[k]]->open;
        const bool flushedOne = file.WriteThrough();
        done[open[k]] = file.Close() && flushedOne;
    });
    // Told in their order once all are done, as FlushFilesToDisk tells the others.
    for (const size_t i : open)
        if (done[i] != 0) ReportDiskEvent(DiskEvent::FileFlushed, files[i]->scratch);
    std::vector<bool> closedFlushed;
    FlushFilesToDisk(closedNames, closedFlushed);
    for (size_t k = 0; k < closed.size(); ++k)
        done[closed[k]] = closedFlushed[k];
    flushed.assign(files.size(), false);
    for (size_t i = 0; i < files.size(); ++i)
        flushed[i] = done[i] != 0;
}

}  // namespace orv
