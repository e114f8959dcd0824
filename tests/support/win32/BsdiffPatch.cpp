#include <gtest/gtest.h>

#include "tests/support/DeltaWriter.h"
#include "tests/support/TempDir.h"

namespace orv::test {

// There is no bsdiff on Windows: the patch was made on the host by the same test (make
// test-windows runs those suites there first) and kept as a fixture.
std::vector<uint8_t> MakeBsdiffPatch(const std::vector<uint8_t>& oldContent,
                                     const std::vector<uint8_t>& newContent) {
    const std::string fixture = DeltaFixturePath(oldContent, newContent);
    EXPECT_FALSE(fixture.empty()) << "ORVANTA_DELTA_FIXTURES names no folder of bsdiff fixtures";
    const std::vector<uint8_t> patch = fixture.empty() ? std::vector<uint8_t>() : ReadBytes(fixture);
    EXPECT_FALSE(patch.empty()) << "no bsdiff fixture " << fixture << "; the host run makes it";
    return patch;
}

}  // namespace orv::test
