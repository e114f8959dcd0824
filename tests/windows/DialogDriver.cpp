// Test helper (Windows): drives the patcher's dialog from outside, as a player would, for the
// dialog tests under Wine. It runs a list of steps and stops at the first that fails:
//
//   dialog_driver.exe [--desktop NAME] STEP...
//
//   text ID                   prints the text of control ID
//   caption                   prints the dialog's caption
//   state                     prints which buttons (and the path field) are shown and enabled,
//                             and the progress
//   rect                      prints the dialog's window rectangle on the screen: X Y WIDTH HEIGHT
//   set ID TEXT               sets the text of control ID
//   click ID                  clicks button ID (BM_CLICK, posted: a click may open a modal box)
//   wait-text ID TEXT MS      waits until the text of control ID contains TEXT
//   wait-shown ID 0|1 MS      waits until control ID is hidden (0) or shown (1)
//   wait-enabled ID 0|1 MS    waits until control ID is disabled (0) or enabled (1)
//   wait-progress MS          waits until the progress bar has moved from 0
//   progress-samples MS       reads the progress bar until Finish is shown, for at most MS, and
//                             prints each position it held that differs from the one before
//   wait-question MS          waits for the dialog's message box and prints its caption and text
//   answer yes|no             answers that message box
//   query-end-session         asks the dialog as Windows does before a shutdown; prints
//                             "end-session" allowed or refused
//   end-session               tells the dialog that the session ends now (a shutdown the player
//                             went on with), and returns once the dialog has handled it
//   wait-exit MS              waits until the patcher's process has ended and prints its status
//   touch PATH                creates an empty file (tells a helper to let go of what it holds)
//   key enter|escape|alt+X    presses the key on the control that has the keyboard focus; alt+X
//                             is an access key (X a letter)
//   close                     clicks the close box of the title bar
//   focus                     prints the ID of the control that has the keyboard focus (0: none)
//   wait-focus ID MS          waits until control ID has the keyboard focus
//   tab-order                 prints the IDs of the controls Tab goes through, from the first
//   label ID                  prints the text of the static control that names control ID for a
//                             screen reader: the nearest one before it in the window order, as
//                             long as no control that starts a group and takes Tab comes between
//   pixel ID X Y              prints the colour on the screen at X Y in control ID's client area
//                             (ID 0: the dialog's own) as "R G B"
//   questions                 prints how many message boxes the dialog shows (0 or 1)
//   hand-font                 hands every control a font of the system's own (the default GUI
//                             font), as the dialog manager hands each a rescaled font when the
//                             window moves to a monitor of another scale
//   dpi-change DPI            then tells the window of that change (Wine has no such change):
//                             WM_DPICHANGED with the window's rectangle, which stays as it is
//
// The dialog is the top-level dialog window that has the information box (1005) and the path
// field (1002); each step finds it again, waiting up to 30 seconds for it at first. Output lines
// are "NAME<TAB>VALUE" in UTF-8, with backslash, CR and LF written as \\, \r and \n. Exit status:
// 0 when every step succeeded, 1 when a step failed or timed out (the reason on standard error),
// 2 for a malformed step list.
#include <windows.h>
// after windows.h, which they need
#include <commctrl.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

const DWORD kFindDialogMs = 30000;
const DWORD kPollMs = 20;
const UINT kSendTimeoutMs = 5000;
const int kMessageBoxTextId = 0xFFFF;  // the static control that holds a message box's text

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return "";
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

// Written as bytes: the host reads UTF-8 whatever the console's code page.
void Print(const std::string& name, const std::wstring& value) {
    std::string line = name + "\t";
    for (char c : Utf8(value)) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\r')
            line += "\\r";
        else if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    line += "\n";
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

bool Fail(const std::string& reason) {
    fprintf(stderr, "dialog_driver: %s\n", reason.c_str());
    return false;
}

bool HasClass(HWND window, const wchar_t* className) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return wcscmp(name, className) == 0;
}

struct Search {
    HWND owner;  // for the message box: the dialog that owns it
    HWND found;
};

BOOL CALLBACK FindPatcherDialog(HWND window, LPARAM search) {
    if (!HasClass(window, L"#32770") || GetDlgItem(window, 1005) == nullptr || GetDlgItem(window, 1002) == nullptr)
        return TRUE;
    reinterpret_cast<Search*>(search)->found = window;
    return FALSE;
}

