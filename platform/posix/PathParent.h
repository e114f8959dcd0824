#pragma once
// Where a file operation on a path takes place on POSIX: the directory that holds the path's last
// component, opened, and that component's name. Below the confined directory every component is
// opened from the confined directory down without following a link, the first time an operation
// passes it, and held from then on (PathParent.cpp); the operation itself is asked not to follow
// a link in the last one, so that no link there can lead it elsewhere. Elsewhere the host
// resolves the whole path as it always does.

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace orv {

struct HeldDirectory;

class PathParent {
  public:
    PathParent() = default;
    PathParent(const PathParent&) = delete;
    PathParent& operator=(const PathParent&) = delete;

    // False when the path has no host form, or a component below the confined directory before
    // the last one is a link, missing or no directory.
    bool Open(const std::string& internalPath);

    int fd() const { return fd_; }  // AT_FDCWD outside the confined directory
    const char* name() const { return name_.c_str(); }
    bool confined() const { return confined_; }
    // O_NOFOLLOW where the last component must not be a link, to add to an openat's flags.
    int noFollow() const { return confined_ ? O_NOFOLLOW : 0; }
    // The last component is a link (only looked at below the confined directory).
    bool NameIsLink() const;
    // What stands at the last component; below the confined directory a link is what is there,
    // whatever it points to. False (errno set) when nothing is there.
    bool StatName(struct stat& info) const;

  private:
    std::shared_ptr<const HeldDirectory> held_;  // below the confined directory
    int fd_ = AT_FDCWD;
    std::string name_;
    bool confined_ = false;
};

// Lets go of the held folder at internalPath and of those below it, before the update removes it:
// a folder made there later is opened anew.
void ForgetHeldFoldersAt(const std::string& internalPath);

}  // namespace orv
