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
    // Neither of our streams may see anything of a child's; a test failure is reported after.
    static std::optional<std::string> run(const std::string& script) {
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
    }

    // Every kind of child, with the answer and the time the call must take. Without a way to learn
    // how a child ended, no answer can be trusted, and each is absent.
    void expectOutcomes(bool endsKnown) {
        struct Case {
            const char* what;
            std::string script;
            std::optional<std::string> result;
            double atLeast = 0, below = 1.5;  // seconds the call takes
            bool terminated = false;          // the child was asked to end
        };
        const std::string mib(1 << 20, 'x');
        const std::vector<Case> cases = {
            {"empty output", "mode:print:", ""},
            {"a lone line break", "mode:print:\n", ""},
            {"ends trimmed, inner breaks kept", "mode:print: \t a\n b \r\n\n", "a\n b"},
            {"exit 1 with output", "mode:fail:https://zoom.us/j/1", std::nullopt},
            {"killed by a signal after its output", "mode:killed:https://zoom.us/j/1",
             std::nullopt},
            {"invalid UTF-8", "mode:print:caf\xc3(", std::nullopt},
            {"still running at 2 s", "mode:hang", std::nullopt, 1.99, 2.6, true},
            {"closes its output, then hangs", "mode:closehang", std::nullopt, 1.99, 2.6, true},
            {"ignores SIGTERM", "mode:ignoreterm:3", std::nullopt, 1.99, 2.6},
            {"1 MiB comes back whole", "mode:flood:1048576", mib},
            {"over 1 MiB is no answer", "mode:flood:1048577", std::nullopt},
            {"standard error is discarded", "mode:stderr:noise on stderr", "out"},
            {"a background child holding the output", "mode:background", "done"},
        };
        for (const Case& c : cases) {
            std::filesystem::remove(tool_.path() + "/terminated");
            const auto before = std::chrono::steady_clock::now();
            const auto result = run(c.script);
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
            EXPECT_EQ(result, endsKnown ? c.result : std::nullopt) << c.what;
            EXPECT_GE(took, c.atLeast) << c.what;
            EXPECT_LT(took, c.below) << c.what;
            if (c.terminated) {
                EXPECT_TRUE(support::eventually([&] { return tool_.has("terminated"); }, 1000ms))
                    << c.what << ": the child was asked to end";
            }
        }
    }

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

    expectOutcomes(true);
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
    close(leaky);
    signal(SIGUSR2, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);

    // Every child reaped, every pipe closed, the waiters' threads gone once idle.
    EXPECT_TRUE(support::eventually(support::noChildren, 5000ms));
    EXPECT_TRUE(
        support::eventually([&] { return support::openDescriptors() == descriptors; }, 5000ms));
    EXPECT_TRUE(support::eventually([&] { return support::threads() <= threads; }, 10000ms))
        << support::threads() << " threads, " << threads << " before";
}

// A parent that ignores SIGCHLD passes that on to us, and then the kernel reaps our children
// itself: how a child ended can no longer be learnt, and such a child must not count as a success.
// (The monitor sets SIGCHLD back to its default at start.)
TEST_F(ScriptRunner, OutcomesUnderAParentThatIgnoresChildSignals) {
    signal(SIGCHLD, SIG_IGN);
    expectOutcomes(false);
    signal(SIGCHLD, SIG_DFL);
}

// Each run leaves a child that ignores SIGTERM for ever; they are killed in time, so however many
// runs there are, the process holds no more children, descriptors or threads than a few runs need.
TEST_F(ScriptRunner, ChildrenThatIgnoreTerminationDoNotPileUp) {
    std::thread([] {}).join();
    const int descriptors = support::openDescriptors();
    const int threads = support::threads();
    for (int run = 0; run < 4; ++run) {
        EXPECT_EQ(tabs::runAppleScript("mode:ignoreterm:1000"), std::nullopt);
        EXPECT_LE(support::children(), 2) << "after run " << run;
        EXPECT_LE(support::openDescriptors(), descriptors + 2 * 4) << "after run " << run;
        EXPECT_LE(support::threads(), threads + 3) << "after run " << run;
    }
    EXPECT_TRUE(support::eventually(support::noChildren, 3000ms));
    EXPECT_TRUE(
        support::eventually([&] { return support::openDescriptors() == descriptors; }, 3000ms));
}

}  // namespace
