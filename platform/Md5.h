#pragma once
// MD5 (RFC 1321) by the host's own library: OpenSSL's libcrypto on POSIX, the system's CNG on
// Windows. One object computes one digest, fed in pieces.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orv {

class Md5Hasher {
  public:
    Md5Hasher();
    ~Md5Hasher();
    Md5Hasher(const Md5Hasher&) = delete;
    Md5Hasher& operator=(const Md5Hasher&) = delete;

    // False when the library could not start, take the bytes or finish; the digest is then void.
    bool Update(const void* data, size_t size);
    bool Finish(std::array<uint8_t, 16>& digest);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Gives back what the library keeps for the calling thread (see ReleaseDigestThreadState).
void ReleaseMd5ThreadState();

}  // namespace orv
