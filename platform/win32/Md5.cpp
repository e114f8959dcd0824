#include "platform/Md5.h"

#include <windows.h>
// after windows.h, which it needs
#include <bcrypt.h>

namespace orv {
namespace {

// bcrypt.dll is not one of the system's known DLLs, so an import of it would be looked for
// beside the program first, where a downloads folder may hold anything, and would run with the
// patcher's administrator rights. It is loaded from the system folder alone instead.
struct Cng {
    decltype(&BCryptOpenAlgorithmProvider) openAlgorithmProvider = nullptr;
    decltype(&BCryptCloseAlgorithmProvider) closeAlgorithmProvider = nullptr;
    decltype(&BCryptCreateHash) createHash = nullptr;
    decltype(&BCryptHashData) hashData = nullptr;
    decltype(&BCryptFinishHash) finishHash = nullptr;
    decltype(&BCryptDestroyHash) destroyHash = nullptr;
    bool ok = false;
};

template <typename Function>
bool Resolve(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
}

const Cng& SystemCng() {
    static const Cng cng = [] {
        Cng loaded;
        const HMODULE module = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        loaded.ok = module != nullptr && Resolve(module, "BCryptOpenAlgorithmProvider", loaded.openAlgorithmProvider) &&
                    Resolve(module, "BCryptCloseAlgorithmProvider", loaded.closeAlgorithmProvider) &&
                    Resolve(module, "BCryptCreateHash", loaded.createHash) &&
                    Resolve(module, "BCryptHashData", loaded.hashData) &&
                    Resolve(module, "BCryptFinishHash", loaded.finishHash) &&
                    Resolve(module, "BCryptDestroyHash", loaded.destroyHash);
        return loaded;
    }();
    return cng;
}

}  // namespace

// The algorithm handle is opened per digest: opening MD5 costs little next to reading the file,
// and nothing outlives the computation.
struct Md5Hasher::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

Md5Hasher::Md5Hasher() : state_(std::make_unique<State>()) {
    const Cng& cng = SystemCng();
    state_->ok =
        cng.ok && BCRYPT_SUCCESS(cng.openAlgorithmProvider(&state_->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(cng.createHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Md5Hasher::~Md5Hasher() {
    if (state_->hash != nullptr) SystemCng().destroyHash(state_->hash);
    if (state_->algorithm != nullptr) SystemCng().closeAlgorithmProvider(state_->algorithm, 0);
}

bool Md5Hasher::Update(const void* data, size_t size) {
    // CNG takes at most 4 GiB a call.
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (state_->ok && size > 0) {
        const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        state_->ok = BCRYPT_SUCCESS(SystemCng().hashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0));
        bytes += piece;
        size -= piece;
    }
    return state_->ok;
}

bool Md5Hasher::Finish(std::array<uint8_t, 16>& digest) {
    state_->ok = state_->ok && BCRYPT_SUCCESS(SystemCng().finishHash(state_->hash, digest.data(),
                                                               static_cast<ULONG>(digest.size()), 0));
    return state_->ok;
}

// CNG keeps nothing for a thread.
void ReleaseMd5ThreadState() {}

}  // namespace orv
