#include "app/PatcherDlg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>

#include "engine/NoticeChannel.h"
#include "package/PackageMessages.h"
#include "platform/CodePage936.h"
#include "platform/FileSystem.h"
#include "tests/support/DeltaWriter.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/SampleUpdate.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::Bytes;
using test::EntrySpec;
using test::Md5Of;

// Records what the dialog does to its window.
class FakeView : public PatcherView {
  public:
    void SetCaption(const std::string& text) override { caption = text; }
    void SetInformationText(const std::string& text) override { information.push_back(text); }
    void SetInformationReadOnly() override { readOnly = true; }
    std::string GetPathText() override { return path; }
    void SetPathText(const std::string& text) override { path = text; }
    void ShowButton(DialogButton button, bool show) override { shown[Index(button)] = show; }
    void EnableButton(DialogButton button, bool enable) override { enabled[Index(button)] = enable; }
    void FocusButton(DialogButton button) override { focused = button; }
    void EnableFolderChoice(bool enable) override { folderChoice = enable; }
    void SetProgressRange(int32_t low, int32_t high) override { range = {low, high}; }
    int32_t GetProgressPosition() override { return position; }
    void SetProgressPosition(int32_t value) override { position = value; }
    bool AskYesNo(const std::string& question, const std::string& title) override {
        questions.push_back(question + "|" + title);
        if (whileAsking) whileAsking();
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    void CloseQuestion() override { ++questionsClosed; }
    std::optional<std::string> PickFolder(const std::string& title) override {
        pickerTitle = title;
        return picked;
    }
    void EndDialog() override { ended = true; }

    static size_t Index(DialogButton button) { return static_cast<size_t>(button); }
    bool Shown(DialogButton button) const { return shown[Index(button)]; }
    bool Enabled(DialogButton button) const { return enabled[Index(button)]; }

    std::string caption = "dialog template caption";
    std::vector<std::string> information;
    bool readOnly = false;
    std::string path;
    bool shown[3] = {true, true, true};
    bool enabled[3] = {true, true, true};
    std::optional<DialogButton> focused;
    bool folderChoice = true;
    std::pair<int32_t, int32_t> range{0, 0};
    int32_t position = 0;
    std::deque<bool> answers;
    std::vector<std::string> questions;
    int questionsClosed = 0;
    std::function<void()> whileAsking;  // what the window's thread handles while the question is open
    std::optional<std::string> picked;
    std::string pickerTitle;
    bool ended = false;
};

constexpr int32_t kP = 300;

class PatcherDlgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.host("client/config"));
        test::WriteText(dir_.host("client/Orvanta.exe"), "game");
        test::WriteText(dir_.host("client/config/current_version.ini"), "1.0.1");
    }

    // A patcher named for the versions 1.0.1 -> 1.0.2 that carries package.
    PackageLocation Patcher(const std::vector<uint8_t>& package,
                            const std::string& name = "Orvanta_1.0.1_1.0.2.run") {
        std::vector<uint8_t> bytes(kP, 'M');
        test::Append(bytes, package);
        test::WriteBytes(dir_.host(name), bytes);
        return {dir_.internal(name), kP};
    }

    std::unique_ptr<CPatcherDlg> Dialog(const PackageLocation& self, bool informationMode = false,
                                        CPatcherDlg::WorkerStarter startWorker = StartPatchWorker) {
        auto dialog = std::make_unique<CPatcherDlg>(
            view_, self, [this](std::unique_ptr<PatchNotice> notice) { channel_.Post(std::move(notice)); },
            std::move(startWorker));
        dialog->SetInformationMode(informationMode);
        dialog->OnInitDialog();
        return dialog;
    }

    // Hands the worker's notices to the dialog until the last one.
    void RunToCompletion(CPatcherDlg& dialog) {
        for (;;) {
            std::unique_ptr<PatchNotice> notice = channel_.Take(std::chrono::seconds(30));
            ASSERT_NE(notice, nullptr) << "the worker went quiet";
            const bool done = notice->status == NOTICE_DONE;
            dialog.OnPatchNotify(std::move(notice));
            if (done) return;
        }
    }

    std::unique_ptr<PatchNotice> Notice(const std::string& name, int32_t status, int32_t detail = 0,
                                        int32_t share = 0) {
        auto notice = std::make_unique<PatchNotice>();
        notice->name = name;
        notice->status = status;
        notice->detail = detail;
        notice->share = share;
        return notice;
    }

    std::vector<EntrySpec> TwoEntries() {
        return {{Add,
                 "data\\new.txt",
                 test::BuildReplacePatch(Bytes("new file")),
                 {},
                 Md5Of(Bytes("new file")),
                 {}},
                {Replace,
                 "config\\current_version.ini",
                 test::BuildReplacePatch(Bytes("1.0.2")),
                 {},
                 Md5Of(Bytes("1.0.2")),
                 {}}};
    }

    test::TempDir dir_;
    FakeView view_;
    NoticeChannel channel_;
};

