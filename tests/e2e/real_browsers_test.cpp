// The browsers as Debian ships them, writing their real session files under a virtual display with
// no network, read by the built monitor.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "support/call_page.h"
#include "support/child.h"
#include "support/monitor.h"
#include "support/pulse_server.h"

namespace {

using namespace std::chrono_literals;
using support::expectEvent;
using support::Monitor;

// The browser's DevTools protocol over the two pipes that --remote-debugging-pipe reads (3) and
// writes (4): one JSON message each, ended by a NUL. Nothing listens on the network.
class DevTools {
public:
    DevTools() {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        // Far from 3 and 4, so that placing them there moves nothing else.
        toBrowser_ = moved(in[1]);
        browserReads_ = moved(in[0]);
        fromBrowser_ = moved(out[0]);
        browserWrites_ = moved(out[1]);
    }
    ~DevTools() {
        for (int fd : {toBrowser_, browserReads_, fromBrowser_, browserWrites_}) {
            if (fd >= 0) close(fd);
        }
    }

    void giveTo(posix_spawn_file_actions_t& actions) const {
        posix_spawn_file_actions_adddup2(&actions, browserReads_, 3);
        posix_spawn_file_actions_adddup2(&actions, browserWrites_, 4);
    }
    // The browser's ends belong to it once it runs.
    void started() {
        close(browserReads_);
        close(browserWrites_);
        browserReads_ = browserWrites_ = -1;
    }

    // The reply's result; null when none came in time.
    nlohmann::json call(const std::string& method,
                        nlohmann::json params = nlohmann::json::object()) {
        const int id = next_++;
        nlohmann::json request = {{"id", id}, {"method", method}, {"params", std::move(params)}};
        if (!session_.empty()) request["sessionId"] = session_;
        const std::string message = request.dump() + std::string(1, '\0');
        if (write(toBrowser_, message.data(), message.size()) !=
            static_cast<ssize_t>(message.size()))
            return nullptr;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            for (std::size_t end; (end = buffer_.find('\0')) != std::string::npos;) {
                const auto reply = nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
                buffer_.erase(0, end + 1);
                if (reply.is_object() && reply.value("id", 0) == id)
                    return reply.value("result", nlohmann::json());
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fromBrowser_, POLLIN, 0};
            char chunk[65536];
            ssize_t got = 0;
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
                (got = read(fromBrowser_, chunk, sizeof chunk)) <= 0)
                return nullptr;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Later calls go to the page of that session (from Target.attachToTarget), or, with none, to
    // the browser.
    void session(const std::string& id) { session_ = id; }

    // The page targets, each with its id and title.
    std::vector<std::pair<std::string, std::string>> pages() {
        std::vector<std::pair<std::string, std::string>> found;
        const nlohmann::json targets = call("Target.getTargets");
        if (!targets.is_object()) return found;
        for (const auto& target : targets.value("targetInfos", nlohmann::json::array())) {
            if (target.value("type", "") == "page")
                found.emplace_back(target.value("targetId", ""), target.value("url", ""));
        }
        return found;
    }
    // A page shows its URL once the browser has started to load it.
    std::string pageAt(const std::string& url) {
        std::string found;
        support::eventually(
            [&] {
                for (const auto& [id, at] : pages()) {
                    if (at == url) found = id;
                }
                return !found.empty();
            },
            10000ms);
        return found;
    }

private:
    static int moved(int fd) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, 100);
        close(fd);
        return high;
    }

    int toBrowser_ = -1, browserReads_ = -1, fromBrowser_ = -1, browserWrites_ = -1;
    std::string buffer_;
    std::string session_;
    int next_ = 1;
};

// When the browser last wrote into a folder, as the kernel tells the test: the moment from which a
// line's delay counts. A later write that the line did not need makes the delay look shorter, never
// longer.
class WriteClock {
public:
    explicit WriteClock(const std::string& folder) {
        std::filesystem::create_directories(folder);
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO),
                  0);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{fd_, POLLIN, 0};
                if (poll(&ready, 1, 100) <= 0) continue;
                alignas(inotify_event) char events[4096];
                if (read(fd_, events, sizeof events) <= 0) continue;
                std::lock_guard lock(mutex_);
                last_ = std::chrono::steady_clock::now();
            }
        });
    }
    ~WriteClock() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

    // Seconds since the last write; absent before the first.
    std::optional<double> sinceLastWrite() {
        std::lock_guard lock(mutex_);
        if (!last_) return std::nullopt;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - *last_).count();
    }

private:
    int fd_ = -1;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

const std::string meetUrl = "https://meet.google.com/abc-defg-hij";
const std::string zoomUrl = "https://us02web.zoom.us/j/85012345678";
const std::string teamsUrl = "https://teams.live.com/meet/9312345678901";
const std::string recorderUrl = "https://recorder.example/";

