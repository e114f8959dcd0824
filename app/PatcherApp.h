#pragma once
// The application: its one start-up sequence runs the patcher's dialog modally, and the
// process ends when the dialog ends.

namespace orv {

class CPatcherApp {
  public:
    // Runs the whole application; false, as the application ends instead of entering a loop.
    bool InitInstance(int argc, const char* const* argv);
    int ExitCode() const { return exitCode_; }

  private:
    int exitCode_ = 0;
};

extern CPatcherApp theApp;

}  // namespace orv
