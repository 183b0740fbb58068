// The script runner against a stand-in tool acting out each kind of child.
#include "tabs/script_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/output_capture.h"
#include "support/proc_counts.h"
#include "support/stand_in.h"

namespace {

using namespace std::chrono_literals;

class ScriptRunner : public ::testing::Test {
protected:
    support::StandInFolder tool_;
};

TEST_F(ScriptRunner, Outcomes) {
    // A sanitizer starts a helper thread along with the first thread; let it do so before counting.
    std::thread([] {}).join();
    const int descriptors = support::openDescriptors();
    const int threads = support::threads();

    // A descriptor opened without close-on-exec, and signal settings a child must not inherit.
    const int leaky = open("/dev/null", O_RDONLY);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    signal(SIGUSR2, SIG_IGN);

    struct Case {
        const char* what;
        std::string script;
        std::optional<std::string> result;
        double atLeast = 0, below = 1.5;  // seconds the call takes
    };
    const std::string mib(1 << 20, 'x');
    const std::vector<Case> cases = {
        {"empty output", "mode:print:", ""},
        {"a lone line break", "mode:print:\n", ""},
        {"ends trimmed, inner breaks kept", "mode:print: \t a\n b \r\n\n", "a\n b"},
        {"exit 1 with output", "mode:fail:https://zoom.us/j/1", std::nullopt},
        {"invalid UTF-8", "mode:print:caf\xc3(", std::nullopt},
        {"still running at 2 s", "mode:hang", std::nullopt, 1.99, 2.6},
        {"ignores SIGTERM", "mode:ignoreterm:3", std::nullopt, 1.99, 2.6},
        {"1 MiB comes back whole", "mode:flood:1048576", mib},
        {"over 16 MiB is no answer", "mode:flood:17000000", std::nullopt},
        {"standard error is discarded", "mode:stderr:noise on stderr", "out"},
        {"a background child holding the output", "mode:background", "done"},
    };
    // Neither of our streams may see anything of a child's; a test failure is reported after.
    auto run = [](const std::string& script) {
        std::string outText, errText;
        std::optional<std::string> result;
        {
            support::OutputCapture out(STDOUT_FILENO), err(STDERR_FILENO);
            result = tabs::runAppleScript(script);
            outText = out.take();
            errText = err.take();
        }
        EXPECT_EQ(outText, "") << script;
        EXPECT_EQ(errText, "") << script;
        return result;
    };
    for (const Case& c : cases) {
        const auto before = std::chrono::steady_clock::now();
        const auto result = run(c.script);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_GE(took, c.atLeast) << c.what;
        EXPECT_LT(took, c.below) << c.what;
    }
    const auto fds = run("mode:fds");
    ASSERT_TRUE(fds);
    const std::string list = " " + *fds + " ";
    EXPECT_EQ(list.find(" " + std::to_string(leaky) + " "), std::string::npos) << list;
    EXPECT_NE(list.find(" 1 "), std::string::npos) << list;
    EXPECT_NE(list.find(" 2 "), std::string::npos) << list;

    // Nothing blocked, nothing ignored; glibc keeps its two internal signals (32, 33) to itself.
    const auto signals = run("mode:signals");
    ASSERT_TRUE(signals);
    unsigned long long blockedMask = 1, ignoredMask = 1;
    std::sscanf(signals->c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blockedMask, &ignoredMask);
    const unsigned long long glibcInternal = 3ull << 31;
    EXPECT_EQ(blockedMask & ~glibcInternal, 0u) << *signals;
    EXPECT_EQ(ignoredMask & ~glibcInternal, 0u) << *signals;
    EXPECT_TRUE(support::eventually([&] { return tool_.has("terminated"); }, 1000ms))
        << "the hanging child was asked to end";
    close(leaky);

    // Every child reaped, every pipe closed, the waiters' threads gone once idle.
    EXPECT_TRUE(support::eventually([] { return support::children() == 0; }, 5000ms));
    EXPECT_TRUE(
        support::eventually([&] { return support::openDescriptors() == descriptors; }, 5000ms));
    EXPECT_TRUE(support::eventually([&] { return support::threads() <= threads; }, 10000ms))
        << support::threads() << " threads, " << threads << " before";
}

}  // namespace
