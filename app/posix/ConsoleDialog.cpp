/*
 * Runs the patcher's dialog logic on a text console, printing its texts and reading answers from
 * standard input. DoModal initialises the dialog, applies a given folder, shows the view, presses
 * Install until it is accepted, then feeds the queued notices to the dialog until it is done.
 * ConsoleView stores what the dialog sets and prints changes only after Show has made it live.
 * Whether standard input is a terminal decides if there are prompts at all.
 */
#include "app/posix/ConsoleDialog.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/CodePage936.h"
#include "platform/HostPath.h"

namespace orv {
namespace {

volatile sig_atomic_t g_interrupted = 0;

// Only sets the flag, as little else is allowed in a signal handler; FollowUpdate's loop does the
// asking and printing.
void OnInterrupt(int) {
    g_interrupted = 1;
}

// Texts of the window are code page 936 with CR LF; the terminal takes UTF-8 with LF.
std::string ForTerminal(const std::string& text) {
    std::string utf8;
    // Text that does not convert is shown with its bytes as they are, rather than dropped.
    if (!Cp936ToUtf8(text, utf8)) utf8 = text;
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i)
        if (!(utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')) out += utf8[i];
    return out;
}

std::string PathForTerminal(const std::string& internalPath) {
    std::string host;
    return ToHostPath(internalPath, host) ? host : ForTerminal(internalPath);
}

void PrintLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, so that a pipe or log file gets each line at once and it keeps its place
    // among the progress written to stderr.
    std::fflush(stdout);
}

// One line from standard input; nothing at its end or on an interrupt.
std::optional<std::string> ReadLine() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        // Without this the stream would stay in its failed state and every later prompt would fail
        // at once.
        std::cin.clear();
        return std::nullopt;
    }
    return line;
}

bool ToInternalPath(const std::string& hostPath, std::string& internal) {
    if (FromHostPath(hostPath, internal)) return true;
    std::fprintf(stderr, "this path cannot be used: %s\n", hostPath.c_str());
    return false;
}

// Browse with a host path typed at the prompt, which stands in for the folder picker.
bool Browse(ConsoleView& view, CPatcherDlg& dialog, const std::string& hostPath) {
    std::string internal;
    if (!ToInternalPath(hostPath, internal)) return false;
    // The answer must be stored before the click, since PickFolder can only hand out a folder that
    // is already there.
    view.SetFolderAnswer(internal);
    dialog.OnBnClickedBrowse();
    return true;
}

}  // namespace

void ConsoleView::SetCaption(const std::string& caption) {
    caption_ = caption;
    if (live_) PrintLine("== " + ForTerminal(caption_) + " ==");
}

void ConsoleView::SetInformationText(const std::string& text) {
    information_ = text;
    // An unattended install leaves out the success text because PrintUnattendedResult gives the
    // outcome in one line.
    if (live_ && !(unattendedInstall_ && text == SuccessText())) PrintLine(ForTerminal(information_));
}

void ConsoleView::SetPathText(const std::string& text) {
    path_ = text;
    if (live_) PrintLine("Install directory: " + PathForTerminal(path_));
}

void ConsoleView::Show() {
    PrintLine("== " + ForTerminal(caption_) + " ==");
    if (!(unattendedInstall_ && information_ == IntroductionText())) PrintLine(ForTerminal(information_));
    PrintLine("Install directory: " + PathForTerminal(path_));
    // Set after the stored texts are printed; from now on the setters print each change
    // themselves.
    live_ = true;
    progressOnTerminal_ = isatty(STDERR_FILENO) != 0;
}

void ConsoleView::SetProgressRange(int32_t low, int32_t high) {
    low_ = low;
    high_ = high;
}

