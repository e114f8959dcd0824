#pragma once
// A run of the update, recorded as the operations it did below the client's folder: what the
// seam's disk events report, with paths relative to the client in host form ('/' separators;
// "" is the client's folder itself). The crash states are built from such a recording.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace orv::crash {

struct Op {
    DiskEvent kind = DiskEvent::FileFlushed;
    std::string path;
    std::string from;  // Renamed: the name it had
    int64_t offset = 0;
    std::vector<uint8_t> data;  // Wrote: the bytes
};

// Records while it lives. clientDir is the client's folder in the internal form, without its
// closing backslash; events elsewhere (none are expected) are left out.
class DiskRecorder {
  public:
    explicit DiskRecorder(std::string clientDir);
    ~DiskRecorder();
    DiskRecorder(const DiskRecorder&) = delete;
    DiskRecorder& operator=(const DiskRecorder&) = delete;

    std::vector<Op> Take();

  private:
    bool Relative(const std::string& path, std::string& relative) const;

    std::string clientDir_;
    std::vector<Op> ops_;
};

// One line for a report: "rename readme.txt.orvanta-new -> readme.txt".
std::string Describe(const Op& op);

}  // namespace orv::crash
