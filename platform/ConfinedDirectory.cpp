// The confined directory itself, the same on every host; each host's FileSystem.cpp applies it.
#include "platform/ConfinedDirectory.h"

#include <mutex>

namespace orv {
namespace {

std::mutex g_confinedMutex;
bool g_confined = false;
std::string g_confinedDirectory;
// Changes at every start and end of a confinement, so a number kept from an earlier one no longer
// matches.
uint64_t g_confinement = 0;

}  // namespace

bool ConfineToDirectory(const std::string& directory) {
    uint64_t confinement;
    {
        std::lock_guard<std::mutex> lock(g_confinedMutex);
        g_confined = true;
        g_confinedDirectory = directory;
        // Taken under the lock, so that the number belongs to this directory even if another call
        // follows at once.
        confinement = ++g_confinement;
    }
    // Called after the lock is released: g_confinedMutex is not recursive, and
    // GetConfinedDirectory takes it too.
    return HoldConfinedDirectory(directory, confinement);
}

void EndConfinement() {
    {
        std::lock_guard<std::mutex> lock(g_confinedMutex);
        g_confined = false;
        g_confinedDirectory.clear();
        ++g_confinement;
    }
    ReleaseConfinedDirectory();
}

bool GetConfinedDirectory(std::string& directory) {
    uint64_t confinement;
    return GetConfinedDirectory(directory, confinement);
}

bool GetConfinedDirectory(std::string& directory, uint64_t& confinement) {
    std::lock_guard<std::mutex> lock(g_confinedMutex);
    directory = g_confinedDirectory;
    confinement = g_confinement;
    return g_confined;
}

}  // namespace orv
