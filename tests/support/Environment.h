#pragma once
// Setting the process's environment variables, for tests that point the program elsewhere.

#include <optional>
#include <string>

namespace orv::test {

// Sets name to value, or removes it when there is no value.
void SetEnvironment(const std::string& name, const std::optional<std::string>& value);

}  // namespace orv::test
