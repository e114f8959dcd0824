#include "platform/ProgramsUsingFiles.h"

namespace orv {

// A file that another program holds open is replaced and deleted all the same.
std::vector<ProgramUsingFiles> ProgramsUsingFiles(const std::vector<std::string>&) {
    return {};
}

}  // namespace orv
