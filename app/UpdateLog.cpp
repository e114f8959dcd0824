/*
 * Builds the text of one update's log in memory and writes it to the client directory when the
 * update begins and again when it ends. Begin resets the state and copies the entry table;
 * AddResult then matches each result notice against that table, moving nextEntry_ forward; one of
 * the End functions closes the log. Lines pass through AddLine, which keeps them for the file and
 * echoes them to the sink given to SetOutputs. begun_ is true from Begin to the closing function,
 * and outside that span results and End calls do nothing.
 */
#include "app/UpdateLog.h"

#include <cstdio>
#include <ctime>

#include "engine/DetailCodes.h"
#include "platform/CodePage936.h"
#include "platform/FileReplace.h"
#include "platform/FileSystem.h"
#include "platform/HostPath.h"

namespace orv {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr auto kEntryTimeShown = std::chrono::seconds(1);  // shorter entries get no time

// A path as the player knows it (the host's form); a path without one as its bytes allow.
std::string PathForLog(const std::string& internalPath) {
    std::string host;
    if (ToHostPath(internalPath, host)) return host;
    return Cp936ToUtf8ForDisplay(internalPath);
}

// Searches with the code page's own function because the second byte of a two-byte character can
// equal '\', and a plain byte search could cut a name in the middle of a character. A path without
// a separator is given whole.
std::string FileNameOf(const std::string& internalPath) {
    const size_t slash = Cp936FindLastChar(internalPath, '\\');
    return Cp936ToUtf8ForDisplay(slash == std::string::npos ? internalPath : internalPath.substr(slash + 1));
}

const char* SourceText(InstallDirectorySource source) {
    switch (source) {
        case InstallDirectorySource::AboveWorkingDirectory:
            return "proposed: the folder above the working folder holds the client";
        case InstallDirectorySource::RecordedSetting:
            return "proposed: the install path the client recorded";
        case InstallDirectorySource::Default:
            return "proposed: the default install path";
        case InstallDirectorySource::CommandLine:
            return "given with --dir";
        case InstallDirectorySource::FolderPicker:
            return "picked with Browse";
        case InstallDirectorySource::Typed:
            return "typed in the path field";
    }
    return "";
}

// The room as the refusal for want of it counts it (NeededMegabytes, FreeMegabytes), and in bytes.
std::string RoomText(const UpdateRoom& room) {
    // With known false the byte counts are still their zero defaults, so printing them would claim
    // a full disk and no need.
    if (!room.known) return "not checked: the free room of the volume is unknown";
    return std::to_string(NeededMegabytes(room.neededBytes)) + " MB needed (" +
           std::to_string(room.neededBytes) + " bytes), " + std::to_string(FreeMegabytes(room.freeBytes)) +
           " MB free (" + std::to_string(room.freeBytes) + " bytes)";
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    // The text takes 19 characters, so 32 bytes hold it; a failed conversion gives "unknown" and
    // the log goes on.
    const std::tm* local = std::localtime(&now);
    char text[32] = "";
    if (local == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local) == 0)
        return "unknown";
    return text;
}

std::string SecondsText(UpdateLog::Clock::duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
    return text;
}

// The codes as the list of failed files shows them: the detail only for a failed step.
std::string ResultText(int32_t status, int32_t detail) {
    if (status == NOTICE_OK) return "ok";
    std::string text = "failed (error code " + std::to_string(status);
    if (status == NOTICE_APPLY_FAILED) text += ", " + std::to_string(detail);
    return text + ")";
}

}  // namespace

// To have the whole log echoed, the sinks must be set before Begin: lines already added are not
// sent again.
void UpdateLog::SetOutputs(TextSink echoLine, TextSink reportProblem) {
    echoLine_ = std::move(echoLine);
    reportProblem_ = std::move(reportProblem);
}

void UpdateLog::Begin(const UpdateLogStart& start, const std::vector<PatchEntry>& entries) {
    begun_ = true;
    installDir_ = start.installDir;
    fromVersion_ = start.fromVersion;
    toVersion_ = start.toVersion;
    entries_.clear();
    // Names are kept in the form FieldText gives, and AddResult compares them byte for byte, so
    // notices must carry the same form.
    for (const PatchEntry& entry : entries)
        entries_.emplace_back(entry.method, FieldText(entry.name));
    nextEntry_ = 0;
    anyFailed_ = false;
    // The first entry has no result before it, so its time is counted from the start of the
    // update.
    started_ = now_();
    lastResult_ = started_;
    text_.clear();

    AddLine("Orvanta update log");
    AddLine("Started: " + LocalTimeText() + " (local time)");
    std::string patcher = "Patcher: " + FileNameOf(start.patcherPath);
    if (!start.fromVersion.empty() || !start.toVersion.empty())
        patcher += ", from version " + Cp936ToUtf8ForDisplay(start.fromVersion) + " to " +
                   Cp936ToUtf8ForDisplay(start.toVersion);
    AddLine(patcher + ", program " + ORVANTA_VERSION);
    AddLine("Install directory: " + PathForLog(start.installDir) + " (" + SourceText(start.installDirSource) +
            ")");
    AddLine("Version found: " + Cp936ToUtf8ForDisplay(start.versionFound));
    AddLine("Room: " + RoomText(start.room));
    AddLine("Entries: " + std::to_string(entries_.size()));

    // The run before keeps its log. Whatever stands at the name (a link, say) is moved aside as
    // it is, never written through; when nothing does, the rename fails and that is all.
    ReplaceFile(installDir_ + kUpdateLogFileName, installDir_ + kPreviousUpdateLogFileName);
    // From here until a closing function runs, results gather in text_ only; a process that dies
    // in between leaves this first state on disk.
    Write();
}

