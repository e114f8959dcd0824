// The confined directory itself, the same on every host; each host's FileSystem.cpp applies it.
#include "platform/ConfinedDirectory.h"

#include <mutex>

namespace orv {
namespace {

std::mutex g_confinedMutex;
bool g_confined = false;
std::string g_confinedDirectory;

}  // namespace

void ConfineToDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> lock(g_confinedMutex);
    g_confined = true;
    g_confinedDirectory = directory;
}

void EndConfinement() {
    std::lock_guard<std::mutex> lock(g_confinedMutex);
    g_confined = false;
    g_confinedDirectory.clear();
}

bool GetConfinedDirectory(std::string& directory) {
    std::lock_guard<std::mutex> lock(g_confinedMutex);
    directory = g_confinedDirectory;
    return g_confined;
}

}  // namespace orv
