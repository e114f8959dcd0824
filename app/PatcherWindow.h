#pragma once
// The host's window around the dialog's logic: a text console on POSIX (app/posix/), a Windows
// program on Windows (app/win32/). Start-up runs it modally; the process ends when it ends.

#include "app/CommandLine.h"

namespace orv {

// Exit statuses of the patcher.
enum : int {
    EXIT_UPDATED_OR_CLOSED = 0,  // no failed file, or the window ended without an update
    EXIT_FAILED_FILES = 1,
    EXIT_REFUSED = 2,        // Install was refused and nothing else was tried
    EXIT_INTERRUPTED = 130,  // the exit question or an interrupt ended a running update
};

// Runs the window modally; gives the exit status.
int RunPatcherWindow(const UnattendedOptions& options, bool informationMode);

}  // namespace orv
