/*
 * Applies binary patches in both ways the code offers, from a range inside a container file and
 * from memory, and checks that the two agree on content, success and message. Patches come from
 * the bsdiff program or are put together stream by stream with HandPatch, which allows damage at
 * one chosen spot. Apply and ApplyInMemory turn a result into a number and the console text, and
 * also check that the applier prints nothing itself. Later tests cover the range checks, files
 * that are source and target at once, failed writes, and the caller's right to refuse the write.
 */
#include "patching/apply/EmbeddedDelta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "tests/support/DeltaWriter.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::Bytes;
using test::HandPatch;
using test::RandomBytes;
using test::TempDir;

// result: 0 on success, 1 on failure; printed: what the console is told of it. The applier itself
// prints nothing.
struct Outcome {
    int result;
    std::string printed;
};

Outcome Apply(const std::string& oldPath, const std::string& newPath, const std::string& container,
              int64_t offset, int64_t size) {
    // The capture has to surround the call alone, since a second capture cannot start before this
    // one is taken.
    testing::internal::CaptureStdout();
    EmbeddedDeltaJob delta;
    delta.oldPath = oldPath;
    delta.newPath = newPath;
    delta.container = container;
    delta.offset = static_cast<int32_t>(offset);
    delta.size = static_cast<int32_t>(size);
    const DeltaResult result = ApplyEmbeddedDelta(delta);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // DeltaErrorText gives an empty text for success, so the cases can compare printed whether or
    // not the patch worked.
    return {result.ok() ? 0 : 1, DeltaErrorText(result)};
}

struct MemoryOutcome {
    int result;
    std::string printed;
    std::vector<uint8_t> newBytes;
};

MemoryOutcome ApplyInMemory(const std::vector<uint8_t>& patch, const std::vector<uint8_t>* oldContent) {
    const std::vector<uint8_t> none;
    // A null pointer stands for an empty old image. The named empty vector is there because the
    // reference must stay valid through the call below.
    const std::vector<uint8_t>& old = oldContent != nullptr ? *oldContent : none;
    MemoryOutcome outcome;
    outcome.newBytes = {0xAA};  // whatever the caller's vector held is replaced
    testing::internal::CaptureStdout();
    const DeltaResult result =
        ApplyDeltaInMemory(old.data(), old.size(), patch.data(), patch.size(), outcome.newBytes);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    outcome.result = result.ok() ? 0 : 1;
    outcome.printed = DeltaErrorText(result);
    return outcome;
}

// A container with the patch at a non-zero offset and other bytes behind it, as in a patcher.
class EmbeddedDeltaTest : public ::testing::Test {
  protected:
    // Not zero, so that a stream position counted from the start of the file instead of the start
    // of the patch reads random bytes and fails.
    static constexpr int64_t kOffset = 1234;

    // Lays out 1234 random bytes, the patch and 333 more random bytes, and returns the internal
    // path. With the default name a second call replaces the container of the first.
    std::string Embed(const std::vector<uint8_t>& patch, const std::string& name = "container.run") {
        std::vector<uint8_t> bytes = RandomBytes(kOffset, 7);
        test::Append(bytes, patch);
        test::Append(bytes, RandomBytes(333, 8));
        test::WriteBytes(dir_.host(name), bytes);
        return dir_.internal(name);
    }

    // Null old content becomes an empty old path, which means patching from nothing; no old file
    // is written then. The new file is new.bin, and the container is written anew for each call.
    Outcome ApplyEmbedded(const std::vector<uint8_t>& patch, const std::string& oldName,
                          const std::vector<uint8_t>* oldContent) {
        if (oldContent != nullptr) test::WriteBytes(dir_.host(oldName), *oldContent);
        return Apply(oldContent != nullptr ? dir_.internal(oldName) : "", dir_.internal("new.bin"),
                     Embed(patch), kOffset, static_cast<int64_t>(patch.size()));
    }

    TempDir dir_;
};

