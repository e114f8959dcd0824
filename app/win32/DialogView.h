#pragma once
// The dialog's logic shown in the real window of template 102. Texts arrive in the internal
// form (code page 936) and are turned into UTF-16 here, at the window.

#include <windows.h>

#include "app/PatcherView.h"

namespace orv {

class DialogView : public PatcherView {
  public:
    void Attach(HWND dialog) { dialog_ = dialog; }
    bool Ended() const { return ended_; }

    void SetCaption(const std::string& caption) override;
    void SetInformationText(const std::string& text) override;
    void SetInformationReadOnly() override;
    std::string GetPathText() override;
    void SetPathText(const std::string& text) override;
    void ShowButton(DialogButton button, bool shown) override;
    void EnableButton(DialogButton button, bool enabled) override;
    void FocusButton(DialogButton button) override;
    void EnableFolderChoice(bool enabled) override;
    void SetProgressRange(int32_t low, int32_t high) override;
    int32_t GetProgressPosition() override;
    void SetProgressPosition(int32_t position) override;
    bool AskYesNo(const std::string& question, const std::string& caption) override;
    void CloseQuestion() override;
    std::optional<std::string> PickFolder(const std::string& title) override;
    void EndDialog() override;

  private:
    HWND Control(int id) const { return GetDlgItem(dialog_, id); }
    HWND Button(DialogButton button) const;
    std::wstring ControlText(int id) const;

    HWND dialog_ = nullptr;
    bool ended_ = false;
    HWND question_ = nullptr;  // the exit question's window while it is open
};

}  // namespace orv
