#pragma once
// Names of entries and archive members come from downloaded files. Before one is joined to the
// install directory it must be a plain relative path, so that nothing outside the install
// directory is ever created, written or deleted.

#include <string>

namespace orv {

// True for a non-empty relative path without a root, a drive, a ':' or a ".." component.
// Both '\' and '/' count as separators (Windows takes either); a 0x5C trail byte inside a
// double-byte character does not.
bool IsPlainRelativePath(const std::string& name);

}  // namespace orv
