/*
 * Orders digests from their first byte on and spells them as hexadecimal text.
 */
#include "base/Md5Digest.h"

namespace orv {

int CompareDigests(const Md5Digest& a, const Md5Digest& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

std::string DigestToHex(const Md5Digest* digest) {
    if (digest == nullptr) return std::string();
    static const char kHexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (uint8_t byte : *digest) {
        // High half first: byte 0xA7 gives "a" from the shift, then "7" from the mask.
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace orv