BOOL CALLBACK FindMessageBox(HWND window, LPARAM search) {
    Search* s = reinterpret_cast<Search*>(search);
    if (!HasClass(window, L"#32770") || GetWindow(window, GW_OWNER) != s->owner || !IsWindowVisible(window))
        return TRUE;
    s->found = window;
    return FALSE;
}

// Polls test until it holds or ms have passed; true when it held.
template <typename Test>
bool WaitFor(DWORD ms, Test test) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        if (test()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(kPollMs);
    }
}

// WM_GETTEXT, which (unlike GetWindowTextW) asks the other process for the control's text.
bool ReadText(HWND window, std::wstring& text) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length))
        return false;
    std::vector<wchar_t> buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                             SMTO_ABORTIFHUNG, kSendTimeoutMs, &copied))
        return false;
    text.assign(buffer.data(), copied);
    return true;
}

class Driver {
  public:
    // Runs the steps in order, stopping at the first that fails; the exit status of the run.
    int Run(std::vector<std::wstring> args) {
        size_t at = 0;
        while (at < args.size()) {
            const std::wstring verb = args[at++];
            const size_t count = ArgumentCount(verb);
            if (count == SIZE_MAX || at + count > args.size()) {
                fprintf(stderr, "dialog_driver: malformed step %s\n", Utf8(verb).c_str());
                return 2;
            }
            const std::vector<std::wstring> values(args.begin() + at, args.begin() + at + count);
            at += count;
            if (!Step(verb, values)) return 1;
        }
        return 0;
    }

  private:
    static size_t ArgumentCount(const std::wstring& verb) {
        struct Arity {
            const wchar_t* verb;
            size_t count;
        };
        static const Arity arities[] = {
            {L"text", 1},
            {L"caption", 0},
            {L"state", 0},
            {L"rect", 0},
            {L"set", 2},
            {L"click", 1},
            {L"wait-text", 3},
            {L"wait-shown", 3},
            {L"wait-enabled", 3},
            {L"wait-progress", 1},
            {L"wait-question", 1},
            {L"answer", 1},
            {L"wait-exit", 1},
            {L"touch", 1},
            {L"key", 1},
            {L"close", 0},
            {L"focus", 0},
            {L"questions", 0},
            {L"hand-font", 0},
            {L"dpi-change", 1},
            {L"progress-samples", 1},
            {L"query-end-session", 0},
            {L"end-session", 0},
            {L"wait-focus", 2},
            {L"tab-order", 0},
            {L"label", 1},
            {L"pixel", 3},
        };
        for (const Arity& a : arities)
            if (verb == a.verb) return a.count;
        return SIZE_MAX;
    }

    static DWORD Ms(const std::wstring& text) { return static_cast<DWORD>(wcstoul(text.c_str(), nullptr, 10)); }

