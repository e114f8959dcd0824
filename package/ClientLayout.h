#pragma once
// What a patcher takes for a client, and the versions its own file name carries. The patcher
// checks an install directory with these before it touches anything, and mkpatch checks the
// trees it is given with the same functions, so that a patcher it makes accepts the old tree.
// Texts and paths are in the internal form.

#include <optional>
#include <string>

namespace orv {

// The client's executable, at the top of the install directory or in its bin folder.
extern const char kClientExecutable[];
// Below the install directory; its whole text is the client's version.
extern const char kVersionFile[];
// Beside the client's executable: the update log of the last run that updated the client, and
// that of the run before it. The only files an update leaves that its package does not name.
inline constexpr const char kUpdateLogFileName[] = "Orvanta.patch.log";
inline constexpr const char kPreviousUpdateLogFileName[] = "Orvanta.patch.log.1";

// True when dir holds "Orvanta.exe", or "bin\Orvanta.exe" (then dir is extended by "bin\").
bool IsClientDirectory(std::string& dir);

// The file's text as text mode reads it (CR LF as LF), up to its first NUL; empty on failure.
std::string ReadTextFile(const std::string& path);

struct PatchVersions {
    std::string from;
    std::string to;
};

// The versions in the patcher's own path, name_from_to.ext; none when it carries none.
std::optional<PatchVersions> ParsePatchVersions(const std::string& patcherPath);

// The file name a patcher from one version to the next is given, "Orvanta_FROM_TO" followed by
// extension (".run", ".exe"); ParsePatchVersions reads the versions back from it.
std::string PatcherFileName(const PatchVersions& versions, const std::string& extension);

}  // namespace orv