// A virtual display, a home of the test's own, and the browser in a process group of its own, so
// that all of its processes end with it.
class RealBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "needs Xvfb";
        int displayPipe[2];
        ASSERT_EQ(pipe2(displayPipe, O_CLOEXEC), 0);
        fcntl(displayPipe[1], F_SETFD, 0);
        xvfb_ = std::make_unique<support::Child>(
            "/usr/bin/Xvfb",
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(displayPipe[1]),
                                     "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
            nullptr, (home_.path() + "/xvfb.log").c_str());
        close(displayPipe[1]);
        // The server writes the number and its newline in two writes and ends if the second
        // finds the pipe closed, so the pipe stays open until the newline has come.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (number.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{displayPipe[0], POLLIN, 0};
            char chunk[16];
            ssize_t got = 0;
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
                (got = read(displayPipe[0], chunk, sizeof chunk)) <= 0) {
                break;
            }
            number.append(chunk, static_cast<size_t>(got));
        }
        close(displayPipe[0]);
        ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
        display_ = ":" + number.substr(0, number.find('\n'));
    }
    void TearDown() override { stop(SIGKILL); }

    // The test's environment, with the display, and the audio server where a desktop session
    // keeps it: in the runtime folder, the one place a sandboxed content process may reach it.
    std::vector<std::string> browserEnvironment() {
        const std::string runtime = home_.path() + "/runtime";
        if (!std::filesystem::exists(runtime + "/pulse")) {
            std::filesystem::create_directories(runtime + "/pulse");
            std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
            std::filesystem::create_symlink(audio_.socket(), runtime + "/pulse/native");
        }
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view variable(*e);
            if (!variable.starts_with("PULSE_SERVER=") && !variable.starts_with("XDG_RUNTIME_DIR="))
                env.emplace_back(variable);
        }
        env.push_back("DISPLAY=" + display_);
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
        return env;
    }

    void start(const std::string& path, std::vector<std::string> argv,
               DevTools* devtools = nullptr) {
        std::vector<std::string> env = browserEnvironment();
        std::vector<char*> vars, args;
        for (auto& v : env) vars.push_back(v.data());
        vars.push_back(nullptr);
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log().c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (devtools != nullptr) devtools->giveTo(actions);
        EXPECT_EQ(
            posix_spawn(&browser_, path.c_str(), &actions, &attributes, args.data(), vars.data()),
            0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (devtools != nullptr) devtools->started();
    }

    // Chromium with the test's flags, driven through devtools when given.
    void startChromium(std::vector<std::string> more, DevTools* devtools = nullptr) {
        std::vector<std::string> argv = {"chromium",
                                         "--no-sandbox",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--password-store=basic",
                                         "--disable-gpu"};
        if (devtools != nullptr) argv.emplace_back("--remote-debugging-pipe");
        argv.insert(argv.end(), more.begin(), more.end());
        start("/usr/bin/chromium", argv, devtools);
    }

    // A second invocation, which hands its arguments to the running browser and ends.
    void tellChromium(const std::vector<std::string>& more) {
        std::vector<std::string> argv = {"chromium", "--no-sandbox", "--no-first-run",
                                         "--password-store=basic", "--disable-gpu"};
        argv.insert(argv.end(), more.begin(), more.end());
        const std::vector<std::string> env = browserEnvironment();
        support::Child second("/usr/bin/chromium", argv, &env, log().c_str());
        int status = 0;
        waitpid(second.pid(), &status, 0);
    }

    // Keys pressed as a user would on the keyboard: on the browser's first window (windows names
    // the browser's class), or, with no focus given, on the window that has it, such as the one
    // opened last.
    void press(const std::string& keys, bool focus = true,
               const std::string& windows = "chromium") {
        std::vector<std::string> env = {"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
        std::vector<std::vector<std::string>> steps;
        if (focus) {
            steps.push_back({"xdotool", "mousemove", "300", "300"});
            steps.push_back({"xdotool", "search", "--onlyvisible", "--class", windows,
                             "windowfocus", "--sync"});
        }
        steps.push_back({"xdotool", "key", keys});
        for (const std::vector<std::string>& args : steps) {
            support::Child tool("/usr/bin/xdotool", args, &env, log().c_str());
            int status = 0;
            waitpid(tool.pid(), &status, 0);
        }
    }
    // The mouse pressed at one point of the screen, moved in steps, and let go at another, as a
    // user drags a tab.
    void drag(int fromX, int toX, int y) {
        std::vector<std::string> env = {"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
        std::vector<std::vector<std::string>> steps = {
            {"mousemove", std::to_string(fromX), std::to_string(y)}, {"mousedown", "1"}};
        for (int i = 1; i <= 5; ++i)
            steps.push_back({"mousemove", std::to_string(fromX + (toX - fromX) * i / 5),
                             std::to_string(y + 2)});
        steps.push_back({"mouseup", "1"});
        for (std::vector<std::string>& args : steps) {
            args.insert(args.begin(), "xdotool");
            support::Child tool("/usr/bin/xdotool", args, &env, log().c_str());
            int status = 0;
            waitpid(tool.pid(), &status, 0);
            std::this_thread::sleep_for(200ms);
        }
    }

    // Waits until the browser has written a session file since the moment given.
    bool chromiumSaved(const std::string& profile, std::filesystem::file_time_type since,
                       std::chrono::milliseconds limit = 30000ms) {
        const std::string folder = home_.path() + "/.config/chromium/" + profile + "/Sessions";
        return support::eventually(
            [&] {
                std::error_code error;
                for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                    if (entry.path().filename().string().starts_with("Session_") &&
                        entry.last_write_time(error) > since)
                        return true;
                }
                return false;
            },
            limit);
    }

    void stop(int signal) {
        if (browser_ <= 0) return;
        kill(-browser_, signal);
        if (signal == SIGKILL) {
            while (waitpid(browser_, nullptr, 0) < 0 && errno == EINTR) {
            }
            browser_ = -1;
        }
    }

    // A Firefox profile made beforehand and named in profiles.ini, as the profile manager leaves
    // it, so that the browser need not make one at start-up: on a fresh machine that sometimes
    // took past the test's time or ended the browser. The browser saves its session every
    // interval ms instead of every 15 s, which changes when it writes, not what; after a crash it
    // restores the session only when told to.
    void firefoxPrefs(int interval, bool resumeFromCrash, const support::CallPage* call = nullptr) {
        const std::string root = home_.path() + "/.mozilla/firefox";
        std::filesystem::create_directories(firefoxProfile());
        std::ofstream(root + "/profiles.ini") << "[Profile0]\nName=test\nIsRelative=1\n"
                                                 "Path=meeting.test\nDefault=1\n\n"
                                                 "[General]\nStartWithLastProfile=1\nVersion=2\n";
        std::ofstream(firefoxProfile() + "/user.js")
            << "user_pref(\"browser.sessionstore.interval\", " << interval << ");\n"
            << "user_pref(\"browser.sessionstore.resume_from_crash\", "
            << (resumeFromCrash ? "true" : "false") << ");\n"
            << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n";
        if (call == nullptr) return;
        // Every request through the call's server as a proxy, in plain HTTP: no preloaded rule
        // upgrades the meeting's host, and the host counts as secure for the microphone, whose
        // use is granted without asking.
        std::ofstream(firefoxProfile() + "/user.js", std::ios::app)
            << "user_pref(\"network.proxy.type\", 1);\n"
            << "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
            << "user_pref(\"network.proxy.http_port\", " << call->proxyPort() << ");\n"
            << "user_pref(\"network.stricttransportsecurity.preloadlist\", false);\n"
            << "user_pref(\"dom.security.https_first\", false);\n"
            << "user_pref(\"dom.security.https_first_schemeless\", false);\n"
            << "user_pref(\"dom.securecontext.allowlist\", "
               "\"meet.google.com,teams.live.com,recorder.example\");\n"
            << "user_pref(\"media.navigator.permission.disabled\", true);\n"
            << "user_pref(\"dom.disable_open_during_load\", false);\n";
    }
    // Chromium's flags for the call's server: the meeting hosts and the recorder's map to it, its
    // certificate is the test's own, and the microphone is granted without asking.
    static std::vector<std::string> chromiumCallFlags(const support::CallPage& call) {
        const std::string at = " 127.0.0.1:" + std::to_string(call.securePort());
        return {"--host-resolver-rules=MAP meet.google.com" + at + ",MAP teams.live.com" + at +
                    ",MAP recorder.example" + at,
                "--ignore-certificate-errors", "--use-fake-ui-for-media-stream"};
    }

    // The line that the page's last change brought, and how long after it: at most a second where
    // the browser's recording decides.
    void expectSoonAfter(const std::optional<support::Clock::time_point>& change,
                         const support::CallPage& call, const std::string& event,
                         const std::string& app, support::Monitor& monitor, const char* what) {
        ASSERT_TRUE(change) << what << ": the page did not say it was done: " << call.said();
        const auto line = monitor.line(5000ms);
        const double delay = std::chrono::duration<double>(support::Clock::now() - *change).count();
        std::fprintf(stderr, "%s: %s %.3f s after the change\n", what, event.c_str(), delay);
        // The microphone runs while the call does.
        const bool starts = event == "meeting_start";
        expectEvent(line, event, app, starts ? "url" : "", starts);
        EXPECT_LT(delay, 1.0) << what;
    }
    std::string firefoxProfile() const { return home_.path() + "/.mozilla/firefox/meeting.test"; }
    // Firefox's profile for a call on the call's server, saving every interval ms, and the
    // speakers it records beside: Firefox records only where it could play too, as on a desktop.
    void prepareFirefoxCall(const support::CallPage& call, int interval) {
        ASSERT_TRUE(call.ready()) << "the call's server did not start";
        firefoxPrefs(interval, false, &call);
        ASSERT_TRUE(support::PulseServer::pactl(
            {"load-module", "module-null-sink", "sink_name=mm_test_speaker"}));
    }
    // Firefox on the recorder's page, and the pages given after it in tabs behind it, until the
    // page answers and Firefox has saved its session once.
    void startFirefoxOnTheRecorder(const std::vector<std::string>& behind,
                                   support::CallPage& call) {
        std::vector<std::string> argv = {"firefox-esr", "--no-remote", "-profile", firefoxProfile(),
                                         "http://recorder.example/"};
        argv.insert(argv.end(), behind.begin(), behind.end());
        start("/usr/bin/firefox-esr", argv);
        ASSERT_TRUE(call.tell("ping@recorder.example", 60000ms)) << call.said();
        ASSERT_TRUE(waitForFirefoxSave());
    }
    // Until Firefox has written its session file once.
    bool waitForFirefoxSave() {
        return support::eventually(
            [&] {
                return std::filesystem::exists(firefoxProfile() +
                                               "/sessionstore-backups/recovery.jsonlz4");
            },
            60000ms);
    }

    void startFirefox(const std::string& url) {
        start("/usr/bin/firefox-esr",
              {"firefox-esr", "--no-remote", "-profile", firefoxProfile(), url});
    }

    // Firefox on the URL, and the monitor's first line; a browser that ended at start-up is given
    // one more try.
    std::optional<std::string> firstFirefoxLine(Monitor& monitor, const std::string& url) {
        startFirefox(url);
        auto first = monitor.line(60000ms);
        int status = 0;
        if (!first && waitpid(browser_, &status, WNOHANG) == browser_) {
            std::ofstream(log(), std::ios::app) << "\n[ended with status " << status << "]\n";
            kill(-browser_, SIGKILL);
            startFirefox(url);
            first = monitor.line(60000ms);
        }
        return first;
    }

    // A meeting's start, which the browser's save brings; when none came, what the browser and
    // its files showed.
    void expectStart(const std::optional<std::string>& line, const std::string& folder,
                     const std::string& app) {
        if (!line) ADD_FAILURE() << failureReport(folder);
        expectEvent(line, "meeting_start", app, "url", false);
    }

    // The session files below folder are timed from here on.
    void timeWrites(const std::string& folder) {
        writes_ = std::make_unique<WriteClock>(home_.path() + folder);
    }
    // A line that a save brought comes soon after the save's write. The browser's own delay
    // before it writes is not the monitor's. Only for a browser that the monitor has found
    // before it saved: a browser is found by a cycle, and a save that comes before the next one
    // after the browser's start is read by that cycle.
    void expectSoonAfterTheWrite(const std::optional<std::string>& line) {
        ASSERT_TRUE(line && writes_);
        const std::optional<double> delay = writes_->sinceLastWrite();
        ASSERT_TRUE(delay) << "no write seen";
        std::fprintf(stderr, "write to line: %.3f s\n", *delay);
        EXPECT_LT(*delay, 1.0);
    }

    // Where the browser's own output goes, kept for a failure's message.
    std::string log() const { return home_.path() + "/browser.log"; }

    // What the home holds below folder, and the end of what Xvfb and the browser said, for a
    // failure's message.
    std::string failureReport(const std::string& folder) const {
        std::error_code error;
        std::string seen;
        for (auto it = std::filesystem::recursive_directory_iterator(home_.path() + folder, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it.depth() <= 2) seen += it->path().string().substr(home_.path().size()) + " ";
        }
        const auto tail = [](const std::string& path) {
            std::ifstream in(path);
            const std::string said{std::istreambuf_iterator<char>(in), {}};
            return said.substr(said.size() - std::min<size_t>(said.size(), 4000));
        };
        return seen + "\nxvfb said:\n" + tail(home_.path() + "/xvfb.log") +
               "\nthe browser said:\n" + tail(log());
    }

    support::PulseServer audio_;
    support::Home home_;
    std::unique_ptr<WriteClock> writes_;
    std::unique_ptr<support::Child> xvfb_;
    std::string display_;
    pid_t browser_ = -1;
};

TEST_F(RealBrowser, ChromiumOnAMeetMeeting) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs chromium";
    start("/usr/bin/chromium",
          {"chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
           "--password-store=basic", "--disable-gpu", "https://meet.google.com/abc-defg-hij"});
    Monitor monitor;
    // The browser saves its first session within seconds, later on a busy machine.
    expectStart(monitor.line(60000ms), "/.config/chromium", "Google Meet");
    stop(SIGTERM);
    expectEvent(monitor.line(10000ms), "meeting_end", "Google Meet", "", false);
    EXPECT_EQ(monitor.errors(), "");
}

