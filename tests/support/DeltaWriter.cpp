/*
 * Assembles bsdiff-style patches by hand for tests. BuildHandPatch packs the control numbers and
 * the diff bytes as separate bzip2 streams and puts them behind a header of magic, two stream
 * lengths and the new size. BuildReplacePatch fills in a patch that takes nothing from the old
 * file.
 */
#include "tests/support/DeltaWriter.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include "patching/DeltaFormat.h"

namespace orv::test {

std::vector<uint8_t> Bzip2(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> packed(plain.size() + plain.size() / 100 + 600);
    unsigned int packedSize = static_cast<unsigned int>(packed.size());
    std::vector<uint8_t> input = plain;  // the library takes a non-const source, and never a null one
    // An empty vector may have a null data(); reserving one byte gives it a real address while the
    // size stays 0.
    input.reserve(1);
    const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &packedSize,
                                            reinterpret_cast<char*>(input.data()),
                                            static_cast<unsigned int>(input.size()), 9, 0, 0);
    EXPECT_EQ(rc, BZ_OK);
    packed.resize(packedSize);
    return packed;
}

std::vector<uint8_t> EncodePatchInt(int64_t value) {
    std::vector<uint8_t> bytes;
    PutPatchInt(value, bytes);
    return bytes;
}

std::vector<uint8_t> BuildHandPatch(const HandPatch& patch) {
    std::vector<uint8_t> controlPlain;
    for (int64_t value : patch.control) {
        const std::vector<uint8_t> bytes = EncodePatchInt(value);
        controlPlain.insert(controlPlain.end(), bytes.begin(), bytes.end());
    }
    const std::vector<uint8_t> control = Bzip2(controlPlain);
    const std::vector<uint8_t> diff = Bzip2(patch.diff);
    // Only this magic gets a third stream; with another one patch.extra is not written.
    const bool threeStreams = patch.magic == "BSDIFF40";

    std::vector<uint8_t> out(patch.magic.begin(), patch.magic.end());
    // The magic always fills 8 bytes: a shorter one is padded with zeros, a longer one cut.
    out.resize(8);
    // A length set in the patch replaces the real one in the header only, so a test can make the
    // header disagree with the streams that follow.
    for (int64_t value : {patch.controlLength.value_or(static_cast<int64_t>(control.size())),
                          patch.diffLength.value_or(static_cast<int64_t>(diff.size())), patch.newSize}) {
        const std::vector<uint8_t> bytes = EncodePatchInt(value);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.insert(out.end(), control.begin(), control.end());
    out.insert(out.end(), diff.begin(), diff.end());
    if (threeStreams) {
        const std::vector<uint8_t> extra = Bzip2(patch.extra);
        out.insert(out.end(), extra.begin(), extra.end());
    }
    return out;
}

std::vector<uint8_t> BuildReplacePatch(const std::vector<uint8_t>& content) {
    HandPatch patch;
    // For 5 bytes the tuple is {0, 5, 0}: add no diff bytes, copy 5 extra bytes, do not move in
    // the old file.
    if (!content.empty()) patch.control = {0, static_cast<int64_t>(content.size()), 0};  // no tuple for N = 0
    patch.extra = content;
    patch.newSize = static_cast<int64_t>(content.size());
    return BuildHandPatch(patch);
}

}  // namespace orv::test
