#include "app/CrashDump.h"

namespace orv {

// The Windows crash handler (an unhandled-exception filter that writes a minidump and shows
// "DUMP DIR") comes with the window. Until then a fault ends the process as Windows ends it.
void InstallCrashHandler() {}

}  // namespace orv
