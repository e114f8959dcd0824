// The Windows patcher's dialog under Wine, used from outside as a player uses it: the patcher
// runs in Wine's virtual desktop on an X server of its own, and dialog_driver.exe reads its
// controls, types, clicks and answers its question. Along the way the tests save screenshots of
// the window. Run by `make test-windows`, which starts the X server and sets DISPLAY,
// ORVANTA_WINDOWS_BIN (the Windows build's programs), ORVANTA_SCREENS (where screenshots go)
// and WINEPREFIX.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "app/PatcherDlg.h"
#include "package/InformationReport.h"
#include "platform/CodePage936.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/DeltaWriter.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/Process.h"
#include "tests/support/SampleUpdate.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::ProgramRun;
using test::RunProgram;
using test::Tree;

const char kWine[] = "/usr/lib/wine/wine64";
const char kWineServer[] = "/usr/lib/wine/wineserver";
const char kChineseLocale[] = "zh_CN.UTF-8";
const char kEnglishLocale[] = "C.UTF-8";
const char kStepMs[] = "60000";  // the longest a driver step waits for the window to get somewhere

// The texts a player reads, as the window shows them.
const char kSuccess[] = "恭喜您，更新成功，请点击【完成】按钮结束更新！";
const char kNotTheClient[] = "非常抱歉，更新失败，您所选择的路径不是Orvanta的安装目录，请重新选择。";
const char kPartialFailure[] = "更新完成，但以下文件更新错误，建议您打开游戏更新界面修复版本：\r\n\r\n";
const char kInProgress[] = "正在更新中，请稍等片刻……\r\n";
const char kVersionCaption[] = "《Orvanta》客户端 1.0.1 至 1.0.2 更新补丁";

// Wine's drive Z: is the host's root.
std::string WindowsPath(const std::string& hostPath) {
    std::string path = "Z:" + hostPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string WindowsBin(const std::string& program) {
    const char* bin = std::getenv("ORVANTA_WINDOWS_BIN");
    return std::string(bin != nullptr ? bin : "build-win/bin") + "/" + program;
}

// A text of the program (code page 936) as the window shows it.
std::string Shown(const std::string& cp936) {
    std::string utf8;
    EXPECT_TRUE(Cp936ToUtf8(cp936, utf8));
    return utf8;
}

// What dialog_driver.exe printed: "NAME<TAB>VALUE" lines with \\, \r and \n escaped.
struct DriverRun {
    int exitCode = 0;
    std::string output;
    std::vector<std::pair<std::string, std::string>> values;

    // The first value printed under name; empty when there is none (the test then fails on it).
    std::string operator[](const std::string& name) const {
        for (const auto& [key, value] : values)
            if (key == name) return value;
        ADD_FAILURE() << "the driver printed no " << name << "\n" << output;
        return "";
    }
};

DriverRun ParseDriverOutput(const ProgramRun& run) {
    DriverRun parsed{run.ExitCode(), run.output, {}};
    size_t start = 0;
    while (start < run.output.size()) {
        size_t end = run.output.find('\n', start);
        if (end == std::string::npos) end = run.output.size();
        const std::string line = run.output.substr(start, end - start);
        start = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string value;
        for (size_t i = tab + 1; i < line.size(); ++i) {
            if (line[i] != '\\' || i + 1 == line.size()) {
                value += line[i];
                continue;
            }
            const char escaped = line[++i];
            value += escaped == 'r' ? '\r' : escaped == 'n' ? '\n' : escaped;
        }
        parsed.values.emplace_back(line.substr(0, tab), value);
    }
    return parsed;
}

// A Windows program started under Wine beside the test, with its own system locale.
class WineProcess {
  public:
    WineProcess(std::vector<std::string> arguments, const std::string& workDir, const std::string& locale) {
        arguments.insert(arguments.begin(), kWine);
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("LANG=", 0) != 0 && std::string(*e).rfind("LC_ALL=", 0) != 0)
                environment.emplace_back(*e);
        environment.push_back("LANG=" + locale);
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
        started_ = posix_spawn(&pid_, kWine, &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    WineProcess(const WineProcess&) = delete;
    WineProcess& operator=(const WineProcess&) = delete;
    // A program left running (a test that failed half-way) is ended with the whole Wine session,
    // so that it cannot hold up the next test.
    ~WineProcess() {
        if (!Wait(std::chrono::seconds(30))) {
            RunProgram({kWineServer, "-k"});
            Wait(std::chrono::seconds(30));
        }
    }

    // True when the program has ended within limit.
    bool Wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (started_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) started_ = false;
            else if (std::chrono::steady_clock::now() >= end) return false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

  private:
    pid_t pid_ = 0;
    bool started_ = false;
};

// A patcher in Wine's virtual desktop, which draws the title bar that a bare X server (no
// window manager) leaves out, with the driver on the same desktop.
class DesktopPatcher {
  public:
    DesktopPatcher(const std::string& patcher, std::vector<std::string> arguments, const std::string& workDir,
                   const std::string& locale = kChineseLocale, const std::string& desktopSize = "800x500")
        : desktop_("orvanta-" + std::to_string(++desktopsMade_)),
          process_(Command(desktop_ + "," + desktopSize, patcher, std::move(arguments)), workDir, locale) {}

    DriverRun Drive(const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {kWine, WindowsBin("dialog_driver.exe"), "--desktop", desktop_};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return ParseDriverOutput(RunProgram(argv));
    }

    // Saves the dialog as it stands now as NAME.png in ORVANTA_SCREENS (when that is set).
    void Screenshot(const std::string& name) {
        const char* screens = std::getenv("ORVANTA_SCREENS");
        if (screens == nullptr) return;
        const DriverRun rect = Drive({"rect"});
        ASSERT_EQ(rect.exitCode, 0) << rect.output;
        int x = 0, y = 0, width = 0, height = 0;
        ASSERT_EQ(sscanf(rect["rect"].c_str(), "%d %d %d %d", &x, &y, &width, &height), 4);
        // The window has reached its state; what it paints reaches the X server a moment later.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fs::create_directories(screens);
        const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+" +
                                     std::to_string(x) + "+" + std::to_string(y);
        const ProgramRun shot = RunProgram(
            {"/usr/bin/import", "-window", "root", "-crop", geometry, "+repage", std::string(screens) + "/" + name + ".png"});
        EXPECT_EQ(shot.ExitCode(), 0) << shot.output;
    }

  private:
    // desktop: NAME,WIDTHxHEIGHT
    static std::vector<std::string> Command(const std::string& desktop, const std::string& patcher,
                                            std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"explorer", "/desktop=" + desktop, WindowsPath(patcher)});
        return arguments;
    }

    static inline int desktopsMade_ = 0;
    std::string desktop_;
    WineProcess process_;
};

