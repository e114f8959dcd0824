/*
 * Gives one fuzzing process a temporary directory and writes its input files there. The first use
 * makes the host directory and registers its removal at exit; ScratchDir keeps the internal form
 * of the same path. Clearing works on the host form directly and ignores errors, while writing
 * builds an internal path, converts it for fopen and returns the internal one. A failed set-up or
 * write aborts the process.
 */
#include "fuzz/FuzzScratch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/HostPath.h"

namespace orv::fuzz {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "fuzz scratch: %s\n", what.c_str());
    std::abort();
}

void RemoveHostScratchDir();

std::string MakeHostScratchDir() {
    std::error_code error;
    const char* base = fs::is_directory("/dev/shm", error) ? "/dev/shm" : nullptr;
    std::string pattern =
        std::string(base != nullptr ? base : fs::temp_directory_path().c_str()) + "/orvanta-fuzz-XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern holds the real name from here on.
    if (::mkdtemp(pattern.data()) == nullptr) Die("cannot make " + pattern);
    std::atexit(RemoveHostScratchDir);
    return pattern;
}

// Kept for the whole process (never destroyed), so that the removal at exit can still name it.
const std::string& HostScratchDir() {
    static const std::string* dir = new std::string(MakeHostScratchDir());
    return *dir;
}

void RemoveHostScratchDir() {
    std::error_code error;
    fs::remove_all(HostScratchDir(), error);
}

}  // namespace

const std::string& ScratchDir() {
    static const std::string dir = [] {
        std::string internal;
        if (!FromHostPath(HostScratchDir(), internal)) Die("no internal form for " + HostScratchDir());
        return internal + "\\";
    }();
    return dir;
}

void ClearScratchDir() {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(HostScratchDir(), error))
        fs::remove_all(entry.path(), error);
}

std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = ScratchDir() + name;
    std::string host;
    if (!ToHostPath(path, host)) Die("no host form for " + path);
    std::FILE* file = std::fopen(host.c_str(), "wb");
    // An empty file may come with null data, so fwrite is skipped for it.
    const bool written = file != nullptr && (size == 0 || std::fwrite(data, 1, size, file) == size);
    // fclose writes out what is still buffered, so its result counts as much as fwrite's.
    if (file == nullptr || std::fclose(file) != 0 || !written) Die("cannot write " + host);
    return path;
}

}  // namespace orv::fuzz
