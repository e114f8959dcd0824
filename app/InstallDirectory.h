#pragma once
// Which directory is proposed as the client's install directory, and the check that it holds
// the client at the version this patcher starts from. Texts and paths are in the internal form.

#include <string>

#include "package/ClientLayout.h"

namespace orv {

// Where the directory in the path field came from, as the update log tells it.
enum class InstallDirectorySource {
    AboveWorkingDirectory,  // proposed: the parent of the working directory holds the client
    RecordedSetting,        // proposed: the install path the client recorded
    Default,                // proposed: the default install path
    CommandLine,            // --dir
    FolderPicker,           // picked with Browse
    Typed,                  // the player changed the field's text
};

struct ProposedInstallDirectory {
    std::string path;
    InstallDirectorySource source = InstallDirectorySource::Default;
};

// The initial text of the path field: the parent of the working directory when it holds the
// client, else the recorded install path, else the default.
ProposedInstallDirectory LocateInstallDirectory();

// '/' becomes '\', and a '\' is appended unless the text is empty or ends with one.
void NormalizeInstallDirectory(std::string& dir);

struct InstallCheck {
    bool ok = false;
    std::string installDir;  // on success: normalised, possibly extended by "bin\"
    std::string message;     // on failure: the text for the information box
};

// The check that runs at each press of Install. It confines every following file operation to
// the directory in the field (ConfineToDirectory) before it reads anything there, and on success
// leaves that confinement on for the update.
InstallCheck CheckInstallTarget(const std::string& fieldText, const std::string& fromVersion);

}  // namespace orv
