/*
 * Asks the Windows Restart Manager which running programs use the given files, and marks those
 * that are ancestors of this process. ProgramsUsingFiles drives the steps in a fixed order: load
 * the functions, start a session, register the paths in batches, read the list, end the session,
 * then turn the entries into results. A failure before the list is complete gives an empty result,
 * which looks the same as files that nobody uses. A failure while walking the ancestors only
 * shortens that chain, so fewer programs are marked.
 */
#include "platform/ProgramsUsingFiles.h"

#include <windows.h>
// after windows.h, which it needs
#include <restartmanager.h>
#include <tlhelp32.h>

#include <algorithm>

#include "platform/win32/WideText.h"

namespace orv {
namespace {

using StartSessionFunction = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR[]);
using RegisterResourcesFunction = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR[], UINT, RM_UNIQUE_PROCESS[], UINT,
                                                 LPCWSTR[]);
using GetListFunction = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO[], LPDWORD);
using EndSessionFunction = DWORD(WINAPI*)(DWORD);

// The Restart Manager's functions. rstrtmgr.dll is not a known DLL: it is loaded from the system
// folder only, never from beside the patcher.
struct RestartManager {
    StartSessionFunction startSession = nullptr;
    RegisterResourcesFunction registerResources = nullptr;
    GetListFunction getList = nullptr;
    EndSessionFunction endSession = nullptr;

    // The module is loaded at the first call and its handle, or the failure, is kept for the life
    // of the process. It is never freed, so the function pointers stay good; later calls only look
    // up the addresses again.
    bool Load() {
        static const HMODULE module = LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) return false;
        startSession = reinterpret_cast<StartSessionFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "RmStartSession")));
        registerResources = reinterpret_cast<RegisterResourcesFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "RmRegisterResources")));
        getList =
            reinterpret_cast<GetListFunction>(reinterpret_cast<void*>(GetProcAddress(module, "RmGetList")));
        endSession = reinterpret_cast<EndSessionFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "RmEndSession")));
        // With one function missing the whole set counts as unusable, so the callers make their
        // calls without null checks.
        return startSession != nullptr && registerResources != nullptr && getList != nullptr &&
               endSession != nullptr;
    }
};

// The files are handed over in batches: one call with tens of thousands of names is no faster,
// and the batches keep each call's arguments small.
constexpr size_t kFilesPerCall = 1000;

// Each call adds to what the session already holds, so the list read later covers all batches:
// 2500 paths take three calls, with 1000, 1000 and 500 names. The first call that fails ends the
// work, and the session is then only good for being ended.
bool RegisterFiles(const RestartManager& manager, DWORD session, const std::vector<std::string>& paths) {
    std::vector<std::wstring> wide;
    wide.reserve(std::min(paths.size(), kFilesPerCall));
    for (size_t start = 0; start < paths.size(); start += kFilesPerCall) {
        wide.clear();
        for (size_t i = start; i < std::min(paths.size(), start + kFilesPerCall); ++i) {
            std::wstring path;
            if (!Cp936ToWide(paths[i], path)) continue;  // no such file can exist
            std::replace(path.begin(), path.end(), L'/', L'\\');
            wide.push_back(std::move(path));
        }
        // The pointers are taken once the batch is complete: a push_back into wide could still
        // move the strings they point to.
        std::vector<LPCWSTR> names;
        for (const std::wstring& path : wide)
            names.push_back(path.c_str());
        // A batch in which no path converted is passed over and does not count as a failure.
        if (!names.empty() &&
            manager.registerResources(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0,
                                      nullptr) != ERROR_SUCCESS)
            return false;
    }
    return true;
}

// The programs the session's files are used by; the list may grow between two calls.
bool AffectedPrograms(const RestartManager& manager, DWORD session, std::vector<RM_PROCESS_INFO>& programs) {
    // The caller's list starts empty, so the first call mostly asks for the size. If it reports 3
    // programs, the next one has room for 3 + 4 = 7; if 8 are running by then, the one after has
    // room for 12. A list that still outgrows its room at the fourth attempt is given up as a
    // failure.
    for (int attempt = 0; attempt < 4; ++attempt) {
        UINT needed = 0;
        UINT count = static_cast<UINT>(programs.size());
        DWORD reasons = 0;
        const DWORD result = manager.getList(session, &needed, &count, programs.data(), &reasons);
        if (result == ERROR_SUCCESS) {
            // On success count is the number of entries filled in; the spare ones are cut off.
            programs.resize(count);
            return true;
        }
        if (result != ERROR_MORE_DATA) return false;
        programs.resize(needed + 4);
    }
    return false;
}

