#include "facesdk/workers/single_worker.h"

#include "facesdk/base/result_codes.h"
#include "sys/threads/thread_faults.h"
#include "sys/threads/threads.h"
#include "testing/patience.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <mutex>

namespace {

// Argument block of the test jobs: the first int is where an abandoned job gets -1.
struct Block {
    int32_t result = 0;
    std::atomic<int> calls{0};
};

int countCall(void *argument)
{
    Block *block = static_cast<Block *>(argument);
    block->calls.fetch_add(1);
    block->result = 1;
    return 0;
}

// A job that runs until the test opens its gate.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void waitEntered()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

struct GatedBlock {
    int32_t result = 0;
    Gate *gate;
};

int gatedJob(void *argument)
{
    GatedBlock *block = static_cast<GatedBlock *>(argument);
    Gate *gate = block->gate;
    std::unique_lock<std::mutex> guard(gate->lock);
    gate->entered = true;
    gate->changed.notify_all();
    gate->changed.wait(guard, [gate] { return gate->open; });
    block->result = 2;
    return 0;
}

class SingleWorkerTest : public ::testing::Test {
protected:
    void TearDown() override { sys::disarmThreadFaults(); }

    // A worker whose job `running` has started and waits behind its gate; null on failure.
    static SingleWorker *createBusyWorker(GatedBlock *running)
    {
        SingleWorker *worker = nullptr;
        if (workerCreate(&worker) != kResultOk || workerPost(worker, gatedJob, running) != kResultOk) {
            ADD_FAILURE() << "could not start the gated job";
            return nullptr;
        }
        running->gate->waitEntered();
        return worker;
    }
};

TEST_F(SingleWorkerTest, CreateCodes)
{
    EXPECT_EQ(workerCreate(nullptr), kResultBadArgument);
    sys::ThreadFaults faults;
    faults.failStartAt = 1;
    sys::armThreadFaults(faults);
    SingleWorker *worker = reinterpret_cast<SingleWorker *>(1);
    EXPECT_EQ(workerCreate(&worker), kResultFailed);
    EXPECT_EQ(worker, nullptr);
    sys::disarmThreadFaults();
    ASSERT_EQ(workerCreate(&worker), kResultOk);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(workerJoin(worker), kResultOk);
}

TEST_F(SingleWorkerTest, PostWaitRunsTheJobAndWaitHandsThePointerOnce)
{
    SingleWorker *worker = nullptr;
    ASSERT_EQ(workerCreate(&worker), kResultOk);
    EXPECT_EQ(workerWait(worker), nullptr); // nothing posted
    Block block;
    EXPECT_EQ(workerPost(nullptr, countCall, &block), kResultBadArgument);
    EXPECT_EQ(workerPost(worker, countCall, nullptr), kResultBadArgument);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_EQ(workerPost(worker, countCall, &block), kResultOk);
        EXPECT_EQ(workerWait(worker), &block);
        EXPECT_EQ(workerWait(worker), nullptr);
        EXPECT_EQ(block.calls.load(), round);
    }
    EXPECT_EQ(workerWait(nullptr), nullptr);
    EXPECT_EQ(workerDestroy(worker), kResultOk);
    EXPECT_EQ(block.result, 1); // collected: destroy writes nothing
    EXPECT_EQ(workerDestroy(nullptr), kResultBadArgument);
    EXPECT_EQ(workerJoin(nullptr), kResultBadArgument);
}

TEST_F(SingleWorkerTest, PostWhileRunningIsRefusedAndLeavesTheRunningJobAlone)
{
    Gate gate;
    GatedBlock running{0, &gate};
    SingleWorker *worker = createBusyWorker(&running);
    ASSERT_NE(worker, nullptr);
    Block other;
    EXPECT_EQ(workerPost(worker, countCall, &other), kResultCancelled);
    gate.release();
    EXPECT_EQ(workerWait(worker), &running);
    EXPECT_EQ(running.result, 2);
    EXPECT_EQ(other.calls.load(), 0);
    EXPECT_EQ(workerJoin(worker), kResultOk);
}

