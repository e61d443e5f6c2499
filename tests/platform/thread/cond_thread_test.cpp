/* Condition variables on layer mutexes, threads and thread keys. */
#include <gtest/gtest.h>

#include <errno.h>

#include <atomic>
#include <vector>

#include "support/collect_sink.h"
#include "thread_support.h"

namespace {

// Each test gets a fresh condition variable and a recursive mutex, both made with no sink.
class CondTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A null sink here means a failed set-up only shows as a nonzero result.
        ASSERT_EQ(0, CmnCondInit(&cond_, NULL));
        mutex_ = MakeMutex(true, NULL, NULL);
        ASSERT_NE(nullptr, mutex_);
    }
    void TearDown() override
    {
        // In the test that has already destroyed cond_, this call finds a null reference and is
        // refused with 1, which is harmless here.
        CmnCondDestroy(&cond_, NULL);
        CmnMutexDestroy(&mutex_, NULL);
    }
    SyscallRestorer restore_;
    CollectSink sink_;
    CmnCond *cond_ = nullptr;
    CmnMutex *mutex_ = nullptr;
};

// The wait needs to release the mutex completely, which a double hold prevents; both wait forms
// are refused with 46.
TEST_F(CondTest, WaitOnRecursiveMutexHeldTwiceIsRefusedAndKeepsTheHold)
{
    ASSERT_EQ(0, CmnMutexLock(&mutex_, NULL));
    ASSERT_EQ(0, CmnMutexLock(&mutex_, NULL));
    EXPECT_EQ(46, CmnCondWait(&cond_, &mutex_, sink_.get()));
    EXPECT_EQ(46, CmnCondTimedWait(&cond_, &mutex_, 10, sink_.get()));
    EXPECT_EQ((std::vector<uint32_t>{46, 46}), sink_.codes());
    // The refusal leaves both holds in place, so exactly two unlocks succeed and a third is
    // refused with 12.
    EXPECT_EQ(2, mutex_->lockCount);
    EXPECT_EQ(0, CmnMutexUnlock(&mutex_, NULL));
    EXPECT_EQ(0, CmnMutexUnlock(&mutex_, NULL));
    EXPECT_EQ(12, CmnMutexUnlock(&mutex_, NULL));
}

/* While the waiter sleeps another thread can take the mutex; afterwards the waiter owns it
   exactly once. */
TEST_F(CondTest, SignalledWaiterOwnsTheRecursiveMutexOnceMore)
{
    // 0 at the start, 1 once the waiter holds the mutex, 2 once the main thread has changed the
    // state the waiter waits for.
    std::atomic<int> phase{0};
    std::atomic<int32_t> waitResult{-1}, unlockResult{-1}, extraUnlock{-1};
    Worker waiter([&] {
        CmnMutexLock(&mutex_, NULL);
        phase = 1;
        int32_t rc;
        // Waiting repeats until phase 2 or an error, so a spurious wake-up cannot end the wait
        // early.
        do {
            rc = CmnCondWait(&cond_, &mutex_, NULL);
        } while (rc == 0 && phase.load() != 2);
        waitResult = rc;
        unlockResult = CmnMutexUnlock(&mutex_, NULL);
        extraUnlock = CmnMutexUnlock(&mutex_, NULL);
    });
    ASSERT_TRUE(WaitFor([&] { return phase.load() == 1; }));
    // Possible only because the sleeping waiter has released the mutex; taking it twice shows
    // recursion works meanwhile.
    ASSERT_EQ(0, CmnMutexLock(&mutex_, sink_.get()));
    ASSERT_EQ(0, CmnMutexLock(&mutex_, sink_.get()));
    phase = 2;
    EXPECT_EQ(0, CmnMutexUnlock(&mutex_, sink_.get()));
    // Signalled while still holding once, so the waiter cannot run until the final unlock below.
    EXPECT_EQ(0, CmnCondSignal(&cond_, sink_.get()));
    EXPECT_EQ(0, CmnMutexUnlock(&mutex_, sink_.get()));
    waiter.join();
    EXPECT_EQ(0, waitResult.load());
    EXPECT_EQ(0, unlockResult.load());
    // The waiter's second unlock is refused with 12, proving it held the mutex exactly once after
    // waking.
    EXPECT_EQ(12, extraUnlock.load());
    EXPECT_TRUE(sink_.codes().empty());
}