TEST_F(PatcherDlgTest, OpensReadyWithTheIntroductionAndTheVersionsInTheCaption) {
    auto dialog = Dialog(Patcher(test::BuildPackage({})));
    EXPECT_EQ(view_.caption, Gbk("《Orvanta》客户端 1.0.1 至 1.0.2 更新补丁"));
    ASSERT_EQ(view_.information.size(), 1u);
    const std::string intro = view_.information[0];
    EXPECT_EQ(intro.substr(0, 2), "\r\n");
    EXPECT_EQ(intro.substr(2, 8), "\xB5\xA5\xBB\xF7\xA1\xBE\xB0\xB2");  // 单击【安
    EXPECT_NE(intro.find("\r\n\r\n " + std::string(104, '-') + "\r\n\r\n"), std::string::npos);
    EXPECT_EQ(intro.substr(intro.size() - 109),
              "\r\n\r\n" + std::string(105, '-'));  // no line break at the end
    EXPECT_TRUE(view_.readOnly);
    EXPECT_EQ(view_.range, (std::pair<int32_t, int32_t>{0, 100}));
    EXPECT_FALSE(view_.Shown(DialogButton::Finish));
    EXPECT_TRUE(view_.Shown(DialogButton::Install));
    EXPECT_EQ(view_.focused, DialogButton::Install);
    EXPECT_FALSE(view_.path.empty());

    FakeView plain;
    CPatcherDlg unversioned(plain, Patcher({}, "patcher.run"), {});
    unversioned.OnInitDialog();
    EXPECT_EQ(plain.caption, "\xB8\xFC\xD0\xC2");  // 更新
}

TEST_F(PatcherDlgTest, RefusesABadPathThenInstallsAfterTheUserCorrectsIt) {
    auto dialog = Dialog(Patcher(test::BuildPackage(TwoEntries())));
    view_.path = dir_.internal("nowhere");
    dialog->OnBnClickedInstall();
    EXPECT_EQ(view_.information.back(),
              Gbk("非常抱歉，更新失败，您所选择的路径不是Orvanta的安装目录，请重新选择。"));
    EXPECT_FALSE(dialog->IsUpdating());
    EXPECT_TRUE(view_.Enabled(DialogButton::Install));

    view_.picked = dir_.host("client");  // Browse, as the picker answers it (slashes, no final separator)
    dialog->OnBnClickedBrowse();
    EXPECT_EQ(view_.pickerTitle, Gbk("请选择Orvanta安装目录"));
    dialog->OnBnClickedInstall();
    EXPECT_TRUE(dialog->IsUpdating());
    EXPECT_FALSE(view_.Enabled(DialogButton::Install));
    EXPECT_FALSE(view_.folderChoice);                // no folder picker can be open when the update ends
    EXPECT_EQ(view_.focused, DialogButton::Cancel);  // the keyboard keeps a control to work on
    EXPECT_EQ(view_.information.back(), Gbk("正在更新中，请稍等片刻……\r\n"));
    const int32_t total =
        static_cast<int32_t>(TwoEntries()[0].payload.size() + TwoEntries()[1].payload.size());
    EXPECT_EQ(view_.range, (std::pair<int32_t, int32_t>{0, total}));

    RunToCompletion(*dialog);
    EXPECT_FALSE(dialog->IsUpdating());
    EXPECT_EQ(view_.information.back(), Gbk("恭喜您，更新成功，请点击【完成】按钮结束更新！"));
    EXPECT_EQ(view_.position, total);
    EXPECT_FALSE(view_.Shown(DialogButton::Install));
    EXPECT_TRUE(view_.Shown(DialogButton::Finish));
    EXPECT_EQ(view_.focused, DialogButton::Finish);
    EXPECT_EQ(test::ReadBytes(dir_.host("client/data/new.txt")), Bytes("new file"));
    EXPECT_EQ(test::ReadBytes(dir_.host("client/config/current_version.ini")), Bytes("1.0.2"));

    dialog->OnBnClickedFinish();  // no question once the update is over
    EXPECT_TRUE(view_.questions.empty());
    EXPECT_TRUE(view_.ended);
}

