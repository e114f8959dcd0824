#pragma once
// Checks a client tree given to mkpatch the way a patcher checks an install directory, so that
// a tree the patcher would refuse is named, with its reason, before anything is built.

#include <string>

#include "package/EntryNames.h"

namespace orv {

struct ClientTree {
    std::string root;        // host path, as given
    std::string clientRoot;  // host path of the install directory the patcher uses: root or root/bin
    bool inBin = false;      // the client's executable is only in bin/
    std::string version;     // the version file's whole text, code page 936
};

// Fills tree from the directory root. False with a message that names the tree by role
// ("old tree", "new tree") and says what it lacks.
bool CheckClientTree(const std::string& root, const std::string& role, ClientTree& tree, std::string& error);

// The host path of the tree's version file (kVersionFile below its client directory).
std::string VersionFileHostPath(const ClientTree& tree);

// Why the patcher would refuse a file of this name, for mkpatch's message: "" when it would not.
std::string EntryNameRefusal(const std::string& name);

// The versions of the two trees as the patcher will read them back from its own file name.
// False with a message when a version cannot travel in that name.
bool CheckVersionsFitPatcherName(const ClientTree& oldTree, const ClientTree& newTree, std::string& error);

}  // namespace orv
