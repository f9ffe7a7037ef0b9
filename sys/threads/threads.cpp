/*
 * Built-in thread table: std::thread underneath, with ended threads kept a while for the next
 * start, and the switch that lets a test put its own table in place.
 */
#include "sys/threads/threads.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace sys {

// A started routine: the handle's side and the running thread's side share it; whichever lets
// go of it last frees it.
struct ThreadRun {
    SysThreadMain main;
    void *arg;
    uint32_t id;
    std::atomic<uint32_t> ended{0};   /* RunState; a joiner sleeps on it */
    std::atomic<int> owners{2};       /* the handle and the thread */
};

struct SysThread {
    ThreadRun *run;
    bool joined = false;
};

namespace {

/* ThreadRun::ended: the routine runs, has returned, or runs with a joiner asleep until it returns.
 * The thread wakes the word only in the last case, so a join that finds the routine ended, and
 * a routine that ends before anyone joins it, make no system call. */
enum RunState : uint32_t { kRunning = 0, kEnded = 1, kJoinerSleeps = 2 };

/* waitOnWord that also returns once `timeout` has passed. */
void waitOnWordFor(const std::atomic<uint32_t> *word, uint32_t expected, std::chrono::nanoseconds timeout);

std::atomic<uint32_t> nextThreadId{1};
thread_local uint32_t ownThreadId = 0;

uint32_t defaultCurrentId()
{
    if (ownThreadId == 0)
        ownThreadId = nextThreadId.fetch_add(1);
    return ownThreadId;
}

void letGo(ThreadRun *run)
{
    if (run->owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete run;
}

// Threads whose routine has ended wait a while for another before they end themselves: starting
// a system thread costs far more than handing a waiting one its routine, and the face libraries
// start a few threads for every fit and every band of some passes. A waiting thread sleeps on a
// word of its own, which its starter sets and wakes after leaving the cache's lock: the thread
// woken does not queue for the lock its starter holds. The cache is never freed, so that a
// waiting thread may outlive the statics at the process's exit.
struct WaitingThread {
    ThreadRun *next = nullptr;         /* the routine it is handed; set under the cache's lock */
    std::atomic<uint32_t> handed{0};   /* 1 once next is set; the thread sleeps on it */
};

struct ThreadCache {
    std::mutex lock;                       /* guards waiting and every waiter's next */
    std::vector<WaitingThread *> waiting;  /* the most recently ended last */
};

constexpr auto kWaitForNextRoutine = std::chrono::seconds(2);
constexpr size_t kMostWaitingThreads = 32;

ThreadCache &threadCache()
{
    static ThreadCache *cache = new ThreadCache;
    return *cache;
}

void endRoutine(ThreadRun *run)
{
    if (run->ended.exchange(kEnded, std::memory_order_acq_rel) == kJoinerSleeps)
        wakeAllOnWord(&run->ended);
    letGo(run);
}

/* Sleeps on self.handed and answers the routine a starter hands the thread, or null when the
 * wait runs out first (the thread then leaves the cache). A thread a starter takes just as its
 * wait runs out waits on for the word the starter sets next. */
ThreadRun *waitForNextRoutine(ThreadCache &cache, WaitingThread &self)
{
    const auto giveUp = std::chrono::steady_clock::now() + kWaitForNextRoutine;
    for (auto left = giveUp - std::chrono::steady_clock::now();
         self.handed.load(std::memory_order_acquire) == 0 && left > left.zero();
         left = giveUp - std::chrono::steady_clock::now())
        waitOnWordFor(&self.handed, 0, left);
    if (self.handed.load(std::memory_order_acquire) == 0) {
        std::lock_guard<std::mutex> guard(cache.lock);
        const auto place = std::find(cache.waiting.begin(), cache.waiting.end(), &self);
        if (place != cache.waiting.end()) {
            cache.waiting.erase(place);
            return nullptr;
        }
    }
    while (self.handed.load(std::memory_order_acquire) == 0)
        waitOnWord(&self.handed, 0);
    return self.next;
}

void runRoutines(ThreadRun *run)
{
    ThreadCache &cache = threadCache();
    while (run) {
        ownThreadId = run->id;
        run->main(run->arg);
        endRoutine(run);
        WaitingThread self;
        {
            std::lock_guard<std::mutex> guard(cache.lock);
            if (cache.waiting.size() >= kMostWaitingThreads)
                break;
            cache.waiting.push_back(&self);
        }
        run = waitForNextRoutine(cache, self);
    }
    ownThreadId = 0;
}

/* Hands run to a waiting thread; false when none waits. */
bool handToWaitingThread(ThreadRun *run)
{
    ThreadCache &cache = threadCache();
    WaitingThread *waiter;
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.waiting.empty())
            return false;
        waiter = cache.waiting.back();
        cache.waiting.pop_back();
        waiter->next = run;
    }
    /* A wake that comes late reaches a word the thread may have left: harmless, as a sleeper on a
     * word looks again at what it waits for. */
    waiter->handed.store(1, std::memory_order_release);
    wakeOneOnWord(&waiter->handed);
    return true;
}