TEST_F(RealBrowser, FirefoxOnAZoomMeeting) {
    if (access("/usr/bin/firefox-esr", X_OK) != 0) GTEST_SKIP() << "needs firefox-esr";
    firefoxPrefs(1000, true);
    Monitor monitor;
    expectStart(firstFirefoxLine(monitor, zoomUrl), "/.mozilla", "Zoom");
    stop(SIGTERM);
    expectEvent(monitor.line(10000ms), "meeting_end", "Zoom", "", false);
    EXPECT_EQ(monitor.errors(), "");
}

// Killed during a Meet meeting and started again on another page: the crashed run's session file
// is still there, and the new run's lock is on it, but its Meet tab is gone.
TEST_F(RealBrowser, ChromiumCrashedAndStartedAgain) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs chromium";
    startChromium({meetUrl});
    Monitor monitor;
    expectStart(monitor.line(60000ms), "/.config/chromium", "Google Meet");
    stop(SIGKILL);
    expectEvent(monitor.line(5000ms), "meeting_end", "Google Meet", "", false);

    startChromium({zoomUrl});
    // Nothing from the crashed run, then the new page once this run has saved it.
    expectStart(monitor.line(60000ms), "/.config/chromium", "Zoom");
    EXPECT_EQ(monitor.errors(), "");
}

