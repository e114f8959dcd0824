// The Windows side of the host seam, run under Wine: code page 936 named explicitly whatever the
// system's locale, wide file operations on Chinese names, text mode, replace-rename, the own
// path. (MD5 by the system's CNG is FileDigestTest's, run among the Windows suites.)
#include <windows.h>
#undef RemoveDirectory
#undef ReplaceFile

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/CodePage936.h"
#include "platform/ConfinedDirectory.h"
#include "platform/DiskSpace.h"
#include "platform/FileSystem.h"
#include "platform/HostPath.h"
#include "platform/InstallLock.h"
#include "platform/win32/HeldPath.h"
#include "platform/win32/TransientRetry.h"
#include "platform/win32/WideText.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

const char kYouXi[] = "\xD3\xCE\xCF\xB7";  // 游戏 in code page 936

// A scratch directory under the system's temporary folder, given in the internal form.
class ScratchDir {
  public:
    ScratchDir() {
        wchar_t name[MAX_PATH];
        GetTempFileNameW(fs::temp_directory_path().c_str(), L"orv", 0, name);
        path_ = name;
        fs::remove(path_);
        fs::create_directories(path_);
        EXPECT_TRUE(WideToCp936(path_.wstring(), internal_));
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& internal() const { return internal_; }
    std::string internal(const std::string& name) const { return internal_ + "\\" + name; }
    fs::path wide(const std::wstring& name) const { return path_ / name; }

  private:
    fs::path path_;
    std::string internal_;
};

std::string WideToCp936Text(const std::wstring& wide) {
    std::string text;
    EXPECT_TRUE(WideToCp936(wide, text));
    return text;
}

std::string ReadAll(const File& file) {
    std::string text;
    char buffer[256];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        text.append(buffer, got);
    return text;
}

TEST(WideText, ConvertsByCodePage936WhateverTheSystemLocale) {
    std::wstring wide;
    ASSERT_TRUE(Cp936ToWide(kYouXi, wide));
    EXPECT_EQ(wide, L"\u6E38\u620F");
    std::string back;
    ASSERT_TRUE(WideToCp936(wide, back));
    EXPECT_EQ(back, kYouXi);
    std::string utf8;
    ASSERT_TRUE(Cp936ToUtf8(kYouXi, utf8));
    EXPECT_EQ(utf8, "\xE6\xB8\xB8\xE6\x88\x8F");
    EXPECT_EQ(Gbk("\xE6\xB8\xB8\xE6\x88\x8F"), kYouXi);
}

TEST(WideText, RefusesWhatDoesNotConvert) {
    std::wstring wide;
    EXPECT_FALSE(Cp936ToWide("\x81", wide));  // a lead byte without its trail byte
    std::string text;
    EXPECT_FALSE(WideToCp936(L"\u00E9t\u00E9 \U0001F600", text));  // no code page 936 form
    EXPECT_FALSE(WideToCp936(L"\u0100", text));                    // never a best-fit look-alike
    EXPECT_FALSE(Utf8ToCp936("\xFF", text));
    std::string internal;
    EXPECT_FALSE(FromHostPath("C:\\caf\xC3\xA9\\\xF0\x9F\x98\x80", internal));
}

// What the window shows and reads: a name from a damaged package still shows, with the
// system's substitute for its bad bytes; a folder name without a code page 936 form keeps a '?'
// per character, which no Windows file name holds.
TEST(WideText, DisplayAndFieldTextsAlwaysArrive) {
    EXPECT_EQ(Cp936ToWideForDisplay(std::string(kYouXi) + "\\a.txt"), L"\u6E38\u620F\\a.txt");
    const std::wstring damaged = Cp936ToWideForDisplay(std::string(kYouXi) + "\x81");
    EXPECT_EQ(damaged.size(), 3u);
    EXPECT_EQ(damaged.substr(0, 2), L"\u6E38\u620F");
    EXPECT_EQ(WideToCp936OrQuestionMarks(L"C:\\\u6E38\u620F\\\u0100\U0001F600x"),
              std::string("C:\\") + kYouXi + "\\??x");
}

TEST(FileSystem, WorksOnChineseNamesThroughTheWideApis) {
    ScratchDir dir;
    const std::string folder = dir.internal(kYouXi);
    ASSERT_TRUE(MakeDirectory(folder));
    EXPECT_FALSE(MakeDirectory(folder));  // it exists
    EXPECT_TRUE(fs::is_directory(dir.wide(L"\u6E38\u620F")));

    const std::string file = folder + "\\" + kYouXi + ".txt";
    {
        File out = OpenFile(file, "wb");
        ASSERT_TRUE(out);
        std::fputs("line\n", out.get());  // binary: no CR is added
        EXPECT_TRUE(out.FlushToDisk());
        EXPECT_TRUE(out.Close());
    }
    EXPECT_EQ(fs::file_size(dir.wide(L"\u6E38\u620F\\\u6E38\u620F.txt")), 5u);
    EXPECT_TRUE(PathExists(file));
    EXPECT_FALSE(RemoveDirectory(folder));  // not empty
    EXPECT_TRUE(RemoveFile(file));
    EXPECT_FALSE(PathExists(file));
    EXPECT_TRUE(RemoveDirectory(folder));
    EXPECT_FALSE(PathExists(folder));
    EXPECT_FALSE(OpenFile(dir.internal("missing"), "rb"));
}

TEST(FileSystem, ReadsTextModeWithCrLfAsLf) {
    ScratchDir dir;
    std::ofstream(dir.wide(L"v.ini"), std::ios::binary) << "1.0.2\r\nnext\r\n";
    File text = OpenFile(dir.internal("v.ini"), "rt");
    ASSERT_TRUE(text);
    EXPECT_EQ(ReadAll(text), "1.0.2\nnext\n");
    File binary = OpenFile(dir.internal("v.ini"), "rb");
    EXPECT_EQ(ReadAll(binary), "1.0.2\r\nnext\r\n");
    EXPECT_EQ(binary.Size(), 13);
}

TEST(FileSystem, ReplacesAFileInOneStepAndRefusesOneHeldOpen) {
    ScratchDir dir;
    std::ofstream(dir.wide(L"new"), std::ios::binary) << "new";
    std::ofstream(dir.wide(L"old"), std::ios::binary) << "old";
    ASSERT_TRUE(ReplaceFile(dir.internal("new"), dir.internal("old")));
    EXPECT_FALSE(PathExists(dir.internal("new")));
    EXPECT_EQ(ReadAll(OpenFile(dir.internal("old"), "rb")), "new");

    std::ofstream(dir.wide(L"next"), std::ios::binary) << "next";
    HANDLE held = CreateFileW(dir.wide(L"old").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReplaceFile(dir.internal("next"), dir.internal("old")));
    EXPECT_FALSE(OpenFile(dir.internal("old"), "rb"));  // share mode 0 keeps readers out too
    CloseHandle(held);
    EXPECT_TRUE(ReplaceFile(dir.internal("next"), dir.internal("old")));
}

TEST(FileSystem, KnowsItsOwnPathAndWorkingDirectory) {
    std::string self;
    ASSERT_TRUE(GetOwnExecutablePath(self));
    std::wstring wideSelf(MAX_PATH, L'\0');
    wideSelf.resize(GetModuleFileNameW(nullptr, wideSelf.data(), MAX_PATH));
    std::string expected;
    ASSERT_TRUE(WideToCp936(wideSelf, expected));
    EXPECT_EQ(self, expected);
    EXPECT_NE(self.find(".exe"), std::string::npos);

    ScratchDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.wide(L""));
    std::string working;
    EXPECT_TRUE(GetWorkingDirectory(working));
    fs::current_path(before);
    EXPECT_EQ(working, dir.internal());
}

