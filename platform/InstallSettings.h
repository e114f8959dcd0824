#pragma once
// The machine's own record of where the client is installed, and the directory assumed when
// there is none. On Windows the record is the registry value InstallPath under
// HKEY_LOCAL_MACHINE\Software\Halvorn\Orvanta; on POSIX it is the text file
// Halvorn/Orvanta/InstallPath in the first directory of $XDG_CONFIG_DIRS (default /etc/xdg).

#include <string>

namespace orv {

// The recorded install path in the internal form, at most 259 bytes; false when there is none
// (missing, unreadable, or not convertible).
bool ReadInstallPathSetting(std::string& value);

// "C:\Program Files\Tessaly\Orvanta" on Windows, /opt/Tessaly/Orvanta on POSIX (internal form).
std::string DefaultInstallDirectory();

}  // namespace orv
