#include "tests/support/Environment.h"

#include <stdlib.h>

namespace orv::test {

// The run-time library takes an empty value as removal.
void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
    _putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace orv::test
