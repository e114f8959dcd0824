/*
 * Writes patcher.exe into the scratch directory as 777 filler bytes, the package and the trailer,
 * so that a reader given offset 777 starts on the package's first byte.
 */
#include "tests/support/PatcherFileFixture.h"

#include "tests/support/PackageWriter.h"

namespace orv::test {
namespace {

const std::vector<uint8_t> kHead(777, 'M');  // stands for the executable image

}  // namespace

std::string PatcherFileFixture::Write(const std::vector<uint8_t>& package,
                                      const std::vector<uint8_t>& trailer) {
    std::vector<uint8_t> bytes = kHead;
    test::Append(bytes, package);
    test::Append(bytes, trailer);
    test::WriteBytes(dir_.host("patcher.exe"), bytes);
    return dir_.internal("patcher.exe");
}

}  // namespace orv::test
