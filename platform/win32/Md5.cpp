#include "platform/Md5.h"

#include <windows.h>
// after windows.h, which it needs
#include <bcrypt.h>

namespace orv {

// The algorithm handle is opened per digest: opening MD5 costs little next to reading the file,
// and nothing outlives the computation.
struct Md5Hasher::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

Md5Hasher::Md5Hasher() : state_(std::make_unique<State>()) {
    state_->ok =
        BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Md5Hasher::~Md5Hasher() {
    if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
    if (state_->algorithm != nullptr) BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

bool Md5Hasher::Update(const void* data, size_t size) {
    // CNG takes at most 4 GiB a call.
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (state_->ok && size > 0) {
        const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        state_->ok = BCRYPT_SUCCESS(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0));
        bytes += piece;
        size -= piece;
    }
    return state_->ok;
}

bool Md5Hasher::Finish(std::array<uint8_t, 16>& digest) {
    state_->ok = state_->ok && BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(),
                                                               static_cast<ULONG>(digest.size()), 0));
    return state_->ok;
}

// CNG keeps nothing for a thread.
void ReleaseMd5ThreadState() {}

}  // namespace orv
