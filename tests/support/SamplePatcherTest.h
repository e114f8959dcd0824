#pragma once
// A fixture for tests of the patcher program end to end: the sample client at 1.0.1 in a scratch
// folder, and beside it the patcher (the stub with the sample package) that takes it to 1.0.2.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/Process.h"
#include "tests/support/SampleUpdate.h"
#include "tests/support/TempDir.h"

namespace orv::test {

class SamplePatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        update_ = MakeSampleUpdate();
        WriteTree(Client(), update_.oldTree);
        WritePatcher(PATCHER_STUB_PATH, BuildPackage(update_.entries), Patcher());
    }
    std::string Client() const { return dir_.host("client"); }
    std::string Patcher() const { return dir_.host("Orvanta_1.0.1_1.0.2.run"); }
    // The unattended update, as an administrator's script runs it.
    ProgramRun Install() { return RunProgram({Patcher(), "--dir=" + Client(), "--install"}); }

    TempDir dir_;
    SampleUpdate update_;
};

}  // namespace orv::test
