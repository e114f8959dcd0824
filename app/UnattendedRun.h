#pragma once
// The unattended run (--dir=PATH --install) that administrators use for silent updates: the
// dialog's logic without its window. It calls nothing of the host's; the Windows patcher runs it
// in place of its window.

#include "app/CommandLine.h"

namespace orv {

// Runs the whole update and gives the exit status.
int RunUnattended(const UnattendedOptions& options, bool informationMode);

}  // namespace orv
