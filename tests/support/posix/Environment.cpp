/*
 * Sets or unsets one variable of the process; an empty value stays set, unlike no value.
 */
#include "tests/support/Environment.h"

#include <stdlib.h>

namespace orv::test {

void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace orv::test
