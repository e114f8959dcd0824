#pragma once
// The two trees a build starts from: checked as the patcher will meet them, their files listed by
// the names the package gives them, and the archives among them that become Dat entries.

#include <map>
#include <string>
#include <utility>

#include "tools/ArchiveDiff.h"
#include "tools/ClientTreeCheck.h"
#include "tools/PackageBuilder.h"

namespace orv {

// A file of a tree that cannot be read stops the build: taken for empty, it would make a patcher
// that writes the wrong bytes, or deletes them, while the build reports success.
bool CannotRead(const std::string& path, std::string& error);

// The two trees as the patcher will meet them: clients it accepts, in the same place, with
// versions that travel in the patcher's name and agree with --from and --to.
bool CheckTrees(const BuildOptions& options, ClientTree& oldTree, ClientTree& newTree, BuildResult& result,
                std::string& error);

// The files of both client directories (entry names are relative to the directory the patcher
// takes for the install directory), and the archives among them that become Dat entries.
struct TreeFiles {
    std::string oldRoot, newRoot;
    std::map<std::string, std::string> oldFiles, newFiles;  // package name -> relative host path
    std::map<std::string, ArchivePair> archives;            // name -> old, new
};

// Lists the files of both client directories; false when a name cannot go into a package.
bool ScanTrees(const BuildOptions& options, const ClientTree& oldTree, const ClientTree& newTree,
               TreeFiles& trees, std::string& error);

// Archives in both trees whose new form is what a rebuild writes become Dat entries; the others
// are files like any other.
void FindRebuiltArchives(TreeFiles& trees);

// Member names are checked before anything is diffed.
bool CheckMemberNames(const TreeFiles& trees, std::string& error);

}  // namespace orv