// Searches forward only, from the first entry not yet logged. With entries A, B, C and nothing
// logged, a notice for C writes A and B as "nothing done", then C, and nextEntry_ becomes 3. Of
// two entries with the same name, the first one not yet passed is taken.
void UpdateLog::AddResult(const std::string& name, int32_t status, int32_t detail) {
    if (!begun_) return;
    size_t index = nextEntry_;
    while (index < entries_.size() && entries_[index].second != name)
        ++index;
    // Leaves before anything is changed, so an unknown name, or one already passed, neither moves
    // nextEntry_ nor restarts the time of the next entry.
    if (index == entries_.size()) return;  // not an entry of this update
    // The entries before it gave no notice: Same entries and methods the patcher does not know.
    for (; nextEntry_ < index; ++nextEntry_)
        AddEntryLine(nextEntry_, "nothing done", {});
    if (status != NOTICE_OK) anyFailed_ = true;
    const Clock::time_point now = now_();
    // The time runs from the previous result, so it also covers the entries just logged as
    // "nothing done".
    AddEntryLine(index, ResultText(status, detail), now - lastResult_);
    lastResult_ = now;
    nextEntry_ = index + 1;
}

void UpdateLog::End(int exitStatus) {
    if (!begun_) return;
    // After a failure the last entry, which writes the client's version file, is held back.
    bool heldBack = false;
    for (; nextEntry_ < entries_.size(); ++nextEntry_) {
        const bool last = nextEntry_ + 1 == entries_.size();
        // The last pass of the loop is the last entry, so the value that remains tells whether
        // that entry was held back. If it had its own notice, the loop does not reach it and no
        // held-back line follows.
        heldBack = anyFailed_ && last;
        AddEntryLine(nextEntry_, heldBack ? "held back" : "nothing done", {});
    }
    if (heldBack) AddVersionHeldBackLine();
    AddEndLines(exitStatus, anyFailed_ ? "updated with failed files" : "updated");
}

void UpdateLog::EndStopped(int exitStatus) {
    if (!begun_) return;
    // Counted before the loop moves nextEntry_ to the end. With 5 entries and 3 logged this is 2:
    // the fourth gets "not begun", the fifth "held back", and both are in the count.
    const size_t notBegun = entries_.size() - nextEntry_;
    for (; nextEntry_ < entries_.size(); ++nextEntry_)
        AddEntryLine(nextEntry_, nextEntry_ + 1 == entries_.size() ? "held back" : "not begun", {});
    AddLine("Stopped: the session is ending; " + std::to_string(notBegun) + " entries not begun");
    AddVersionHeldBackLine();
    AddEndLines(exitStatus, "stopped for the end of the session");
}

// The remaining entries are only counted, not listed with a result, since without a notice the log
// cannot tell how far each one came.
void UpdateLog::EndInterrupted(int exitStatus) {
    if (!begun_) return;
    AddLine("Interrupted: " + std::to_string(entries_.size() - nextEntry_) + " entries not reported");
    AddEndLines(exitStatus, "interrupted during the update");
}

void UpdateLog::EndNotStarted(int exitStatus) {
    if (!begun_) return;
    AddLine("Not started: no thread could be had for the update; nothing in the client was changed");
    AddEndLines(exitStatus, "refused");
}

void UpdateLog::AddVersionHeldBackLine() {
    AddLine("Version held back: the client stays at " + Cp936ToUtf8ForDisplay(fromVersion_) +
            ", and this patcher can run again");
}

void UpdateLog::AddEndLines(int exitStatus, const std::string& outcome) {
    AddLine("Exit status: " + std::to_string(exitStatus) + " (" + outcome + ")");
    AddLine("Whole time: " + SecondsText(now_() - started_));
    Write();
    // Cleared last, so the first closing function decides the outcome and a later one adds nothing
    // until the next Begin.
    begun_ = false;
}

void UpdateLog::AddEntryLine(size_t index, const std::string& result, Clock::duration took) {
    // Fields are separated by tabs: method key, name, result and, where it is long enough, the
    // time.
    std::string line = UpdateMethodKey(entries_[index].first) + "\t" +
                       Cp936ToUtf8ForDisplay(entries_[index].second) + "\t" + result;
    // Entries without a notice pass a zero duration and so never show a time; 0.9 s is left out
    // too, 1.0 s is shown.
    if (took >= kEntryTimeShown) line += "\t" + SecondsText(took);
    AddLine(line);
}

// The file gets CR LF, the echo a plain LF.
void UpdateLog::AddLine(const std::string& utf8) {
    text_ += utf8 + "\r\n";
    if (echoLine_) echoLine_(utf8 + "\n");
}

void UpdateLog::Write() {
    // Each write replaces the whole file, so the mark is put in front here and text_ stays without
    // it.
    const std::string content = kByteOrderMark + text_;
    const std::string path = installDir_ + kUpdateLogFileName;
    if (ReplaceFileContents(path, reinterpret_cast<const uint8_t*>(content.data()), content.size())) return;
    // writeFailed_ is not reset by Begin either, so one UpdateLog reports the problem once however
    // many writes fail.
    if (writeFailed_) return;
    writeFailed_ = true;
    if (reportProblem_)
        reportProblem_("the update log could not be written, the update goes on: " + PathForLog(path) + "\n");
}

}  // namespace orv
