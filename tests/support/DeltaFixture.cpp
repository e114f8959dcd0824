/*
 * Names the stored delta for a pair of contents by the MD5 of each, old first, or gives an empty
 * string when ORVANTA_DELTA_FIXTURES is unset or empty.
 */
#include <cstdlib>

#include "patching/apply/FileDigest.h"
#include "tests/support/DeltaWriter.h"
#include "tests/support/PackageWriter.h"

namespace orv::test {

std::string DeltaFixturePath(const std::vector<uint8_t>& oldContent, const std::vector<uint8_t>& newContent) {
    const char* folder = std::getenv("ORVANTA_DELTA_FIXTURES");
    if (folder == nullptr || *folder == '\0') return "";
    const Md5Digest oldMd5 = Md5Of(oldContent);
    const Md5Digest newMd5 = Md5Of(newContent);
    return std::string(folder) + "/" + DigestToHex(&oldMd5) + "-" + DigestToHex(&newMd5) + ".bsdiff";
}

}  // namespace orv::test
