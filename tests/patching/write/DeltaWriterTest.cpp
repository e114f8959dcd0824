#include "patching/write/DeltaWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "patching/apply/EmbeddedDelta.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::Bytes;

constexpr auto Random = test::SkewedRandomBytes;

// Applies patch to oldContent with our applier and with Debian's bspatch; both must give newContent.
void ExpectAppliedByBoth(const std::vector<uint8_t>& oldContent, const std::vector<uint8_t>& patch,
                         const std::vector<uint8_t>& newContent, const char* what) {
    test::TempDir dir;
    test::WriteBytes(dir.host("old"), oldContent);
    test::WriteBytes(dir.host("patch"), patch);

    EmbeddedDeltaJob delta;
    delta.oldPath = dir.internal("old");
    delta.newPath = dir.internal("ours");
    delta.container = dir.internal("patch");
    delta.offset = 0;
    delta.size = static_cast<int32_t>(patch.size());
    const DeltaResult result = ApplyEmbeddedDelta(delta);
    EXPECT_TRUE(result.ok()) << what << ": " << DeltaErrorText(result);
    EXPECT_TRUE(test::ReadBytes(dir.host("ours")) == newContent) << what;

    const std::string peer =
        "bspatch '" + dir.host("old") + "' '" + dir.host("peer") + "' '" + dir.host("patch") + "'";
    EXPECT_EQ(std::system(peer.c_str()), 0) << what;
    EXPECT_TRUE(test::ReadBytes(dir.host("peer")) == newContent) << what;
}

TEST(DeltaWriter, ItsPatchesApplyWithOurApplierAndWithBspatch) {
    const std::vector<uint8_t> base = Random(200000, 1);
    std::vector<uint8_t> edited = base;
    edited.erase(edited.begin() + 5000, edited.begin() + 9000);
    edited.insert(edited.begin() + 100000, base.begin() + 150000, base.begin() + 170000);
    for (size_t i = 20000; i < 60000; i += 333)
        edited[i] = static_cast<uint8_t>(edited[i] + 3);
    std::vector<uint8_t> large = Random(9 << 20, 8);  // large enough to be searched in two halves
    std::vector<uint8_t> largeEdited = large;
    for (size_t i = 1000; i < largeEdited.size(); i += 700000)
        largeEdited[i] ^= 0x41;
    largeEdited.insert(largeEdited.begin() + (5 << 20), base.begin(),
                       base.begin() + 3000);  // across the middle
    struct Pair {
        const char* what;
        std::vector<uint8_t> oldContent;
        std::vector<uint8_t> newContent;
    } pairs[] = {
        {"edits, moves, insertions and deletions", base, edited},
        {"from the empty file", {}, Random(5000, 2)},
        {"to the empty file", Random(5000, 3), {}},
        {"both empty", {}, {}},
        {"identical", base, base},
        {"starting with the old file's second half", base,
         std::vector<uint8_t>(base.begin() + 100000, base.end())},
        {"unrelated", Random(3000, 4), Random(4000, 5)},
        {"one byte", Bytes("a"), Bytes("b")},
        {"a large file with edits in both halves", large, largeEdited},
    };
    for (const Pair& pair : pairs) {
        std::vector<uint8_t> patch;
        ASSERT_TRUE(MakeDelta(pair.oldContent, pair.newContent, patch)) << pair.what;
        ExpectAppliedByBoth(pair.oldContent, patch, pair.newContent, pair.what);
    }
}

TEST(DeltaWriter, GivesTheSameBytesWhateverTheNumberOfThreads) {
    // Several search parts long, with edits, a moved stretch and inserted bytes in all of them.
    const std::vector<uint8_t> oldContent = Random(11 << 20, 6);
    std::vector<uint8_t> newContent = oldContent;
    for (size_t i = 333; i < newContent.size(); i += 40000)
        newContent[i] ^= 0x5A;
    newContent.insert(newContent.begin() + (3 << 20), oldContent.begin() + (9 << 20),
                      oldContent.begin() + (9 << 20) + 300000);
    const std::vector<uint8_t> fresh = Random(70000, 7);
    newContent.insert(newContent.begin() + (8 << 20), fresh.begin(), fresh.end());

    std::vector<uint8_t> one, two, five;
    ASSERT_TRUE(MakeDelta(oldContent, newContent, one, 1));
    ASSERT_TRUE(MakeDelta(oldContent, newContent, two, 2));
    ASSERT_TRUE(MakeDelta(oldContent, newContent, five, 5));
    EXPECT_EQ(one, two);
    EXPECT_EQ(one, five);
    // The changed bytes, the inserted ones and the few control entries; nothing of what moved.
    EXPECT_LT(one.size(), fresh.size() + 20000);
    // And the patch that every number of threads gives is right.
    ExpectAppliedByBoth(oldContent, one, newContent, "several search parts");
}

