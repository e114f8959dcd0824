#pragma once
// The failure texts that several parts of the patcher show about a package, in code page 936.

#include <string>

namespace orv {

// "非常抱歉，更新失败，" followed by the reason: the frame of every failure the user sees.
std::string UpdateFailedText(const std::string& reason);

// The package cannot be read: the reason ends in a full-width full stop.
std::string PackageDamagedText();

// The package reads but holds no entries: the same words ending in a full-width exclamation mark.
std::string PackageEmptyText();

}  // namespace orv
