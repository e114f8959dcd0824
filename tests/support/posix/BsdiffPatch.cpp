/*
 * Runs the bsdiff program on two scratch files and reads the patch into memory before the scratch
 * folder goes. When a fixture path is set, the same patch is also stored there, its folder made
 * first, for hosts that have no bsdiff.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/DeltaWriter.h"
#include "tests/support/TempDir.h"

namespace orv::test {

std::vector<uint8_t> MakeBsdiffPatch(const std::vector<uint8_t>& oldContent,
                                     const std::vector<uint8_t>& newContent) {
    TempDir dir;
    WriteBytes(dir.host("old"), oldContent);
    WriteBytes(dir.host("new"), newContent);
    const std::string command =
        "bsdiff '" + dir.host("old") + "' '" + dir.host("new") + "' '" + dir.host("patch") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> patch = ReadBytes(dir.host("patch"));
    const std::string fixture = DeltaFixturePath(oldContent, newContent);
    if (!fixture.empty()) {
        std::filesystem::create_directories(std::filesystem::path(fixture).parent_path());
        WriteBytes(fixture, patch);
    }
    return patch;
}

}  // namespace orv::test
