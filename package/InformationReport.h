#pragma once
// The listing of the package that the patcher shows in information mode: size figures, every
// entry with method, digests and payload size, and the changed members of each archive entry.

#include <string>

#include "package/PackageReader.h"

namespace orv {

// Builds the report (code page 936, CR LF line ends) for the package at location. When the
// table reads, package receives it, as the install button would have loaded it; otherwise
// package is left empty and the text is the damaged-package message instead of a report.
std::string BuildInformationReport(const PackageLocation& location, LoadedPackage& package);

// The same for the running executable's own package.
std::string BuildInformationReport(LoadedPackage& package);

}  // namespace orv
