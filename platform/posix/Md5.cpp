/*
 * Computes an MD5 digest piece by piece with OpenSSL; a failure in the constructor or Update
 * sticks, so checking Finish alone is enough.
 */
#include "platform/Md5.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace orv {

struct Md5Hasher::State {
    EVP_MD_CTX* context = nullptr;
    bool ok = false;
};

Md5Hasher::Md5Hasher() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    state_->ok = state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_md5(), nullptr) == 1;
}

Md5Hasher::~Md5Hasher() {
    // Freeing null does nothing, so a failed allocation needs no check.
    EVP_MD_CTX_free(state_->context);
}

bool Md5Hasher::Update(const void* data, size_t size) {
    state_->ok = state_->ok && EVP_DigestUpdate(state_->context, data, size) == 1;
    return state_->ok;
}

bool Md5Hasher::Finish(std::array<uint8_t, 16>& digest) {
    unsigned int length = 0;
    state_->ok =
        state_->ok && EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1 && length == 16;
    return state_->ok;
}

void ReleaseMd5ThreadState() {
    // Acts on the calling thread alone, so each hashing thread must call it itself.
    OPENSSL_thread_stop();
}

}  // namespace orv