    bool Step(const std::wstring& verb, const std::vector<std::wstring>& a) {
        if (verb == L"touch") {
            HANDLE file = CreateFileW(a[0].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) return Fail("cannot create " + Utf8(a[0]));
            CloseHandle(file);
            return true;
        }
        if (verb == L"wait-exit") return WaitExit(Ms(a[0]));
        if (!FindDialog()) return false;
        if (verb == L"text") return PrintText(a[0]);
        if (verb == L"caption") {
            std::wstring caption;
            if (!ReadText(dialog_, caption)) return Fail("the dialog does not answer");
            Print("caption", caption);
            return true;
        }
        if (verb == L"state") return PrintState();
        if (verb == L"rect") {
            RECT r{};
            GetWindowRect(dialog_, &r);
            Print("rect", std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
                              std::to_wstring(r.right - r.left) + L" " + std::to_wstring(r.bottom - r.top));
            return true;
        }
        if (verb == L"set") {
            DWORD_PTR result = 0;
            if (!SendMessageTimeoutW(Control(a[0]), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(a[1].c_str()),
                                     SMTO_ABORTIFHUNG, kSendTimeoutMs, &result))
                return Fail("cannot set the text of " + Utf8(a[0]));
            return true;
        }
        if (verb == L"click") {
            HWND button = Control(a[0]);
            if (button == nullptr || !PostMessageW(button, BM_CLICK, 0, 0)) return Fail("no button " + Utf8(a[0]));
            return true;
        }
        if (verb == L"wait-text") {
            std::wstring text;
            if (WaitFor(Ms(a[2]), [&] { return ReadText(Control(a[0]), text) && text.find(a[1]) != std::wstring::npos; }))
                return true;
            Print("text", text);
            return Fail("control " + Utf8(a[0]) + " never held " + Utf8(a[1]));
        }
        if (verb == L"wait-shown" || verb == L"wait-enabled") {
            const bool wanted = a[1] == L"1";
            const bool shown = verb == L"wait-shown";
            HWND control = Control(a[0]);
            if (WaitFor(Ms(a[2]), [&] { return (shown ? IsWindowVisible(control) : IsWindowEnabled(control)) == wanted; }))
                return true;
            PrintState();
            return Fail("control " + Utf8(a[0]) + " never became " + Utf8(a[1]) + " for " + Utf8(verb));
        }
        if (verb == L"wait-progress") {
            if (WaitFor(Ms(a[0]), [&] { return SendMessageW(Control(L"1003"), PBM_GETPOS, 0, 0) > 0; })) return true;
            return Fail("the progress bar never moved");
        }
        if (verb == L"progress-samples") return SampleProgress(Ms(a[0]));
        if (verb == L"wait-question") return WaitQuestion(Ms(a[0]));
        if (verb == L"answer") return Answer(a[0]);
        if (verb == L"query-end-session") {
            // As Windows asks before a shutdown; the dialog's answer is its message result.
            const LRESULT allowed = SendMessageW(dialog_, WM_QUERYENDSESSION, 0, 0);
            Print("end-session", allowed ? L"allowed" : L"refused");
            return true;
        }
        if (verb == L"end-session") {
            SendMessageW(dialog_, WM_ENDSESSION, TRUE, 0);
            return true;
        }
        if (verb == L"key") return PressKey(a[0]);
        if (verb == L"close") {
            if (!PostMessageW(dialog_, WM_SYSCOMMAND, SC_CLOSE, 0)) return Fail("cannot click the close box");
            return true;
        }
        if (verb == L"focus") {
            const HWND focus = Focus();
            Print("focus", std::to_wstring(focus != nullptr ? GetDlgCtrlID(focus) : 0));
            return true;
        }
        if (verb == L"questions") {
            Search search{dialog_, nullptr};
            EnumWindows(FindMessageBox, reinterpret_cast<LPARAM>(&search));
            Print("questions", search.found != nullptr ? L"1" : L"0");
            return true;
        }
        if (verb == L"wait-focus") {
            HWND control = Control(a[0]);
            if (WaitFor(Ms(a[1]), [&] { return control != nullptr && Focus() == control; })) return true;
            return Fail("control " + Utf8(a[0]) + " never had the focus");
        }
        if (verb == L"tab-order") return PrintTabOrder();
        if (verb == L"label") return PrintLabel(a[0]);
        if (verb == L"pixel") return PrintPixel(a[0], static_cast<int>(Ms(a[1])), static_cast<int>(Ms(a[2])));
        if (verb == L"hand-font") return HandFont();
        if (verb == L"dpi-change") return ChangeDpi(Ms(a[0]));
        return Fail("unknown step");
    }

    bool SampleProgress(DWORD ms) {
        HWND progress = Control(L"1003");
        std::wstring samples;
        LRESULT last = -1;
        const bool finished = WaitFor(ms, [&] {
            const LRESULT position = SendMessageW(progress, PBM_GETPOS, 0, 0);
            if (position != last) samples += (samples.empty() ? L"" : L" ") + std::to_wstring(position);
            last = position;
            return IsWindowVisible(Control(L"1006")) != FALSE;
        });
        Print("samples", samples);
        return finished || Fail("the update did not finish");
    }

