#include "app/PatcherDlg.h"

#include "app/InstallDirectory.h"
#include "app/PatcherWindow.h"
#include "app/UpdateRoomCheck.h"
#include "engine/EntryApplication.h"
#include "engine/PatchWorker.h"
#include "package/InformationReport.h"
#include "package/PackageExtent.h"
#include "package/PackageMessages.h"
#include "package/PayloadOffsets.h"
#include "patching/apply/FileDigest.h"
#include "platform/CodePage936.h"
#include "platform/ConfinedDirectory.h"
#include "platform/FileSystem.h"

namespace orv {

std::string IntroductionText() {
    return Gbk("\r\n"
               "单击【安装】按钮开始安装更新。\r\n"
               "单击【浏览】按钮从目录树中选择目标文件夹。\r\n"
               "\r\n") +
           " " + std::string(104, '-') + "\r\n" + "\r\n" +
           Gbk("《Orvanta》官网：https://orvanta.halvorn.example/ \r\n"
               "\r\n"
               "《Orvanta》是Halvorn工作室倾力打造的大型多人在线角色扮演游戏。\r\n"
               "在广袤的奥凡塔大陆上，千座城池与万里荒原等待您去探索。\r\n"
               "与好友结伴，挑战远古巨龙，守护家园的安宁。\r\n"
               "精美的画面、丰富的职业与自由的成长之路，尽在其中。\r\n"
               "每一次更新都带来新的地图、任务与装备。\r\n"
               "感谢您的支持，Halvorn团队与您一路同行！\r\n"
               "\r\n") +
           std::string(105, '-');
}

std::string InProgressText() {
    return Gbk("正在更新中，请稍等片刻……\r\n");
}

std::string SuccessText() {
    return Gbk("恭喜您，更新成功，请点击【完成】按钮结束更新！");
}

std::string PartialFailureText(const std::vector<FailedFile>& failedFiles) {
    std::string text = Gbk("更新完成，但以下文件更新错误，建议您打开游戏更新界面修复版本：\r\n\r\n");
    for (const FailedFile& file : failedFiles) {
        text += file.name + Gbk(" （错误码：") + std::to_string(file.status);
        if (file.status == NOTICE_APPLY_FAILED) text += Gbk("，") + std::to_string(file.detail);
        text += Gbk("）") + "\r\n";
    }
    return text;
}

std::string ExitQuestionText() {
    return Gbk("您确定要退出更新吗？这样可能会造成游戏客户端出错，无法登录游戏，建议点击【否】继续更新！");
}

std::string UpdateCaptionText() {
    return Gbk("更新");
}

std::string VersionCaptionText(const std::string& from, const std::string& to) {
    return Gbk("《Orvanta》客户端 ") + from + Gbk(" 至 ") + to + Gbk(" 更新补丁");
}

std::string BrowseTitleText() {
    return Gbk("请选择Orvanta安装目录");
}

std::string InstallLockedText() {
    return Gbk("另一个更新补丁正在更新此目录中的客户端，请等它结束后再试。");
}

std::string InstallLockFailedText() {
    return Gbk("无法在此目录中建立更新锁文件，请确认您有权限写入该目录。");
}

std::string WorkerStartFailedText() {
    return Gbk("系统资源不足，无法开始更新，客户端未做任何改动。\r\n"
               "请关闭其他程序后再单击【安装】按钮。");
}

std::string FilesInUseText(const std::vector<std::string>& programs) {
    std::string text =
        Gbk("以下程序正在使用需要更新的文件，客户端未做任何改动。\r\n"
            "请关闭这些程序后再单击【安装】按钮重试：\r\n\r\n");
    for (const std::string& program : programs)
        text += program + "\r\n";
    return text;
}

CPatcherDlg::CPatcherDlg(PatcherView& view, PackageLocation self, NoticePoster postNotice, WorkerStarter startWorker)
    : m_view(view),
      m_self(std::move(self)),
      m_postNotice(std::move(postNotice)),
      m_startWorker(std::move(startWorker)) {}

bool CPatcherDlg::OnInitDialog() {
    const ProposedInstallDirectory proposed = LocateInstallDirectory();
    SetPathFrom(proposed.path, proposed.source);
    m_view.SetInformationText(IntroductionText());
    m_view.SetInformationReadOnly();
    m_view.SetProgressRange(0, 100);
    const std::optional<PatchVersions> versions = ParsePatchVersions(m_self.path);
    if (versions) {
        m_strFromVersion = versions->from;
        m_strToVersion = versions->to;
        m_view.SetCaption(VersionCaptionText(versions->from, versions->to));
    } else {
        m_view.SetCaption(UpdateCaptionText());
    }
    m_view.ShowButton(DialogButton::Finish, false);
    m_view.FocusButton(DialogButton::Install);
    if (m_bInfoMode) {
        LoadedPackage package;
        const std::string report = BuildInformationReport(m_self, package);
        if (HasPackageMagic(package.header)) {  // the report loaded the package
            m_pHeader = std::make_unique<PatchHeader>(package.header);
            TakeEntries(std::move(package.entries));
        }
        m_view.SetInformationText(report);
    }
    return true;
}

void CPatcherDlg::OnBnClickedInstall() {
    if (m_bUpdating || m_bDone) return;  // the button is disabled then

    const InstallCheck check = CheckInstallTarget(m_view.GetPathText(), m_strFromVersion);
    if (!check.ok) {
        m_view.SetInformationText(check.message);
        return;
    }
    UpdateRoom room;
    if (const std::optional<std::string> refusal = LoadPackageForUpdate(check.installDir, room)) {
        m_view.SetInformationText(*refusal);
        return;
    }
    if (const std::optional<std::string> refusal = LockClient(check.installDir)) {
        m_view.SetInformationText(*refusal);
        return;
    }
    if (const std::optional<std::string> refusal = ProgramsInTheWay(check.installDir)) {
        m_installLock.Release();
        m_view.SetInformationText(*refusal);
        return;
    }
    ShowUpdating();
    // The log starts before the worker's first write: the two never race for the client folder.
    if (!m_bInfoMode) m_updateLog.Begin(UpdateLogStartOf(check.installDir, room), m_pEntries);
    if (!m_startWorker(MakeJob(check.installDir))) {
        // Nothing of the client was written: the window goes back to Ready, and the client is free
        // again. The log says the update could not start.
        m_updateLog.EndNotStarted(EXIT_REFUSED);
        m_bUpdating = false;
        m_installLock.Release();
        m_view.SetInformationText(WorkerStartFailedText());
        m_view.EnableFolderChoice(true);
        m_view.EnableButton(DialogButton::Install, true);
        m_view.FocusButton(DialogButton::Install);
    }
}

std::optional<std::string> CPatcherDlg::LoadPackageForUpdate(const std::string& installDir,
                                                             UpdateRoom& room) {
    m_pHeader.reset();
    TakeEntries({});
    LoadedPackage package;
    if (ReadPatchTable(m_self.path, m_self.offset, package) != PatchReadResult::Ok)
        return PackageDamagedText();
    m_pHeader = std::make_unique<PatchHeader>(package.header);
    TakeEntries(std::move(package.entries));
    if (m_pHeader->entryCount == 0) return PackageEmptyText();
    // A download that lost its end, and a disk without room, are found before the first write.
    if (!PackageFitsItsFile(m_self.path, m_self.offset, m_pEntries)) return PackageDamagedText();
    room = CheckRoomForUpdate(m_self, m_pEntries, installDir);
    return room.refusal;
}

std::optional<std::string> CPatcherDlg::LockClient(const std::string& installDir) {
    // The check confined every file operation to the install directory, held open since: no link
    // below it is followed, from the lock file and the entries' directories to the last entry.
    // Nothing is written to the client before this: a second patcher stops here.
    switch (AcquireInstallLock(installDir, m_installLock)) {
        case InstallLockResult::Acquired:
            return std::nullopt;
        case InstallLockResult::HeldByAnother:
            return InstallLockedText();
        case InstallLockResult::Failed:
            break;
    }
    return InstallLockFailedText();
}

// A program that holds a file the update replaces or deletes (the game left open, a tool of the
// client) would make that entry fail and hold the version back. The player is asked to close it
// before anything is written.
std::optional<std::string> CPatcherDlg::ProgramsInTheWay(const std::string& installDir) {
    std::vector<std::string> paths;
    for (const PatchEntry& entry : m_pEntries)
        if (TouchesFiles(entry.method)) paths.push_back(installDir + FieldText(entry.name));
    std::vector<std::string> names;
    for (const ProgramUsingFiles& program : m_filesInUse(paths)) {
        // One that started the patcher waits for it to end: its files are replaced all the same,
        // by moving the loaded ones aside (ReplaceFile).
        if (!program.startedThisProgram) names.push_back(program.name);
    }
    if (names.empty()) return std::nullopt;
    return FilesInUseText(names);
}

void CPatcherDlg::ShowUpdating() {
    uint32_t total = 0;  // a signed 32-bit sum, as the progress range takes it
    for (const PatchEntry& entry : m_pEntries)
        total += static_cast<uint32_t>(entry.payloadSize);
    m_nProgressTotal = static_cast<int32_t>(total);
    m_view.SetInformationText(InProgressText());
    m_view.SetProgressRange(0, m_nProgressTotal);
    m_view.SetProgressPosition(0);
    m_nSettledPosition = 0;
    // The focus leaves Install before it is disabled: a disabled control with the focus leaves
    // the keyboard with nothing to work on.
    m_view.FocusButton(DialogButton::Cancel);
    m_view.EnableButton(DialogButton::Install, false);
    m_view.EnableFolderChoice(false);
    m_bUpdating = true;
}

std::unique_ptr<PatchJob> CPatcherDlg::MakeJob(const std::string& installDir) const {
    auto job = std::make_unique<PatchJob>();
    job->packagePath = m_self.path;
    job->installDir = installDir;
    job->dataOffset = PayloadAreaStart(m_self.offset, m_pHeader->entryCount);
    job->entryCount = m_pHeader->entryCount;
    job->entries = m_pEntries.data();
    job->fileExists = [](const std::string& path) { return PathExists(path); };
    job->fileMatchesDigest = [](const std::string& path, const Md5Digest& digest) {
        return FileMatchesDigest(path, digest);
    };
    job->postNotice = m_postNotice;
    job->stopRequested = [stop = m_stopRequested] { return stop->load(); };
    return job;
}

UpdateLogStart CPatcherDlg::UpdateLogStartOf(const std::string& installDir, const UpdateRoom& room) {
    UpdateLogStart start;
    start.patcherPath = m_self.path;
    start.fromVersion = m_strFromVersion;
    start.toVersion = m_strToVersion;
    start.installDir = installDir;
    start.installDirSource =
        m_view.GetPathText() == m_pathSetText ? m_pathSource : InstallDirectorySource::Typed;
    start.versionFound = m_strFromVersion;  // the check found exactly this text
    start.room = room;
    return start;
}

int32_t CPatcherDlg::OnPatchNotify(std::unique_ptr<PatchNotice> notice) {
    if (notice->status == NOTICE_DONE) {
        WaitForFinishedWorker();
        m_bStopped = notice->detail == DONE_STOPPED;
        // Written while the client is still locked, so that the next patcher's log follows it.
        if (m_bStopped)
            m_updateLog.EndStopped(EXIT_INTERRUPTED);
        else
            m_updateLog.End(m_failedFiles.empty() ? EXIT_UPDATED_OR_CLOSED : EXIT_FAILED_FILES);
        m_installLock.Release();
        // Nothing more is written below the install directory: its folders are free again.
        EndConfinement();
        m_bUpdating = false;
        m_bDone = true;
        // An exit question still open is moot now: it closes, and the player reads the result.
        m_view.CloseQuestion();
        if (m_bStopped) {  // the session is ending: nobody is left to read a result
            m_view.EndDialog();
            return 0;
        }
        m_view.SetInformationText(m_failedFiles.empty() ? SuccessText() : PartialFailureText(m_failedFiles));
        m_view.ShowButton(DialogButton::Install, false);
        m_view.ShowButton(DialogButton::Finish, true);
        m_view.EnableButton(DialogButton::Finish, true);
        m_view.FocusButton(DialogButton::Finish);
        return 0;
    }
    // The worker tells how far each notice moves the bar (the entry's share of the range).
    const auto share = static_cast<uint32_t>(notice->share);
    if (notice->status == NOTICE_PROGRESS) {
        // Inside the entry's share; its own notice then puts the bar exactly at the share's end.
        const uint64_t inside = uint64_t{share} * static_cast<uint32_t>(notice->detail) / kProgressParts;
        m_view.SetProgressPosition(static_cast<int32_t>(m_nSettledPosition + static_cast<uint32_t>(inside)));
        return 0;
    }
    if (notice->status != NOTICE_OK) m_failedFiles.push_back({notice->name, notice->status, notice->detail});
    m_updateLog.AddResult(notice->name, notice->status, notice->detail);
    m_nSettledPosition += share;
    m_view.SetProgressPosition(static_cast<int32_t>(m_nSettledPosition));
    return 0;
}

void CPatcherDlg::TakeEntries(std::vector<PatchEntry> entries) {
    m_pEntries = std::move(entries);
}

void CPatcherDlg::OnOK() {
    // Neither Enter nor any other OK command closes the window.
}

void CPatcherDlg::OnCancel() {
    if (m_bUpdating) {
        const bool yes = m_view.AskYesNo(ExitQuestionText(), UpdateCaptionText());
        // The update may have ended while the question was open; its result stays on show.
        if (!yes || !m_bUpdating) return;
    }
    m_view.EndDialog();
}

void CPatcherDlg::OnBnClickedFinish() {
    OnCancel();
}

void CPatcherDlg::OnBnClickedBrowse() {
    const std::optional<std::string> folder = m_view.PickFolder(BrowseTitleText());
    if (folder) SetPathFrom(*folder, InstallDirectorySource::FolderPicker);
}

void CPatcherDlg::UseCommandLineDirectory(const std::string& folder) {
    SetPathFrom(folder, InstallDirectorySource::CommandLine);
}

void CPatcherDlg::SetPathFrom(const std::string& text, InstallDirectorySource source) {
    m_view.SetPathText(text);
    m_pathSetText = text;
    m_pathSource = source;
}

void CPatcherDlg::OnSessionEnding() {
    if (m_bUpdating) *m_stopRequested = true;
}

void CPatcherDlg::OnUpdateInterrupted() {
    if (m_bUpdating) m_updateLog.EndInterrupted(EXIT_INTERRUPTED);
}

}  // namespace orv
