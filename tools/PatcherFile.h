#pragma once
// OUT_DIR/Orvanta_<versions>.run (.exe for a Windows stub) as it is written: the stub with its
// slot filled, room for the head, then the payloads in table order, each as soon as it is made,
// so that the archives' are never held whole; the head goes into its room last, when every
// payload's size is known. Written under a scratch name, which is removed when the build fails
// and renamed to the patcher's name when it is whole.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "package/ClientLayout.h"
#include "package/PackageRecords.h"
#include "tools/PackageBuilder.h"

namespace orv {

class PatcherFile {
  public:
    PatcherFile() = default;
    PatcherFile(const PatcherFile&) = delete;
    PatcherFile& operator=(const PatcherFile&) = delete;
    ~PatcherFile();

    // The stub, its slot filled, and room for the head of entryCount entries.
    bool Open(const BuildOptions& options, const PatchVersions& versions, size_t entryCount,
              std::string& error);
    bool Append(const uint8_t* data, size_t size, std::string& error);
    // Overwrites bytes written before, at position.
    bool WriteAt(uint64_t position, const std::vector<uint8_t>& bytes, std::string& error);
    // The head into its room, and the file under the patcher's name.
    bool Finish(const std::vector<PatchEntry>& table, std::string& error);

    uint64_t Size() const { return size_; }
    uint64_t StubSize() const { return stubSize_; }
    const std::string& Path() const { return path_; }

  private:
    bool Written(std::string& error);

    std::ofstream out_;
    bool open_ = false;  // the scratch file exists and is not yet the patcher
    bool madeOutDir_ = false;
    std::string outDir_, path_, scratch_;
    uint64_t stubSize_ = 0;
    uint64_t size_ = 0;
};

}  // namespace orv
