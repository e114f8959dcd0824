#pragma once
// The common controls, which bring the progress bar's window class.

namespace orv {

// Version 6, as the manifest asks, loaded from the system folder rather than imported.
void LoadCommonControls();

}  // namespace orv
