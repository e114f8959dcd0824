/*
 * Maps a whole regular file read-only, so that its bytes are read through memory without being
 * copied into a buffer first. The object holds one mapping and releases it when destroyed.
 */
#include "tools/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

MappedFile::~MappedFile() {
    if (view_ != nullptr) ::munmap(view_, size_);
}

bool MappedFile::Open(const std::string& path) {
    // A second mapping would lose the first one's address.
    if (view_ != nullptr) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat facts {};
    bool mapped = ::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode);
    // mmap refuses a length of zero, so an empty file succeeds without a view.
    if (mapped && facts.st_size > 0) {
        const size_t size = static_cast<size_t>(facts.st_size);
        void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        mapped = view != MAP_FAILED;
        if (mapped) {
            view_ = view;
            data_ = static_cast<const uint8_t*>(view);
            size_ = size;
        }
    }
    ::close(fd);  // the mapping keeps the file
    return mapped;
}

}  // namespace orv
