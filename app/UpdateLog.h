#pragma once
// The update log: what one update did, for a player's support and a studio's automation. It lies
// in the client directory, beside Orvanta.exe, as "Orvanta.patch.log"; the run before keeps its
// log as "Orvanta.patch.log.1", so that a failed run and its rerun are both there. The text is
// UTF-8 with its byte order mark and CR LF line ends, which Notepad opens right on any system
// language (code page 936 would read right on Chinese systems only). The log is written as every
// file of the update is (made anew under a scratch name, flushed, renamed into place), once when
// the update starts and once when it ends; a log that cannot be written never fails the update.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/InstallDirectory.h"
#include "app/UpdateRoomCheck.h"
#include "package/ClientLayout.h"
#include "package/PackageRecords.h"

namespace orv {

// What is known when the update starts. Texts and paths in the internal form.
struct UpdateLogStart {
    std::string patcherPath;  // the patcher's own executable
    std::string fromVersion;  // from the patcher's name; empty when it carries none
    std::string toVersion;
    std::string installDir;  // as the check accepted it, ending in '\'
    InstallDirectorySource installDirSource = InstallDirectorySource::Default;
    std::string versionFound;
    UpdateRoom room;
};

class UpdateLog {
  public:
    using Clock = std::chrono::steady_clock;
    using TextSink = std::function<void(const std::string& utf8)>;

    // now: where the log reads the time an entry took; tests hand it a clock of their own.
    explicit UpdateLog(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

    // echoLine takes every line as it is added, with its line end; reportProblem takes the
    // sentence that says the log could not be written. Either may be empty.
    void SetOutputs(TextSink echoLine, TextSink reportProblem);

    // The update of entries starts: the previous log becomes the ".1" log, and the new one is
    // written with what is known so far.
    void Begin(const UpdateLogStart& start, const std::vector<PatchEntry>& entries);
    // The result notice of an entry (never a progress notice, never the last one).
    void AddResult(const std::string& name, int32_t status, int32_t detail);
    // The update has ended: the entries that gave no notice, the version held back if any, the
    // exit status and the whole time; the log is written again.
    void End(int exitStatus);
    // The worker stopped before its end when asked to (the player's session is ending): the entries
    // not begun, the version held back, the exit status and the whole time; written again.
    void EndStopped(int exitStatus);
    // The update was ended before its end (the window closed, an interrupt); written again.
    void EndInterrupted(int exitStatus);
    // The update could not start after all (no thread for it): nothing in the client changed.
    void EndNotStarted(int exitStatus);

    bool Begun() const { return begun_; }

  private:
    void AddLine(const std::string& utf8);
    void AddEntryLine(size_t index, const std::string& result, Clock::duration took);
    void AddVersionHeldBackLine();
    void AddEndLines(int exitStatus, const std::string& outcome);
    void Write();

    std::function<Clock::time_point()> now_;
    TextSink echoLine_;
    TextSink reportProblem_;
    bool begun_ = false;
    bool writeFailed_ = false;  // said once; later writes are still tried
    std::string installDir_;
    std::string fromVersion_;
    std::string toVersion_;
    std::vector<std::pair<int32_t, std::string>> entries_;  // method and name, in table order
    size_t nextEntry_ = 0;  // notices come in entry order: the first entry not yet logged
    bool anyFailed_ = false;
    Clock::time_point started_;
    Clock::time_point lastResult_;
    std::string text_;  // the lines so far, UTF-8, each with CR LF
};

}  // namespace orv