// Quit cleanly with a meeting in a second profile, then started again on the first profile alone.
TEST_F(RealBrowser, ChromiumStartedAgainWithOneOfTwoProfiles) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs chromium";
    startChromium({"--profile-directory=Default", "https://example.com/"});
    ASSERT_TRUE(chromiumSaved("Default", std::filesystem::file_time_type::min()))
        << failureReport("/.config/chromium");
    tellChromium({"--profile-directory=Profile 1", meetUrl});
    Monitor monitor;
    expectStart(monitor.line(60000ms), "/.config/chromium", "Google Meet");
    stop(SIGTERM);
    expectEvent(monitor.line(10000ms), "meeting_end", "Google Meet", "", false);
    stop(SIGKILL);

    startChromium({"--profile-directory=Default", zoomUrl});
    expectStart(monitor.line(60000ms), "/.config/chromium", "Zoom");
    EXPECT_EQ(monitor.line(6000ms), std::nullopt) << "nothing of the profile that is not open";
    EXPECT_EQ(monitor.errors(), "");
}

// The last window of a second profile closes (Ctrl+Shift+W) while the first stays open. The
// browser writes no close to that profile's session, only, some seconds later, its list of open
// profiles.
TEST_F(RealBrowser, ChromiumSecondProfilesLastWindowClosed) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs chromium";
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
    DevTools devtools;
    startChromium({"--profile-directory=Default", "https://example.com/"}, &devtools);
    ASSERT_TRUE(chromiumSaved("Default", std::filesystem::file_time_type::min()))
        << failureReport("/.config/chromium");
    tellChromium({"--profile-directory=Profile 1", meetUrl});
    Monitor monitor;
    expectStart(monitor.line(60000ms), "/.config/chromium", "Google Meet");

    ASSERT_FALSE(devtools.pageAt(meetUrl).empty()) << "the Meet page among the targets";
    press("ctrl+shift+w", false);
    ASSERT_TRUE(support::eventually([&] { return devtools.pages().size() == 1; }, 10000ms))
        << "the second profile's window closed";
    expectEvent(monitor.line(30000ms), "meeting_end", "Google Meet", "", false);
    EXPECT_EQ(devtools.pages().front().second, "https://example.com/");
    EXPECT_EQ(monitor.errors(), "");
}

