#pragma once
// The folders an update makes below the install directory before it writes files there: those of
// the package's entries, made by the worker before its first entry, and those of the members an
// expand writes. Paths in the internal form; every result is ignored (a folder that exists fails,
// and so does one the confinement refuses), since the write that follows reports what matters.

#include <set>
#include <string>
#include <utility>

namespace orv {

// Creates the directory named by the text before each '\' of path (an archive member's path below
// the install directory), left to right, found character by character in code page 936; the text
// after the last is never created. A trail byte 0x5C is no separator: the text before it ends in
// a lone lead byte, which has no host form on either host, so no folder could be made there.
void CreateMemberDirectories(const std::string& path);

// The folders of a package's entries below the install directory (which exists). A name that
// could reach outside it creates nothing; a folder that many entries share is made once.
class EntryDirectories {
  public:
    explicit EntryDirectories(std::string installDir) : installDir_(std::move(installDir)) {}
    void Create(const std::string& entryName);

  private:
    std::string installDir_;
    std::set<std::string> tried_;  // below the install directory, as the entries name them
};

}  // namespace orv
