/*
 * Answers the tools' questions about the host through the Windows API. Paths come in and go out as
 * UTF-8 and are widened for the system calls. Running a patcher hands it inheritable handles for
 * its standard streams and a command line quoted so that it splits back into the same arguments,
 * then waits without a time limit for its exit code.
 */
#include "tools/ToolHost.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include <filesystem>
#include <vector>

#include "platform/win32/WideText.h"
#include "tools/HostFiles.h"

namespace orv {

namespace fs = std::filesystem;

std::string DefaultStubPath() {
    std::vector<wchar_t> self(32768);
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A length equal to the buffer's size means the path was cut off, so it counts as unknown.
    if (length == 0 || length >= self.size()) return std::string();
    return HostPathText(fs::path(std::wstring(self.data(), length)).parent_path() / L"patcher.exe");
}

const char* HostPatcherExtension() {
    return ".exe";
}

bool ErrorOutputIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

bool MakeScratchFolder(std::string& path) {
    std::error_code failure;
    const fs::path temp = fs::temp_directory_path(failure);
    if (failure) return false;
    // The process id keeps concurrent runs apart, and the counter steps over folders left behind
    // under the same id: process 4812 tries mkpatch-verify-4812-0, then mkpatch-verify-4812-1.
    // Creation fails on an existing name, so the folder returned is new.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder =
            temp / (L"mkpatch-verify-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt));
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            path = HostPathText(folder);
            return true;
        }
        // Another name would not help against other errors, such as a denied right.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

namespace {

// ERROR_ELEVATION_REQUIRED, which mingw-w64's headers lack: the program's manifest asks for
// administrator rights that this process does not have.
constexpr DWORD kElevationRequired = 740;

// A command-line argument quoted as CommandLineToArgvW splits it again: backslashes before a
// quote are doubled, a quote is escaped.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. One backslash
        // before a quote becomes three, two for itself and one for the quote; before any other
        // character the count stays the same.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

}  // namespace

int RunPatcherUnattended(const std::string& patcher, const std::string& clientDir, const std::string& outputFile,
                         std::string& error) {
    std::wstring widePatcher, wideClient, wideOutput;
    if (!Utf8ToWide(patcher, widePatcher) || !Utf8ToWide(clientDir, wideClient) ||
        !Utf8ToWide(outputFile, wideOutput)) {
        error = "a path is not valid UTF-8";
        return -1;
    }
    // TRUE makes the handles inheritable; the patcher receives them only because CreateProcessW
    // below is also told to inherit.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE output = CreateFileW(wideOutput.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) {
        // Either one may have opened, and that one must still be closed.
        if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
        if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
        error = "cannot open the patcher's output file " + outputFile;
        return -1;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    // The program's path is repeated here because the patcher takes its first argument from the
    // command line. The string is not const, as CreateProcessW may write to it.
    std::wstring commandLine = Quoted(widePatcher) + L" " + Quoted(L"--dir=" + wideClient) + L" --install";
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(widePatcher.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // Read at once, before the CloseHandle calls can replace it.
    const DWORD startError = GetLastError();
    // The patcher has its own inherited copies, so these can go whether or not it started.
    CloseHandle(output);
    CloseHandle(input);
    if (!started) {
        error = startError == kElevationRequired
                    ? "the patcher needs administrator rights: run mkpatch as administrator for --verify"
                    : "cannot run " + patcher + " (error " + std::to_string(startError) + ")";
        return -1;
    }
    CloseHandle(process.hThread);
    DWORD status = 0;
    // The exit code is asked for only after the process has ended; before that it would read as
    // still active.
    const bool waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                        GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    if (!waited) {
        error = "cannot wait for " + patcher;
        return -1;
    }
    // Codes above the range of int turn negative: an access violation, 0xC0000005, comes out as
    // -1073741819, which is still not zero.
    return static_cast<int>(status);
}

}  // namespace orv