// The selected tab moved and tabs selected by key, as a user does, and a tab opened in the
// background by a Ctrl+click. After a move the browser writes only the tabs' places, and selecting
// the tab that now stands where the selected one stood writes only that it was activated.
TEST_F(RealBrowser, ChromiumTabsMovedAndSelected) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs chromium";
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
    DevTools devtools;
    startChromium({"https://example.com/"}, &devtools);
    ASSERT_TRUE(chromiumSaved("Default", std::filesystem::file_time_type::min()))
        << failureReport("/.config/chromium");
    devtools.call("Target.createTarget", {{"url", meetUrl}});
    // [example, Meet]: the Meet tab first, and selected.
    press("ctrl+shift+Prior");
    Monitor monitor;
    expectStart(monitor.line(60000ms), "/.config/chromium", "Google Meet");
    timeWrites("/.config/chromium/Default/Sessions");

    struct Row {
        const char* what;
        std::function<void()> act;
        std::optional<const char*> event;  // the line it gives, if any
    };
    const auto keys = [this](const char* keys) { return [this, keys] { press(keys); }; };
    // The window stands at 10,10; its tabs are 230 pixels wide, from 20 on.
    const auto dragTab = [this](int from, int to) {
        return [this, from, to] {
            drag(static_cast<int>(135 + 230 * from), static_cast<int>(135 + 230 * to) - 60, 30);
        };
    };
    const std::vector<Row> rows = {
        {"Meet moved right", keys("ctrl+shift+Next"), std::nullopt},
        {"the tab now first selected (Ctrl+1)", keys("ctrl+1"), "meeting_end"},
        {"Meet selected at its new place (Ctrl+2)", keys("ctrl+2"), "meeting_start"},
        {"Meet moved left", keys("ctrl+shift+Prior"), std::nullopt},
        {"the other tab selected where Meet stood (Ctrl+2)", keys("ctrl+2"), "meeting_end"},
        {"the other tab moved left", keys("ctrl+shift+Prior"), std::nullopt},
        {"Meet selected where the other stood (Ctrl+2)", keys("ctrl+2"), "meeting_start"},
        {"Meet dragged to the first place", dragTab(1, 0), std::nullopt},
        {"the tab now second selected (Ctrl+2)", keys("ctrl+2"), "meeting_end"},
    };
    for (const Row& row : rows) {
        const auto before = std::filesystem::file_time_type::clock::now();
        row.act();
        ASSERT_TRUE(chromiumSaved("Default", before)) << row.what << ": saved";
        if (!row.event) {
            EXPECT_EQ(monitor.line(1500ms), std::nullopt) << row.what;
            continue;
        }
        const auto line = monitor.line(10000ms);
        const bool starts = *row.event == std::string("meeting_start");
        expectEvent(line, *row.event, "Google Meet", starts ? "url" : "", false);
        expectSoonAfterTheWrite(line);
    }

    // A link opened in the background (Ctrl+click) is placed and never activated. The page's own
    // address must not hold the link, or it would be a Zoom tab itself.
    const std::string links =
        "data:text/html,<title>links</title><a id=a style=\"display:block;width:400px;"
        "height:400px\">a call</a><script>a.href=\"https://us02web.zoom.us/\"+\"j/85012345678\""
        "</script>";
    const nlohmann::json attached =
        devtools.call("Target.attachToTarget",
                      {{"targetId", devtools.pageAt("https://example.com/")}, {"flatten", true}});
    ASSERT_TRUE(attached.is_object());
    devtools.session(attached.value("sessionId", ""));
    devtools.call("Page.navigate", {{"url", links}});
    ASSERT_TRUE(chromiumSaved("Default", std::filesystem::file_time_type::clock::now()));
    const auto beforeClick = std::filesystem::file_time_type::clock::now();
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        devtools.call("Input.dispatchMouseEvent", {{"type", type},
                                                   {"x", 50},
                                                   {"y", 50},
                                                   {"button", "left"},
                                                   {"clickCount", 1},
                                                   {"modifiers", 2}});
    }
    devtools.session("");
    ASSERT_FALSE(devtools.pageAt(zoomUrl).empty()) << "the link opened";
    ASSERT_TRUE(chromiumSaved("Default", beforeClick));
    EXPECT_EQ(monitor.line(3000ms), std::nullopt) << "the tab in the background is not shown";
    EXPECT_EQ(monitor.errors(), "");
}

