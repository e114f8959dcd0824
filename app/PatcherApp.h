#pragma once
// The application: its one start-up sequence runs the patcher's dialog modally, and the
// process ends when the dialog ends.

#include <string>
#include <vector>

namespace orv {

class CPatcherApp {
  public:
    // Runs the whole application; false, as the application ends instead of entering a loop.
    // commandLine: the process's whole command line in the internal form; arguments: the same
    // split into arguments in the host form, the program first.
    bool InitInstance(const std::string& commandLine, const std::vector<std::string>& arguments);
    int ExitCode() const { return exitCode_; }

  private:
    int exitCode_ = 0;
};

extern CPatcherApp theApp;

}  // namespace orv