TEST(DeltaWriter, ATableWhoseEntriesAllMovedCostsFarLessThanItsBytes) {
    // A sorted table of 32-bit addresses between two unchanged stretches, as a library's
    // unwinding index: in the new file every address moved by an amount that grows slowly
    // along the table, and a few entries were inserted, so no run of it equals the old one.
    const std::vector<uint8_t> head = Random(20000, 9), tail = Random(20000, 10);
    std::mt19937 random(11);
    std::vector<uint32_t> addresses;
    for (uint32_t address = 0x1000; addresses.size() < 60000;)
        addresses.push_back(address += 16 + random() % 200);
    auto put = [](std::vector<uint8_t>& out, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    std::vector<uint8_t> oldContent = head, newContent = head, table;
    for (size_t i = 0; i < addresses.size(); ++i) {
        put(oldContent, addresses[i]);
        if (i % 7000 == 3500) put(table, addresses[i] + 5);
        put(table, addresses[i] + 0x300 + static_cast<uint32_t>(i / 4000) * 0x40);
    }
    newContent.insert(newContent.end(), table.begin(), table.end());
    oldContent.insert(oldContent.end(), tail.begin(), tail.end());
    newContent.insert(newContent.end(), tail.begin(), tail.end());

    std::vector<uint8_t> patch, tableAlone;
    ASSERT_TRUE(MakeDelta(oldContent, newContent, patch));
    ASSERT_TRUE(MakeDelta({}, table, tableAlone));
    EXPECT_LT(patch.size() * 4, tableAlone.size());

    test::TempDir dir;
    test::WriteBytes(dir.host("old"), oldContent);
    test::WriteBytes(dir.host("patch"), patch);
    const std::string peer =
        "bspatch '" + dir.host("old") + "' '" + dir.host("new") + "' '" + dir.host("patch") + "'";
    ASSERT_EQ(std::system(peer.c_str()), 0);
    EXPECT_TRUE(test::ReadBytes(dir.host("new")) == newContent);
}

TEST(DeltaWriter, ARecordInsertedIntoATableWhoseRecordsAllChangedCostsLittle) {
    // A table of 2,000 records of 64 bytes, 56 shared by all and an 8-byte key, between two
    // unrelated stretches. The new table has one record more, inserted at record 500, and byte
    // 24 of every record from there on changed, so that no 128 bytes run unchanged after the
    // insertion. Under the offset the table began with, each later record meets its old
    // predecessor and agrees with all but 9 of its bytes, few enough for the match to go on;
    // one record further back, it differs in 1. Held, the keys of 1,500 records go to the diff
    // stream: 12 KB of noise.
    const std::vector<uint8_t> head = Random(30000, 21), shared = Random(56, 22);
    std::mt19937_64 random(23);
    auto record = [&] {
        std::vector<uint8_t> bytes = shared;
        const uint64_t key = random();
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<uint8_t>(key >> (8 * i)));
        return bytes;
    };
    std::vector<uint8_t> oldContent = head, newContent = head;
    for (int i = 0; i < 2000; ++i) {
        if (i == 500) {
            const std::vector<uint8_t> inserted = record();
            newContent.insert(newContent.end(), inserted.begin(), inserted.end());
        }
        std::vector<uint8_t> bytes = record();
        oldContent.insert(oldContent.end(), bytes.begin(), bytes.end());
        if (i >= 500) bytes[24] ^= 1;
        newContent.insert(newContent.end(), bytes.begin(), bytes.end());
    }
    const std::vector<uint8_t> oldTail = Random(30000, 24), newTail = Random(30000, 25);
    oldContent.insert(oldContent.end(), oldTail.begin(), oldTail.end());
    newContent.insert(newContent.end(), newTail.begin(), newTail.end());

    std::vector<uint8_t> patch, tailAlone;
    ASSERT_TRUE(MakeDelta(oldContent, newContent, patch));
    ASSERT_TRUE(MakeDelta({}, newTail, tailAlone));
    EXPECT_LT(patch.size(), tailAlone.size() + 1000);
    ExpectAppliedByBoth(oldContent, patch, newContent, "a record inserted into a changed table");
}

// Text of letters from alphabet, evenly random.
std::vector<uint8_t> Letters(size_t size, const char* alphabet, uint32_t seed) {
    std::mt19937 random(seed);
    const size_t letters = std::strlen(alphabet);
    std::vector<uint8_t> text(size);
    for (uint8_t& byte : text)
        byte = static_cast<uint8_t>(alphabet[random() % letters]);
    return text;
}

