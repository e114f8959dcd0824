#include "app/win32/DialogView.h"

// after windows.h, which it needs
#include <commctrl.h>

#include <cwchar>

#include "app/win32/FolderPicker.h"
#include "platform/win32/WideText.h"
#include "resources/win32/ResourceIds.h"

namespace orv {

HWND DialogView::Button(DialogButton button) const {
    switch (button) {
        case DialogButton::Install:
            return Control(IDC_INSTALL);
        case DialogButton::Finish:
            return Control(IDC_FINISH);
        case DialogButton::Cancel:
            break;
    }
    return Control(IDCANCEL);
}

std::wstring DialogView::ControlText(int id) const {
    HWND control = Control(id);
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    const int copied = GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

void DialogView::SetCaption(const std::string& caption) {
    SetWindowTextW(dialog_, Cp936ToWideForDisplay(caption).c_str());
}

void DialogView::SetInformationText(const std::string& text) {
    HWND box = Control(IDC_INFORMATION);
    // A long package report must not be cut at the edit control's default limit.
    SendMessageW(box, EM_SETLIMITTEXT, 0, 0);
    SetWindowTextW(box, Cp936ToWideForDisplay(text).c_str());
}

void DialogView::SetInformationReadOnly() {
    SendMessageW(Control(IDC_INFORMATION), EM_SETREADONLY, TRUE, 0);
}

std::string DialogView::GetPathText() {
    return WideToCp936OrQuestionMarks(ControlText(IDC_PATH));
}

void DialogView::SetPathText(const std::string& text) {
    SetWindowTextW(Control(IDC_PATH), Cp936ToWideForDisplay(text).c_str());
}

void DialogView::ShowButton(DialogButton button, bool shown) {
    ShowWindow(Button(button), shown ? SW_SHOW : SW_HIDE);
}

void DialogView::EnableButton(DialogButton button, bool enabled) {
    EnableWindow(Button(button), enabled ? TRUE : FALSE);
}

void DialogView::EnableFolderChoice(bool enabled) {
    EnableWindow(Control(IDC_PATH), enabled ? TRUE : FALSE);
    EnableWindow(Control(IDC_BROWSE), enabled ? TRUE : FALSE);
}

void DialogView::FocusButton(DialogButton button) {
    // Through the dialog manager, which also makes the button the default one for Enter.
    SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Button(button)), TRUE);
}

void DialogView::SetProgressRange(int32_t low, int32_t high) {
    SendMessageW(Control(IDC_PROGRESS), PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
}

int32_t DialogView::GetProgressPosition() {
    return static_cast<int32_t>(SendMessageW(Control(IDC_PROGRESS), PBM_GETPOS, 0, 0));
}

void DialogView::SetProgressPosition(int32_t position) {
    SendMessageW(Control(IDC_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

namespace {

// The message box's window, taken as the system activates it: the first window activated on this
// thread while the question is being made is the question.
thread_local HWND* t_questionWindow = nullptr;

LRESULT CALLBACK RememberQuestion(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && t_questionWindow != nullptr && *t_questionWindow == nullptr)
        *t_questionWindow = reinterpret_cast<HWND>(wParam);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

// No is the default answer: the question itself advises it, and during an update Enter
// presses the focused Cancel and then answers the question. Its window is remembered, so that
// CloseQuestion closes this window and never another one the dialog owns.
bool DialogView::AskYesNo(const std::string& question, const std::string& caption) {
    question_ = nullptr;
    t_questionWindow = &question_;
    HHOOK hook = SetWindowsHookExW(WH_CBT, RememberQuestion, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(dialog_, Cp936ToWideForDisplay(question).c_str(),
                                   Cp936ToWideForDisplay(caption).c_str(), MB_YESNO | MB_DEFBUTTON2);
    if (hook != nullptr) UnhookWindowsHookEx(hook);
    t_questionWindow = nullptr;
    question_ = nullptr;
    return answer == IDYES;
}

void DialogView::CloseQuestion() {
    if (question_ != nullptr) ::EndDialog(question_, IDNO);
}

std::optional<std::string> DialogView::PickFolder(const std::string& title) {
    const std::optional<std::wstring> folder =
        PickFolderPath(dialog_, Cp936ToWideForDisplay(title), ControlText(IDC_PATH));
    if (!folder) return std::nullopt;
    // A folder whose name has no code page 936 form keeps '?' for those characters: it shows
    // in the field, and the check then refuses it, as no folder is named so.
    return WideToCp936OrQuestionMarks(*folder);
}

void DialogView::EndDialog() {
    ended_ = true;
    ::EndDialog(dialog_, 0);
}

}  // namespace orv
