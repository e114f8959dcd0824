#pragma once
// The patcher's only window: it proposes the install directory, shows the introduction (or the
// package report in information mode), starts the update, follows its progress and shows the
// result. Its handlers run on the dialog's thread; the worker's notices reach OnPatchNotify
// through the notice poster, in the order they were posted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/InstallDirectory.h"
#include "app/PatcherView.h"
#include "app/UpdateLog.h"
#include "engine/PatchJob.h"
#include "engine/WorkerThread.h"
#include "package/PackageReader.h"
#include "platform/InstallLock.h"
#include "platform/ProgramsUsingFiles.h"

namespace orv {

struct FailedFile {
    std::string name;
    int32_t status = 0;
    int32_t detail = 0;
};

class CPatcherDlg {
  public:
    using NoticePoster = std::function<void(std::unique_ptr<PatchNotice>)>;
    // Starts the update worker on a thread of its own; false when no thread could be had.
    using WorkerStarter = std::function<bool(std::unique_ptr<PatchJob>)>;
    // The other programs that hold any of the files (ProgramsUsingFiles).
    using FilesInUseQuery =
        std::function<std::vector<ProgramUsingFiles>(const std::vector<std::string>& paths)>;

    // self: the patcher's own executable and where its package starts. postNotice carries the
    // worker's notices to this dialog's thread and must never block.
    CPatcherDlg(PatcherView& view, PackageLocation self, NoticePoster postNotice,
                WorkerStarter startWorker = StartPatchWorker);

    bool OnInitDialog();
    void OnBnClickedInstall();
    void OnBnClickedFinish();
    void OnBnClickedBrowse();
    int32_t OnPatchNotify(std::unique_ptr<PatchNotice> notice);
    void OnOK();
    void OnCancel();

    void SetInformationMode(bool on) { m_bInfoMode = on; }
    void SetFilesInUseQuery(FilesInUseQuery query) { m_filesInUse = std::move(query); }
    // --dir: the path field takes the directory given on the command line.
    void UseCommandLineDirectory(const std::string& folder);
    // Where the update log's lines go besides its file (see UpdateLog::SetOutputs).
    void SetUpdateLogOutputs(UpdateLog::TextSink echoLine, UpdateLog::TextSink reportProblem) {
        m_updateLog.SetOutputs(std::move(echoLine), std::move(reportProblem));
    }
    // The front end ends the process while the update runs: the log says so first.
    void OnUpdateInterrupted();
    // The player's session is ending (Windows shuts down or signs the player out) and will not
    // wait: the worker is asked to stop before its next entry. Its NOTICE_DONE then ends the log
    // and the window; the version file is held back, so that the patcher can run again.
    void OnSessionEnding();
    bool IsUpdating() const { return m_bUpdating; }
    bool IsDone() const { return m_bDone; }
    // The update ended early because it was asked to stop.
    bool WasStopped() const { return m_bStopped; }
    const std::vector<FailedFile>& FailedFiles() const { return m_failedFiles; }

  private:
    void TakeEntries(std::vector<PatchEntry> entries);
    void SetPathFrom(const std::string& text, InstallDirectorySource source);
    // The steps of Install: each refusal is the text to show, and nothing was written.
    std::optional<std::string> LoadPackageForUpdate(const std::string& installDir, UpdateRoom& room);
    std::optional<std::string> LockClient(const std::string& installDir);
    std::optional<std::string> ProgramsInTheWay(const std::string& installDir);
    void ShowUpdating();
    std::unique_ptr<PatchJob> MakeJob(const std::string& installDir) const;
    UpdateLogStart UpdateLogStartOf(const std::string& installDir, const UpdateRoom& room);

    PatcherView& m_view;
    PackageLocation m_self;
    NoticePoster m_postNotice;
    WorkerStarter m_startWorker;
    FilesInUseQuery m_filesInUse = ProgramsUsingFiles;

    int32_t m_nProgressTotal = 0;
    // The bar's position at the end of the last entry notified; progress inside the entry under
    // way is shown beyond it. A sum of 32-bit shares, as the range takes it.
    uint32_t m_nSettledPosition = 0;
    bool m_bUpdating = false;
    bool m_bDone = false;  // NOTICE_DONE arrived: the window shows Finish and never goes back
    bool m_bStopped = false;
    // Read by the worker before each entry; shared, since nobody waits for a worker to end.
    std::shared_ptr<std::atomic<bool>> m_stopRequested = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<PatchHeader> m_pHeader;
    std::vector<PatchEntry> m_pEntries;  // shared read-only with the worker while it runs
    std::vector<FailedFile> m_failedFiles;
    bool m_bInfoMode = false;
    std::string m_strFromVersion;
    std::string m_strToVersion;
    // Where the path field's text came from, as long as it still holds the text set then.
    InstallDirectorySource m_pathSource = InstallDirectorySource::Default;
    std::string m_pathSetText;
    UpdateLog m_updateLog;
    InstallLock m_installLock;  // held from Install until the update ends
};

// The dialog's texts, in the internal form.
std::string IntroductionText();
std::string InProgressText();
std::string SuccessText();
std::string PartialFailureText(const std::vector<FailedFile>& failedFiles);
std::string ExitQuestionText();
std::string UpdateCaptionText();  // "更新"
std::string VersionCaptionText(const std::string& from, const std::string& to);
std::string BrowseTitleText();
std::string InstallLockedText();
std::string InstallLockFailedText();
std::string WorkerStartFailedText();
// The programs named one to a line.
std::string FilesInUseText(const std::vector<std::string>& programs);

}  // namespace orv
