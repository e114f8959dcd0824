#pragma once
// A fixture for the readers of a patcher's own file: a made-up executable image of 777 bytes,
// the package behind it (so at offset 777) and anything behind that, in a scratch directory.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace orv::test {

class PatcherFileFixture : public ::testing::Test {
  protected:
    // Writes head + package + trailer and returns the internal path.
    std::string Write(const std::vector<uint8_t>& package, const std::vector<uint8_t>& trailer = {});
    TempDir dir_;
};

}  // namespace orv::test
