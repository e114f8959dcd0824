#pragma once
// Whether the player has turned on high contrast (the system's accessibility setting). On its
// own in a file of its own, so that a test build of the patcher can stand in for a system where
// it is on (Wine always reports it off).

namespace orv {

bool IsHighContrastOn();

}  // namespace orv
