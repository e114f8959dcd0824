#pragma once
// The console front end: a text rendering of the patcher's window. It prints the caption, each
// text the information box receives (UTF-8, LF line ends) and the path field; while an update
// runs it shows progress on standard error when that is a terminal.
//
// Interactive (standard input is a terminal): the path field is offered for editing (Enter
// keeps it, typed text replaces it as Browse would), then Install is pressed; a refused check
// asks again. Ctrl-C during an update asks the exit question; otherwise it ends at once.
// After the update, Enter presses Finish.
//
// Unattended: --dir=PATH sets the path field as Browse would, --install presses Install and
// Finish when the update is over. Nobody reads the window's instructions then: the run prints
// the caption, the directory, what the information box says but the introduction and the
// success text (both tell a player what to click), progress in steps of ten percent when
// standard error is no terminal, and the result. Without --install and without a terminal the
// opening window is shown and closed, as Cancel would.

#include <optional>
#include <string>

#include "app/PatcherDlg.h"
#include "app/PatcherWindow.h"
#include "engine/NoticeChannel.h"

namespace orv {

class ConsoleView : public PatcherView {
  public:
    ConsoleView(bool interactive, bool unattendedInstall)
        : interactive_(interactive), unattendedInstall_(unattendedInstall) {}

    void SetCaption(const std::string& caption) override;
    void SetInformationText(const std::string& text) override;
    void SetInformationReadOnly() override {}
    std::string GetPathText() override { return path_; }
    void SetPathText(const std::string& text) override;
    void ShowButton(DialogButton, bool) override {}
    void EnableButton(DialogButton, bool) override {}
    void FocusButton(DialogButton) override {}
    // The console asks for the folder only before Install.
    void EnableFolderChoice(bool) override {}
    void SetProgressRange(int32_t low, int32_t high) override;
    int32_t GetProgressPosition() override { return position_; }
    void SetProgressPosition(int32_t position) override;
    bool AskYesNo(const std::string& question, const std::string& caption) override;
    void CloseQuestion() override {}  // the console asks and reads on one thread: never open here
    std::optional<std::string> PickFolder(const std::string& title) override;
    void EndDialog() override { ended_ = true; }

    // Until the window is shown, texts are only kept; then it prints them and goes live.
    void Show();
    void SetFolderAnswer(std::optional<std::string> folder) { folderAnswer_ = std::move(folder); }
    bool Ended() const { return ended_; }

  private:
    bool interactive_;
    bool unattendedInstall_;
    bool live_ = false;
    bool progressOnTerminal_ = false;  // standard error is a terminal: asked once, when shown
    bool ended_ = false;
    std::string caption_;
    std::string information_;
    std::string path_;
    int32_t low_ = 0, high_ = 100, position_ = 0;
    int printedTenths_ = -1;  // the last step of ten percent printed unattended
    std::optional<std::string> folderAnswer_;
};

class ConsoleDialog {
  public:
    explicit ConsoleDialog(UnattendedOptions options);
    CPatcherDlg& dialog() { return dialog_; }
    // The modal run; gives the exit status.
    int DoModal();

  private:
    bool PressInstallUntilAccepted();
    int FollowUpdate();
    void PrintUnattendedResult();

    UnattendedOptions options_;
    bool interactive_;
    ConsoleView view_;
    NoticeChannel channel_;
    CPatcherDlg dialog_;
};

}  // namespace orv