TEST_F(EmbeddedDeltaTest, AppliesRealBsdiffPatchesAsBspatchDoes) {
    const std::vector<uint8_t> base = RandomBytes(300000, 1);
    // The size goes from 300000 to 296000 by the deletion, to 326000 by the moved block and to
    // 333000 by the tail. The moved block is copied from base and not from edited, since a vector
    // must not insert a range of itself.
    std::vector<uint8_t> edited = base;
    edited.erase(edited.begin() + 1000, edited.begin() + 5000);                           // a deletion
    edited.insert(edited.begin() + 90000, base.begin() + 200000, base.begin() + 230000);  // a moved block
    for (size_t i = 150000; i < 160000; i += 97)
        edited[i] ^= 0x5A;  // scattered edits
    const std::vector<uint8_t> extraTail = RandomBytes(7000, 2);
    edited.insert(edited.end(), extraTail.begin(), extraTail.end());  // an insertion of new bytes

    struct Pair {
        const char* what;
        std::vector<uint8_t> oldContent;
        std::vector<uint8_t> newContent;
    } pairs[] = {
        {"edited random data", base, edited},
        {"two builds of a small program", test::ReadBytes("/usr/bin/bspatch"),
         test::ReadBytes("/usr/bin/bsdiff")},
        {"identical files", base, base},
    };
    for (const Pair& pair : pairs) {
        // Two of the contents are programs read from the system. If one is absent, this stops the
        // test instead of comparing empty files.
        ASSERT_FALSE(pair.oldContent.empty()) << pair.what;
        test::WriteBytes(dir_.host("old.bin"), pair.oldContent);
        test::WriteBytes(dir_.host("target.bin"), pair.newContent);
        const std::string command = "bsdiff '" + dir_.host("old.bin") + "' '" + dir_.host("target.bin") +
                                    "' '" + dir_.host("patch.bsdiff") + "'";
        // The patch comes from the installed bsdiff program, so the format is tested against a
        // producer other than this project's own writer.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::vector<uint8_t> patch = test::ReadBytes(dir_.host("patch.bsdiff"));

        const Outcome outcome = ApplyEmbedded(patch, "old.bin", &pair.oldContent);
        EXPECT_EQ(outcome.result, 0) << pair.what << ": " << outcome.printed;
        EXPECT_EQ(outcome.printed, "") << pair.what;
        EXPECT_TRUE(test::ReadBytes(dir_.host("new.bin")) == pair.newContent) << pair.what;
        // The same patch without container or files must give the same bytes.
        const MemoryOutcome inMemory = ApplyInMemory(patch, &pair.oldContent);
        EXPECT_EQ(inMemory.result, 0) << pair.what << ": " << inMemory.printed;
        EXPECT_TRUE(inMemory.newBytes == pair.newContent) << pair.what;

        // bspatch applies the same patch to the same old file, and its output has to match the one
        // made above.
        const std::string peer = "bspatch '" + dir_.host("old.bin") + "' '" + dir_.host("peer.bin") + "' '" +
                                 dir_.host("patch.bsdiff") + "'";
        ASSERT_EQ(std::system(peer.c_str()), 0) << peer;
        EXPECT_TRUE(test::ReadBytes(dir_.host("peer.bin")) == test::ReadBytes(dir_.host("new.bin")))
            << pair.what;
    }
}