TEST_F(PatcherDlgTest, RefusesDamagedAndEmptyPackages) {
    std::vector<uint8_t> damaged = test::BuildPackage(TwoEntries());
    damaged[3] = 'X';
    struct Case {
        const char* what;
        std::vector<uint8_t> package;
        std::string text;
    } cases[] = {
        {"damaged", damaged, Gbk("非常抱歉，更新失败，补丁文件已损坏，请重新下载。")},
        {"empty", test::BuildPackage({}), Gbk("非常抱歉，更新失败，补丁文件已损坏，请重新下载！")},
    };
    for (const Case& c : cases) {
        view_ = FakeView();
        auto dialog = Dialog(Patcher(c.package));
        view_.path = dir_.internal("client");
        dialog->OnBnClickedInstall();
        EXPECT_EQ(view_.information.back(), c.text) << c.what;
        EXPECT_FALSE(dialog->IsUpdating()) << c.what;
        EXPECT_TRUE(view_.Enabled(DialogButton::Install)) << c.what;
    }
}

// Each entry's notice moves the bar by the share it carries, failed or not; a share of 0 leaves
// it where it is.
TEST_F(PatcherDlgTest, AdvancesProgressByTheShareEachNoticeCarries) {
    std::vector<uint8_t> package =
        test::BuildPackage({{Delete, "a.txt", {}, {}, {}, 100}, {Delete, "b.txt", {}, {}, {}, 40}});
    package.resize(package.size() + 140, 0);                           // the payload area the sizes claim
    auto dialog = Dialog(Patcher(package), /*informationMode=*/true);  // the report loads the table
    view_.position = 0;
    struct Step {
        const char* name;
        int32_t status;
        int32_t share;
        int32_t position;
    } steps[] = {{"a.txt", NOTICE_OK, 100, 100},
                 {"b.txt", NOTICE_FILE_MISSING, 40, 140},
                 {"zero.txt", NOTICE_OK, 0, 140}};
    for (const Step& step : steps) {
        EXPECT_EQ(dialog->OnPatchNotify(Notice(step.name, step.status, 0, step.share)), 0);
        EXPECT_EQ(view_.position, step.position) << step.name;
    }
}

// Progress inside an entry moves the bar within the entry's share; the entry's own notice, failed
// or not, puts it exactly at the share's end. Progress is never listed as a failed file.
TEST_F(PatcherDlgTest, ShowsProgressInsideAnEntryWithinItsShare) {
    std::vector<uint8_t> package =
        test::BuildPackage({{Delete, "a.txt", {}, {}, {}, 100}, {Delete, "b.txt", {}, {}, {}, 40}});
    package.resize(package.size() + 140, 0);
    auto dialog = Dialog(Patcher(package), /*informationMode=*/true);
    view_.position = 0;
    struct Step {
        const char* name;
        int32_t status;
        int32_t detail;
        int32_t position;
        int32_t share;
    } steps[] = {
        {"a.txt", NOTICE_PROGRESS, 5000, 50, 100}, {"a.txt", NOTICE_PROGRESS, 9999, 99, 100},
        {"a.txt", NOTICE_OK, 0, 100, 100},         {"b.txt", NOTICE_PROGRESS, 2500, 110, 40},
        {"b.txt", NOTICE_PROGRESS, 5000, 120, 40}, {"b.txt", NOTICE_NEW_MISMATCH, 0, 140, 40},
    };
    for (const Step& step : steps) {
        dialog->OnPatchNotify(Notice(step.name, step.status, step.detail, step.share));
        EXPECT_EQ(view_.position, step.position) << step.name << " " << step.detail;
    }
    ASSERT_EQ(dialog->FailedFiles().size(), 1u);
    EXPECT_EQ(dialog->FailedFiles()[0].name, "b.txt");
}

