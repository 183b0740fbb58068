// Dispatch services on the standard library and poll(2): a main queue ordered by due time that also
// waits on descriptors, worker threads for the global queue, counting groups.
#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch.h"
#include "platform/linux/dispatch_poll.h"

namespace platform {

struct TimerSource {
    std::mutex mutex;
    Deadline start{};
    Interval interval{};
    Work handler;
    bool resumed = false;
};

struct GroupState {
    std::mutex mutex;
    std::condition_variable left;
    long outstanding = 0;
};

namespace {

// One entry of the main queue: plain work, or the next tick of a timer.
struct Item {
    Deadline due;
    std::uint64_t order;
    Work work;
    std::weak_ptr<TimerSource> timer;
};

// Earliest due first; items due at the same moment keep the order in which they were posted.
bool later(const Item& a, const Item& b) {
    return a.due != b.due ? a.due > b.due : a.order > b.order;
}

// A descriptor the loop waits on, and the work it runs once the descriptor is readable.
struct Awaited {
    int fd;
    Work work;
};

// The loop sleeps in poll, on the descriptors awaited and on a counter that a poster from another
// thread bumps while the loop sleeps.
struct MainQueue {
    std::mutex mutex;
    std::vector<Item> heap;
    std::uint64_t posted = 0;
    std::vector<Awaited> awaited;
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool sleeping = false;
};

// Never destroyed: worker threads and late posts may outlive static destruction at exit.
MainQueue& mainQueue() {
    static auto* queue = new MainQueue;
    return *queue;
}

void wakeLoop(MainQueue& q) {
    const std::uint64_t one = 1;
    if (q.wake >= 0 && write(q.wake, &one, sizeof one) < 0) {
        // A full counter already wakes the loop.
    }
}

void pushLocked(MainQueue& q, Deadline due, Work work, std::weak_ptr<TimerSource> timer) {
    q.heap.push_back(Item{due, q.posted++, std::move(work), std::move(timer)});
    std::push_heap(q.heap.begin(), q.heap.end(), later);
}

void push(Deadline due, Work work, std::weak_ptr<TimerSource> timer) {
    MainQueue& q = mainQueue();
    bool sleeping;
    {
        std::lock_guard lock(q.mutex);
        pushLocked(q, due, std::move(work), std::move(timer));
        sleeping = q.sleeping;
    }
    if (sleeping) wakeLoop(q);
}

// The next tick goes to the first point of the schedule after this moment, so however many ticks
// were missed while the main thread was busy, they come back as the single run now starting.
void fireTimer(const std::shared_ptr<TimerSource>& timer) {
    Work handler;
    {
        std::lock_guard lock(timer->mutex);
        handler = timer->handler;
        if (timer->interval > Interval::zero()) {
            const Deadline current = Clock::now();
            const auto missed =
                current < timer->start ? 0 : (current - timer->start) / timer->interval;
            push(timer->start + (missed + 1) * timer->interval, {}, timer);
        }
    }
    if (handler) handler();
}

std::atomic<std::uint64_t> turns{0};
thread_local std::uint64_t currentTurn = 0;

// Without its counter, which only a process out of descriptors at start-up lacks, the loop still
// sees another thread's post within this long.
constexpr auto unwokenLimit = std::chrono::milliseconds(10);

// Waits in poll until the deadline, a post from another thread, or an awaited descriptor; each
// descriptor that became readable has its work queued, due now, and is no longer awaited.
void waitForWork(MainQueue& q, std::unique_lock<std::mutex>& lock, std::optional<Deadline> wake) {
    std::vector<pollfd> fds{{q.wake, POLLIN, 0}};
    for (const Awaited& awaited : q.awaited) fds.push_back({awaited.fd, POLLIN, 0});
    std::optional<Interval> timeout;
    if (wake) timeout = delayUntil(*wake, Clock::now());
    if (q.wake < 0) timeout = timeout ? std::min<Interval>(*timeout, unwokenLimit) : unwokenLimit;
    q.sleeping = true;
    lock.unlock();
    timespec limit{};
    if (timeout) {
        limit.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(timeout->count() % 1'000'000'000);
    }
    const int ready = ppoll(fds.data(), fds.size(), timeout ? &limit : nullptr, nullptr);
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t count;
        if (read(q.wake, &count, sizeof count) < 0) {
            // Another wake-up read it first; nothing is lost.
        }
    }
    lock.lock();
    q.sleeping = false;
    if (ready <= 0) return;
    const Deadline current = Clock::now();
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const auto found = std::find_if(q.awaited.begin(), q.awaited.end(),
                                        [&](const Awaited& a) { return a.fd == fds[i].fd; });
        if (found == q.awaited.end()) continue;
        pushLocked(q, current, std::move(found->work), {});
        q.awaited.erase(found);
    }
}

void service(std::optional<Deadline> stop) {
    MainQueue& q = mainQueue();
    std::unique_lock lock(q.mutex);
    for (;;) {
        const Deadline current = Clock::now();
        if (stop && current >= *stop) return;
        if (!q.heap.empty() && q.heap.front().due <= current) {
            std::pop_heap(q.heap.begin(), q.heap.end(), later);
            Item item = std::move(q.heap.back());
            q.heap.pop_back();
            lock.unlock();
            currentTurn = ++turns;
            if (item.work) {
                item.work();
            } else if (auto timer = item.timer.lock()) {
                fireTimer(timer);
            }
            // Drop the work's captures before taking the lock again; they may post.
            item = Item{};
            currentTurn = 0;
            lock.lock();
            continue;
        }
        std::optional<Deadline> wake = stop;
        if (!q.heap.empty()) wake = wake ? std::min(*wake, q.heap.front().due) : q.heap.front().due;
        waitForWork(q, lock, wake);
    }
}

// A worker waiting for work; the poster hands an item to it directly.
struct IdleWorker {
    std::condition_variable woken;
    Work work;
};

struct GlobalQueue {
    std::mutex mutex;
    std::deque<Work> items;         // for the next worker that frees up
    std::vector<IdleWorker*> idle;  // the most recently idle last
};

GlobalQueue& globalQueue() {
    static auto* queue = new GlobalQueue;
    return *queue;
}

// A worker that found nothing to do for this long ends, so a quiet process keeps few threads.
// Work goes to the worker that became idle last, so that under a steady trickle of work the others
// stay idle long enough to end.
constexpr auto workerIdleLimit = std::chrono::seconds(5);

void workerLoop(Work work) {
    GlobalQueue& q = globalQueue();
    for (;;) {
        if (work) work();
        work = nullptr;
        std::unique_lock lock(q.mutex);
        if (!q.items.empty()) {
            work = std::move(q.items.front());
            q.items.pop_front();
            continue;
        }
        IdleWorker self;
        q.idle.push_back(&self);
        if (!self.woken.wait_for(lock, workerIdleLimit, [&] { return self.work != nullptr; })) {
            std::erase(q.idle, &self);
            return;
        }
        work = std::move(self.work);
    }
}

}  // namespace

