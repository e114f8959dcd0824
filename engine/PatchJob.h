#pragma once
// What the update worker is given, and what it tells the dialog.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/DetailCodes.h"
#include "package/PackageRecords.h"

namespace orv {

// NOTICE_PROGRESS counts the entry's work in this many parts.
constexpr int32_t kProgressParts = 10000;

struct PatchNotice {
    std::string name;  // the entry's name as in the package; empty in the last notice
    int32_t status = NOTICE_OK;
    int32_t detail = 0;  // the failed step's result for status 5 and 7; the part done for NOTICE_PROGRESS
    // How far the entry's notices move the progress bar in all (ProgressShares): a NOTICE_PROGRESS
    // moves it detail / kProgressParts of that inside the entry, the entry's own notice to its end.
    int32_t share = 0;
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
    // Asked before each entry: true once the update is to stop (the player's session is ending).
    // The worker then begins no further entry, puts in place and flushes what it has verified, and
    // posts NOTICE_DONE; the version file is held back, as after a failure. Unset: never.
    std::function<bool()> stopRequested;
};

}  // namespace orv
