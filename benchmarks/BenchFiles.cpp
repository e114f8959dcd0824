/*
 * Prepares and checks the files that benchmarks work on. Installed libraries supply the raw bytes,
 * from which MakeRealisticPair derives an old and a new file and MakeBsdiffPatchOnce a patch
 * between them; both keep what is already on disk. The remaining functions flush a file system,
 * compare two files, map one for reading and edit a single archive member.
 */
#include "benchmarks/BenchFiles.h"

#include "tools/HostFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

namespace orv::bench {

namespace fs = std::filesystem;

std::vector<uint8_t> SystemLibraryBytes(size_t size) {
    std::vector<fs::path> libraries;
    for (const auto& entry : fs::directory_iterator("/usr/lib/x86_64-linux-gnu"))
        if (entry.is_regular_file() && entry.path().string().find(".so") != std::string::npos)
            libraries.push_back(entry.path());
    // Directory iteration has no specified order; without the sort the bytes could differ between
    // runs.
    std::sort(libraries.begin(), libraries.end());
    std::vector<uint8_t> bytes;
    for (const fs::path& library : libraries) {
        if (bytes.size() >= size) break;
        const std::vector<uint8_t> more = ReadHostFile(library.string());
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    // Cuts the last library short, or pads with zeros when the libraries hold too little, so that
    // callers get exactly size bytes.
    bytes.resize(size);
    return bytes;
}

void MakeRealisticPair(const std::string& oldFile, const std::string& newFile, size_t megabytes) {
    // Only the old file has a known length, as the edits change the new one's. Deleting either
    // file forces a fresh pair.
    if (fs::exists(newFile) && fs::exists(oldFile) && fs::file_size(oldFile) == megabytes << 20) return;
    const std::vector<uint8_t> old = SystemLibraryBytes(megabytes << 20);
    std::mt19937 random(42);
    std::vector<uint8_t> changed = old;
    for (size_t i = 0; i + 4 < changed.size(); i += 800 + random() % 800)
        changed[i] += static_cast<uint8_t>(random() % 7 + 1);
    for (int k = 0; k < 20; ++k) {
        // The margin of 70000 keeps the longest deletion, 59999 bytes, inside the data. One
        // megabyte is enough for all rounds: ten deletions take less than 600000 of 1048576 bytes.
        const size_t at = random() % (changed.size() - 70000);
        if (k % 2 == 0) {
            changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(at),
                          changed.begin() + static_cast<std::ptrdiff_t>(at + 30000 + random() % 30000));
        } else {
            // Random bytes have no counterpart in the old file, so a patch has to carry them
            // whole.
            std::vector<uint8_t> fresh(20000 + random() % 40000);
            for (uint8_t& b : fresh)
                b = static_cast<uint8_t>(random());
            changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(at), fresh.begin(), fresh.end());
        }
    }
    fs::create_directories(fs::path(oldFile).parent_path());
    WriteHostFile(oldFile, old);
    WriteHostFile(newFile, changed);
}

bool MakeBsdiffPatchOnce(const std::string& oldFile, const std::string& newFile,
                         const std::string& patchFile) {
    // An existing patch is taken as it is, without comparing it to the two files.
    if (fs::exists(patchFile)) return true;
    std::fprintf(stderr, "making %s with bsdiff (once)...\n", patchFile.c_str());
    // Made under another name and renamed, so that an interrupted bsdiff leaves no patch behind.
    const std::string partial = patchFile + ".partial";
    const std::string command = "bsdiff '" + oldFile + "' '" + newFile + "' '" + partial + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bsdiff failed\n");
        return false;
    }
    std::error_code error;
    fs::rename(partial, patchFile, error);
    return !error;
}

bool FlushFileSystem(const std::string& path) {
    // path must name a directory; syncfs accepts any descriptor on the file system it is to flush.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = ::syncfs(fd) == 0;
    ::close(fd);
    return flushed;
}

bool SameFileContents(const std::string& a, const std::string& b) {
    std::FILE* first = std::fopen(a.c_str(), "rb");
    std::FILE* second = std::fopen(b.c_str(), "rb");
    bool same = first != nullptr && second != nullptr;
    std::vector<char> one(1 << 20), two(1 << 20);
    // Reads both files in steps of 1 MiB until a short read. Different lengths show as different
    // counts, and the bytes are compared only when the counts agree. Files of exactly 1 MiB take a
    // second pass that reads 0 from both.
    while (same) {
        const size_t got = std::fread(one.data(), 1, one.size(), first);
        same = std::fread(two.data(), 1, two.size(), second) == got &&
               std::equal(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(got), two.begin());
        if (got < one.size()) break;
    }
    // A read error also ends in a short read, so equal counts alone prove nothing. Testing same
    // first keeps ferror away from a null file.
    same = same && std::ferror(first) == 0 && std::ferror(second) == 0;
    if (first != nullptr) std::fclose(first);
    if (second != nullptr) std::fclose(second);
    return same;
}

// Check ok() before using bytes(): after a failed mapping the size may be set while the data
// pointer is null.
MappedFile::MappedFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        size_ = static_cast<size_t>(info.st_size);
        // mmap refuses a length of zero, so an empty file counts as open with a null pointer,
        // which the destructor then skips.
        if (size_ == 0) {
            ok_ = true;  // nothing to map
        } else {
            // MAP_POPULATE reads the pages in here, so that page faults do not fall into the timed
            // work.
            void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (mapped != MAP_FAILED) {
                data_ = static_cast<const uint8_t*>(mapped);
                ok_ = true;
            }
        }
    }
    // The mapping stays valid after its descriptor is closed.
    close(fd);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), size_);
}

// content must not be empty, as the insertion point is a remainder by its size. The result is 40
// to 239 bytes longer, and the caller's generator moves on, so the order of calls decides the
// edits.
std::vector<uint8_t> EditedMember(std::vector<uint8_t> content, std::mt19937& random) {
    for (size_t i = random() % 800; i < content.size(); i += 400 + random() % 1200)
        content[i] = static_cast<uint8_t>(content[i] + 1 + random() % 7);
    const size_t at = random() % content.size();
    content.insert(content.begin() + static_cast<std::ptrdiff_t>(at), 40 + random() % 200, 0x20);
    return content;
}

}  // namespace orv::bench