TEST_F(PatcherDlgTest, ListsFailedFilesInOrderWithTheirCodes) {
    auto dialog = Dialog(Patcher(test::BuildPackage({})));
    dialog->OnPatchNotify(Notice("bin\\Orvanta.exe", NOTICE_FILE_MISSING));
    dialog->OnPatchNotify(Notice("data.dat", NOTICE_APPLY_FAILED, 1003));
    dialog->OnPatchNotify(Notice("obj.dat", NOTICE_SWAP_FAILED));
    dialog->OnPatchNotify(Notice("_cmd_expand_data_.dat", NOTICE_EXPAND_FAILED, 1005));
    dialog->OnPatchNotify(Notice("fine.txt", NOTICE_OK));
    dialog->OnPatchNotify(Notice("", NOTICE_DONE));
    EXPECT_EQ(view_.information.back(),
              Gbk("更新完成，但以下文件更新错误，建议您打开游戏更新界面修复版本：\r\n\r\n"
                  "bin\\Orvanta.exe （错误码：2）\r\n"
                  "data.dat （错误码：5，1003）\r\n"
                  "obj.dat （错误码：6）\r\n"
                  "_cmd_expand_data_.dat （错误码：7）\r\n"));
    // The full-width brackets and colon as raw bytes: （错误码：2）
    EXPECT_NE(view_.information.back().find("bin\\Orvanta.exe \xA3\xA8\xB4\xED\xCE\xF3\xC2\xEB\xA3\xBA"
                                            "2\xA3\xA9\r\n"),
              std::string::npos);
    EXPECT_EQ(dialog->FailedFiles().size(), 4u);
    EXPECT_TRUE(view_.Shown(DialogButton::Finish));
}

TEST_F(PatcherDlgTest, AsksBeforeClosingOnlyWhileUpdating) {
    auto dialog = Dialog(Patcher(test::BuildPackage(TwoEntries())));
    dialog->OnOK();
    EXPECT_FALSE(view_.ended);
    dialog->OnCancel();  // Ready: closes at once
    EXPECT_TRUE(view_.ended);
    EXPECT_TRUE(view_.questions.empty());

    view_.ended = false;
    view_.path = dir_.internal("client");
    dialog->OnBnClickedInstall();
    ASSERT_TRUE(dialog->IsUpdating());  // until the last notice is handled
    view_.answers = {false, true};
    dialog->OnCancel();
    EXPECT_FALSE(view_.ended);  // No: the update goes on
    dialog->OnOK();
    EXPECT_FALSE(view_.ended);
    dialog->OnCancel();
    EXPECT_TRUE(view_.ended);  // Yes
    ASSERT_EQ(view_.questions.size(), 2u);
    EXPECT_EQ(view_.questions[0], ExitQuestionText() + "|" + Gbk("更新"));
    RunToCompletion(*dialog);  // let the worker finish before the tree goes away
}