TEST_F(EmbeddedDeltaTest, AppliesHandMadePatches) {
    HandPatch twoStream;
    twoStream.magic = "BSDIFF30";
    // A two-stream tuple has two values, here a length of 4 and a move of 2. The old bytes 30, 40,
    // 50 and 60 each gain 1 and give 31, 41, 51 and 61.
    twoStream.control = {4, 2};  // the old position moves first: diff bytes meet old bytes 2 to 5
    twoStream.diff = {1, 1, 1, 1};
    twoStream.newSize = 4;
    HandPatch qsuf = twoStream;
    qsuf.magic = "QSUFDIFF";

    HandPatch modulo;
    modulo.control = {2, 0, 0};
    // 0xF0 + 0x20 is 0x110 and leaves 0x10; 0xFF + 0x01 is 0x100 and leaves 0x00.
    modulo.diff = {0x20, 0x01};
    modulo.newSize = 2;

    HandPatch outside;  // old positions -2 and -1, then 0 and 1, then 4 and 5 behind a 3-byte old image
    // The first tuple only moves the old position to -2. The second takes four diff bytes: two at
    // -2 and -1 pass unchanged, two at 0 and 1 meet the old bytes 1 and 2 and give 0x11 and 0x12;
    // then the position goes from 2 to 4. The third takes two diff bytes behind the old image,
    // again unchanged, and one extra byte.
    outside.control = {0, 0, -2, 4, 0, 2, 2, 1, 0};
    outside.diff = {0x10, 0x11, 0x10, 0x10, 0x10, 0x10};
    outside.extra = {0xEE};
    outside.newSize = 7;

    HandPatch empty;  // N = 0: no tuple, every stream empty

    const std::vector<uint8_t> eight = {10, 20, 30, 40, 50, 60, 70, 80};
    const std::vector<uint8_t> three = {1, 2, 3};
    const std::vector<uint8_t> f0 = {0xF0, 0xFF};
    struct Case {
        const char* what;
        std::vector<uint8_t> patch;
        const std::vector<uint8_t>* oldContent;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"replace against an empty old image", test::BuildReplacePatch(Bytes("1.0.2\r\n\x81\x5C")), nullptr,
         Bytes("1.0.2\r\n\x81\x5C")},
        {"two-stream BSDIFF30", test::BuildHandPatch(twoStream), &eight, {31, 41, 51, 61}},
        {"two-stream QSUFDIFF", test::BuildHandPatch(qsuf), &eight, {31, 41, 51, 61}},
        {"addition modulo 256", test::BuildHandPatch(modulo), &f0, {0x10, 0x00}},
        {"old positions outside the old image",
         test::BuildHandPatch(outside),
         &three,
         {0x10, 0x11, 0x11, 0x12, 0x10, 0x10, 0xEE}},
        {"empty new file", test::BuildHandPatch(empty), nullptr, {}},
    };
    for (const Case& c : cases) {
        ::unlink(dir_.host("new.bin").c_str());
        // The name is removed before each case, so a file found below was made by this case and
        // not by the one before.
        const Outcome outcome = ApplyEmbedded(c.patch, "old.bin", c.oldContent);
        EXPECT_EQ(outcome.result, 0) << c.what << ": " << outcome.printed;
        EXPECT_EQ(outcome.printed, "") << c.what;
        EXPECT_EQ(test::ReadBytes(dir_.host("new.bin")), c.expected) << c.what;
        struct stat info;
        // Equal content is not enough for the empty new file; the stat shows that a file of zero
        // bytes was really made.
        EXPECT_EQ(::stat(dir_.host("new.bin").c_str(), &info), 0) << c.what << ": the new file exists";
        const MemoryOutcome inMemory = ApplyInMemory(c.patch, c.oldContent);
        EXPECT_EQ(inMemory.result, 0) << c.what << ": " << inMemory.printed;
        EXPECT_EQ(inMemory.newBytes, c.expected) << c.what;
    }
}