// A call on the meeting's page, with the page's own microphone: looking at another tab and back
// is one call; hanging up, with the page still showing, ends it; joining again starts it.
TEST_F(RealBrowser, ChromiumCallThroughTabSwitchesHangUpAndRejoin) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs chromium";
    if (std::string_view(MM_PYTHON).empty()) GTEST_SKIP() << "needs python3";
    support::CallPage call(home_.path() + "/call");
    ASSERT_TRUE(call.ready()) << "the call's server did not start";
    DevTools devtools;
    std::vector<std::string> flags = chromiumCallFlags(call);
    flags.push_back(meetUrl);
    startChromium(flags, &devtools);
    Monitor monitor;
    expectStart(monitor.line(60000ms), "/.config/chromium", "Google Meet");
    ASSERT_TRUE(call.tell("join")) << call.said();
    EXPECT_EQ(monitor.line(2000ms), std::nullopt) << "joining the meeting shown";

    const std::string meetPage = devtools.pageAt(meetUrl);
    devtools.call("Target.createTarget", {{"url", "https://example.com/"}});
    ASSERT_TRUE(chromiumSaved("Default", std::filesystem::file_time_type::clock::now()));
    EXPECT_EQ(monitor.line(3000ms), std::nullopt) << "another tab looked at";
    devtools.call("Target.activateTarget", {{"targetId", meetPage}});
    EXPECT_EQ(monitor.line(3000ms), std::nullopt) << "back on the call";

    expectSoonAfter(call.tell("leave"), call, "meeting_end", "Google Meet", monitor, "hung up");
    EXPECT_EQ(monitor.line(3000ms), std::nullopt) << "the page left on screen";
    expectSoonAfter(call.tell("join"), call, "meeting_start", "Google Meet", monitor,
                    "joined again");
    EXPECT_EQ(monitor.errors(), "");
}