// Holds a file of the client open with share mode 0, as a running game or a virus scanner may,
// until the test (or the driver, through "touch") creates the release file.
class HeldFile {
  public:
    HeldFile(const std::string& path, const test::TempDir& dir)
        : ready_(dir.host("held.ready")),
          release_(dir.host("held.release")),
          holder_({WindowsBin("hold_file.exe"), WindowsPath(path), WindowsPath(ready_), WindowsPath(release_)}, "",
                  kChineseLocale) {
        for (int waited = 0; waited < 60000 && !test::Exists(ready_); waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(test::Exists(ready_)) << "the helper did not take hold of " << path;
    }
    ~HeldFile() { Release(); }

    std::string ReleaseFile() const { return WindowsPath(release_); }
    void Release() {
        test::WriteText(release_, "");
        EXPECT_TRUE(holder_.Wait(std::chrono::seconds(30)));
    }

  private:
    std::string ready_;
    std::string release_;
    WineProcess holder_;
};

class WineDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server: run by make test-windows";
        update_ = test::MakeSampleUpdate();
        package_ = test::BuildPackage(update_.entries);
        patcher_ = dir_.host("out/Orvanta_1.0.1_1.0.2.exe");
        fs::create_directories(dir_.host("out"));
        test::WritePatcher(WindowsBin("patcher.exe"), package_, patcher_);
        test::WriteTree(Client(), update_.oldTree);
    }

    std::string Client() const { return dir_.host("client"); }
    void ExpectClient(const Tree& expected) {
        std::string difference;
        EXPECT_TRUE(test::SameTree(test::ReadTree(Client()), expected, difference)) << difference;
    }
    // The client's version file: the last entry, held back after any failure.
    std::string ClientVersion() {
        const std::vector<uint8_t> bytes = test::ReadBytes(Client() + "/config/current_version.ini");
        return std::string(bytes.begin(), bytes.end());
    }

    test::TempDir dir_;
    test::SampleUpdate update_;
    std::vector<uint8_t> package_;
    std::string patcher_;
};