void ConsoleView::SetProgressPosition(int32_t position) {
    position_ = position;
    if (!live_) return;
    const int64_t span = int64_t{high_} - low_;
    // An empty range counts as complete, which also avoids a division by zero. The sum is done in
    // 64 bits so that the product cannot overflow: range 0 to 200 at position 50 gives 25.
    const int percent = span <= 0 ? 100 : static_cast<int>((int64_t{position_} - low_) * 100 / span);
    if (!progressOnTerminal_) {
        // A log of an unattended run gets a line for each step of ten percent, not every notice.
        if (unattendedInstall_ && percent / 10 > printedTenths_) {
            // A jump from 18 to 35 percent prints only "progress: 30%"; a position that falls back
            // prints nothing.
            printedTenths_ = percent / 10;
            PrintLine("progress: " + std::to_string(printedTenths_ * 10) + "%");
        }
        return;
    }
    // The carriage return and the fixed width let each value overwrite the one before; the line is
    // ended only at the top of the range.
    std::fprintf(stderr, "\rprogress: %3d%%", percent);
    if (position_ >= high_) std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool ConsoleView::AskYesNo(const std::string& question, const std::string& caption) {
    // Unattended, nobody can answer: the interrupt that asked ends the update.
    if (!interactive_) return true;
    std::printf("\n== %s ==\n%s [y/N] ", ForTerminal(caption).c_str(), ForTerminal(question).c_str());
    std::fflush(stdout);
    // No answer counts as No, and so does any text other than the four accepted ones, "YES"
    // included.
    const std::optional<std::string> answer = ReadLine();
    return answer &&
           (*answer == "y" || *answer == "Y" || *answer == "yes" || *answer == "\xE6\x98\xAF");  // 是
}

std::optional<std::string> ConsoleView::PickFolder(const std::string&) {
    std::optional<std::string> folder = std::move(folderAnswer_);
    // Moving from an optional leaves it holding a value, so it is reset by hand; a second call
    // without a new answer then gives nothing, like a cancelled picker.
    folderAnswer_.reset();
    return folder;
}

// Members are initialised in the order the class declares them, so options_ and interactive_ must
// be declared before view_, and view_ before dialog_. The notice callback keeps this, so the
// object must stay where it was built.
ConsoleDialog::ConsoleDialog(UnattendedOptions options)
    : options_(std::move(options)),
      interactive_(isatty(STDIN_FILENO) != 0),
      view_(interactive_, options_.install && !interactive_),
      dialog_(view_, LocatePackage(),
              [this](std::unique_ptr<PatchNotice> notice) { channel_.Post(std::move(notice)); }) {
    // The console shows the window's texts; of the log it tells only that it could not be written.
    dialog_.SetUpdateLogOutputs(nullptr, [](const std::string& utf8) { std::fputs(utf8.c_str(), stderr); });
}

// At a terminal a refusal or an unusable path leads back to the prompt, and false means the input
// ended. Unattended there is one try, and false means it was refused; DoModal relies on this to
// choose the exit status.
bool ConsoleDialog::PressInstallUntilAccepted() {
    for (;;) {
        if (interactive_) {
            std::printf("Install directory [%s] (Enter to install): ",
                        PathForTerminal(view_.GetPathText()).c_str());
            std::fflush(stdout);
            const std::optional<std::string> line = ReadLine();
            if (!line) return false;  // end of input: the window is closed
            if (!line->empty() && !Browse(view_, dialog_, *line)) continue;
        }
        dialog_.OnBnClickedInstall();
        if (dialog_.IsUpdating()) return true;
        if (!interactive_) return false;
    }
}

int ConsoleDialog::FollowUpdate() {
    struct sigaction interrupt {};
    interrupt.sa_handler = OnInterrupt;
    sigemptyset(&interrupt.sa_mask);
    struct sigaction previous {};
    sigaction(SIGINT, &interrupt, &previous);
    while (!dialog_.IsDone()) {
        // The wait is limited to 100 ms so that an interrupt is noticed even when no notice comes.
        if (std::unique_ptr<PatchNotice> notice = channel_.Take(std::chrono::milliseconds(100)))
            dialog_.OnPatchNotify(std::move(notice));
        if (g_interrupted) {
            // Cleared before the question is asked, so an interrupt during the question is kept
            // for the next round.
            g_interrupted = 0;
            dialog_.OnCancel();
            // OnCancel may leave the dialog open, as when the user answers No; the loop then goes
            // on with the update.
            if (view_.Ended()) {
                dialog_.OnUpdateInterrupted();
                return EXIT_INTERRUPTED;  // the worker ends with the process
            }
        }
    }
    // Nothing looks at g_interrupted after the loop, so Ctrl+C gets its earlier effect back before
    // the last prompt.
    sigaction(SIGINT, &previous, nullptr);
    if (interactive_) {
        std::printf("Press Enter to finish. ");
        std::fflush(stdout);
        ReadLine();
    }
    if (options_.install && !interactive_) PrintUnattendedResult();
    dialog_.OnBnClickedFinish();
    return dialog_.FailedFiles().empty() ? EXIT_UPDATED_OR_CLOSED : EXIT_FAILED_FILES;
}

void ConsoleDialog::PrintUnattendedResult() {
    const std::string dir = PathForTerminal(view_.GetPathText());
    const size_t failed = dialog_.FailedFiles().size();
    if (failed == 0)
        PrintLine("updated: " + dir);
    else
        PrintLine("updated with " + std::to_string(failed) + " failed file" + (failed == 1 ? "" : "s") +
                  " (listed above), the version stays: " + dir);
}

int ConsoleDialog::DoModal() {
    dialog_.OnInitDialog();
    // --dir replaces the proposed directory before the window is shown, so that only the
    // directory that is used appears.
    if (options_.dir) {
        std::string folder;
        if (!ToInternalPath(*options_.dir, folder)) return EXIT_REFUSED;
        dialog_.UseCommandLineDirectory(folder);
    }
    view_.Show();
    // Without --install and without a terminal nobody can press Install, so the window is shown
    // and closed with nothing updated.
    if (!options_.install && !interactive_) {
        dialog_.OnCancel();
        return EXIT_UPDATED_OR_CLOSED;
    }
    if (!PressInstallUntilAccepted()) {
        const bool refused = !interactive_;
        dialog_.OnCancel();
        return refused ? EXIT_REFUSED : EXIT_UPDATED_OR_CLOSED;
    }
    return FollowUpdate();
}

int RunPatcherWindow(const UnattendedOptions& options, bool informationMode) {
    ConsoleDialog window(options);
    // Set before DoModal, whose first step is to initialise the dialog.
    window.dialog().SetInformationMode(informationMode);
    return window.DoModal();
}

}  // namespace orv