// The processes that started this one, its parent first. A process id is used again once its
// process has ended, so an ancestor is only one that started before this process did.
std::vector<RM_UNIQUE_PROCESS> AncestorsOfThisProcess() {
    std::vector<RM_UNIQUE_PROCESS> ancestors;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ancestors;
    std::vector<PROCESSENTRY32W> processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        processes.push_back(entry);
    CloseHandle(snapshot);
    FILETIME startedBefore{}, unused{};
    if (!GetProcessTimes(GetCurrentProcess(), &startedBefore, &unused, &unused, &unused)) return ancestors;
    DWORD child = GetCurrentProcessId();
    // The bound ends the walk even if reused ids should form a circle: there cannot be more
    // ancestors than processes in the snapshot.
    for (size_t depth = 0; depth < processes.size(); ++depth) {
        const auto found =
            std::find_if(processes.begin(), processes.end(),
                         [child](const PROCESSENTRY32W& p) { return p.th32ProcessID == child; });
        if (found == processes.end() || found->th32ParentProcessID == 0) break;
        const DWORD parent = found->th32ParentProcessID;
        // The limited right is enough to read the start time. A parent that has ended or cannot be
        // opened ends the chain, as nothing beyond it can be verified.
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
        if (process == nullptr) break;
        FILETIME started{};
        const bool known = GetProcessTimes(process, &started, &unused, &unused, &unused);
        CloseHandle(process);
        // Each candidate is measured against the child it was reached from. If the child started
        // at 10:00 and the process that now has the parent's id at 10:05, the id was reused and
        // the chain ends here; equal times are accepted.
        if (!known || CompareFileTime(&started, &startedBefore) > 0) break;
        ancestors.push_back({parent, started});
        child = parent;
        startedBefore = started;
    }
    return ancestors;
}

// The id alone is not enough, because it may have passed to another process between the Restart
// Manager's list and the snapshot; the start time tells the two apart.
bool IsAmong(const RM_UNIQUE_PROCESS& process, const std::vector<RM_UNIQUE_PROCESS>& processes) {
    return std::any_of(processes.begin(), processes.end(), [&process](const RM_UNIQUE_PROCESS& p) {
        return p.dwProcessId == process.dwProcessId &&
               CompareFileTime(&p.ProcessStartTime, &process.ProcessStartTime) == 0;
    });
}

}  // namespace

std::vector<ProgramUsingFiles> ProgramsUsingFiles(const std::vector<std::string>& paths) {
    RestartManager manager;
    if (paths.empty() || !manager.Load()) return {};
    DWORD session = 0;
    // RmStartSession writes the session's key here and needs the extra place for the terminating
    // zero.
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (manager.startSession(&session, 0, key) != ERROR_SUCCESS) return {};
    std::vector<RM_PROCESS_INFO> programs;
    const bool listed =
        RegisterFiles(manager, session, paths) && AffectedPrograms(manager, session, programs);
    // Reached whether or not the listing worked; a return placed between the session's start and
    // this line would leave the session open.
    manager.endSession(session);
    std::vector<ProgramUsingFiles> found;
    if (!listed || programs.empty()) return found;
    const std::vector<RM_UNIQUE_PROCESS> ancestors = AncestorsOfThisProcess();
    for (const RM_PROCESS_INFO& program : programs) {
        const DWORD id = program.Process.dwProcessId;
        if (id == GetCurrentProcessId()) continue;
        // A process listed more than once is reported once, under the name that came first.
        if (std::any_of(found.begin(), found.end(),
                        [id](const ProgramUsingFiles& p) { return p.processId == id; }))
            continue;
        const size_t length = wcsnlen(program.strAppName, CCH_RM_MAX_APP_NAME + 1);
        found.push_back({id, WideToCp936OrQuestionMarks(std::wstring(program.strAppName, length)),
                         IsAmong(program.Process, ancestors)});
    }
    return found;
}

}  // namespace orv