TEST_F(CondTest, PassedDeadlineTimesOutWithoutReportAndWithTheMutexHeld)
{
    ASSERT_EQ(0, CmnMutexLock(&mutex_, NULL));
    // A deadline already passed, so the wait ends at once.
    CmnTime past = {1, 0};
    EXPECT_EQ(45, CmnCondWaitUntil(&cond_, &mutex_, &past, sink_.get()));
    // A relative wait of 0 gives the same 45 as a passed deadline.
    EXPECT_EQ(45, CmnCondTimedWait(&cond_, &mutex_, 0, sink_.get()));
    EXPECT_TRUE(sink_.codes().empty());
    EXPECT_EQ(1, mutex_->lockCount);
    int32_t other = -1;
    // The other thread's try-lock gets 50, so the mutex was taken back before the time-out was
    // returned.
    Worker([&] { other = CmnMutexTryLock(&mutex_, NULL); }).join();
    EXPECT_EQ(50, other);
    EXPECT_EQ(0, CmnMutexUnlock(&mutex_, NULL));
}

TEST_F(CondTest, BroadcastWakesEveryWaiterOnAPlainMutex)
{
    CmnMutex *plain = MakeMutex(false, NULL, NULL);
    std::atomic<int> waiting{0}, woken{0};
    // Read and written only while plain is held, which is why no atomic is needed.
    bool go = false;
    {
        std::vector<std::unique_ptr<Worker>> workers;
        for (int i = 0; i < 3; i++)
            workers.emplace_back(new Worker([&] {
                CmnMutexLock(&plain, NULL);
                // Counted while holding plain; since the main thread must take plain before
                // setting go, a worker not yet waiting still sees go and never misses the
                // broadcast.
                waiting++;
                while (!go)
                    CmnCondWait(&cond_, &plain, NULL);
                woken++;
                CmnMutexUnlock(&plain, NULL);
            }));
        ASSERT_TRUE(WaitFor([&] { return waiting.load() == 3; }));
        CmnMutexLock(&plain, NULL);
        go = true;
        EXPECT_EQ(0, CmnCondBroadcast(&cond_, NULL));
        CmnMutexUnlock(&plain, NULL);
    }
    EXPECT_EQ(3, woken.load());
    CmnMutexDestroy(&plain, NULL);
}

// Fails without touching the mutex, so the layer's bookkeeping must stay as it was.
int FailingCondWait(pthread_cond_t *, pthread_mutex_t *)
{
    return EINVAL;
}
int FailingCondInit(pthread_cond_t *, const pthread_condattr_t *)
{
    return ENOMEM;
}

TEST_F(CondTest, FailedPosixWaitLeavesTheBookkeepingAlone)
{
    CmnThreadSetSystemCall("pthread_cond_wait", (CmnSysCallFn)FailingCondWait);
    ASSERT_EQ(0, CmnMutexLock(&mutex_, NULL));
    // The wait answers 44 and the report carries EINVAL as the OS error, while the hold count
    // stays at 1.
    EXPECT_EQ(44, CmnCondWait(&cond_, &mutex_, sink_.get()));
    ASSERT_NE(nullptr, sink_.newest());
    EXPECT_EQ((uint32_t)EINVAL, sink_.newest()->osError);
    EXPECT_EQ(1, mutex_->lockCount);
    EXPECT_EQ(0, CmnMutexUnlock(&mutex_, NULL));
}

/* The guard fails once the wait is over: the call answers 20 with the POSIX result, not the
   time-out, and the waiter holds the POSIX mutex again. */
TEST_F(CondTest, GuardFailureAfterTheWaitWinsOverTheTimeOut)
{
    // A plain mutex, whose guard lock is the POSIX call made to fail.
    CmnMutex *plain = MakeMutex(false, NULL, NULL);
    ASSERT_EQ(0, CmnMutexLock(&plain, NULL));
    CmnThreadSetSystemCall("pthread_mutex_lock", (CmnSysCallFn)FailingLock);
    // Set so that one lock attempt fails; later calls go through.
    g_failLocks = 1;
    CmnTime past = {1, 0};
    EXPECT_EQ(20, CmnCondWaitUntil(&cond_, &plain, &past, sink_.get()));
    EXPECT_EQ(std::vector<uint32_t>{20}, sink_.codes());
    EXPECT_EQ((uint32_t)EINVAL, sink_.newest()->osError);
    // Another thread still gets 50, so the POSIX mutex is held again despite the failure.
    EXPECT_EQ(50, TryLockFromAnotherThread(&plain));
    EXPECT_EQ(0, CmnMutexUnlock(&plain, NULL));
    EXPECT_EQ(0, TryLockFromAnotherThread(&plain));
    CmnMutexDestroy(&plain, NULL);
}

