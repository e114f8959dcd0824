#pragma once
// While an update runs, the machine is kept from sleeping and Windows is told why the patcher
// holds up a shutdown (the reason shows on the shutdown screen); both end with the update. A
// shutdown asked for meanwhile is refused (WM_QUERYENDSESSION), since it would cut the update
// short; the version would be held back and a rerun would finish it, but the player would not
// know why the game then says it is out of date.

#include <windows.h>

namespace orv {

class UpdateGuard {
  public:
    // Starts or ends the guard as the update has started or ended since the last call.
    void Follow(HWND window, bool updating);
    bool Active() const { return active_; }

  private:
    bool active_ = false;
};

}  // namespace orv