// Words of a small vocabulary, each followed by a separator, in a random order.
std::vector<uint8_t> Words(size_t size, uint32_t seed) {
    std::mt19937 vocabularyRandom(1);
    std::vector<std::string> vocabulary;
    for (int w = 0; w < 300; ++w) {
        std::string word;
        for (size_t n = 3 + vocabularyRandom() % 8; word.size() < n;)
            word += static_cast<char>('a' + vocabularyRandom() % 26);
        vocabulary.push_back(word);
    }
    std::mt19937 random(seed);
    std::vector<uint8_t> text;
    while (text.size() < size) {
        const std::string& word = vocabulary[random() % vocabulary.size()];
        text.insert(text.end(), word.begin(), word.end());
        text.push_back(static_cast<uint8_t>("/;.("[random() % 4]));
    }
    text.resize(size);
    return text;
}

TEST(DeltaWriter, NewDataThatSharesOnlyShortPiecesWithTheOldCostsAboutAsMuchAsFromTheEmptyFile) {
    // New data made afresh from the same few symbols as the old: it shares many pieces of 12 to
    // 30 bytes with the old file by chance, and each taken as a match costs a control entry with
    // a random old step, more than the few bytes it spares the extra stream, where such common
    // pieces compress well anyway. Kept as they were found, the patch came out 10% (four letters:
    // the chains of short matches, weighed as a whole) and 37% (words: mostly matches shorter
    // than 16 bytes, left over where neighbouring matches overlapped) above the new data alone.
    struct Case {
        const char* what;
        std::vector<uint8_t> oldContent, newContent;
        double withinFactor;
    } cases[] = {
        {"four letters", Letters(400000, "ACGT", 1), Letters(100000, "ACGT", 2), 1.02},
        {"words of a small vocabulary", Words(300000, 3), Words(60000, 4), 1.1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> patch, fromEmpty;
        ASSERT_TRUE(MakeDelta(c.oldContent, c.newContent, patch)) << c.what;
        ASSERT_TRUE(MakeDelta({}, c.newContent, fromEmpty)) << c.what;
        EXPECT_LT(static_cast<double>(patch.size()), static_cast<double>(fromEmpty.size()) * c.withinFactor)
            << c.what << ": " << patch.size() << " bytes against " << fromEmpty.size();
        ExpectAppliedByBoth(c.oldContent, patch, c.newContent, c.what);
    }
}

TEST(DeltaWriter, OneChangedByteCostsAFewCompressedBlocks) {
    const std::vector<uint8_t> oldContent = Random(100000, 6);
    std::vector<uint8_t> newContent = oldContent;
    newContent[50000] ^= 1;
    std::vector<uint8_t> patch;
    ASSERT_TRUE(MakeDelta(oldContent, newContent, patch));
    EXPECT_LT(patch.size(), 1000u);
}

TEST(DeltaWriter, TheDeltaFromTheEmptyFileIsMadeOnlyWhenShorterThanTheLimit) {
    // The multi-megabyte file is fed to bzip2 in several pieces and packs into several blocks,
    // so a limit anywhere below its size stops the compression part way.
    const struct {
        const char* what;
        std::vector<uint8_t> newContent;
    } files[] = {
        {"empty", {}},
        {"one byte", Bytes("x")},
        {"small", Random(5000, 12)},
        {"several pieces", Random(3 << 20, 13)},
    };
    const std::vector<uint8_t> untouched = Bytes("left as it was");
    for (const auto& file : files) {
        std::vector<uint8_t> reference;
        ASSERT_TRUE(MakeDelta({}, file.newContent, reference)) << file.what;
        const size_t size = reference.size();
        const struct {
            size_t limit;
            FromEmpty expected;
        } limits[] = {
            {SIZE_MAX, FromEmpty::Smaller},
            {size + 1, FromEmpty::Smaller},
            {size, FromEmpty::NotSmaller},  // a tie goes to the other delta
            {size - 1, FromEmpty::NotSmaller},
            {size / 2, FromEmpty::NotSmaller},
            {40, FromEmpty::NotSmaller},  // not even the header and the short streams fit
            {0, FromEmpty::NotSmaller},
        };
        for (const auto& c : limits) {
            std::vector<uint8_t> patch = untouched;
            EXPECT_EQ(MakeDeltaFromEmptyIfSmaller(file.newContent, c.limit, patch), c.expected)
                << file.what << ", limit " << c.limit << " for a delta of " << size;
            if (c.expected == FromEmpty::Smaller)
                EXPECT_TRUE(patch == reference) << file.what << ", limit " << c.limit;
            else
                EXPECT_TRUE(patch == untouched) << file.what << ", limit " << c.limit;
        }
    }
}

}  // namespace
}  // namespace orv