TEST_F(CondTest, InitFailureAndDestroyClearTheReference)
{
    // Preset to a non-null address so the test can see the failed init write null.
    CmnCond *failed = (CmnCond *)&failed;
    CmnThreadSetSystemCall("pthread_cond_init", (CmnSysCallFn)FailingCondInit);
    EXPECT_EQ(44, CmnCondInit(&failed, sink_.get()));
    EXPECT_EQ(nullptr, failed);
    EXPECT_EQ((uint32_t)ENOMEM, sink_.newest()->osError);

    EXPECT_EQ(0, CmnCondDestroy(&cond_, NULL));
    EXPECT_EQ(nullptr, cond_);
    sink_.clear();
    // Once the reference is null, destroy, signal, wait and init are each refused with 1, giving
    // four reports of code 1.
    EXPECT_EQ(1, CmnCondDestroy(&cond_, sink_.get()));
    EXPECT_EQ(1, CmnCondSignal(&cond_, sink_.get()));
    EXPECT_EQ(1, CmnCondWait(NULL, &mutex_, sink_.get()));
    EXPECT_EQ(1, CmnCondInit(NULL, sink_.get()));
    EXPECT_EQ(std::vector<uint32_t>(4, 1u), sink_.codes());
}

/* ---- Threads --------------------------------------------------------------------------------- */

void *ReturnArgument(void *argument)
{
    return argument;
}
int FailingCreate(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)
{
    return EAGAIN;
}

TEST(Thread, CreateJoinAndIdentity)
{
    // Its address goes in as the thread's argument and must come back as the join result.
    int token = 0;
    CmnThread t;
    ASSERT_EQ(0, CmnThreadCreate(&t, NULL, ReturnArgument, &token, NULL));
    void *result = NULL;
    EXPECT_EQ(0, CmnThreadJoin(t, &result, NULL));
    EXPECT_EQ(&token, result);

    CmnThread self, again;
    // CmnThreadSelf returns the pointer it was given after filling it.
    EXPECT_EQ(&self, CmnThreadSelf(&self));
    CmnThreadSelf(&again);
    EXPECT_TRUE(CmnThreadEqual(self, again));
    CmnThread inner;
    // Another thread's identity must compare unequal to this one.
    Worker([&] { CmnThreadSelf(&inner); }).join();
    EXPECT_FALSE(CmnThreadEqual(self, inner));
}

TEST(Thread, RefusedOrFailedCreateLeavesTheOutAlone)
{
    SyscallRestorer restore;
    CollectSink sink;
    CmnThread sentinel;
    CmnThreadSelf(&sentinel);
    // Preset to the current thread so the test can check that a refused or failed create leaves it
    // as it was.
    CmnThread out = sentinel;
    // A null start routine and a null out are each refused with 1 before any thread is made.
    EXPECT_EQ(1, CmnThreadCreate(&out, NULL, NULL, NULL, sink.get()));
    EXPECT_EQ(1, CmnThreadCreate(NULL, NULL, ReturnArgument, NULL, sink.get()));
    CmnThreadSetSystemCall("pthread_create", (CmnSysCallFn)FailingCreate);
    // The failing create gives 49 and reports EAGAIN as the OS error.
    EXPECT_EQ(49, CmnThreadCreate(&out, NULL, ReturnArgument, NULL, sink.get()));
    EXPECT_TRUE(CmnThreadEqual(sentinel, out));
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 49}), sink.codes());
    EXPECT_EQ((uint32_t)EAGAIN, sink.newest()->osError);
}

/* The thread handed to a refusing detach or join, and where the join was to store the
   thread's exit value. */
pthread_t g_handedThread;
// Lets the test check that join passes the caller's result pointer on unchanged.
void **g_handedResult;
int RefusingDetach(pthread_t thread)
{
    g_handedThread = thread;
    return ESRCH;
}
int RefusingJoin(pthread_t thread, void **result)
{
    g_handedThread = thread;
    g_handedResult = result;
    return EDEADLK;
}

