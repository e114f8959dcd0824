/*
 * Picks the unattended update or the modal dialog by options.install alone and returns that run's
 * exit status.
 */
#include "app/PatcherWindow.h"

#include "app/UnattendedRun.h"
#include "app/win32/WindowRuns.h"

namespace orv {

int RunPatcherWindow(const UnattendedOptions& options, bool informationMode) {
    return options.install ? RunUnattended(options, informationMode) : RunDialogWindow(options, informationMode);
}

}  // namespace orv