// The same in Firefox, and in the end the call's window closes while another stays open: the
// save after the close may still list it.
TEST_F(RealBrowser, FirefoxCallThroughTabSwitchesHangUpRejoinAndItsWindowClosed) {
    if (access("/usr/bin/firefox-esr", X_OK) != 0) GTEST_SKIP() << "needs firefox-esr";
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
    if (std::string_view(MM_PYTHON).empty()) GTEST_SKIP() << "needs python3";
    support::CallPage call(home_.path() + "/call");
    ASSERT_NO_FATAL_FAILURE(prepareFirefoxCall(call, 1000));
    Monitor monitor;
    expectStart(firstFirefoxLine(monitor, "http://meet.google.com/abc-defg-hij"), "/.mozilla",
                "Google Meet");
    ASSERT_TRUE(call.tell("open http://example.com/")) << call.said();
    ASSERT_TRUE(call.tell("join")) << call.said();
    EXPECT_EQ(monitor.line(2000ms), std::nullopt) << "joining the meeting shown";

    press("ctrl+t", true, "firefox");
    EXPECT_EQ(monitor.line(4000ms), std::nullopt) << "another tab looked at";
    press("ctrl+w", true, "firefox");
    EXPECT_EQ(monitor.line(4000ms), std::nullopt) << "back on the call";

    expectSoonAfter(call.tell("leave"), call, "meeting_end", "Google Meet", monitor, "hung up");
    EXPECT_EQ(monitor.line(3000ms), std::nullopt) << "the page left on screen";
    expectSoonAfter(call.tell("join"), call, "meeting_start", "Google Meet", monitor,
                    "joined again");

    // The call's window is the first; the other window keeps the browser running.
    press("ctrl+shift+w", true, "firefox");
    const auto closed = support::Clock::now();
    const auto line = monitor.line(5000ms);
    std::fprintf(stderr, "window closed: meeting_end %.3f s after the keys\n",
                 support::secondsSince(closed));
    expectEvent(line, "meeting_end", "Google Meet", "", false);
    EXPECT_LT(support::secondsSince(closed), 1.5);
    EXPECT_EQ(monitor.line(4000ms), std::nullopt) << "nothing of the closed window";
    EXPECT_EQ(monitor.errors(), "");
    if (HasFailure()) ADD_FAILURE() << "the page said:\n" << call.said();
}

// A browser records for more than calls. A call left on its page, which then stays in the
// background: a recorder page that records in another tab starts no meeting, and a Teams call
// joined in a third tab is Teams from its start to its hang-up, though Meet's tab stays open.
TEST_F(RealBrowser, ChromiumALeftCallInTheBackgroundWhileOtherPagesRecord) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs chromium";
    if (std::string_view(MM_PYTHON).empty()) GTEST_SKIP() << "needs python3";
    support::CallPage call(home_.path() + "/call");
    ASSERT_TRUE(call.ready()) << "the call's server did not start";
    DevTools devtools;
    std::vector<std::string> flags = chromiumCallFlags(call);
    flags.push_back(meetUrl);
    startChromium(flags, &devtools);
    Monitor monitor;
    expectStart(monitor.line(60000ms), "/.config/chromium", "Google Meet");
    ASSERT_TRUE(call.tell("join")) << call.said();
    EXPECT_EQ(monitor.line(2000ms), std::nullopt) << "joining the meeting shown";
    expectSoonAfter(call.tell("leave"), call, "meeting_end", "Google Meet", monitor, "hung up");

    devtools.call("Target.createTarget", {{"url", recorderUrl}});
    ASSERT_TRUE(chromiumSaved("Default", std::filesystem::file_time_type::clock::now()));
    EXPECT_EQ(monitor.line(3000ms), std::nullopt) << "the recorder shown";
    ASSERT_TRUE(call.tell("join@recorder.example")) << call.said();
    EXPECT_EQ(monitor.line(4000ms), std::nullopt) << "the recorder records";
    ASSERT_TRUE(call.tell("leave@recorder.example")) << call.said();
    EXPECT_EQ(monitor.line(2000ms), std::nullopt) << "the recorder stops";

    devtools.call("Target.createTarget", {{"url", teamsUrl}});
    const auto shown = support::Clock::now();
    const auto teams = monitor.line(15000ms);
    expectEvent(teams, "meeting_start", "Microsoft Teams", "url", false);
    std::fprintf(stderr, "Teams shown: meeting_start %.3f s after the tab opened\n",
                 support::secondsSince(shown));
    ASSERT_TRUE(call.tell("join@teams.live.com")) << call.said();
    EXPECT_EQ(monitor.line(5000ms), std::nullopt) << "Teams joined";
    expectSoonAfter(call.tell("leave@teams.live.com"), call, "meeting_end", "Microsoft Teams",
                    monitor, "Teams hung up");
    EXPECT_EQ(monitor.line(3000ms), std::nullopt) << "after the Teams call";
    EXPECT_EQ(monitor.errors(), "");
}