    // The control with the keyboard focus on the dialog's thread; null when none has it.
    HWND Focus() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog_, nullptr), &info)) return nullptr;
        return info.hwndFocus;
    }

    bool PrintTabOrder() {
        std::wstring order;
        const HWND first = GetNextDlgTabItem(dialog_, nullptr, FALSE);
        HWND control = first;
        for (int steps = 0; control != nullptr && steps < 32; ++steps) {
            order += (order.empty() ? L"" : L" ") + std::to_wstring(GetDlgCtrlID(control));
            control = GetNextDlgTabItem(dialog_, control, FALSE);
            if (control == first) break;
        }
        Print("tab-order", order);
        return true;
    }

    // The search a screen reader makes for the name of a control that has no text of its own.
    bool PrintLabel(const std::wstring& id) {
        HWND control = Control(id);
        if (control == nullptr) return Fail("no control " + Utf8(id));
        std::wstring text;
        for (HWND before = GetWindow(control, GW_HWNDPREV); before != nullptr;
             before = GetWindow(before, GW_HWNDPREV)) {
            wchar_t className[64] = {};
            GetClassNameW(before, className, 64);
            if (_wcsicmp(className, L"Static") == 0) {
                if (!ReadText(before, text)) return Fail("no text from the label of " + Utf8(id));
                break;
            }
            const LONG style = GetWindowLongW(before, GWL_STYLE);
            if ((style & (WS_GROUP | WS_TABSTOP)) == (WS_GROUP | WS_TABSTOP)) break;
        }
        Print("label-" + Utf8(id), text);
        return true;
    }

    bool PrintPixel(const std::wstring& id, int x, int y) {
        HWND window = id == L"0" ? dialog_ : Control(id);
        if (window == nullptr) return Fail("no control " + Utf8(id));
        POINT point{x, y};
        ClientToScreen(window, &point);
        HDC screen = GetDC(nullptr);
        const COLORREF colour = GetPixel(screen, point.x, point.y);
        ReleaseDC(nullptr, screen);
        if (colour == CLR_INVALID) return Fail("cannot read the screen");
        Print("pixel", std::to_wstring(GetRValue(colour)) + L" " + std::to_wstring(GetGValue(colour)) + L" " +
                           std::to_wstring(GetBValue(colour)));
        return true;
    }

    // Posted as the keyboard would post it, to the focused control, so that the dialog manager's
    // own key handling meets it. An access key comes as the system key it is with Alt held.
    bool PressKey(const std::wstring& key) {
        if (key.size() == 5 && key.compare(0, 4, L"alt+") == 0 && iswalpha(key[4]))
            return PressAccessKey(key[4]);
        const WPARAM code = key == L"enter" ? VK_RETURN : key == L"escape" ? VK_ESCAPE : 0;
        if (code == 0) return Fail("unknown key " + Utf8(key));
        HWND target = Focus();
        if (target == nullptr) target = dialog_;
        const UINT scan = MapVirtualKeyW(static_cast<UINT>(code), MAPVK_VK_TO_VSC);
        if (!PostMessageW(target, WM_KEYDOWN, code, 1 | (static_cast<LPARAM>(scan) << 16)) ||
            !PostMessageW(target, WM_KEYUP, code, 1 | (static_cast<LPARAM>(scan) << 16) | (3L << 30)))
            return Fail("cannot press " + Utf8(key));
        return true;
    }

    bool PressAccessKey(wchar_t letter) {
        HWND target = Focus();
        if (target == nullptr) target = dialog_;
        const WPARAM code = towupper(letter);
        const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(code), MAPVK_VK_TO_VSC))
                            << 16;
        const LPARAM altDown = 1L << 29;
        if (!PostMessageW(target, WM_SYSKEYDOWN, code, 1 | scan | altDown) ||
            !PostMessageW(target, WM_SYSCHAR, towlower(letter), 1 | scan | altDown) ||
            !PostMessageW(target, WM_SYSKEYUP, code, 1 | scan | altDown | (3L << 30)))
            return Fail("cannot press alt+" + Utf8(std::wstring(1, letter)));
        return true;
    }

    // A stock font is the same object in every process, so it can be handed across. Wine sends
    // no message that carries a font to another process; a posted one arrives.
    bool HandFont() {
        const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
        for (HWND child = GetWindow(dialog_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
            if (!PostMessageW(child, WM_SETFONT, font, TRUE)) return Fail("cannot hand a control a font");
        return true;
    }

    bool ChangeDpi(DWORD dpi) {
        // The suggested rectangle travels by pointer: it must lie in the patcher's memory.
        RECT suggested{};
        GetWindowRect(dialog_, &suggested);
        DWORD processId = 0;
        GetWindowThreadProcessId(dialog_, &processId);
        HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, processId);
        if (process == nullptr) return Fail("cannot open the patcher's process");
        void* remote = VirtualAllocEx(process, nullptr, sizeof suggested, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        const bool written =
            remote != nullptr && WriteProcessMemory(process, remote, &suggested, sizeof suggested, nullptr);
        DWORD_PTR result = 0;
        const bool sent = written && SendMessageTimeoutW(dialog_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                                                         reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG,
                                                         kSendTimeoutMs, &result);
        if (remote != nullptr) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
        CloseHandle(process);
        // The patcher looks at its fonts a moment later, once the change has been handled.
        return sent || Fail("cannot send the change of scale");
    }

    bool FindDialog() {
        if (dialog_ != nullptr && IsWindow(dialog_)) return true;
        Search search{nullptr, nullptr};
        const DWORD wait = triedFind_ ? 0 : kFindDialogMs;
        triedFind_ = true;
        if (!WaitFor(wait, [&] { return !EnumWindows(FindPatcherDialog, reinterpret_cast<LPARAM>(&search)); }))
            return Fail("no patcher dialog");
        dialog_ = search.found;
        DWORD processId = 0;
        GetWindowThreadProcessId(dialog_, &processId);
        // Taken now: the process may be gone by the time a step asks for its exit status.
        process_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
        return true;
    }

    HWND Control(const std::wstring& id) const { return GetDlgItem(dialog_, static_cast<int>(Ms(id))); }

    bool PrintText(const std::wstring& id) {
        std::wstring text;
        if (!ReadText(Control(id), text)) return Fail("no text from control " + Utf8(id));
        Print(Utf8(id), text);
        return true;
    }

    bool PrintState() {
        auto flags = [&](const wchar_t* id) {
            HWND control = Control(id);
            return std::wstring(IsWindowVisible(control) ? L"shown" : L"hidden") +
                   (IsWindowEnabled(control) ? L",enabled" : L",disabled");
        };
        Print("install", flags(L"1008"));
        Print("finish", flags(L"1006"));
        Print("browse", flags(L"1001"));
        Print("path", flags(L"1002"));
        HWND progress = Control(L"1003");
        Print("progress", std::to_wstring(SendMessageW(progress, PBM_GETPOS, 0, 0)) + L"/" +
                              std::to_wstring(SendMessageW(progress, PBM_GETRANGE, FALSE, 0)));
        return true;
    }

    bool WaitQuestion(DWORD ms) {
        Search search{dialog_, nullptr};
        if (!WaitFor(ms, [&] { return !EnumWindows(FindMessageBox, reinterpret_cast<LPARAM>(&search)); }))
            return Fail("no message box");
        question_ = search.found;
        std::wstring caption;
        std::wstring text;
        ReadText(question_, caption);
        ReadText(GetDlgItem(question_, kMessageBoxTextId), text);
        Print("question-caption", caption);
        Print("question", text);
        return true;
    }

    bool Answer(const std::wstring& answer) {
        if (question_ == nullptr) return Fail("no question to answer");
        const int id = answer == L"yes" ? IDYES : answer == L"no" ? IDNO : 0;
        HWND button = GetDlgItem(question_, id);
        if (button == nullptr || !PostMessageW(button, BM_CLICK, 0, 0)) return Fail("no button " + Utf8(answer));
        if (!WaitFor(kFindDialogMs, [&] { return !IsWindow(question_); })) return Fail("the message box stays");
        question_ = nullptr;
        return true;
    }

    bool WaitExit(DWORD ms) {
        if (process_ == nullptr) return Fail("no patcher process known");
        if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return Fail("the patcher did not end");
        DWORD status = 0;
        GetExitCodeProcess(process_, &status);
        Print("exit", std::to_wstring(status));
        return true;
    }

    HWND dialog_ = nullptr;
    HWND question_ = nullptr;
    HANDLE process_ = nullptr;
    bool triedFind_ = false;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // LF stays LF: the lines are for the host
    std::vector<std::wstring> args(argv + 1, argv + argc);
    // Under Wine's virtual desktop the patcher's windows live on a desktop of that name; the
    // driver's window searches see only their own thread's desktop.
    if (args.size() >= 2 && args[0] == L"--desktop") {
        // The desktop comes into being with the patcher's start, which may still be under way.
        HDESK desktop = nullptr;
        WaitFor(kFindDialogMs, [&] { return (desktop = OpenDesktopW(args[1].c_str(), 0, FALSE, GENERIC_ALL)) != nullptr; });
        if (desktop == nullptr || !SetThreadDesktop(desktop)) {
            fprintf(stderr, "dialog_driver: cannot use desktop %s\n", Utf8(args[1]).c_str());
            return 1;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    return Driver().Run(args);
}
