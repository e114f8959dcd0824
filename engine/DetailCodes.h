#pragma once
// Every code a user can see in the list of failed files, "（错误码：STATUS，DETAIL）" or
// "（错误码：STATUS）", in one table: the status of an entry's notice, and the detail that
// says which step failed. docs/FORMAT.md lists them with their meanings for players' support.

#include <cstdint>

namespace orv {

// Status codes of a notice: the numbers the user sees first after "错误码".
enum : int32_t {
    NOTICE_OK = 0,             // the entry is done (never listed)
    NOTICE_DONE = 1,           // the last notice: the whole update has ended
    NOTICE_FILE_MISSING = 2,   // the file a Diff or Dat entry works on is not there
    NOTICE_OLD_MISMATCH = 3,   // the file is there but not the version the package was made from
    NOTICE_NEW_MISMATCH = 4,   // the new file is not what the package promises
    NOTICE_APPLY_FAILED = 5,   // the step that makes the new content failed; the detail says which
    NOTICE_SWAP_FAILED = 6,    // a rebuilt archive could not take the old one's place
    NOTICE_EXPAND_FAILED = 7,  // an expand command failed; the detail is its result
    // Not an entry's result: how far the entry under way has got, in detail (parts of
    // kProgressParts). Never listed; the entry's own notice follows it.
    NOTICE_PROGRESS = 100,
};

// Details of NOTICE_APPLY_FAILED and NOTICE_EXPAND_FAILED. A delta that fails gives 1; an archive
// rebuild or expand gives one of the DAT_ results.
enum : int32_t {
    DELTA_FAILED = 1,          // a delta failed, or its new file could not be put in place
    DAT_FAILED = 1,            // the new archive cannot be created, or a member's delta failed
    DAT_ERR_SUBTABLE = 1001,   // the sub-table or its blocks cannot be read from the package
    DAT_ERR_INDEX = 1002,      // the existing archive's index cannot be read
    DAT_ERR_SUBMETHOD = 1003,  // a sub-entry's method is not Same, Diff or Add
    // 1004 was a scratch file that could not be written; a rebuild makes none any more.
    DAT_ERR_EXTRACT = 1005,    // a member is not in the old archive, or cannot be read or written out
    DAT_ERR_APPEND = 1006,     // the new archive cannot be written in full or flushed to the disk
    // An entry whose name could reach outside the install directory: nothing was done on disk for it.
    DETAIL_UNSAFE_NAME = 1007,
    // A Delete entry whose file is still there afterwards.
    DETAIL_DELETE_FAILED = 1008,
    // A path below the install directory passes through a link (on Windows any reparse point): it
    // could lead the update outside the install directory, so nothing was done through it.
    DETAIL_LINKED_PATH = 1009,
};

// The detail of NOTICE_DONE: whether the worker went through the table or stopped early because it
// was asked to (PatchJob::stopRequested). Never listed.
enum : int32_t {
    DONE_WHOLE_TABLE = 0,
    DONE_STOPPED = 1,  // entries were left undone, the version file among them
};

}  // namespace orv