// A scanner holds a freshly written file for a moment: deleting or replacing it waits that out.
// A file held for longer than the retry budget still fails, as before.
TEST(FileSystem, RenamesAndDeletionsWaitOutAMomentaryHolder) {
    ScratchDir dir;
    std::ofstream(dir.wide(L"next"), std::ios::binary) << "next";
    const auto hold = [&](const wchar_t* name) {
        std::ofstream(dir.wide(name), std::ios::binary) << "held";
        HANDLE held = CreateFileW(dir.wide(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(held, INVALID_HANDLE_VALUE);
        return held;
    };
    const auto releaseAfter = [](HANDLE held, int ms) {
        return std::thread([held, ms] {
            Sleep(ms);
            CloseHandle(held);
        });
    };

    // Each operation meets the held file (a plain attempt fails while it is held) and returns
    // only once the holder has let go.
    HANDLE scanned = hold(L"scanned");
    EXPECT_FALSE(DeleteFileW(dir.wide(L"scanned").c_str())) << "the hold blocks nothing";
    DWORD start = GetTickCount();
    std::thread releaser = releaseAfter(scanned, 300);
    EXPECT_TRUE(RemoveFile(dir.internal("scanned")));
    EXPECT_GE(GetTickCount() - start, 250u) << "the deletion did not wait for the holder";
    releaser.join();

    HANDLE target = hold(L"target");
    EXPECT_FALSE(
        MoveFileExW(dir.wide(L"next").c_str(), dir.wide(L"target").c_str(), MOVEFILE_REPLACE_EXISTING))
        << "the hold blocks nothing";
    start = GetTickCount();
    releaser = releaseAfter(target, 300);
    EXPECT_TRUE(ReplaceFile(dir.internal("next"), dir.internal("target")));
    EXPECT_GE(GetTickCount() - start, 250u) << "the rename did not wait for the holder";
    releaser.join();

    HANDLE forGood = hold(L"kept");
    start = GetTickCount();
    EXPECT_FALSE(RemoveFile(dir.internal("kept")));
    EXPECT_GE(GetTickCount() - start, kTransientRetryBudgetMs - 100);  // it did wait
    CloseHandle(forGood);
}

TEST(InstallLock, OneHolderAtATimeAndTheFileGoesWithTheLock) {
    ScratchDir dir;
    const std::string installDir = dir.internal() + "\\";
    InstallLock first;
    ASSERT_EQ(AcquireInstallLock(installDir, first), InstallLockResult::Acquired);
    EXPECT_TRUE(PathExists(installDir + kInstallLockFileName));
    InstallLock second;
    EXPECT_EQ(AcquireInstallLock(installDir, second), InstallLockResult::HeldByAnother);
    first.Release();
    EXPECT_FALSE(PathExists(installDir + kInstallLockFileName));
    EXPECT_EQ(AcquireInstallLock(installDir, second), InstallLockResult::Acquired);
    EXPECT_EQ(AcquireInstallLock(dir.internal("missing") + "\\", first), InstallLockResult::Failed);
}

TEST(DiskSpace, TellsTheVolumesRoomAndFileSizesWithoutOpeningThem) {
    ScratchDir dir;
    VolumeSpace space;
    ASSERT_TRUE(GetVolumeSpace(dir.internal() + "\\", space));
    EXPECT_GT(space.freeBytes, 0u);
    EXPECT_GE(space.blockSize, 512u);
    EXPECT_EQ(space.blockSize & (space.blockSize - 1), 0u);  // a power of two
    const std::string name = dir.internal(kYouXi);
    std::ofstream(dir.wide(L"\u6E38\u620F"), std::ios::binary) << std::string(5000, 'x');
    EXPECT_EQ(FileSizeAt(name), 5000);
    EXPECT_EQ(FileSizeAt(dir.internal("missing")), -1);
    EXPECT_EQ(FileSizeAt(dir.internal()), -1);  // a directory
    EXPECT_FALSE(GetVolumeSpace(dir.internal("\xFF"), space));  // no code page 936 form
}

// Only a reparse point that stands for another name is a link. A file compressed by the system,
// a deduplicated one or a cloud placeholder is read and replaced like any other (Wine cannot make
// such files, so the rule is shown with their tags).
TEST(ConfinedDirectory, TellsLinksFromOtherReparsePointsByTheirTag) {
    struct Case {
        DWORD attributes;
        DWORD tag;
        bool link;
    };
    const DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;
    const Case cases[] = {
        {reparse, IO_REPARSE_TAG_SYMLINK, true},
        {reparse | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT, true},  // a junction
        {reparse, 0x80000017, false},                                            // compressed (WOF)
        {reparse, IO_REPARSE_TAG_DEDUP, false},
        {reparse, 0x9000001A, false},                             // a cloud placeholder
        {reparse, 0x8000001B, false},                             // an app execution alias
        {FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK, false},  // no reparse point at all
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsLinkReparsePoint(c.attributes, c.tag), c.link) << std::hex << c.tag;
}

// While confined, the install directory is held so that it cannot be renamed away (and replaced
// by a junction) until the confinement ends; one that cannot be held is refused, not unconfined.
TEST(ConfinedDirectory, HoldsTheDirectorySoThatItCannotBeRenamedAway) {
    ScratchDir dir;
    const fs::path client = dir.wide(L"client");
    fs::create_directories(client / L"bin");
    ASSERT_TRUE(ConfineToDirectory(WideToCp936Text(client.wstring())));
    EXPECT_FALSE(MoveFileExW(client.c_str(), dir.wide(L"moved").c_str(), 0));
    EXPECT_TRUE(PathExists(WideToCp936Text((client / L"bin").wstring())));
    EndConfinement();
    EXPECT_TRUE(MoveFileExW(client.c_str(), dir.wide(L"moved").c_str(), 0)) << GetLastError();
    EXPECT_FALSE(ConfineToDirectory(WideToCp936Text(client.wstring())));  // gone: refused, not unconfined
    EXPECT_FALSE(PathExists(WideToCp936Text((client / L"bin").wstring())));
    EndConfinement();
}

// A folder below the install directory that an operation passed is held from then on, so that it
// cannot be swapped for another (or a junction) between two operations, until the confinement
// ends; one the update itself removes is let go of first.
TEST(ConfinedDirectory, HoldsEachFolderAnOperationPassedUntilTheConfinementEnds) {
    ScratchDir dir;
    const fs::path client = dir.wide(L"client");
    fs::create_directories(client / L"data" / L"deep");
    fs::create_directories(client / L"empty");
    ASSERT_TRUE(ConfineToDirectory(WideToCp936Text(client.wstring())));
    EXPECT_FALSE(PathExists(WideToCp936Text((client / L"data" / L"deep" / L"x.txt").wstring())));
    EXPECT_FALSE(PathExists(WideToCp936Text((client / L"empty" / L"x.txt").wstring())));
    EXPECT_FALSE(MoveFileExW((client / L"data").c_str(), dir.wide(L"swapped").c_str(), 0));
    EXPECT_FALSE(MoveFileExW((client / L"data" / L"deep").c_str(), (client / L"moved").c_str(), 0));
    EXPECT_TRUE(RemoveDirectory(WideToCp936Text((client / L"empty").wstring()))) << GetLastError();
    EndConfinement();
    EXPECT_TRUE(MoveFileExW((client / L"data").c_str(), dir.wide(L"swapped").c_str(), 0)) << GetLastError();
}

}  // namespace
}  // namespace orv