// Creates a worker whose thread does not run until the held threads are released, so that
// posts pile up in its slot deterministically.
SingleWorker *createHeldWorker()
{
    sys::ThreadFaults faults;
    faults.holdNewThreads = true;
    sys::armThreadFaults(faults);
    SingleWorker *worker = nullptr;
    EXPECT_EQ(workerCreate(&worker), kResultOk);
    return worker;
}

// Releases the held threads from another thread once the test has asked the worker to stop
// (join or destroy set the stop flag before they block), so that the thread, when it runs,
// finds the stop and not the posted job. The record outlives the wait: join and destroy free it
// only after the thread has ended.
std::thread releaseHeldThreadsOnceStopped(SingleWorker *worker)
{
    return std::thread([worker] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs(30000));
        for (;;) {
            {
                sys::SysLockGuard state(worker->stateLock);
                if (worker->stop)
                    break;
            }
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "the worker was never asked to stop";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sys::releaseHeldThreads();
    });
}

TEST_F(SingleWorkerTest, ASecondPostBeforeTheFirstStartsReplacesIt)
{
    SingleWorker *worker = createHeldWorker();
    Block first, second;
    ASSERT_EQ(workerPost(worker, countCall, &first), kResultOk);
    ASSERT_EQ(workerPost(worker, countCall, &second), kResultOk);
    sys::releaseHeldThreads();
    EXPECT_EQ(workerWait(worker), &second);
    EXPECT_EQ(first.calls.load(), 0);
    EXPECT_EQ(second.calls.load(), 1);
    EXPECT_EQ(workerJoin(worker), kResultOk);
}

TEST_F(SingleWorkerTest, JoinWithAPostedJobThatHasNotStartedDropsIt)
{
    SingleWorker *worker = createHeldWorker();
    Block block;
    ASSERT_EQ(workerPost(worker, countCall, &block), kResultOk);
    std::thread releaser = releaseHeldThreadsOnceStopped(worker);
    EXPECT_EQ(workerJoin(worker), kResultOk);
    releaser.join();
    EXPECT_EQ(block.calls.load(), 0);
    EXPECT_EQ(block.result, 0);
}

// Stop does not wait: a worker told to stop while its job runs lets the job finish, a held
// worker told to stop drops its posted job, and a later join ends and releases both.
TEST_F(SingleWorkerTest, StopReturnsAtOnceAndALaterJoinEndsTheWorker)
{
    EXPECT_EQ(workerStop(nullptr), kResultBadArgument);
    Gate gate;
    GatedBlock running{0, &gate};
    SingleWorker *busy = createBusyWorker(&running);
    ASSERT_NE(busy, nullptr);
    SingleWorker *held = createHeldWorker();
    Block dropped;
    ASSERT_EQ(workerPost(held, countCall, &dropped), kResultOk);

    EXPECT_EQ(workerStop(busy), kResultOk); // returns while the job is still behind its gate
    EXPECT_EQ(workerStop(held), kResultOk); // returns while the thread has not run at all
    EXPECT_EQ(workerStop(held), kResultOk);
    sys::releaseHeldThreads();
    gate.release();
    EXPECT_EQ(workerJoin(busy), kResultOk);
    EXPECT_EQ(workerJoin(held), kResultOk);
    EXPECT_EQ(running.result, 2);
    EXPECT_EQ(dropped.calls.load(), 0);
    EXPECT_EQ(dropped.result, 0);
}

TEST_F(SingleWorkerTest, DestroyWritesMinusOneIntoAPostedUntakenJob)
{
    SingleWorker *worker = createHeldWorker();
    Block block;
    ASSERT_EQ(workerPost(worker, countCall, &block), kResultOk);
    std::thread releaser = releaseHeldThreadsOnceStopped(worker);
    EXPECT_EQ(workerDestroy(worker), kResultOk);
    releaser.join();
    EXPECT_EQ(block.result, -1);
    EXPECT_EQ(block.calls.load(), 0);
}

TEST_F(SingleWorkerTest, DestroyWritesMinusOneIntoAFinishedJobThatWasNotCollected)
{
    SingleWorker *worker = nullptr;
    ASSERT_EQ(workerCreate(&worker), kResultOk);
    Block block;
    ASSERT_EQ(workerPost(worker, countCall, &block), kResultOk);
    while (block.calls.load() == 0 || worker->state.load() != kWorkerIdle)
        std::this_thread::yield();
    EXPECT_EQ(workerDestroy(worker), kResultOk);
    EXPECT_EQ(block.result, -1);
}