std::uint64_t mainQueueTurn() {
    return currentTurn;
}

void runAsTurn(const Work& work) {
    struct Restore {
        std::uint64_t outer;
        ~Restore() { currentTurn = outer; }
    } restore{currentTurn};
    currentTurn = ++turns;
    work();
}

void postToMain(Work work) {
    push(Clock::now(), std::move(work), {});
}

void postToMainAt(Deadline deadline, Work work) {
    push(deadline, std::move(work), {});
}

void awaitReadable(int fd, Work work) {
    MainQueue& q = mainQueue();
    bool sleeping;
    {
        std::lock_guard lock(q.mutex);
        q.awaited.push_back(Awaited{fd, std::move(work)});
        sleeping = q.sleeping;
    }
    if (sleeping) wakeLoop(q);
}

void runMainLoop() {
    service(std::nullopt);
}

void shareOneAllocationPool() {
    // The allocator gives each thread that allocates an arena of its own and keeps it once the
    // thread has ended: the audio library's thread and the listing's reading helpers held one each,
    // and the trim after a walk left their pages in place.
    mallopt(M_ARENA_MAX, 1);
}

void runMainLoopUntil(Deadline deadline) {
    service(deadline);
}

Timer createTimer() {
    return std::make_shared<TimerSource>();
}

void setTimer(const Timer& timer, Deadline start, Interval interval, Interval /*leeway*/) {
    std::lock_guard lock(timer->mutex);
    timer->start = start;
    timer->interval = interval;
}

void setEventHandler(const Timer& timer, Work handler) {
    std::lock_guard lock(timer->mutex);
    timer->handler = std::move(handler);
}

void resume(const Timer& timer) {
    Deadline start;
    {
        std::lock_guard lock(timer->mutex);
        if (timer->resumed) return;
        timer->resumed = true;
        start = timer->start;
    }
    push(start, {}, timer);
}

void postToGlobal(Work work) {
    GlobalQueue& q = globalQueue();
    std::unique_lock lock(q.mutex);
    if (!q.idle.empty()) {
        IdleWorker* worker = q.idle.back();
        q.idle.pop_back();
        worker->work = std::move(work);
        // Under the lock: once it sees its work, the worker's record is gone.
        worker->woken.notify_one();
        return;
    }
    // Queued first, so that when no thread can be had now the item waits for the next worker.
    q.items.push_back(std::move(work));
    lock.unlock();
    try {
        std::thread(workerLoop, Work{}).detach();
    } catch (const std::system_error&) {
    }
}

Group createGroup() {
    return std::make_shared<GroupState>();
}

void enter(const Group& group) {
    std::lock_guard lock(group->mutex);
    ++group->outstanding;
}

void leave(const Group& group) {
    std::lock_guard lock(group->mutex);
    if (--group->outstanding <= 0) group->left.notify_all();
}

bool wait(const Group& group, Deadline deadline) {
    std::unique_lock lock(group->mutex);
    return group->left.wait_until(lock, deadline, [&] { return group->outstanding <= 0; });
}

}  // namespace platform
