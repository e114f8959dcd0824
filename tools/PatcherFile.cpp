/*
 * Builds the patcher front to back in a scratch file. Open must come first and Finish last, with
 * Append and WriteAt between them. Append alone moves the running size, since WriteAt only
 * replaces bytes already counted. Write errors are read off the stream's own state in Written, so
 * each step can fail with one message. The destructor cleans up as long as open_ is set.
 */
#include "tools/PatcherFile.h"

#include <filesystem>

#include "tools/HostFiles.h"
#include "tools/StubSlot.h"

namespace orv {

namespace fs = std::filesystem;

PatcherFile::~PatcherFile() {
    if (!open_) return;
    out_.close();
    std::error_code failure;
    fs::remove(HostFsPath(scratch_), failure);
    if (madeOutDir_) fs::remove(HostFsPath(outDir_), failure);  // only when empty
}

bool PatcherFile::Open(const BuildOptions& options, const PatchVersions& versions, size_t entryCount,
                       std::string& error) {
    std::vector<uint8_t> stub = ReadHostFile(options.stubPath);
    // An empty stub file is refused along with an unreadable one.
    if (stub.empty()) {
        error = "cannot read the stub " + options.stubPath;
        return false;
    }
    // The package starts right behind the stub, so its offset is the stub's own length: a stub of
    // 51200 bytes gets the text 51200, and the head later goes to position 51200. Filling replaces
    // bytes in place, so the length stays true.
    if (!FillPackageOffsetSlot(stub, static_cast<int64_t>(stub.size()), error)) {
        error = options.stubPath + ": " + error;
        return false;
    }
    stubSize_ = stub.size();
    path_ = options.outDir + "/" + PatcherFileName(versions, PatcherExtension(stub));
    scratch_ = path_ + ".part";
    outDir_ = options.outDir;
    std::error_code failure;
    // Asked before the folder is made, since afterwards the answer would be yes in every case.
    madeOutDir_ = !fs::exists(HostFsPath(outDir_), failure);
    fs::create_directories(HostFsPath(outDir_), failure);
    // A folder or file that cannot be made leaves the stream failed, which the first Append below
    // reports.
    out_.open(HostFsPath(scratch_), std::ios::binary | std::ios::trunc);
    open_ = true;
    const std::vector<uint8_t> room(PackageHeadSize(entryCount), 0);
    return Append(stub.data(), stub.size(), error) && Append(room.data(), room.size(), error);
}

bool PatcherFile::Append(const uint8_t* data, size_t size, std::string& error) {
    size_ += size;
    // Checked with this piece already counted and before it is written; reaching the limit exactly
    // is refused too.
    if (size_ >= static_cast<uint64_t>(kPackageEndLimit)) {
        error = "the patcher would reach 2 GiB, beyond what 32-bit package offsets address";
        return false;
    }
    out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return Written(error);
}

bool PatcherFile::WriteAt(uint64_t position, const std::vector<uint8_t>& bytes, std::string& error) {
    out_.seekp(static_cast<std::streamoff>(position));
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Back to the end, or the next Append would overwrite what follows position.
    out_.seekp(0, std::ios::end);
    return Written(error);
}

bool PatcherFile::Finish(const std::vector<PatchEntry>& table, std::string& error) {
    // The table must have as many entries as Open was told, because the room was sized from that
    // count and the first payload follows it directly.
    if (!WriteAt(stubSize_, EncodePackageHead(table, static_cast<int32_t>(table.size())), error))
        return false;
    // Closing flushes what is still buffered, so a full disk may show only here.
    out_.close();
    if (!Written(error)) return false;
    open_ = false;
    std::error_code failure;
    // Mode 0755, so that the patcher can be started directly.
    fs::permissions(HostFsPath(scratch_),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    failure);
    fs::rename(HostFsPath(scratch_), HostFsPath(path_), failure);
    if (failure) {
        error = "cannot write " + path_ + ": " + failure.message();
        return false;
    }
    return true;
}

bool PatcherFile::Written(std::string& error) {
    if (!out_) error = "cannot write " + scratch_;
    return static_cast<bool>(out_);
}

}  // namespace orv