// Started from a folder inside the client, the window proposes the client, shows the
// introduction, and Install takes the client to the new version.
TEST_F(WineDialogTest, UpdatesTheProposedClientToSuccess) {
    fs::create_directories(Client() + "/update");
    DesktopPatcher window(patcher_, {}, Client() + "/update");
    const DriverRun ready = window.Drive({"caption", "text", "1002", "text", "1005", "state"});
    ASSERT_EQ(ready.exitCode, 0) << ready.output;
    EXPECT_EQ(ready["caption"], kVersionCaption);
    EXPECT_EQ(ready["1002"], WindowsPath(Client()) + "\\");
    EXPECT_EQ(ready["1005"], Shown(IntroductionText()));
    EXPECT_EQ(ready["install"], "shown,enabled");
    EXPECT_EQ(ready["finish"], "hidden,enabled");
    EXPECT_EQ(ready["browse"], "shown,enabled");
    EXPECT_EQ(ready["path"], "shown,enabled");
    window.Screenshot("introduction");

    const DriverRun done = window.Drive({"click", "1008", "wait-shown", "1006", "1", kStepMs, "text", "1005", "state"});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    EXPECT_EQ(done["1005"], kSuccess);
    EXPECT_EQ(done["install"], "hidden,disabled");
    EXPECT_EQ(done["finish"], "shown,enabled");
    const std::string progress = done["progress"];  // position/end: every entry counted once
    EXPECT_EQ(progress.substr(0, progress.find('/')), progress.substr(progress.find('/') + 1));
    EXPECT_NE(progress, "0/0");
    window.Screenshot("success");

    const DriverRun closed = window.Drive({"click", "1006", "wait-exit", kStepMs});
    ASSERT_EQ(closed.exitCode, 0) << closed.output;
    ExpectClient(update_.newTree);
}

// A player's downloads folder may be named with characters that have no code page 936 form: the
// caption still carries the versions, and Install updates the client as from any other folder.
TEST_F(WineDialogTest, ShowsTheVersionsAndUpdatesFromAFolderNamedOutsideCodePage936) {
    const std::string folder = dir_.host("Jörg/Downloads");  // no code page 936 form for 'ö'
    fs::create_directories(folder);
    const std::string copy = folder + "/Orvanta_1.0.1_1.0.2.exe";
    fs::copy_file(patcher_, copy);
    DesktopPatcher window(copy, {}, folder);
    const DriverRun run = window.Drive({"caption", "set", "1002", WindowsPath(Client()), "click", "1008",
                                        "wait-shown", "1006", "1", kStepMs, "text", "1005", "click", "1006",
                                        "wait-exit", kStepMs});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run["caption"], kVersionCaption);
    EXPECT_EQ(run["1005"], kSuccess);
    ExpectClient(update_.newTree);
}

TEST_F(WineDialogTest, RefusesAFolderWithoutTheClientThenUpdatesTheClient) {
    fs::create_directories(dir_.host("elsewhere"));
    DesktopPatcher window(patcher_, {}, dir_.host("out"));
    const DriverRun refused = window.Drive({"set", "1002", WindowsPath(dir_.host("elsewhere")), "click", "1008",
                                            "wait-text", "1005", kNotTheClient, kStepMs, "text", "1005", "state"});
    ASSERT_EQ(refused.exitCode, 0) << refused.output;
    EXPECT_EQ(refused["1005"], kNotTheClient);
    EXPECT_EQ(refused["install"], "shown,enabled");  // the player may correct the path

    const DriverRun done = window.Drive({"set", "1002", WindowsPath(Client()), "click", "1008", "wait-shown", "1006",
                                         "1", kStepMs, "text", "1005", "click", "1006", "wait-exit", kStepMs});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    EXPECT_EQ(done["1005"], kSuccess);
    ExpectClient(update_.newTree);
}

