#include "platform/FileAttributes.h"

namespace orv {

// A rename over a file or its deletion needs only the directory's write permission.
void AllowReplacingFile(const std::string&) {}

}  // namespace orv