// Threads started while it lives run through a table that counts them until their routine has
// returned, so that a test can wait for threads no handle is kept for.
class ThreadEnds {
public:
    ThreadEnds()
    {
        static const sys::SysThreadMethods table = {
            start,
            [](sys::SysThread *thread) { return sys::defaultThreadMethods()->join(thread); },
            [](sys::SysThread *thread) { return sys::defaultThreadMethods()->release(thread); },
            [] { return sys::defaultThreadMethods()->currentId(); },
        };
        sys::setThreadMethods(&table);
    }
    ~ThreadEnds() { sys::setThreadMethods(nullptr); }

    void waitAllEnded()
    {
        std::unique_lock<std::mutex> guard(counts().lock);
        counts().changed.wait(guard, [] { return counts().running == 0; });
    }

private:
    struct Counts {
        std::mutex lock;
        std::condition_variable changed;
        int running = 0;
    };
    struct Routine {
        sys::SysThreadMain main;
        void *argument;
    };
    static Counts &counts()
    {
        static Counts c;
        return c;
    }
    static void ended()
    {
        std::lock_guard<std::mutex> guard(counts().lock);
        --counts().running;
        counts().changed.notify_all();
    }
    static void run(void *argument)
    {
        const Routine routine = *static_cast<Routine *>(argument);
        delete static_cast<Routine *>(argument);
        routine.main(routine.argument);
        ended();
    }
    static int start(sys::SysThreadMain main, void *argument, sys::SysThread **thread, uint32_t *threadId)
    {
        {
            std::lock_guard<std::mutex> guard(counts().lock);
            ++counts().running;
        }
        auto *routine = new Routine{main, argument};
        const int result = sys::defaultThreadMethods()->start(run, routine, thread, threadId);
        if (result != sys::kThreadOk) {
            delete routine;
            ended();
        }
        return result;
    }
};

TEST_F(SingleWorkerTest, DestroyWhileAJobRunsReturnsAtOnceAndTheThreadReclaimsTheRecord)
{
    ThreadEnds ends;
    SingleWorker *worker = nullptr;
    ASSERT_EQ(workerCreate(&worker), kResultOk);
    Gate gate;
    GatedBlock running{0, &gate};
    ASSERT_EQ(workerPost(worker, gatedJob, &running), kResultOk);
    gate.waitEntered();
    EXPECT_EQ(workerDestroy(worker), kResultOk); // does not wait for the job
    {
        std::lock_guard<std::mutex> guard(gate.lock); // the job holds it while it touches its block
        EXPECT_EQ(running.result, 0);                 // the running job owns its block: no -1
    }
    gate.release();
    // The job ends on its own and its thread then frees the record and returns.
    ends.waitAllEnded();
    EXPECT_EQ(running.result, 2);
}

TEST_F(SingleWorkerTest, FailedThreadEndingIsReportedAndTheRecordStillReleased)
{
    sys::ThreadFaults faults;
    faults.failJoin = true;
    sys::armThreadFaults(faults);
    SingleWorker *joined = nullptr, *destroyed = nullptr;
    ASSERT_EQ(workerCreate(&joined), kResultOk);
    ASSERT_EQ(workerCreate(&destroyed), kResultOk);
    EXPECT_EQ(workerJoin(joined), kResultFailed);
    EXPECT_EQ(workerDestroy(destroyed), kResultFailed);
}

TEST_F(SingleWorkerTest, TableRunsThreeWorkersInTheFittersOrder)
{
    const SingleWorkerMethods *methods = singleWorkerMethods();
    SingleWorker *workers[3] = {};
    Block blocks[3];
    for (auto &worker : workers)
        ASSERT_EQ(methods->create(&worker), kResultOk);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(methods->post(workers[i], countCall, &blocks[i]), kResultOk);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(methods->wait(workers[i]), &blocks[i]);
    for (auto &worker : workers)
        EXPECT_EQ(methods->join(worker), kResultOk);
    for (const Block &block : blocks)
        EXPECT_EQ(block.calls.load(), 1);
}

} // namespace
