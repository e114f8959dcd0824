/*
 * Asks the system for the current high-contrast setting at each call; a query that fails counts as
 * off.
 */
#include "app/win32/HighContrast.h"

#include <windows.h>

namespace orv {

bool IsHighContrastOn() {
    HIGHCONTRASTW setting = {};
    setting.cbSize = sizeof setting;
    if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof setting, &setting, 0)) return false;
    return (setting.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

}  // namespace orv