TEST(Thread, DetachAndJoinHandOnTheThreadAndReportAFailureWithThePosixResult)
{
    SyscallRestorer restore;
    CollectSink sink;
    CmnThread t;
    ASSERT_EQ(0, CmnThreadCreate(&t, NULL, ReturnArgument, NULL, NULL));
    CmnThreadSetSystemCall("pthread_detach", (CmnSysCallFn)RefusingDetach);
    CmnThreadSetSystemCall("pthread_join", (CmnSysCallFn)RefusingJoin);
    EXPECT_EQ(49, CmnThreadDetach(t, sink.get()));
    EXPECT_TRUE(CmnThreadEqual(t, g_handedThread));
    // Cleared so the next check proves join, not detach, handed on the thread.
    g_handedThread = 0;
    void *result = NULL;
    EXPECT_EQ(49, CmnThreadJoin(t, &result, sink.get()));
    EXPECT_TRUE(CmnThreadEqual(t, g_handedThread));
    EXPECT_EQ(&result, g_handedResult);
    EXPECT_EQ((std::vector<uint32_t>{49, 49}), sink.codes());
    EXPECT_EQ((uint32_t)EDEADLK, sink.newest()->osError);
    // Newest first: join's EDEADLK, then detach's ESRCH.
    EXPECT_EQ((uint32_t)ESRCH, sink.newest()->next->osError);

    // After this call the real detach runs and succeeds, adding no report.
    CmnThreadSetSystemCall(NULL, NULL);
    EXPECT_EQ(0, CmnThreadDetach(t, sink.get()));
    EXPECT_EQ(2u, sink.codes().size());
}

/* ---- Thread keys ----------------------------------------------------------------------------- */

TEST(ThreadKey, ValuesArePerThreadAndUnsetReadsNull)
{
    CmnThreadKey *key = NULL;
    ASSERT_EQ(0, CmnThreadKeyCreate(&key, NULL));
    // Preset to a non-null address so the test sees Get write null for an unset key.
    void *value = &key;
    EXPECT_EQ(0, CmnThreadKeyGet(&key, &value, NULL));
    EXPECT_EQ(nullptr, value);
    int mine = 0, theirs = 0;
    ASSERT_EQ(0, CmnThreadKeySet(&key, &mine, NULL));
    void *seenThere = &key;
    // The worker sees null, and the value it sets does not change what the main thread reads.
    Worker([&] {
        CmnThreadKeyGet(&key, &seenThere, NULL);
        CmnThreadKeySet(&key, &theirs, NULL);
    }).join();
    EXPECT_EQ(nullptr, seenThere);
    EXPECT_EQ(0, CmnThreadKeyGet(&key, &value, NULL));
    EXPECT_EQ(&mine, value);
    EXPECT_EQ(0, CmnThreadKeyDelete(&key, NULL));
    // Delete also clears the reference.
    EXPECT_EQ(nullptr, key);
}

int FailingKeyCreate(pthread_key_t *, void (*)(void *))
{
    return EAGAIN;
}
int FailingKeyDelete(pthread_key_t)
{
    return EINVAL;
}
int FailingSetSpecific(pthread_key_t, const void *)
{
    return ENOMEM;
}

TEST(ThreadKey, FailuresAreReportedAndReleaseTheCell)
{
    SyscallRestorer restore;
    CollectSink sink;
    // Preset to a non-null address so the test sees the failed create write null.
    CmnThreadKey *key = (CmnThreadKey *)&sink;
    CmnThreadSetSystemCall("pthread_key_create", (CmnSysCallFn)FailingKeyCreate);
    EXPECT_EQ(48, CmnThreadKeyCreate(&key, sink.get()));
    EXPECT_EQ(nullptr, key);
    // A null function restores the real call for that name.
    CmnThreadSetSystemCall("pthread_key_create", NULL);

    ASSERT_EQ(0, CmnThreadKeyCreate(&key, NULL));
    CmnThreadSetSystemCall("pthread_setspecific", (CmnSysCallFn)FailingSetSpecific);
    EXPECT_EQ(48, CmnThreadKeySet(&key, &key, sink.get()));
    CmnThreadSetSystemCall("pthread_key_delete", (CmnSysCallFn)FailingKeyDelete);
    // The delete fails with 48 yet still clears the reference, so the next Get is refused with 1.
    EXPECT_EQ(48, CmnThreadKeyDelete(&key, sink.get()));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(1, CmnThreadKeyGet(&key, NULL, sink.get()));
    EXPECT_EQ((std::vector<uint32_t>{48, 48, 48, 1}), sink.codes());

    std::vector<uint32_t> osErrors;
    // The sink lists newest first; inserting each at the front rebuilds the order in which the
    // calls were made.
    for (const CmnErrorRecord *r = sink.newest(); r; r = r->next)
        osErrors.insert(osErrors.begin(), r->osError);
    EXPECT_EQ((std::vector<uint32_t>{EAGAIN, ENOMEM, EINVAL, 0}), osErrors);
}

} /* namespace */
