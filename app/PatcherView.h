#pragma once
// What the dialog's logic needs of its window: the information box, the path field, the
// caption, the Install and Finish buttons, the progress bar, the exit question, the folder
// picker, and ending the dialog. The console front end (app/posix/ConsoleDialog) renders it as
// text, the Windows dialog (app/win32/DialogView) as the window of template 102. Texts are in the
// internal form.

#include <cstdint>
#include <optional>
#include <string>

namespace orv {

enum class DialogButton { Install, Finish, Cancel };

class PatcherView {
  public:
    virtual ~PatcherView() = default;

    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetInformationText(const std::string& text) = 0;  // replaces what the box held
    virtual void SetInformationReadOnly() = 0;
    virtual std::string GetPathText() = 0;
    virtual void SetPathText(const std::string& text) = 0;
    virtual void ShowButton(DialogButton button, bool shown) = 0;
    virtual void EnableButton(DialogButton button, bool enabled) = 0;
    virtual void FocusButton(DialogButton button) = 0;
    // The path field and Browse together: the folder cannot be changed while an update runs.
    virtual void EnableFolderChoice(bool enabled) = 0;
    virtual void SetProgressRange(int32_t low, int32_t high) = 0;
    virtual int32_t GetProgressPosition() = 0;
    virtual void SetProgressPosition(int32_t position) = 0;
    // Yes and No, no icon; true for Yes.
    virtual bool AskYesNo(const std::string& question, const std::string& caption) = 0;
    // Closes a question that is still open, as No; nothing when none is.
    virtual void CloseQuestion() = 0;
    // The folder picker; nothing when the user cancels or the choice has no file-system path.
    virtual std::optional<std::string> PickFolder(const std::string& title) = 0;
    virtual void EndDialog() = 0;
};

}  // namespace orv