// The update dwells on readme.txt, which another program holds (the patcher tries again for a
// few seconds): long enough to ask the exit question while the update runs.
TEST_F(WineDialogTest, TheExitQuestionAnsweredNoLetsTheUpdateFinish) {
    HeldFile held(Client() + "/readme.txt", dir_);
    DesktopPatcher window(patcher_, {}, dir_.host("out"));
    const DriverRun run = window.Drive({"set", "1002", WindowsPath(Client()), "click", "1008", "wait-progress",
                                        kStepMs, "click", "2", "wait-question", kStepMs, "answer", "no", "touch",
                                        held.ReleaseFile(), "wait-shown", "1006", "1", kStepMs, "text", "1005"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run["question-caption"], "更新");
    EXPECT_EQ(run["question"], Shown(ExitQuestionText()));
    EXPECT_EQ(run["1005"], kSuccess);
    const DriverRun closed = window.Drive({"click", "1006", "wait-exit", kStepMs});
    ASSERT_EQ(closed.exitCode, 0) << closed.output;
    ExpectClient(update_.newTree);
}

TEST_F(WineDialogTest, TheExitQuestionAnsweredYesEndsThePatcherAndARerunConverges) {
    HeldFile held(Client() + "/readme.txt", dir_);
    {
        DesktopPatcher window(patcher_, {}, dir_.host("out"));
        const DriverRun asked = window.Drive({"set", "1002", WindowsPath(Client()), "click", "1008", "wait-progress",
                                              kStepMs, "click", "2", "wait-question", kStepMs});
        ASSERT_EQ(asked.exitCode, 0) << asked.output;
        window.Screenshot("exit-question");
        const DriverRun ended = window.Drive({"wait-question", kStepMs, "answer", "yes", "wait-exit", kStepMs});
        ASSERT_EQ(ended.exitCode, 0) << ended.output;
    }
    EXPECT_EQ(ClientVersion(), "1.0.1");  // the update did not get to the version file
    held.Release();

    const ProgramRun rerun = RunProgram({kWine, patcher_, "--dir=" + WindowsPath(Client()), "--install"});
    EXPECT_EQ(rerun.ExitCode(), 0) << rerun.output;
    ExpectClient(update_.newTree);
}

TEST_F(WineDialogTest, ListsAFileHeldForGoodAsFailed) {
    HeldFile held(Client() + "/readme.txt", dir_);
    DesktopPatcher window(patcher_, {}, dir_.host("out"));
    const DriverRun updating =
        window.Drive({"set", "1002", WindowsPath(Client()), "click", "1008", "wait-progress", kStepMs, "text",
                      "1005", "state", "query-end-session"});
    ASSERT_EQ(updating.exitCode, 0) << updating.output;
    EXPECT_EQ(updating["1005"], kInProgress);
    EXPECT_EQ(updating["install"], "shown,disabled");
    // The folder cannot be changed while the update runs, and no picker can outlive it.
    EXPECT_EQ(updating["browse"], "shown,disabled");
    EXPECT_EQ(updating["path"], "shown,disabled");
    // A shutdown would cut the update short: refused while it runs (the held file keeps it running
    // for its retries), allowed once it has ended.
    EXPECT_EQ(updating["end-session"], "refused");
    window.Screenshot("in-progress");

    const DriverRun done =
        window.Drive({"wait-shown", "1006", "1", kStepMs, "text", "1005", "query-end-session"});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    const std::string text = done["1005"];
    EXPECT_EQ(text.rfind(kPartialFailure, 0), 0u) << text;
    EXPECT_NE(text.find("readme.txt （错误码："), std::string::npos) << text;
    EXPECT_EQ(done["end-session"], "allowed");
    window.Screenshot("failure-list");
    const DriverRun closed = window.Drive({"click", "1006", "wait-exit", kStepMs});
    ASSERT_EQ(closed.exitCode, 0) << closed.output;
    EXPECT_EQ(ClientVersion(), "1.0.1");
}

// A session that ends anyway (the player shuts down in spite of the refusal) stops the update
// before its next entry: the version file is held back, the log says so, and the window ends with
// the interrupted status. The held file keeps the update from reaching its end first.
TEST_F(WineDialogTest, StopsBetweenEntriesWhenTheSessionEnds) {
    HeldFile held(Client() + "/readme.txt", dir_);
    DesktopPatcher window(patcher_, {}, dir_.host("out"));
    const DriverRun run = window.Drive({"set", "1002", WindowsPath(Client()), "click", "1008",
                                        "wait-progress", kStepMs, "end-session", "wait-exit", kStepMs});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run["exit"], "130");
    EXPECT_EQ(ClientVersion(), "1.0.1");
    const std::vector<uint8_t> bytes = test::ReadBytes(Client() + "/Orvanta.patch.log");
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(log.find("\r\nReplace\tconfig\\current_version.ini\theld back\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nStopped: the session is ending; "), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nExit status: 130 (stopped for the end of the session)\r\n"), std::string::npos)
        << log;
}

// Under Wine the Restart Manager names no program, so the text that names programs holding files
// is put in the information box by hand, to see it as the player would: it fits, one name a line.
TEST_F(WineDialogTest, ShowsTheTextThatNamesProgramsHoldingFiles) {
    DesktopPatcher window(patcher_, {}, dir_.host("out"));
    const std::string text = Shown(FilesInUseText({"Orvanta Launcher", Gbk("游戏助手.exe")}));
    const DriverRun run = window.Drive({"set", "1005", text, "text", "1005"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run["1005"], text);
    window.Screenshot("programs-holding-files");
    const DriverRun closed = window.Drive({"click", "2", "wait-exit", kStepMs});
    ASSERT_EQ(closed.exitCode, 0) << closed.output;
}

TEST_F(WineDialogTest, ShowsThePackageReportInInformationMode) {
    DesktopPatcher window(patcher_, {"/information"}, dir_.host("out"));
    const DriverRun run = window.Drive({"caption", "text", "1005", "click", "2", "wait-exit", kStepMs});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run["caption"], kVersionCaption);
    LoadedPackage loaded;
    const PackageLocation location{test::InternalPath(patcher_),
                                   static_cast<int32_t>(test::ReadBytes(WindowsBin("patcher.exe")).size())};
    EXPECT_EQ(run["1005"], Shown(BuildInformationReport(location, loaded)));
}

// The texts are turned from code page 936 by name, so they show on any system locale; a name
// without versions leaves the plain caption.
TEST_F(WineDialogTest, ShowsItsTextsUnderAnEnglishSystemLocale) {
    const std::string renamed = dir_.host("out/patcher.exe");
    fs::copy_file(patcher_, renamed);
    DesktopPatcher window(renamed, {}, dir_.host("out"), kEnglishLocale);
    const DriverRun run = window.Drive({"caption", "text", "1005"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run["caption"], "更新");
    EXPECT_EQ(run["1005"], Shown(IntroductionText()));
    window.Screenshot("introduction-english");
    const DriverRun closed = window.Drive({"click", "2", "wait-exit", kStepMs});
    ASSERT_EQ(closed.exitCode, 0) << closed.output;
}

// Enter, Escape and the close box before, during and after an update. Before: Escape and the
// close box close at once; Enter presses the focused Install. During: the focus is on Cancel (a
// disabled Install cannot keep it), and every key asks the exit question first. After: Enter
// presses the focused Finish, and all three close the window.
TEST_F(WineDialogTest, KeysAndTheCloseBoxBeforeDuringAndAfterAnUpdate) {
    struct Case {
        const char* what;
        bool holdAFile;  // makes the update last until the driver lets go of it
        std::vector<std::string> steps;
        int exitCode;
        const char* version;             // of the client afterwards
        std::vector<std::string> focus;  // what each focus step found
    };
    const std::string client = WindowsPath(Client());
    const std::string release = WindowsPath(dir_.host("held.release"));
    const std::vector<std::string> start = {"set", "1002", client, "click", "1008", "wait-progress", kStepMs};
    const std::vector<std::string> finish = {"touch", release, "wait-shown", "1006", "1", kStepMs};
    auto concat = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    auto asked = [](const char* key, const char* answer) -> std::vector<std::string> {
        if (std::string(key) == "close") return {"close", "wait-question", kStepMs, "answer", answer};
        return {"key", key, "wait-question", kStepMs, "answer", answer};
    };
    const Case cases[] = {
        {"before: Escape", false, {"key", "escape"}, 0, "1.0.1", {}},
        {"before: the close box", false, {"close"}, 0, "1.0.1", {}},
        {"before: Enter, then after: Enter",
         false,
         {"set", "1002", client, "focus", "key", "enter", "wait-shown", "1006", "1", kStepMs, "focus", "key", "enter"},
         0,
         "1.0.2",
         {"1008", "1006"}},
        {"during: each asks and No goes on; after: Escape",
         true,
         concat({start, {"focus"}, asked("enter", "no"), asked("escape", "no"), asked("close", "no"), finish,
                 {"key", "escape"}}),
         0,
         "1.0.2",
         {"2"}},
        {"during: Enter and Yes ends the patcher", true, concat({start, asked("enter", "yes")}), 130, "1.0.1", {}},
        {"after: the close box", true, concat({start, finish, {"close"}}), 0, "1.0.2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteTree(Client(), update_.oldTree);
        fs::remove(dir_.host("held.ready"));
        fs::remove(dir_.host("held.release"));
        std::optional<HeldFile> held;
        if (c.holdAFile) held.emplace(Client() + "/readme.txt", dir_);
        DesktopPatcher window(patcher_, {}, dir_.host("out"));
        std::vector<std::string> steps = c.steps;
        steps.insert(steps.end(), {"wait-exit", kStepMs});
        const DriverRun run = window.Drive(steps);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run["exit"], std::to_string(c.exitCode));
        std::vector<std::string> focus;
        for (const auto& [name, value] : run.values)
            if (name == "focus") focus.push_back(value);
        EXPECT_EQ(focus, c.focus);
        held.reset();
        EXPECT_EQ(ClientVersion(), c.version);
    }
}

// Tab goes through the window as it reads, top to bottom and left to right; each field has a
// label that names it for a screen reader (the static text just before it, which is where a
// screen reader looks), and the labels' access keys take the focus to their fields.
TEST_F(WineDialogTest, TabGoesThroughTheWindowAsItReadsAndEachFieldHasALabel) {
    DesktopPatcher window(patcher_, {}, dir_.host("out"));
    // The dialog's thread answers for the information box once the window has started, and Finish
    // is hidden by then: from there on the window is as the player first sees it.
    const DriverRun ready =
        window.Drive({"text",  "1005",  "wait-shown", "1006", "0",    kStepMs, "tab-order",  "label", "1005",
                      "label", "1002",  "label",      "1003", "key",  "alt+i", "wait-focus", "1005",  kStepMs,
                      "key",   "alt+d", "wait-focus", "1002", kStepMs});
    ASSERT_EQ(ready.exitCode, 0) << ready.output;
    EXPECT_EQ(ready["tab-order"], "1005 1002 1001 1008 2");
    EXPECT_EQ(ready["label-1005"], "更新信息(&I)：");
    EXPECT_EQ(ready["label-1002"], "安装目录(&D)：");
    EXPECT_EQ(ready["label-1003"], "进度：");
    window.Screenshot("labels");
    const DriverRun done = window.Drive({"set", "1002", WindowsPath(Client()), "click", "1008", "wait-shown",
                                         "1006", "1", kStepMs, "tab-order"});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    // Done: the folder can no longer be changed, and Finish stands where Install stood.
    EXPECT_EQ(done["tab-order"], "1005 1006 2");
    const DriverRun closed = window.Drive({"click", "1006", "wait-exit", kStepMs});
    ASSERT_EQ(closed.exitCode, 0) << closed.output;
}

// The update ends while the player reads the exit question: the question closes itself and the
// window shows the result, with Finish.
TEST_F(WineDialogTest, AnUpdateEndingUnderTheExitQuestionClosesItAndShowsTheResult) {
    HeldFile held(Client() + "/readme.txt", dir_);
    DesktopPatcher window(patcher_, {}, dir_.host("out"));
    const DriverRun run = window.Drive({"set", "1002", WindowsPath(Client()), "click", "1008", "wait-progress",
                                        kStepMs, "click", "2", "wait-question", kStepMs, "touch", held.ReleaseFile(),
                                        "wait-shown", "1006", "1", kStepMs, "wait-text", "1005", kSuccess, kStepMs,
                                        "questions", "state"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run["questions"], "0");
    EXPECT_EQ(run["finish"], "shown,enabled");
    window.Screenshot("result-after-exit-question");
    const DriverRun closed = window.Drive({"click", "1006", "wait-exit", kStepMs});
    ASSERT_EQ(closed.exitCode, 0) << closed.output;
    EXPECT_EQ(closed["exit"], "0");
    ExpectClient(update_.newTree);
}

// The system gives no thread for the worker (a stub built so): the window says so and is Ready
// again, and the client is free: a patcher run meanwhile updates it.
TEST_F(WineDialogTest, AWorkerThatCannotStartLeavesTheWindowReadyAndTheClientFree) {
    const std::string refusing = dir_.host("refusing/Orvanta_1.0.1_1.0.2.exe");
    fs::create_directories(dir_.host("refusing"));
    test::WritePatcher(WindowsBin("patcher_without_worker_thread.exe"), package_, refusing);
    DesktopPatcher window(refusing, {}, dir_.host("out"));
    const DriverRun run = window.Drive({"set", "1002", WindowsPath(Client()), "click", "1008", "wait-text", "1005",
                                        Shown(WorkerStartFailedText()), kStepMs, "state", "focus"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run["install"], "shown,enabled");
    EXPECT_EQ(run["focus"], "1008");
    window.Screenshot("worker-cannot-start");
    EXPECT_EQ(ClientVersion(), "1.0.1");

    const ProgramRun other = RunProgram({kWine, patcher_, "--dir=" + WindowsPath(Client()), "--install"});
    EXPECT_EQ(other.ExitCode(), 0) << other.output;
    ExpectClient(update_.newTree);
    const DriverRun closed = window.Drive({"click", "2", "wait-exit", kStepMs});
    ASSERT_EQ(closed.exitCode, 0) << closed.output;
}

// An archive rebuild is one entry, however large: its share of the bar moves while it runs (the
// digests and the rebuilt archive), and the entry's end then puts the bar where its share ends.
TEST_F(WineDialogTest, TheBarMovesDuringALongArchiveEntry) {
    const int32_t bigSize = 320 << 20;  // a second or more of digests and copying under Wine
    const std::vector<test::ArchiveMember> oldArchive = {{"big", std::vector<uint8_t>(bigSize, 'b')}};
    std::vector<test::ArchiveMember> newArchive = oldArchive;
    newArchive.push_back({"c", test::Bytes("CCCC")});
    const std::vector<test::EntrySpec> entries = {
        {Dat,
         "data.dat",
         test::BuildDatPayload({{Same, "big", 0, bigSize, {}, {}},
                                {Add, "c", bigSize, 4, test::BuildReplacePatch(test::Bytes("CCCC")), {}}}),
         test::Md5Of(test::BuildArchive(oldArchive)),
         test::Md5Of(test::BuildArchive(newArchive)),
         {}},
        {Replace, "config\\current_version.ini", test::BuildReplacePatch(test::Bytes("1.0.2")), {},
         test::Md5Of(test::Bytes("1.0.2")), {}},
    };
    const auto datShare = static_cast<long>(entries[0].payload.size());
    const std::string client = dir_.host("archive-client");
    test::WriteTree(client, {{"Orvanta.exe", test::Bytes("game")},
                             {"config/current_version.ini", test::Bytes("1.0.1")},
                             {"data.dat", test::BuildArchive(oldArchive)}});
    const std::string patcher = dir_.host("archive/Orvanta_1.0.1_1.0.2.exe");
    fs::create_directories(dir_.host("archive"));
    test::WritePatcher(WindowsBin("patcher.exe"), test::BuildPackage(entries), patcher);

    DesktopPatcher window(patcher, {}, dir_.host("archive"));
    const DriverRun run = window.Drive({"set", "1002", WindowsPath(client), "click", "1008", "progress-samples",
                                        kStepMs, "state", "click", "1006", "wait-exit", kStepMs});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<long> inside;  // positions read while the archive entry ran
    std::istringstream samples(run["samples"]);
    for (long position; samples >> position;)
        if (position > 0 && position < datShare) inside.push_back(position);
    EXPECT_GE(inside.size(), 2u) << run["samples"] << " (the archive entry's share ends at " << datShare << ")";
    const std::string progress = run["progress"];  // position/end: every entry counted once, exactly
    EXPECT_EQ(progress.substr(0, progress.find('/')), progress.substr(progress.find('/') + 1));
    EXPECT_TRUE(test::ReadBytes(client + "/data.dat") == test::BuildArchive(newArchive));
}

// The system's DPI as Windows' display settings set it; Wine reads it at each program's start.
void SetSystemDpi(int dpi) {
    const ProgramRun run = RunProgram({kWine, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                                       "REG_DWORD", "/d", std::to_string(dpi), "/f"});
    ASSERT_EQ(run.ExitCode(), 0) << run.output;
}

// At 150% the window is half as wide again. Whether the picture and the lines it paints itself
// still sit where they belong is for a person to see in the screenshot; nothing here reads that.
TEST_F(WineDialogTest, IsHalfAsWideAgainAt150Percent) {
    struct BackTo96 {
        ~BackTo96() { SetSystemDpi(96); }
    } backTo96;
    auto windowWidth = [&](int dpi, const std::string& screenshot) {
        SetSystemDpi(dpi);
        DesktopPatcher window(patcher_, {}, dir_.host("out"), kChineseLocale, "1000x700");
        const DriverRun run = window.Drive({"rect"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        if (!screenshot.empty()) window.Screenshot(screenshot);
        const DriverRun closed = window.Drive({"click", "2", "wait-exit", kStepMs});
        EXPECT_EQ(closed.exitCode, 0) << closed.output;
        int x = 0, y = 0, width = 0;
        sscanf(run["rect"].c_str(), "%d %d %d", &x, &y, &width);
        return width;
    };
    const int at96 = windowWidth(96, "");
    const int at144 = windowWidth(144, "introduction-150-percent");
    ASSERT_GT(at96, 0);
    EXPECT_NEAR(static_cast<double>(at144) / at96, 1.5, 0.1) << at96 << " then " << at144 << " pixels wide";
}

// The colours of a high-contrast theme (white on black, as Windows' High Contrast Black), put
// where Windows' display settings keep the theme's colours; Wine reads them at each program's
// start. The key is put back as it was when the test ends.
class HighContrastColours {
  public:
    explicit HighContrastColours(const test::TempDir& dir) : saved_(WindowsPath(dir.host("colours.reg"))) {
        hadKey_ = RunProgram({kWine, "reg", "export", kKey, saved_, "/y"}).ExitCode() == 0;
        const std::pair<const char*, const char*> colours[] = {
            {"Background", "0 0 0"},
            {"Window", "0 0 0"},
            {"WindowText", "255 255 255"},
            {"ButtonFace", "0 0 0"},
            {"ButtonText", "255 255 255"},
            {"ButtonShadow", "128 128 128"},
            {"ButtonHilight", "255 255 255"},
            {"ButtonLight", "255 255 255"},
            {"ButtonDkShadow", "255 255 255"},
            {"WindowFrame", "255 255 255"},
            {"Hilight", "26 235 255"},
            {"HilightText", "0 0 0"},
            {"GrayText", "63 242 63"},
            {"Scrollbar", "0 0 0"},
            {"ActiveTitle", "128 0 128"},
            {"GradientActiveTitle", "128 0 128"},
            {"TitleText", "255 255 255"},
            {"InactiveTitle", "0 128 0"},
            {"GradientInactiveTitle", "0 128 0"},
            {"InactiveTitleText", "255 255 255"},
            {"ActiveBorder", "0 0 0"},
            {"InactiveBorder", "0 0 0"},
            {"Menu", "0 0 0"},
            {"MenuText", "255 255 255"},
            {"AppWorkSpace", "0 0 0"},
            {"InfoWindow", "0 0 0"},
            {"InfoText", "255 255 255"},
        };
        for (const auto& [name, rgb] : colours) {
            const ProgramRun run =
                RunProgram({kWine, "reg", "add", kKey, "/v", name, "/t", "REG_SZ", "/d", rgb, "/f"});
            EXPECT_EQ(run.ExitCode(), 0) << run.output;
        }
    }
    ~HighContrastColours() {
        RunProgram({kWine, "reg", "delete", kKey, "/f"});
        if (hadKey_) {
            const ProgramRun run = RunProgram({kWine, "reg", "import", saved_});
            EXPECT_EQ(run.ExitCode(), 0) << run.output;
        }
    }

  private:
    static constexpr const char* kKey = "HKCU\\Control Panel\\Colors";
    std::string saved_;
    bool hadKey_ = false;
};

// With high contrast on, the information box takes the theme's field colours (white text on
// black here) in place of its own white; with the setting off, the same theme's colours leave the
// window's own look. Wine has no high-contrast setting: a build of the patcher in which it counts
// as on stands in for a Windows where the player turned it on. The box's first line is empty, so
// a point near its top shows the background. That the text and the separator take the theme's
// colours too is for a person to see in the screenshots.
TEST_F(WineDialogTest, HighContrastPaintsTheInformationBoxInTheThemesColours) {
    HighContrastColours theme(dir_);
    const std::string inHighContrast = dir_.host("contrast/Orvanta_1.0.1_1.0.2.exe");
    fs::create_directories(dir_.host("contrast"));
    test::WritePatcher(WindowsBin("patcher_in_high_contrast.exe"), package_, inHighContrast);
    struct Case {
        const char* what;
        std::string patcher;
        const char* screenshot;
        const char* background;  // of the information box, as "R G B"
    } cases[] = {
        {"the setting on", inHighContrast, "high-contrast", "0 0 0"},
        {"the setting off", patcher_, "high-contrast-setting-off", "255 255 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DesktopPatcher window(c.patcher, {}, dir_.host("out"));
        const DriverRun run = window.Drive({"text", "1005"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run["1005"], Shown(IntroductionText()));
        window.Screenshot(c.screenshot);
        const DriverRun looked = window.Drive({"pixel", "1005", "20", "3"});
        ASSERT_EQ(looked.exitCode, 0) << looked.output;
        EXPECT_EQ(looked["pixel"], c.background);
        const DriverRun closed = window.Drive({"click", "2", "wait-exit", kStepMs});
        ASSERT_EQ(closed.exitCode, 0) << closed.output;
    }
}

// True when two screenshots are the same, pixel for pixel.
bool SameScreenshots(const std::string& a, const std::string& b) {
    const ProgramRun compared = RunProgram({"/usr/bin/compare", "-metric", "AE", a, b, "null:"});
    EXPECT_TRUE(compared.ExitCode() == 0 || compared.ExitCode() == 1) << compared.output;
    return compared.ExitCode() == 0;
}

// Under an English system locale the controls carry a font with Chinese characters in place of
// the dialog's own. When the window changes scale, the dialog manager hands every control a
// rescaled font of its own, and the Chinese one must come back. Wine neither sends the change nor
// rescales a dialog: the driver does what the dialog manager does, at 150%, with the system's
// GUI font standing for the rescaled one. Wine carries no font handle to another process in a
// sent message, so the screenshots tell: the system's font alone shows boxes, and after the
// change the window shows its texts again, in a Chinese font of the handed font's size. The test
// checks that each step changes the picture; that the texts after the change are glyphs and not
// boxes is for a person to see in the screenshots (no program here reads glyphs).
TEST_F(WineDialogTest, RepaintsWhenHandedTheSystemFontAndAgainAfterAChangeOfScale) {
    const char* screens = std::getenv("ORVANTA_SCREENS");
    ASSERT_NE(screens, nullptr) << "compares screenshots: run by make test-windows";
    struct BackTo96 {
        ~BackTo96() { SetSystemDpi(96); }
    } backTo96;
    SetSystemDpi(144);
    const std::string renamed = dir_.host("out/patcher.exe");
    fs::copy_file(patcher_, renamed);
    DesktopPatcher window(renamed, {}, dir_.host("out"), kEnglishLocale, "1000x700");
    const auto shot = [&](const std::string& name) {
        window.Screenshot(name);
        return std::string(screens) + "/" + name + ".png";
    };
    const std::string before = shot("introduction-english-150-percent");
    const DriverRun handed = window.Drive({"hand-font"});
    ASSERT_EQ(handed.exitCode, 0) << handed.output;
    const std::string systemFont = shot("scale-change-system-font");
    const DriverRun changed = window.Drive({"dpi-change", "144"});
    ASSERT_EQ(changed.exitCode, 0) << changed.output;
    const std::string after = shot("introduction-english-after-scale-change");
    EXPECT_FALSE(SameScreenshots(before, systemFont)) << "the system's font changed nothing to see";
    EXPECT_FALSE(SameScreenshots(systemFont, after)) << "the Chinese font did not come back";
    const DriverRun closed = window.Drive({"click", "2", "wait-exit", kStepMs});
    ASSERT_EQ(closed.exitCode, 0) << closed.output;
}

}  // namespace
}  // namespace orv
