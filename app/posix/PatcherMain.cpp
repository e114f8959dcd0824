// The patcher stub: the whole program, without a package. A patcher is this file with its
// offset slot filled and a package appended.
#include "app/PatcherApp.h"

int main(int argc, char** argv) {
    orv::theApp.InitInstance(argc, argv);
    return orv::theApp.ExitCode();
}
