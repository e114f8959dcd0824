#pragma once
// What the update does for one entry of the package: the checks of its name and of the file it
// works on, then its method's work. The order of the entries, their notices and when their new
// files are put in place are the worker's (PatchWorker.cpp).

#include <cstdint>
#include <string>

#include "engine/PatchJob.h"
#include "platform/FileReplace.h"
#include "platform/FileSystem.h"

namespace orv {

// An entry whose payload is at most this large is small: its new file waits with others to be
// flushed and put in place, and its old digest is not worth a thread of its own.
constexpr int32_t kWaitingPayloadMax = 1 << 20;

// What happened to one entry: a status to post, or nothing to post at all; the scratch file
// holding the entry's verified new content, still to be put in place; and what its delta or
// archive rebuild had to say, which the worker prints in the entry's turn.
struct EntryOutcome {
    bool post = true;
    int32_t status = NOTICE_OK;
    int32_t detail = 0;
    UnplacedFile unplaced;
    std::string messages;
};

// The methods that change files below the install directory.
bool TouchesFiles(int32_t method);

// Diff, Replace and Add write the new file under a scratch name; it is put in place after it.
bool WritesScratchFile(const PatchEntry& entry);

// The entry's work; its payload lies at payloadOffset in the package. package, when given, is the
// package open for reading, which the entry reads instead of opening it anew.
EntryOutcome ApplyEntry(const PatchJob& job, const PatchEntry& entry, int32_t payloadOffset,
                        File* package = nullptr);

}  // namespace orv
