// mkpatch's entry point on POSIX: the arguments are UTF-8 already.
#include "tools/MkPatch.h"

int main(int argc, char** argv) {
    return orv::RunMkPatch(std::vector<std::string>(argv + 1, argv + argc));
}
