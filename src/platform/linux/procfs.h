// The kernel's process files, the one place that knows their formats: bounded reads, the stat
// line, the program a process runs, and the last pid the allocator gave.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::procfs {

enum class Read { ok, gone, failed };

// Where a file comes from: any folder, or the kernel's own files of a process in /proc, which are
// never anything but regular files and give all they have left to one read that asks for more.
enum class Source { anywhere, procfs };

// What a file longer than the limit gives: nothing, or its first limit bytes.
enum class PastLimit { fails, isCut };

// Bounds on what is read of any one file; a desktop entry is far smaller.
constexpr std::size_t fileLimit = 4 << 20;

// The whole of a file below dir (a descriptor, or AT_FDCWD), if it is a regular file or a /proc
// entry of modest size; or its first limit bytes. FIFOs and devices are never waited on. A first
// listing reads a few of these for each of thousands of processes, so a process's own files cost
// no call they need not.
Read readFileAt(int dir, const std::string& path, std::string& out, std::size_t limit = fileLimit,
                PastLimit past = PastLimit::fails, Source source = Source::anywhere);

// What /proc/PID/stat says of a process, or of a thread: /proc answers for any thread's id as for
// a process's, though it lists only processes.
struct Stat {
    std::string_view comm;  // within the text it was parsed from
    char state = 0;
    std::int32_t parent = 0;
    unsigned long long startTime = 0;  // clock ticks since boot
    bool listed = false;               // false for kernel threads and zombies
    bool kernel = false;
    bool thread = false;  // a thread other than its process's first
};

std::optional<Stat> parseStat(std::string_view stat);

// A stat file as read, with the text its fields point into, and who owns the process.
struct StatFile {
    char text[1024];
    Stat status;
    std::optional<uid_t> owner;
};

enum class Owner { read, skip };

// The stat file of pid, a name below proc (a descriptor of /proc, or AT_FDCWD with "/proc/<pid>");
// with Owner::read also the uid that owns it, which costs one more call. False when there is no
// such process or its file cannot be read.
bool readStat(int proc, const std::string& pid, StatFile& out, Owner owner = Owner::read);

// What the kernel appends to the path of a program replaced while it runs, or of a cgroup removed
// while a process is still in it: the program, or the cgroup, is still that one.
std::string_view withoutDeletedMark(std::string_view path);

// The target of pid's exe link below proc, as the kernel gives it, the mark included.
std::optional<std::string> exeTarget(int proc, const std::string& pid);

// What /proc/loadavg says of the pid allocator ("0.00 0.01 0.05 1/123 4567"): the last pid it gave
// in our pid namespace, and the tasks of every namespace that hold one now.
struct Allocator {
    long lastPid = 0;
    long tasks = 0;
};
std::optional<Allocator> allocatorOf(std::string_view loadavg);
std::optional<Allocator> readAllocator();

// The tasks started since boot, processes and threads of every namespace alike, from the text of
// /proc/stat (its "processes" line). Every pid the allocator gives goes to one of them.
std::optional<unsigned long long> tasksStartedOf(std::string_view stat);
std::optional<unsigned long long> readTasksStarted();

// The pid above the last one the allocator of our pid namespace gives before it starts again from
// the bottom.
std::optional<long> readPidMax();

// The allocator that /proc/loadavg speaks of is our pid namespace's; the pids in /proc are those
// of the namespace it was mounted in, which may be another.
bool showsOurPidNamespace();

}  // namespace platform::procfs