TEST_F(EmbeddedDeltaTest, RefusesCorruptPatchesWithTheirMessages) {
    const std::vector<uint8_t> good = test::BuildReplacePatch(Bytes("abcdef"));
    // Starts from a good patch, one tuple that copies six extra bytes, and lets the case change a
    // single thing. The number in the message then tells which check caught it.
    auto variant = [](auto change) {
        HandPatch patch;
        patch.control = {0, 6, 0};
        patch.extra = Bytes("abcdef");
        patch.newSize = 6;
        change(patch);
        return test::BuildHandPatch(patch);
    };
    std::vector<uint8_t> badMagic = good;
    // Byte 7 is the last character of the magic.
    badMagic[7] = '1';
    HandPatch twoStream;
    twoStream.magic = "BSDIFF30";
    twoStream.control = {2, 0};
    twoStream.diff = {1, 2};
    twoStream.newSize = 2;
    std::vector<uint8_t> trailing = test::BuildHandPatch(twoStream);
    trailing.push_back(0);
    std::vector<uint8_t> garbageControl = good;
    // The header is 32 bytes long and the control stream starts right behind it.
    for (size_t i = 32; i < 40; ++i)
        garbageControl[i] = 'x';  // no bzip2 stream where control starts

    struct Case {
        const char* what;
        std::vector<uint8_t> patch;
        const char* printed;
    } cases[] = {
        {"unknown magic", badMagic, "Corrupt patch\n"},
        {"two-stream patch with bytes behind its diff block", trailing, "Corrupt patch\n"},
        {"control stream ends inside a tuple", variant([](HandPatch& p) {
             // Only two of the tuple's three values are there, so the read of the third meets the
             // end of the stream.
             p.control = {0, 6};
         }),
         "1: Corrupt patch\n"},
        {"diff bytes run past N", variant([](HandPatch& p) {
             // Seven diff bytes would end behind N = 6. The check comes before the diff stream is
             // read, otherwise the empty stream would be reported with number 3.
             p.control = {7, 0, 0};
         }),
         "2: Corrupt patch\n"},
        {"negative diff length", variant([](HandPatch& p) {
             // The position would go from 0 to -1, which the same range check refuses.
             p.control = {-1, 6, 0};
         }),
         "2: Corrupt patch\n"},
        {"diff stream ends early", variant([](HandPatch& p) {
             // The lengths add up to N, so the range checks pass; the diff stream has only two of
             // the three bytes asked for.
             p.control = {3, 3, 0};
             p.diff = {1, 2};
             p.extra = Bytes("def");
         }),
         "3: Corrupt patch\n"},
        {"extra bytes run past N", variant([](HandPatch& p) {
             p.control = {0, 7, 0};
         }),
         "4: Corrupt patch\n"},
        {"extra stream ends early", variant([](HandPatch& p) { p.extra = Bytes("abc"); }),
         "5: Corrupt patch\n"},
        {"a tuple left in the control stream", variant([](HandPatch& p) { p.control = {0, 6, 0, 0, 0, 0}; }),
         "6: Corrupt patch\n"},
        {"diff stream not consumed", variant([](HandPatch& p) { p.diff = {9}; }), "7:Corrupt patch\n"},
        {"extra stream not consumed", variant([](HandPatch& p) { p.extra = Bytes("abcdefg"); }),
         "8: Corrupt patch\n"},
        {"a negative length that stays inside N", variant([](HandPatch& p) {
             // The first tuple brings the position to 4, and the second asks for -2 diff bytes. 4
             // - 2 = 2 lies inside N, so the range check lets it through and the failure comes
             // from the stream read. Compare the length of -1 above, which leaves the range.
             p.control = {0, 4, 0, -2, 0, 0};
             p.extra = Bytes("abcd");
         }),
         "bzread\n"},
        {"control block is no bzip2 stream", garbageControl, "bzread\n"},
        {"negative N", variant([](HandPatch& p) { p.newSize = -6; }), ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = ApplyEmbedded(c.patch, "", nullptr);
        EXPECT_EQ(outcome.result, 1) << c.what;
        // A negative N fails without any text, so the empty string is an expected value here and
        // not a sign of success.
        EXPECT_EQ(outcome.printed, c.printed) << c.what;
        struct stat info;
        EXPECT_NE(::stat(dir_.host("new.bin").c_str(), &info), 0) << c.what << ": no new file";
        const MemoryOutcome inMemory = ApplyInMemory(c.patch, nullptr);
        EXPECT_EQ(inMemory.result, 1) << c.what;
        EXPECT_EQ(inMemory.printed, c.printed) << c.what;
        // The vector started with one byte in it; a failure must clear it as well, so no caller
        // can take old or half-made content for a result.
        EXPECT_TRUE(inMemory.newBytes.empty()) << c.what;
    }
}

TEST_F(EmbeddedDeltaTest, LargeStreamsGiveTheSameResultWithAnyNumberOfDecodingThreads) {
    // A diff stream of two bzip2 blocks, the case that is decoded in parallel.
    const std::vector<uint8_t> old = RandomBytes(1000000, 21);
    HandPatch patch;
    patch.diff = RandomBytes(1000000, 22);
    patch.extra = RandomBytes(50000, 23);
    patch.control = {1000000, 50000, 0};
    patch.newSize = 1050000;
    // The diff bytes plus the old bytes, modulo 256, make the first million bytes; the extra bytes
    // follow as they are.
    std::vector<uint8_t> expected = patch.diff;
    for (size_t i = 0; i < old.size(); ++i)
        expected[i] = static_cast<uint8_t>(expected[i] + old[i]);
    test::Append(expected, patch.extra);
    const std::vector<uint8_t> good = test::BuildHandPatch(patch);
    std::vector<uint8_t> damaged = good;
    // The extra stream at the end holds 50000 random bytes, which hardly shrink. 100000 bytes from
    // the end of the patch is therefore still in the diff stream, and near enough to its end to
    // lie behind the first block.
    damaged[good.size() - 100000] ^= 0x04;  // inside the diff stream's second block

    for (int threads : {1, 2}) {
        // One thread and two threads must agree on the good patch and also on how the damaged one
        // fails.
        SetDeltaDecodeThreads(threads);
        Outcome outcome = ApplyEmbedded(good, "old.bin", &old);
        EXPECT_EQ(outcome.result, 0) << threads << ": " << outcome.printed;
        EXPECT_TRUE(test::ReadBytes(dir_.host("new.bin")) == expected) << threads;
        MemoryOutcome inMemory = ApplyInMemory(good, &old);
        EXPECT_EQ(inMemory.result, 0) << threads;
        EXPECT_TRUE(inMemory.newBytes == expected) << threads;

        ::unlink(dir_.host("new.bin").c_str());
        // The good run's file has been removed by now, so the check for existence speaks about the
        // damaged run alone.
        outcome = ApplyEmbedded(damaged, "old.bin", &old);
        EXPECT_EQ(outcome.result, 1) << threads;
        EXPECT_EQ(outcome.printed, "bzread\n") << threads;
        EXPECT_FALSE(test::Exists(dir_.host("new.bin"))) << threads;
        inMemory = ApplyInMemory(damaged, &old);
        EXPECT_EQ(inMemory.result, 1) << threads;
        EXPECT_EQ(inMemory.printed, "bzread\n") << threads;
    }
    // The setting is not part of the fixture, so it is put back to 0 and not left at 2 for the
    // tests that follow.
    SetDeltaDecodeThreads(0);
}

TEST(ApplyDeltaInMemory, RefusesPatchesThatDoNotFitTheirBytes) {
    const std::vector<uint8_t> good = test::BuildReplacePatch(Bytes("hello"));
    const std::vector<uint8_t> large = test::BuildReplacePatch(RandomBytes(20000, 4));
    HandPatch before;
    // The diff stream starts at 32 plus the control length: 32 - 100 = -68.
    before.controlLength = -100;  // the diff stream would start before the patch
    HandPatch behind;
    behind.diffLength = 1000;  // the extra stream would start behind it
    // The two cut patches fail at different points. Without its last 5 bytes the extra stream
    // still yields all its data and only its end is absent, which the closing check with number 8
    // notices. Without 2000 of its bytes the data itself breaks off, and the read fails.
    struct Case {
        const char* what;
        std::vector<uint8_t> patch;
        const char* printed;
    } cases[] = {
        {"31 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 31), "Corrupt patch\n"},
        {"a stream start before the patch", test::BuildHandPatch(before), "Corrupt patch\n"},
        {"a stream start behind the patch", test::BuildHandPatch(behind), "Corrupt patch\n"},
        {"the end of the last stream cut off", std::vector<uint8_t>(good.begin(), good.end() - 5),
         "8: Corrupt patch\n"},
        {"the last stream cut inside its data", std::vector<uint8_t>(large.begin(), large.end() - 2000),
         "bzread\n"},
    };
    for (const Case& c : cases) {
        const MemoryOutcome outcome = ApplyInMemory(c.patch, nullptr);
        EXPECT_EQ(outcome.result, 1) << c.what;
        EXPECT_EQ(outcome.printed, c.printed) << c.what;
    }
}

// Found by fuzzing the archive rebuild: a patch that names a new size of nearly 2 GiB must not
// have that much memory taken for it before a byte of it has arrived.
TEST(ApplyDeltaInMemory, TakesNoMemoryOnTheWordOfTheNewSize) {
    HandPatch huge;
    // One tuple brings five bytes, then the control stream ends while N asks for nearly 2 GiB, so
    // the patch must fail.
    huge.control = {5, 0, 0};
    huge.diff = Bytes("hello");
    huge.newSize = INT32_MAX;
    const MemoryOutcome outcome = ApplyInMemory(test::BuildHandPatch(huge), nullptr);
    EXPECT_EQ(outcome.result, 1);
    // The capacity is measured and not the size, because clearing a vector keeps its memory. The
    // limit is 64 MiB.
    EXPECT_LE(outcome.newBytes.capacity(), size_t{64} << 20);
}

TEST_F(EmbeddedDeltaTest, ChecksWhereThePatchLies) {
    const std::vector<uint8_t> patch = test::BuildReplacePatch(Bytes("hello"));
    const int64_t size = static_cast<int64_t>(patch.size());
    // The patch alone in a file, so that it ends exactly at the end of the container.
    test::WriteBytes(dir_.host("exact.bin"), patch);
    const std::string exact = dir_.internal("exact.bin");
    const std::string out = dir_.internal("out.bin");

    // The range ends exactly at the end of the file and must be accepted. The first two cases
    // below go one byte further, once through the size and once through the offset.
    Outcome outcome = Apply("", out, exact, 0, size);
    EXPECT_EQ(outcome.result, 0) << outcome.printed;
    EXPECT_EQ(test::ReadBytes(dir_.host("out.bin")), Bytes("hello"));

    // A container that cannot be found gives the same text as a range outside it. Size 31 lies
    // inside the file but is one byte less than the patch header, so it is a corrupt patch and not
    // a range error.
    struct Case {
        const char* what;
        std::string container;
        int64_t offset;
        int64_t size;
        std::string printed;
    } cases[] = {
        {"one byte past the end", exact, 0, size + 1, "Problem patchsize " + exact},
        {"offset one byte too far", exact, 1, size, "Problem patchsize " + exact},
        {"negative offset", exact, -1, size, "Problem patchsize " + exact},
        {"no container", dir_.internal("none.bin"), 0, 40, "Problem patchsize " + dir_.internal("none.bin")},
        {"size 31", exact, 0, 31, "Corrupt patch\n"},
        {"a stream start before the file",
         [&] {
             HandPatch p;
             // The patch sits at offset 0, so the diff stream would start at 32 - 100 = -68,
             // before the file, and the seek fails. The range of 40 bytes itself is in order.
             p.controlLength = -100;
             p.diffLength = 0;
             test::WriteBytes(dir_.host("seek.bin"), test::BuildHandPatch(p));
             return dir_.internal("seek.bin");
         }(),
         0, 40, "problem seek " + dir_.internal("seek.bin")},
    };
    for (const Case& c : cases) {
        ::unlink(dir_.host("out.bin").c_str());
        outcome = Apply("", out, c.container, c.offset, c.size);
        EXPECT_EQ(outcome.result, 1) << c.what;
        EXPECT_EQ(outcome.printed, c.printed) << c.what;
    }

    // An old path that is given but cannot be read is an error that names the path. Only an empty
    // path stands for an empty old image.
    outcome = Apply(dir_.internal("no-old.bin"), out, exact, 0, size);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.printed, dir_.internal("no-old.bin"));
}

TEST_F(EmbeddedDeltaTest, OldNewAndContainerMayBeOneFile) {
    // The worker patches a client file in place.
    const std::vector<uint8_t> before = RandomBytes(5000, 3);
    std::vector<uint8_t> after = before;
    after[100] ^= 1;
    test::WriteBytes(dir_.host("a"), before);
    test::WriteBytes(dir_.host("b"), after);
    ASSERT_EQ(
        std::system(
            ("bsdiff '" + dir_.host("a") + "' '" + dir_.host("b") + "' '" + dir_.host("p") + "'").c_str()),
        0);
    const std::vector<uint8_t> patch = test::ReadBytes(dir_.host("p"));
    const std::string container = Embed(patch);
    // Old and new path are the same file, so the old content must be read before the target is
    // replaced.
    Outcome outcome =
        Apply(dir_.internal("a"), dir_.internal("a"), container, kOffset, static_cast<int64_t>(patch.size()));
    EXPECT_EQ(outcome.result, 0) << outcome.printed;
    EXPECT_TRUE(test::ReadBytes(dir_.host("a")) == after);

    // The archive rebuild writes a member's patch to a file and patches into that same file.
    test::WriteBytes(dir_.host("a"), before);
    test::WriteBytes(dir_.host("member.tmp"), patch);
    // Here the container is the target as well, at offset 0 and without bytes around the patch.
    // The patch must be read completely before its own file gives way to the new content.
    outcome = Apply(dir_.internal("a"), dir_.internal("member.tmp"), dir_.internal("member.tmp"), 0,
                    static_cast<int64_t>(patch.size()));
    EXPECT_EQ(outcome.result, 0) << outcome.printed;
    EXPECT_TRUE(test::ReadBytes(dir_.host("member.tmp")) == after);
}

TEST_F(EmbeddedDeltaTest, AFailedWriteLeavesTheOldFileAsItWas) {
    const std::vector<uint8_t> original = Bytes("the client's file, as it was");
    test::WriteBytes(dir_.host("game.exe"), original);
    const std::vector<uint8_t> patch = test::BuildReplacePatch(Bytes("new content"));
    const std::string container = Embed(patch);

    // The scratch name beside the file cannot be created (something else holds it).
    ASSERT_TRUE(std::filesystem::create_directory(dir_.host("game.exe.orvanta-new")));
    Outcome outcome =
        Apply("", dir_.internal("game.exe"), container, kOffset, static_cast<int64_t>(patch.size()));
    EXPECT_EQ(outcome.result, 1);
    // The message names the target and not the scratch file.
    EXPECT_EQ(outcome.printed, dir_.internal("game.exe"));
    EXPECT_EQ(test::ReadBytes(dir_.host("game.exe")), original);
    ASSERT_EQ(::rmdir(dir_.host("game.exe.orvanta-new").c_str()), 0);

    // The new path cannot be replaced (a directory stands there): the scratch file goes away again.
    ASSERT_TRUE(std::filesystem::create_directory(dir_.host("folder")));
    // With a file inside, the directory cannot be replaced the way an empty one might be. The file
    // also shows afterwards that nothing in it was touched.
    test::WriteBytes(dir_.host("folder/inside"), original);
    outcome = Apply("", dir_.internal("folder"), container, kOffset, static_cast<int64_t>(patch.size()));
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.printed, dir_.internal("folder"));
    EXPECT_EQ(test::ReadBytes(dir_.host("folder/inside")), original);
    struct stat info;
    // By then the new content had been written under the scratch name, so a failed replacement has
    // to remove it.
    EXPECT_NE(::stat(dir_.host("folder.orvanta-new").c_str(), &info), 0);
}