int defaultStart(SysThreadMain main, void *arg, SysThread **thread, uint32_t *threadId)
{
    if (!thread)
        return kThreadError;
    *thread = nullptr;
    SysThread *handle = new (std::nothrow) SysThread;
    ThreadRun *run = new (std::nothrow) ThreadRun;
    if (!handle || !run) {
        delete handle;
        delete run;
        return kThreadError;
    }
    run->main = main;
    run->arg = arg;
    run->id = nextThreadId.fetch_add(1);
    handle->run = run;
    if (!handToWaitingThread(run)) {
        try {
            std::thread(runRoutines, run).detach();
        } catch (const std::system_error &) {
            delete run;
            delete handle;
            return kThreadError;
        }
    }
    if (threadId)
        *threadId = run->id;
    *thread = handle;
    return kThreadOk;
}

int defaultJoin(SysThread *thread)
{
    if (!thread || thread->joined)
        return kThreadError;
    std::atomic<uint32_t> &ended = thread->run->ended;
    uint32_t state = ended.load(std::memory_order_acquire);
    while (state != kEnded) {
        if (state == kJoinerSleeps || ended.compare_exchange_weak(state, kJoinerSleeps, std::memory_order_acquire))
            waitOnWord(&ended, kJoinerSleeps);
        state = ended.load(std::memory_order_acquire);
    }
    thread->joined = true;
    return kThreadOk;
}

int defaultRelease(SysThread *thread)
{
    if (!thread)
        return kThreadError;
    letGo(thread->run);
    delete thread;
    return kThreadOk;
}

const SysThreadMethods builtInMethods = {defaultStart, defaultJoin, defaultRelease, defaultCurrentId};
std::atomic<const SysThreadMethods *> methodsInEffect{&builtInMethods};

} // namespace

int processorsAvailable()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(CPU_COUNT(&set), 1);
#endif
    return std::max(int(std::thread::hardware_concurrency()), 1);
}

const SysThreadMethods *threadMethods() { return methodsInEffect.load(); }
const SysThreadMethods *defaultThreadMethods() { return &builtInMethods; }
void setThreadMethods(const SysThreadMethods *methods)
{
    methodsInEffect.store(methods ? methods : &builtInMethods);
}

/* ---- sleeping on a word ---- */

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a word is four bytes");

#if defined(__linux__)
namespace {

long futexCall(const std::atomic<uint32_t> *word, int operation, uint32_t value, const timespec *timeout = nullptr)
{
    return syscall(SYS_futex, const_cast<std::atomic<uint32_t> *>(word), operation | FUTEX_PRIVATE_FLAG,
                   value, timeout, nullptr, 0);
}

void waitOnWordFor(const std::atomic<uint32_t> *word, uint32_t expected, std::chrono::nanoseconds timeout)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec relative{time_t(seconds.count()), long((timeout - seconds).count())};
    futexCall(word, FUTEX_WAIT, expected, &relative);
}

} // namespace

void waitOnWord(const std::atomic<uint32_t> *word, uint32_t expected)
{
    futexCall(word, FUTEX_WAIT, expected);
}

void wakeOneOnWord(const std::atomic<uint32_t> *word)
{
    futexCall(word, FUTEX_WAKE, 1);
}

void wakeAllOnWord(const std::atomic<uint32_t> *word)
{
    futexCall(word, FUTEX_WAKE, uint32_t(INT32_MAX));
}
#else
// Elsewhere a sleeper gives its processor up and looks again.
namespace {

void waitOnWordFor(const std::atomic<uint32_t> *word, uint32_t expected, std::chrono::nanoseconds)
{
    if (word->load() == expected)
        std::this_thread::yield();
}

} // namespace

void waitOnWord(const std::atomic<uint32_t> *word, uint32_t expected)
{
    if (word->load() == expected)
        std::this_thread::yield();
}

void wakeOneOnWord(const std::atomic<uint32_t> *) {}
void wakeAllOnWord(const std::atomic<uint32_t> *) {}
#endif

} // namespace sys
