#pragma once
// The Windows patcher's dialog in its window, for a player; an administrator's silent update
// (--install) runs app/UnattendedRun.h instead. Both give the exit status.

#include "app/CommandLine.h"

namespace orv {

int RunDialogWindow(const UnattendedOptions& options, bool informationMode);

}  // namespace orv