// The caller's question is asked once, after the new content is made under its scratch name or
// the patch has failed on the way. A no leaves the new path as it was and no scratch file behind,
// and withholds what the patch had to say, as if it had been asked first; a yes lets the result
// stand, failure or success. A caller that learns its answer on the way stops the work.
TEST_F(EmbeddedDeltaTest, CallersAnswerDecidesAfterTheWorkAsIfAskedBefore) {
    const std::vector<uint8_t> old = RandomBytes(5000, 41);
    HandPatch good;
    good.diff = RandomBytes(5000, 42);
    good.control = {5000, 0, 0};
    good.newSize = 5000;
    HandPatch shortDiff = good;  // the tuple asks for more diff bytes than the stream holds
    // The stream holds 5000 bytes. N grows to 6000 too, so the range check passes and the shortage
    // shows only while reading.
    shortDiff.control = {6000, 0, 0};
    shortDiff.newSize = 6000;
    std::vector<uint8_t> patched = good.diff;
    for (size_t i = 0; i < old.size(); ++i)
        patched[i] = static_cast<uint8_t>(patched[i] + old[i]);
    const struct {
        const char* what;
        HandPatch patch;
        bool answer;
        // In that case mayWrite still answers no, so the flag and the answer agree.
        bool abandoned;  // the caller knows its answer before the work ends
        const char* printed;
        bool replaced;
    } cases[] = {
        {"a good patch, yes", good, true, false, "", true},
        {"a good patch, no", good, false, false, "", false},
        {"a good patch, abandoned", good, false, true, "", false},
        {"a short diff stream, yes", shortDiff, true, false, "3: Corrupt patch\n", false},
        {"a short diff stream, no", shortDiff, false, false, "", false},
    };
    for (const auto& c : cases) {
        // Written again for each case, because the accepted patch replaces the file and the next
        // case needs the old content.
        test::WriteBytes(dir_.host("target.bin"), old);
        int asked = 0;
        EmbeddedDeltaJob delta;
        delta.oldPath = dir_.internal("target.bin");
        delta.newPath = dir_.internal("target.bin");
        const std::vector<uint8_t> patch = test::BuildHandPatch(c.patch);
        delta.container = Embed(patch);
        delta.offset = kOffset;
        delta.size = static_cast<int32_t>(patch.size());
        // Counts the calls, since asking twice would be as wrong as not asking.
        delta.mayWrite = [&] {
            ++asked;
            return c.answer;
        };
        // The job holds only a pointer to this flag, so the flag must outlive the call.
        const std::atomic<bool> abandon{c.abandoned};
        delta.abandon = &abandon;
        const DeltaResult result = ApplyEmbeddedDelta(delta);
        // One question in every case, also when the patch is corrupt or the work was abandoned.
        EXPECT_EQ(asked, 1) << c.what;
        EXPECT_EQ(DeltaErrorText(result), c.printed) << c.what;
        // A no takes precedence over the patch's own error: the short diff stream reports
        // WriteRefused and no longer number 3, and so prints nothing.
        EXPECT_EQ(result.error == DeltaError::WriteRefused, !c.answer) << c.what;
        EXPECT_TRUE(test::ReadBytes(dir_.host("target.bin")) == (c.replaced ? patched : old)) << c.what;
        EXPECT_FALSE(test::Exists(dir_.host("target.bin.orvanta-new"))) << c.what;
    }
}