// The update ends while the player reads the exit question: the question closes itself (the
// window's own box answers No then), and whatever answer comes back, the window stays on the result.
TEST_F(PatcherDlgTest, AnUpdateEndingWhileTheExitQuestionIsOpenClosesItAndShowsTheResult) {
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "answered Yes" : "closed as No");
        view_ = FakeView();
        test::WriteText(dir_.host("client/config/current_version.ini"), "1.0.1");
        auto dialog = Dialog(Patcher(test::BuildPackage(TwoEntries())));
        view_.path = dir_.internal("client");
        dialog->OnBnClickedInstall();
        ASSERT_TRUE(dialog->IsUpdating());
        view_.answers = {answer};
        view_.whileAsking = [&] { RunToCompletion(*dialog); };
        dialog->OnCancel();
        EXPECT_EQ(view_.questionsClosed, 1);
        EXPECT_FALSE(view_.ended);
        EXPECT_TRUE(dialog->IsDone());
        EXPECT_EQ(view_.information.back(), SuccessText());
        EXPECT_TRUE(view_.Shown(DialogButton::Finish));
    }
}

// No thread for the worker: nothing of the client was written, the window is Ready again with a
// text that says so, the update log too, and the client is not left locked (a second dialog
// updates it).
TEST_F(PatcherDlgTest, AWorkerThatCannotStartLeavesTheWindowReadyAndTheClientFree) {
    const PackageLocation self = Patcher(test::BuildPackage(TwoEntries()));
    auto refused = Dialog(self, false, [](std::unique_ptr<PatchJob>) { return false; });
    view_.path = dir_.internal("client");
    refused->OnBnClickedInstall();
    EXPECT_FALSE(refused->IsUpdating());
    EXPECT_EQ(view_.information.back(), WorkerStartFailedText());
    EXPECT_TRUE(view_.Enabled(DialogButton::Install));
    EXPECT_TRUE(view_.folderChoice);  // Ready again: the player may pick another folder
    EXPECT_EQ(view_.focused, DialogButton::Install);
    EXPECT_EQ(test::ReadBytes(dir_.host("client/config/current_version.ini")), Bytes("1.0.1"));
    const std::vector<uint8_t> log = test::ReadBytes(dir_.host("client/Orvanta.patch.log"));
    EXPECT_NE(
        std::string(log.begin(), log.end())
            .find("\r\nNot started: no thread could be had for the update; nothing in the client was changed"
                  "\r\nExit status: 2 (refused)\r\n"),
        std::string::npos);
    refused->OnCancel();  // Ready: no question
    EXPECT_TRUE(view_.questions.empty());

    view_ = FakeView();
    auto second = Dialog(self);
    view_.path = dir_.internal("client");
    second->OnBnClickedInstall();
    ASSERT_TRUE(second->IsUpdating()) << view_.information.back();
    RunToCompletion(*second);
    EXPECT_EQ(view_.information.back(), SuccessText());
}

// Programs that hold files the update would replace are named before anything is written; once
// they are closed, Install updates. The files asked about are the entries' own. The launcher
// that started the patcher is never asked to close: it waits for the patcher.
TEST_F(PatcherDlgTest, NamesTheProgramsHoldingFilesAndWritesNothingUntilTheyAreClosed) {
    auto dialog = Dialog(Patcher(test::BuildPackage(TwoEntries())));
    std::vector<std::string> asked;
    std::vector<ProgramUsingFiles> holders = {
        {4242, "Orvanta Launcher", false}, {99, "starter.exe", true}, {77, "notepad.exe", false}};
    dialog->SetFilesInUseQuery([&](const std::vector<std::string>& paths) {
        asked = paths;
        return holders;
    });
    view_.path = dir_.internal("client");
    dialog->OnBnClickedInstall();
    EXPECT_FALSE(dialog->IsUpdating());
    EXPECT_EQ(view_.information.back(), FilesInUseText({"Orvanta Launcher", "notepad.exe"}));
    EXPECT_EQ(asked, (std::vector<std::string>{dir_.internal("client") + "\\data\\new.txt",
                                               dir_.internal("client") + "\\config\\current_version.ini"}));
    EXPECT_TRUE(view_.Enabled(DialogButton::Install));
    EXPECT_FALSE(test::Exists(dir_.host("client/Orvanta.patch.log")));
    EXPECT_FALSE(test::Exists(dir_.host("client/data")));

    holders = {{99, "starter.exe", true}};  // the player closed the others; the client is not left locked
    dialog->OnBnClickedInstall();
    ASSERT_TRUE(dialog->IsUpdating()) << view_.information.back();
    RunToCompletion(*dialog);
    EXPECT_EQ(view_.information.back(), SuccessText());
}

