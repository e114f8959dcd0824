// The two places the versions come from: the patcher's own file name, and the client's
// version file. The input up to its first zero byte is the patcher's path; the rest is the
// content of "config\current_version.ini" in a client directory checked against the from
// version of that path.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/InstallDirectory.h"
#include "fuzz/FuzzScratch.h"
#include "platform/FileSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orv;
    const uint8_t* end = data + size;
    const uint8_t* zero = std::find(data, end, uint8_t{0});
    const std::string patcherPath(data, zero);
    const uint8_t* versionText = zero == end ? end : zero + 1;

    static const bool clientMade = [] {
        fuzz::WriteScratchFile("Orvanta.exe", nullptr, 0);
        return MakeDirectory(fuzz::ScratchDir() + "config");
    }();
    if (!clientMade) return 0;
    fuzz::WriteScratchFile("config\\current_version.ini", versionText,
                           static_cast<size_t>(end - versionText));

    const auto versions = ParsePatchVersions(patcherPath);
    CheckInstallTarget(fuzz::ScratchDir(), versions ? versions->from : patcherPath);
    return 0;
}
