#include "app/UnattendedRun.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/PatcherDlg.h"
#include "app/PatcherWindow.h"
#include "engine/NoticeChannel.h"
#include "platform/CodePage936.h"
#include "platform/ConsoleText.h"
#include "platform/HostPath.h"

namespace orv {
namespace {

// Holds what the dialog would show. Nobody answers questions, and nobody picks a folder.
class SilentView : public PatcherView {
  public:
    void SetCaption(const std::string&) override {}
    void SetInformationText(const std::string& text) override { information_ = text; }
    void SetInformationReadOnly() override {}
    std::string GetPathText() override { return path_; }
    void SetPathText(const std::string& text) override { path_ = text; }
    void ShowButton(DialogButton, bool) override {}
    void EnableButton(DialogButton, bool) override {}
    void FocusButton(DialogButton) override {}
    void EnableFolderChoice(bool) override {}
    void SetProgressRange(int32_t, int32_t) override {}
    int32_t GetProgressPosition() override { return position_; }
    void SetProgressPosition(int32_t position) override { position_ = position; }
    bool AskYesNo(const std::string&, const std::string&) override { return true; }
    void CloseQuestion() override {}
    std::optional<std::string> PickFolder(const std::string&) override { return std::nullopt; }
    void EndDialog() override {}

    // What the information box would show now, in the internal form.
    const std::string& Information() const { return information_; }

  private:
    std::string path_;
    std::string information_;
    int32_t position_ = 0;
};

// The refusal as the window would show it, for the standard output: line ends become plain ones,
// which the run-time library turns into the system's.
std::string RefusalForStandardOutput(const std::string& text) {
    std::string utf8 = Cp936ToUtf8ForDisplay(text);
    std::string plain;
    for (size_t i = 0; i < utf8.size(); ++i)
        if (!(utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')) plain += utf8[i];
    if (plain.empty() || plain.back() != '\n') plain += '\n';
    return plain;
}

}  // namespace

int RunUnattended(const UnattendedOptions& options, bool informationMode) {
    SilentView view;
    NoticeChannel channel;
    CPatcherDlg dialog(view, LocatePackage(),
                       [&channel](std::unique_ptr<PatchNotice> notice) { channel.Post(std::move(notice)); });
    dialog.SetInformationMode(informationMode);
    dialog.OnInitDialog();
    // Automation reads what the update does from the standard output, when the run has one: the
    // update log's lines as they are written.
    const auto toStandardOutput = [](const std::string& utf8) {
        WriteConsoleText(stdout, utf8);
        std::fflush(stdout);
    };
    dialog.SetUpdateLogOutputs(toStandardOutput, toStandardOutput);
    if (options.dir) {
        std::string folder;
        if (!FromHostPath(*options.dir, folder)) return EXIT_REFUSED;  // a name is never guessed
        dialog.UseCommandLineDirectory(folder);
    }
    dialog.OnBnClickedInstall();
    if (!dialog.IsUpdating()) {
        // Refused before anything was written: the reason, as the window would give it.
        toStandardOutput(RefusalForStandardOutput(view.Information()));
        dialog.OnCancel();
        return EXIT_REFUSED;
    }
    while (!dialog.IsDone())
        if (std::unique_ptr<PatchNotice> notice = channel.Take(std::chrono::milliseconds(100)))
            dialog.OnPatchNotify(std::move(notice));
    dialog.OnBnClickedFinish();
    return dialog.FailedFiles().empty() ? EXIT_UPDATED_OR_CLOSED : EXIT_FAILED_FILES;
}

}  // namespace orv
