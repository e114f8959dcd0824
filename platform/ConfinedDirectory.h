#pragma once
// The directory an update works in, as the host seam sees it. Below it no file operation follows
// a link (a symbolic link; on Windows a reparse point that stands for another name: a symbolic
// link, a junction, a mount point), so that a link planted inside the client cannot lead the
// update's reads, writes and deletions anywhere else: an operation that would pass one fails.
// The directory itself may be reached through links (the player chose it): it is opened once,
// when the confinement starts, and held; every operation below it starts from that handle and
// never looks the directory's path up again, so that a folder swapped for a link later leads
// nowhere. Paths that do not lie below it are used as the host resolves them.

#include <cstdint>
#include <string>

namespace orv {

// Confines every following file operation below directory (the internal form, with or without
// its closing backslash; empty means the working directory), and opens and holds the directory
// itself. Set before anything is read from the client; the threads of the update only read it.
// False when the directory cannot be held: every operation below it then fails.
bool ConfineToDirectory(const std::string& directory);

// Ends the confinement: paths are used as the host resolves them, as before any update.
void EndConfinement();

// The host's side of the two above (platform/posix/PathParent.cpp, platform/win32/HeldPath.cpp):
// opens directory for the confinement numbered confinement and holds it, or lets go of it.
bool HoldConfinedDirectory(const std::string& directory, uint64_t confinement);
void ReleaseConfinedDirectory();

// The confined directory; false when there is none.
bool GetConfinedDirectory(std::string& directory);
// The same, and which confinement it is: every ConfineToDirectory starts a new one, so that a
// host may hold the directory open for as long as the confinement lasts.
bool GetConfinedDirectory(std::string& directory, uint64_t& confinement);

// True when path lies below the confined directory and one of its components there, the last one
// included, is a link. Components that do not exist yet are no links. An update asks before an
// entry's work, so that the entry fails with a reason of its own; the operations refuse such a
// path anyway.
bool PathCrossesLink(const std::string& path);

}  // namespace orv