// Firefox on a recorder page that records, with a Meet tab opened behind it and never joined:
// no meeting.
TEST_F(RealBrowser, FirefoxRecordingBesideAMeetTabNeverJoined) {
    if (access("/usr/bin/firefox-esr", X_OK) != 0) GTEST_SKIP() << "needs firefox-esr";
    if (std::string_view(MM_PYTHON).empty()) GTEST_SKIP() << "needs python3";
    support::CallPage call(home_.path() + "/call");
    ASSERT_NO_FATAL_FAILURE(prepareFirefoxCall(call, 1000));
    Monitor monitor;
    ASSERT_NO_FATAL_FAILURE(
        startFirefoxOnTheRecorder({"http://meet.google.com/abc-defg-hij"}, call));
    EXPECT_EQ(monitor.line(3000ms), std::nullopt) << "the Meet tab behind the recorder";
    ASSERT_TRUE(call.tell("join@recorder.example")) << call.said();
    EXPECT_EQ(monitor.line(6000ms), std::nullopt) << "the recorder records";
    ASSERT_TRUE(call.tell("leave@recorder.example")) << call.said();
    EXPECT_EQ(monitor.line(2000ms), std::nullopt) << "the recorder stops";
    EXPECT_EQ(monitor.errors(), "");
}

// Firefox saves its session at most every 15 s: a Meet tab opened and joined at once is in no
// file yet, and its recording, which Firefox names after the page, starts the meeting.
TEST_F(RealBrowser, FirefoxMeetTabOpenedAndJoinedAtOnce) {
    if (access("/usr/bin/firefox-esr", X_OK) != 0) GTEST_SKIP() << "needs firefox-esr";
    if (std::string_view(MM_PYTHON).empty()) GTEST_SKIP() << "needs python3";
    support::CallPage call(home_.path() + "/call");
    ASSERT_NO_FATAL_FAILURE(prepareFirefoxCall(call, 60000));
    Monitor monitor;
    ASSERT_NO_FATAL_FAILURE(startFirefoxOnTheRecorder({}, call));
    ASSERT_TRUE(call.tell("open@recorder.example http://meet.google.com/abc-defg-hij"))
        << call.said();
    expectSoonAfter(call.tell("join"), call, "meeting_start", "Google Meet", monitor,
                    "opened and joined");
    EXPECT_EQ(monitor.errors(), "");
    if (HasFailure()) ADD_FAILURE() << "the page said:\n" << call.said();
}

// A Meet window of its own (--app=), which the browser keeps in its app windows' file.
TEST_F(RealBrowser, ChromiumAppWindow) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs chromium";
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
    startChromium({"--app=" + meetUrl});
    Monitor monitor;
    expectStart(monitor.line(60000ms), "/.config/chromium", "Google Meet");
    press("ctrl+w");
    expectEvent(monitor.line(15000ms), "meeting_end", "Google Meet", "", false);
    EXPECT_EQ(monitor.errors(), "");
}

// Killed with a Zoom tab and started again on another page, with no restore: the killed run's
// recovery file stays until the new run's first save.
TEST_F(RealBrowser, FirefoxKilledAndStartedAgain) {
    if (access("/usr/bin/firefox-esr", X_OK) != 0) GTEST_SKIP() << "needs firefox-esr";
    // The second run saves later than the first, so that the first run's file is there a while
    // under the second run's lock.
    firefoxPrefs(1000, false);
    Monitor monitor;
    expectStart(firstFirefoxLine(monitor, zoomUrl), "/.mozilla", "Zoom");
    stop(SIGKILL);
    expectEvent(monitor.line(5000ms), "meeting_end", "Zoom", "", false);

    firefoxPrefs(5000, false);
    timeWrites("/.mozilla/firefox/meeting.test/sessionstore-backups");
    startFirefox(meetUrl);
    const auto again = monitor.line(60000ms);
    expectStart(again, "/.mozilla", "Google Meet");
    expectSoonAfterTheWrite(again);
    EXPECT_EQ(monitor.errors(), "");
}

}  // namespace
