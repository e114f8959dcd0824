// Test helper (Windows): linked into a copy of the patcher stub in place of the system's high
// contrast setting, as on a Windows where the player has turned it on: Wine has no such setting
// and always reports it off. The theme's colours come from the registry, where the test puts them.
#include "app/win32/HighContrast.h"

namespace orv {

bool IsHighContrastOn() {
    return true;
}

}  // namespace orv
