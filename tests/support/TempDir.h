#pragma once
// A scratch directory for one test, removed with everything in it afterwards.

#include <cstdint>
#include <string>
#include <vector>

namespace orv::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Host path of the directory (ends without a slash) and of a name below it.
    const std::string& host() const { return host_; }
    std::string host(const std::string& name) const { return host_ + "/" + name; }
    // The internal form (code page 936, backslashes) of the same paths.
    std::string internal(const std::string& name = "") const;

  private:
    std::string host_;
};

std::string InternalPath(const std::string& hostPath);

void WriteBytes(const std::string& hostPath, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& hostPath, const std::string& text);
std::vector<uint8_t> ReadBytes(const std::string& hostPath);
// True when anything (file or directory) stands at the host path.
bool Exists(const std::string& hostPath);
std::vector<uint8_t> Bytes(const std::string& text);

// Uniformly random bytes from a fixed seed.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);
// Random bytes from a fixed seed, nearly all below 16 and one in about seven of any value: short
// repeats everywhere, as in code, so that a delta's matches come in every length.
std::vector<uint8_t> SkewedRandomBytes(size_t size, uint32_t seed);

}  // namespace orv::test