TEST_F(PatcherDlgTest, InformationModeShowsTheReportAndStillInstalls) {
    auto dialog = Dialog(Patcher(test::BuildPackage(TwoEntries())), /*informationMode=*/true);
    ASSERT_EQ(view_.information.size(), 2u);
    EXPECT_EQ(view_.information[1].substr(0, 10), Gbk("文件信息："));
    EXPECT_NE(view_.information[1].find("config\\current_version.ini"), std::string::npos);
    view_.path = dir_.internal("client");
    dialog->OnBnClickedInstall();
    RunToCompletion(*dialog);
    EXPECT_EQ(view_.information.back(), SuccessText());
}

// A user who may write in the game folder (or beside it) swaps the client folder, or its bin
// folder, for a link to a folder elsewhere once the update has begun to write. The install
// directory was opened by the check and held since, and so is every folder below it from the
// first operation that passed it. Nothing in the other folder, a lock file planted there
// included, is made, changed or removed: neither swapped folder is looked up again, so the update
// goes on in the folder it checked, new folders below it included.
TEST_F(PatcherDlgTest, AClientFolderSwappedForALinkMidUpdateLeadsNothingOutside) {
    const test::Tree client = {{"Orvanta.exe", Bytes("game")},
                               {"config/current_version.ini", Bytes("1.0.1")},
                               {"del.txt", Bytes("to be deleted")}};
    const test::Tree updated = {{"Orvanta.exe", Bytes("game")},
                                {"config/current_version.ini", Bytes("1.0.2")},
                                {"newdir/add.txt", Bytes("added")}};
    const std::vector<EntrySpec> entries = {
        {Add, "newdir\\add.txt", test::BuildReplacePatch(Bytes("added")), {}, Md5Of(Bytes("added")), {}},
        {Delete, "del.txt", {}, {}, {}, {}},
        {Replace,
         "config\\current_version.ini",
         test::BuildReplacePatch(Bytes("1.0.2")),
         {},
         Md5Of(Bytes("1.0.2")),
         {}}};
    // The folder swapped for a link, below the test's folder.
    for (const char* swappedFolder : {"client", "client/bin"}) {
        SCOPED_TRACE(swappedFolder);
        std::filesystem::remove_all(dir_.host("client"));
        std::filesystem::remove_all(dir_.host("client.held"));
        std::filesystem::remove_all(dir_.host("outside"));
        const std::string folder = dir_.host(swappedFolder);
        const std::string outside = dir_.host("outside");
        test::WriteTree(folder, client);
        // The same client elsewhere: a path looked up again after the swap would find it whole.
        test::WriteTree(outside, client);
        test::WriteText(outside + "/Orvanta.patching.lock", "not the patcher's");
        const test::Tree outsideBefore = test::ReadTree(outside);

        auto dialog = Dialog(Patcher(test::BuildPackage(entries)));
        view_.path = dir_.internal("client");
        // The first directory the update makes (the added file's) is the moment of the swap.
        std::atomic<bool> swapped{false};
        SetDiskEventWatcher([&swapped, folder, outside](const DiskEventRecord& record) {
            if (record.event != DiskEvent::DirectoryMade || swapped.exchange(true)) return;
            std::filesystem::rename(folder, folder + ".held");
            std::filesystem::create_directory_symlink(outside, folder);
        });
        dialog->OnBnClickedInstall();
        EXPECT_TRUE(dialog->IsUpdating()) << view_.information.back();
        if (dialog->IsUpdating()) RunToCompletion(*dialog);
        SetDiskEventWatcher(nullptr);
        ASSERT_TRUE(swapped);

        std::string difference;
        EXPECT_TRUE(test::SameTree(test::ReadTree(outside), outsideBefore, difference)) << difference;
        EXPECT_TRUE(test::SameTree(test::ReadTree(folder + ".held"), updated, difference)) << difference;
        EXPECT_TRUE(dialog->FailedFiles().empty());
        view_ = FakeView();
    }
}

}  // namespace
}  // namespace orv
