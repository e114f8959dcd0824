#pragma once
// The directories whose entries an update changed: files renamed into them or deleted from them,
// directories made in them. A rename reaches the disk for certain only once its directory has
// been flushed, so the worker notes them as it goes and flushes each once before the entry that
// writes the client's version file, and again at the end.

#include <set>
#include <string>

namespace orv {

class ChangedDirectories {
  public:
    // Notes the directory that holds installDir + name and every directory from there up to
    // installDir itself, since any of them may have been made for this name. A name that is
    // not a plain relative path touches nothing and is not noted.
    void Add(const std::string& installDir, const std::string& name);

    // Flushes each noted directory once and forgets them. A directory that cannot be flushed
    // (a file system without directory flushes) is passed over: its renames stand as they are.
    void FlushAll();

  private:
    std::set<std::string> directories_;
};

}  // namespace orv
