#include "benchmarks/BenchFiles.h"

#include "tools/HostFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace orv::bench {

namespace fs = std::filesystem;

std::vector<uint8_t> SharedLibraryBytes(size_t bytes) {
    std::vector<fs::path> libraries;
    for (const auto& entry : fs::directory_iterator("/usr/lib/x86_64-linux-gnu"))
        if (entry.is_regular_file() && entry.path().string().find(".so") != std::string::npos)
            libraries.push_back(entry.path());
    std::sort(libraries.begin(), libraries.end());
    std::vector<uint8_t> pool;
    for (const fs::path& library : libraries) {
        if (pool.size() >= bytes) break;
        const std::vector<uint8_t> content = ReadHostFile(library.string());
        pool.insert(pool.end(), content.begin(), content.end());
    }
    pool.resize(bytes);
    return pool;
}

std::vector<uint8_t> EditedMember(std::vector<uint8_t> content, std::mt19937& random) {
    for (size_t i = random() % 800; i < content.size(); i += 400 + random() % 1200)
        content[i] = static_cast<uint8_t>(content[i] + 1 + random() % 7);
    const size_t at = random() % content.size();
    content.insert(content.begin() + static_cast<std::ptrdiff_t>(at), 40 + random() % 200, 0x20);
    return content;
}

void MakeRealisticPair(const std::string& oldFile, const std::string& newFile, size_t megabytes) {
    if (fs::exists(newFile) && fs::exists(oldFile) && fs::file_size(oldFile) == megabytes << 20) return;
    const std::vector<uint8_t> old = SharedLibraryBytes(megabytes << 20);
    std::mt19937 random(42);
    std::vector<uint8_t> changed = old;
    for (size_t i = 0; i + 4 < changed.size(); i += 800 + random() % 800)
        changed[i] += static_cast<uint8_t>(random() % 7 + 1);
    for (int k = 0; k < 20; ++k) {
        const size_t at = random() % (changed.size() - 70000);
        if (k % 2 == 0) {
            changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(at),
                          changed.begin() + static_cast<std::ptrdiff_t>(at + 30000 + random() % 30000));
        } else {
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

MappedFile::MappedFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        size_ = static_cast<size_t>(info.st_size);
        if (size_ == 0) {
            ok_ = true;  // nothing to map
        } else {
            void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (mapped != MAP_FAILED) {
                data_ = static_cast<const uint8_t*>(mapped);
                ok_ = true;
            }
        }
    }
    close(fd);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), size_);
}

}  // namespace orv::bench
