#pragma once
// The two ways the Windows patcher runs its dialog: in its window for a player, or without one
// for an administrator's silent update (--install). Both give the exit status.

#include "app/CommandLine.h"

namespace orv {

int RunDialogWindow(const UnattendedOptions& options, bool informationMode);
int RunUnattended(const UnattendedOptions& options, bool informationMode);

}  // namespace orv