// What the console is told of the failures that name a path or a library status, byte for byte;
// the failures that have always passed in silence say nothing. The numbered corrupt-patch texts
// are pinned by the cases above.
TEST(DeltaErrorText, NamesItsSubjectAsTheConsoleHasAlwaysShownIt) {
    // The subject is a path or a status number as text, and its place differs: it stands before
    // bzreadopen, behind the problem texts, and alone for the old and new file. None of the texts
    // with a subject ends in a line feed.
    const struct {
        DeltaResult result;
        const char* text;
    } cases[] = {
        {DeltaFailure(DeltaError::StreamUnopened, "-5"), "-5bzreadopen"},
        {DeltaFailure(DeltaError::ContainerUnopened, "C:\\a.exe"), "problem read C:\\a.exe"},
        {DeltaFailure(DeltaError::ContainerUnseekable, "C:\\a.exe"), "problem seek C:\\a.exe"},
        {DeltaFailure(DeltaError::PatchOutside, "C:\\a.exe"), "Problem patchsize C:\\a.exe"},
        {DeltaFailure(DeltaError::ContainerShort, "C:\\a.exe"), "Error reading C:\\a.exe"},
        {DeltaFailure(DeltaError::ContainerUnclosed, "C:\\a.exe"), "Problem closing C:\\a.exe"},
        {DeltaFailure(DeltaError::OldFileUnread, "old.bin"), "old.bin"},
        {DeltaFailure(DeltaError::NewFileUnwritten, "new.bin"), "new.bin"},
        {DeltaFailure(DeltaError::StreamUnreadable), "bzread\n"},
        {DeltaFailure(DeltaError::OutOfMemory), ""},
        {DeltaFailure(DeltaError::NegativeNewSize), ""},
        {DeltaFailure(DeltaError::StreamsUnclosed), ""},
        {DeltaFailure(DeltaError::WriteRefused), ""},
        {DeltaResult{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeltaErrorText(c.result), c.text) << c.text;
}

}  // namespace
}  // namespace orv
