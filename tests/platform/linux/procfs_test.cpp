// The kernel's process files: stat lines as the kernel writes them, the files of live processes,
// and the last pid of loadavg.
#include "platform/linux/procfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/apps.h"
#include "support/child.h"

namespace {

using platform::procfs::parseStat;

// The fields after the command, from the state on: parent 1, flags 6, start time 19, exit signal
// 35; count of them given.
std::string statLine(const std::string& comm, char state, unsigned long flags, int exitSignal,
                     int fields = 52) {
    std::string line = "4711 (" + comm + ")";
    for (int field = 0; field < fields; ++field) {
        std::string value = "0";
        if (field == 0) value = std::string(1, state);
        if (field == 1) value = "42";
        if (field == 6) value = std::to_string(flags);
        if (field == 19) value = "123456";
        if (field == 35) value = std::to_string(exitSignal);
        line += " " + value;
    }
    // The kernel ends the line after its last field, far past those read.
    return fields > 35 ? line + "\n" : line;
}

TEST(Procfs, StatLines) {
    struct Case {
        const char* what;
        std::string line;
        std::optional<std::string> comm;
        bool listed = false;
        bool kernel = false;
        bool thread = false;
    };
    const std::vector<Case> cases = {
        {"a process", statLine("zoom", 'S', 0, 17), "zoom", true},
        {"a command with spaces and parentheses", statLine("a) (b c", 'R', 0, 17), "a) (b c", true},
        {"a zombie", statLine("zoom", 'Z', 0, 17), "zoom", false},
        {"a dead one", statLine("zoom", 'X', 0, 17), "zoom", false},
        {"a kernel thread", statLine("kworker/0:1", 'I', 0x00200000, 17), "kworker/0:1", false,
         true},
        {"a thread other than the first", statLine("zoom", 'S', 0, -1), "zoom", true, false, true},
        {"as far as the start time", statLine("zoom", 'S', 0, 17, 20), "zoom", true},
        {"one field short of it", statLine("zoom", 'S', 0, 17, 19), std::nullopt},
        {"no command", "4711 zoom S 42\n", std::nullopt},
        {"an empty file", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto stat = parseStat(c.line);
        ASSERT_EQ(stat.has_value(), c.comm.has_value()) << c.what;
        if (!stat) continue;
        EXPECT_EQ(stat->comm, *c.comm) << c.what;
        EXPECT_EQ(stat->parent, 42) << c.what;
        EXPECT_EQ(stat->startTime, 123456u) << c.what;
        EXPECT_EQ(stat->listed, c.listed) << c.what;
        EXPECT_EQ(stat->kernel, c.kernel) << c.what;
        EXPECT_EQ(stat->thread, c.thread) << c.what;
    }
}

// A process, one of its threads, a zombie, and a program removed while it runs, as /proc shows
// them.
TEST(Procfs, TheFilesOfLiveProcesses) {
    if (!std::filesystem::exists("/proc/self/stat")) GTEST_SKIP() << "no /proc is mounted here";
    using platform::procfs::Owner;
    platform::procfs::StatFile file;
    ASSERT_TRUE(platform::procfs::readStat(AT_FDCWD, "/proc/" + std::to_string(getpid()), file));
    EXPECT_EQ(file.status.parent, getppid());
    EXPECT_EQ(file.owner, geteuid());
    EXPECT_FALSE(file.status.thread);

    pid_t thread = 0;
    std::thread([&] {
        thread = gettid();
        platform::procfs::readStat(AT_FDCWD, "/proc/" + std::to_string(thread), file, Owner::skip);
    }).join();
    EXPECT_TRUE(file.status.thread);
    EXPECT_EQ(file.owner, std::nullopt);

    support::Child ended("/bin/true", {"true"});
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended.pid()), &info, WEXITED | WNOWAIT), 0);
    ASSERT_TRUE(platform::procfs::readStat(AT_FDCWD, "/proc/" + std::to_string(ended.pid()), file));
    EXPECT_EQ(file.status.state, 'Z');
    EXPECT_FALSE(file.status.listed);
    EXPECT_FALSE(platform::procfs::readStat(AT_FDCWD, "/proc/999999999", file));

    support::NamedProgram program("mm-removed");
    support::Child running(program.path(), {"mm-removed", "30"});
    std::filesystem::remove(program.path());
    const auto target =
        platform::procfs::exeTarget(AT_FDCWD, "/proc/" + std::to_string(running.pid()));
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(*target, program.path() + " (deleted)");
    EXPECT_EQ(platform::procfs::withoutDeletedMark(*target), program.path());
    EXPECT_TRUE(platform::procfs::readAllocator().has_value());
}

TEST(Procfs, TheAllocatorOfLoadavg) {
    using platform::procfs::allocatorOf;
    EXPECT_EQ(allocatorOf("0.18 0.49 0.90 1/225 26808\n")->lastPid, 26808);
    EXPECT_EQ(allocatorOf("0.18 0.49 0.90 1/225 26808\n")->tasks, 225);
    EXPECT_EQ(allocatorOf("0.00 0.00 0.00 2/4000 4194303")->lastPid, 4194303);
    for (const char* bad : {"", "\n", "0.18 0.49 0.90 1/225", "0.18 0.49 0.90 1/225 12x",
                            "0.18 0.49 0.90 1/225 1234567890", "0.18 0.49 0.90 225 26808",
                            "0.18 0.49 0.90 1/22x 26808", "26808"})
        EXPECT_EQ(allocatorOf(bad), std::nullopt) << bad;
}

TEST(Procfs, TheTasksStartedOfStat) {
    const std::string stat =
        "cpu  1 2 3\ncpu0 1 2 3\nintr 5 0 1\nctxt 99\nbtime 17\n"
        "processes 123456\nprocs_running 2\n";
    EXPECT_EQ(platform::procfs::tasksStartedOf(stat), 123456u);
    for (const char* bad : {"", "cpu  1 2 3\nprocs_running 2\n", "cpu 1\nprocesses \n",
                            "cpu 1\nprocesses 12x\n", "cpu 1\nmyprocesses 5\n"})
        EXPECT_EQ(platform::procfs::tasksStartedOf(bad), std::nullopt) << bad;
    // Read twice through the kept descriptor, the second read tells of a task started between.
    const auto before = platform::procfs::readTasksStarted();
    ASSERT_TRUE(before.has_value());
    std::thread([] {}).join();
    const auto after = platform::procfs::readTasksStarted();
    ASSERT_TRUE(after.has_value());
    EXPECT_GT(*after, *before);
}

}  // namespace
