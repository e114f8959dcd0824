#pragma once
// What the update worker is given, and what it tells the dialog.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "package/PackageRecords.h"

namespace orv {

// Status codes of a notice: the numbers the user sees after "错误码" in the list of failed files.
enum : int32_t {
    NOTICE_OK = 0,
    NOTICE_DONE = 1,
    NOTICE_FILE_MISSING = 2,
    NOTICE_OLD_MISMATCH = 3,
    NOTICE_NEW_MISMATCH = 4,
    NOTICE_APPLY_FAILED = 5,
    NOTICE_SWAP_FAILED = 6,
    NOTICE_EXPAND_FAILED = 7,
    // Not an entry's result: how far the entry under way has got, in detail (parts of
    // kProgressParts). Never listed; the entry's own notice follows it.
    NOTICE_PROGRESS = 100,
};

constexpr int32_t kProgressParts = 10000;
// The detail of a NOTICE_APPLY_FAILED for an entry whose name could reach outside the install
// directory: nothing was done on disk for it.
constexpr int32_t DETAIL_UNSAFE_NAME = 1007;

// The detail of a NOTICE_APPLY_FAILED for a Delete entry whose file is still there afterwards.
constexpr int32_t DETAIL_DELETE_FAILED = 1008;

// The detail of a NOTICE_APPLY_FAILED (and the result of an expand, NOTICE_EXPAND_FAILED) when a
// path below the install directory passes through a link (on Windows any reparse point): it could
// lead the update outside the install directory, so nothing was done through it.
constexpr int32_t DETAIL_LINKED_PATH = 1009;

// The private window message that carries a notice on Windows.
constexpr uint32_t WM_USER_BASE = 0x0400;
constexpr uint32_t WM_PATCH_NOTIFY = WM_USER_BASE + 0x309;

struct PatchNotice {
    std::string name;  // the entry's name as in the package; empty in the last notice
    int32_t status = NOTICE_OK;
    int32_t detail = 0;  // the failed step's result for status 5 and 7; the part done for NOTICE_PROGRESS
};

struct PatchJob {
    std::string packagePath;  // the patcher's own executable, which holds the package
    std::string installDir;   // every entry name is appended to it unchanged
    int32_t dataOffset = 0;   // payload offset of the first entry
    int32_t entryCount = 0;
    const PatchEntry* entries = nullptr;  // the dialog's table; valid until the worker has ended

    std::function<bool(const std::string& path)> fileExists;
    std::function<bool(const std::string& path, const Md5Digest& digest)> fileMatchesDigest;
    // Hands a notice to the dialog; never blocks. Ownership passes with it.
    std::function<void(std::unique_ptr<PatchNotice> notice)> postNotice;
    // The least time from an entry's start to its first NOTICE_PROGRESS, and between two: a few a
    // second at most, and none for the many entries that take less.
    int32_t progressNoticeMs = 250;
};

}  // namespace orv
