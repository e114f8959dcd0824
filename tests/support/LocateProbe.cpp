// Prints where the running program finds its package: its own path (internal form) on the
// first line, the package offset on the second.
#include <cstdio>

#include "package/PackageReader.h"

int main() {
    const orv::PackageLocation location = orv::LocatePackage();
    std::printf("%s\n%d\n", location.path.c_str(), location.offset);
    return 0;
}
