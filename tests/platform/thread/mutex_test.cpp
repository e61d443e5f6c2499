/* Process-local mutexes: recursion, contention, attributes, guard failures, one-time set-up. */
#include <gtest/gtest.h>

#include <errno.h>

#include <atomic>
#include <vector>

#include "support/collect_sink.h"
#include "thread_support.h"

namespace {

TEST(RecursiveMutex, ThreeLocksNeedThreeUnlocksBeforeAnotherThreadGetsIt)
{
    // Three locks by the owner raise the hold count to 3.
    CmnMutex *m = MakeMutex(true, NULL, NULL);
    ASSERT_NE(nullptr, m);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(0, CmnMutexLock(&m, NULL));
    EXPECT_EQ(3, m->lockCount);

    std::atomic<int> got{0};
    // This thread blocks in CmnMutexLock until every hold is released.
    Worker other([&] {
        if (CmnMutexLock(&m, NULL) == 0) {
            got = 1;
            CmnMutexUnlock(&m, NULL);
        }
    });
    // After each of the first two unlocks the other thread must still be waiting.
    for (int i = 0; i < 2; i++) {
        Sleep(50);
        EXPECT_EQ(0, got.load());
        ASSERT_EQ(0, CmnMutexUnlock(&m, NULL));
    }
    Sleep(100);
    EXPECT_EQ(0, got.load());
    ASSERT_EQ(0, CmnMutexUnlock(&m, NULL));
    // Only the third unlock lets the other thread in.
    EXPECT_TRUE(WaitFor([&] { return got.load() == 1; }));
    other.join();
    EXPECT_EQ(0, CmnMutexDestroy(&m, NULL));
    EXPECT_EQ(nullptr, m);
}

TEST(RecursiveMutex, UnlockByStrangerOrWhenFreeIsRefusedAndChangesNothing)
{
    CollectSink sink;
    CmnMutex *m = MakeMutex(true, NULL, NULL);
    // Unlocking a free recursive mutex is refused with 12.
    EXPECT_EQ(12, CmnMutexUnlock(&m, sink.get()));
    ASSERT_EQ(0, CmnMutexLock(&m, NULL));
    int32_t strangerResult = -1;
    // An unlock from a thread that is not the owner is refused with 1 and leaves the hold count at
    // 1.
    Worker([&] { strangerResult = CmnMutexUnlock(&m, sink.get()); }).join();
    EXPECT_EQ(1, strangerResult);
    EXPECT_EQ((std::vector<uint32_t>{12, 1}), sink.codes());
    EXPECT_EQ(1, m->lockCount);
    EXPECT_EQ(0, CmnMutexUnlock(&m, NULL));
    EXPECT_EQ(0, m->lockCount);
    CmnMutexDestroy(&m, NULL);
}

/* Held by another thread: a try-lock is busy and a timed lock times out, neither reported. */
TEST(Mutex, ContendedTryAndTimedLockAnswerWithoutReport)
{
    for (bool recursive : {false, true}) {
        CollectSink sink;
        CmnMutex *m = MakeMutex(recursive, NULL, NULL);
        std::atomic<int> held{0}, release{0};
        Worker holder([&] {
            CmnMutexLock(&m, NULL);
            held = 1;
            // The holder keeps the mutex until the main thread sets release.
            WaitFor([&] { return release.load() == 1; });
            CmnMutexUnlock(&m, NULL);
        });
        ASSERT_TRUE(WaitFor([&] { return held.load() == 1; }));
        EXPECT_EQ(50, CmnMutexTryLock(&m, sink.get())) << recursive;
        DWORD before = GetTickCount();
        // A timed lock of 150 answers 45; the elapsed time is only checked against 100.
        EXPECT_EQ(45, CmnMutexTimedLock(&m, 150, sink.get())) << recursive;
        EXPECT_GE(GetTickCount() - before, 100u);
        CmnTime past = {1, 0};
        // A passed deadline gives 45 as well, and none of the three answers is reported.
        EXPECT_EQ(45, CmnMutexLockUntil(&m, &past, sink.get())) << recursive;
        EXPECT_TRUE(sink.codes().empty());
        release = 1;
        holder.join();
        EXPECT_EQ(0, CmnMutexTryLock(&m, sink.get()));
        EXPECT_EQ(0, CmnMutexUnlock(&m, sink.get()));
        CmnMutexDestroy(&m, NULL);
    }
}

TEST(RecursiveMutex, NestedTimedAndTryLocksSucceedForTheOwner)
{
    CmnMutex *m = MakeMutex(true, NULL, NULL);
    ASSERT_EQ(0, CmnMutexLock(&m, NULL));
    CmnTime past = {1, 0};
    // For the owner, even a passed deadline succeeds, because the lock only nests.
    EXPECT_EQ(0, CmnMutexLockUntil(&m, &past, NULL));
    EXPECT_EQ(0, CmnMutexTryLock(&m, NULL));
    EXPECT_EQ(3, m->lockCount);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(0, CmnMutexUnlock(&m, NULL));
    CmnMutexDestroy(&m, NULL);
}

TEST(Mutex, InitWithAndWithoutAttributes)
{
    CollectSink sink;
    CmnMutex *m = NULL;
    // Without attributes the mutex is plain, unnamed and has a null handle.
    ASSERT_EQ(0, CmnMutexInit(&m, NULL, sink.get()));
    EXPECT_EQ(0u, m->recursive);
    EXPECT_EQ(0u, m->named);
    EXPECT_EQ(nullptr, m->handle);
    EXPECT_EQ(0, CmnMutexTryLock(&m, NULL));
    // The owner's second try-lock gets 50 because the mutex does not nest.
    EXPECT_EQ(50, CmnMutexTryLock(&m, NULL)); /* not recursive */
    EXPECT_EQ(0, CmnMutexUnlock(&m, NULL));
    CmnMutexDestroy(&m, NULL);

    CmnMutexAttr *none = NULL;
    CmnMutex *untouched = (CmnMutex *)&none;
    // A reference to a null attribute is refused with 1 and the out is not written.
    EXPECT_EQ(1, CmnMutexInit(&untouched, &none, sink.get()));
    EXPECT_EQ((CmnMutex *)&none, untouched);
    EXPECT_EQ(1, CmnMutexInit(NULL, NULL, sink.get()));
    EXPECT_EQ(1, CmnMutexLock(NULL, sink.get()));
    CmnMutex *empty = NULL;
    EXPECT_EQ(1, CmnMutexUnlock(&empty, sink.get()));
    // m is null after the destroy above, and the deadline is null too; this is refused with 1.
    EXPECT_EQ(1, CmnMutexLockUntil(&m, NULL, sink.get()));
    EXPECT_EQ(1, CmnMutexDestroy(&empty, sink.get()));
    EXPECT_EQ(std::vector<uint32_t>(6, 1u), sink.codes());
}

TEST(MutexAttr, RecursiveBitAndNameCopy)
{
    CollectSink sink;
    CmnMutexAttr *attr = NULL;
    ASSERT_EQ(0, CmnMutexAttrCreate(&attr, NULL));
    int32_t recursive = -1;
    const char *name = "x";
    EXPECT_EQ(0, CmnMutexAttrGetRecursive(&attr, &recursive, NULL));
    EXPECT_EQ(0, recursive);
    EXPECT_EQ(0, CmnMutexAttrGetName(&attr, &name, NULL));
    EXPECT_EQ(nullptr, name);

    // Any nonzero value is stored as 1, setting bit 1 of the flags.
    EXPECT_EQ(0, CmnMutexAttrSetRecursive(&attr, 7, NULL));
    EXPECT_EQ(0, CmnMutexAttrGetRecursive(&attr, &recursive, NULL));
    EXPECT_EQ(1, recursive);
    EXPECT_EQ(1u, attr->flags);
    EXPECT_EQ(0, CmnMutexAttrSetRecursive(&attr, 0, NULL));
    EXPECT_EQ(0u, attr->flags);

    char text[] = "alpha";
    // The name is copied, so changing the caller's buffer afterwards does not show.
    EXPECT_EQ(0, CmnMutexAttrSetName(&attr, text, NULL));
    text[0] = 'X';
    EXPECT_EQ(0, CmnMutexAttrGetName(&attr, &name, NULL));
    EXPECT_STREQ("alpha", name);
    // Get hands back the attribute's own stored copy, not a new one.
    EXPECT_EQ(attr->name, name);
    // A null name clears the stored one.
    EXPECT_EQ(0, CmnMutexAttrSetName(&attr, NULL, NULL));
    EXPECT_EQ(nullptr, attr->name);

    EXPECT_EQ(1, CmnMutexAttrGetRecursive(&attr, NULL, sink.get()));
    EXPECT_EQ(1, CmnMutexAttrGetName(&attr, NULL, sink.get()));
    EXPECT_EQ(1, CmnMutexAttrCreate(NULL, sink.get()));
    // Free clears the reference, and calls on the null reference that follow are refused with 1.
    EXPECT_EQ(0, CmnMutexAttrFree(&attr, NULL));
    EXPECT_EQ(nullptr, attr);
    EXPECT_EQ(1, CmnMutexAttrFree(&attr, sink.get()));
    EXPECT_EQ(1, CmnMutexAttrSetRecursive(&attr, 1, sink.get()));
    EXPECT_EQ(std::vector<uint32_t>(5, 1u), sink.codes());
}

/* ---- Failures of the POSIX calls ------------------------------------------------------------- */

int FailingUnlock(pthread_mutex_t *)
{
    return EPERM;
}

/* The POSIX calls return their error; it is what the report carries. */
TEST(MutexFailure, LockFailuresReportThePosixResult)
{
    SyscallRestorer restore;
    CmnMutex *plain = MakeMutex(false, NULL, NULL);
    CmnMutex *recursive = MakeMutex(true, NULL, NULL);
    CmnThreadSetSystemCall("pthread_mutex_lock", (CmnSysCallFn)FailingLock);

    struct Case {
        const char *what;
        std::function<int32_t(CmnErrSink *)> call;
    };
    const Case cases[] = {
        {"global lock", [](CmnErrSink *s) { return CmnGlobalLock(s); }},
        {"plain lock", [&](CmnErrSink *s) { return CmnMutexLock(&plain, s); }},
        {"recursive lock", [&](CmnErrSink *s) { return CmnMutexLock(&recursive, s); }},
        {"recursive unlock", [&](CmnErrSink *s) { return CmnMutexUnlock(&recursive, s); }},
    };
    for (const Case &c : cases) {
        CollectSink sink;
        g_failLocks = 1;
        EXPECT_EQ(20, c.call(sink.get())) << c.what;
        ASSERT_NE(nullptr, sink.newest()) << c.what;
        EXPECT_EQ(20u, sink.newest()->code) << c.what;
        EXPECT_EQ((uint32_t)EINVAL, sink.newest()->osError) << c.what;
    }
    /* Nothing was left held by the failed calls. */
    g_failLocks = 0;
    // Try-locks succeed and the recursive count is 1, so the failed calls left nothing held and
    // changed no count.
    EXPECT_EQ(0, CmnMutexTryLock(&plain, NULL));
    EXPECT_EQ(0, CmnMutexUnlock(&plain, NULL));
    EXPECT_EQ(0, CmnMutexTryLock(&recursive, NULL));
    EXPECT_EQ(1, recursive->lockCount);
    EXPECT_EQ(0, CmnMutexUnlock(&recursive, NULL));

    CmnThreadSetSystemCall("pthread_mutex_unlock", (CmnSysCallFn)FailingUnlock);
    CollectSink sink;
    // Global unlock answers 20 and reports EPERM.
    EXPECT_EQ(20, CmnGlobalUnlock(sink.get()));
    EXPECT_EQ((uint32_t)EPERM, sink.newest()->osError);
}

// Picks the one POSIX mutex whose unlock fails; every other unlock runs for real, so internal
// guards are still released.
std::atomic<pthread_mutex_t *> g_failUnlockOf{nullptr};
int UnlockFailingFor(pthread_mutex_t *m)
{
    return m == g_failUnlockOf.load() ? EPERM : pthread_mutex_unlock(m);
}

/* A failed release of the object's own POSIX mutex is reported with the POSIX result and
   leaves a recursive mutex held once, so the owner can still unlock it properly. */
TEST(MutexFailure, FailedUnlockKeepsTheHoldAndReportsThePosixResult)
{
    SyscallRestorer restore;
    CmnThreadSetSystemCall("pthread_mutex_unlock", (CmnSysCallFn)UnlockFailingFor);
    for (bool recursive : {false, true}) {
        CmnMutex *m = MakeMutex(recursive, NULL, NULL);
        ASSERT_EQ(0, CmnMutexLock(&m, NULL));
        CollectSink sink;
        // The object's own POSIX mutex, as against any guard used inside the layer.
        g_failUnlockOf = &m->mutex;
        EXPECT_EQ(20, CmnMutexUnlock(&m, sink.get())) << recursive;
        EXPECT_EQ(std::vector<uint32_t>{20}, sink.codes()) << recursive;
        EXPECT_EQ((uint32_t)EPERM, sink.newest()->osError) << recursive;
        if (recursive) {
            // For a recursive mutex the hold survives the failure.
            EXPECT_EQ(1, m->lockCount);
        }
        g_failUnlockOf = nullptr;
        EXPECT_EQ(0, CmnMutexUnlock(&m, NULL)) << recursive;
        // After the real unlock another thread can take the mutex.
        EXPECT_EQ(0, TryLockFromAnotherThread(&m)) << recursive;
        CmnMutexDestroy(&m, NULL);
    }
}

int32_t AnswerZeroToAll(void *, uint32_t, uint32_t, uint32_t)
{
    return 0;
}
int RefusingCondWait(pthread_cond_t *, pthread_mutex_t *)
{
    return EINVAL;
}
int RefusingThreadCreate(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)
{
    return EAGAIN;
}
void *Idle(void *)
{
    return NULL;
}

int32_t AnswerSevenToAll(void *, uint32_t, uint32_t, uint32_t)
{
    return 7;
}

/* A sink that answers 0 to every report must not turn a refusal or failure into success, and
   one that answers another number must not change the routine's own code either. */
TEST(SinkAnswer, ZeroFromTheSinkNeverReadsAsSuccess)
{
    SyscallRestorer restore;
    // Sinks with no context and no message callback; only their error answer matters here.
    CmnErrSink zero = {NULL, AnswerZeroToAll, NULL};
    CmnErrSink seven = {NULL, AnswerSevenToAll, NULL};
    CmnMutex *recursive = MakeMutex(true, NULL, NULL);
    CmnCond *cond = NULL;
    ASSERT_EQ(0, CmnCondInit(&cond, NULL));
    CmnThread thread;
    // Captured by reference in every case, so the loop below can run the same cases under both
    // sinks.
    CmnErrSink *sink = &zero;

    struct Case {
        const char *what;
        int32_t expected;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"init without reference", 1, [&] { return CmnMutexInit(NULL, NULL, sink); }},
        {"unlock of a free mutex", 12, [&] { return CmnMutexUnlock(&recursive, sink); }},
        {"wait while held twice", 46,
         [&] {
             // Each case undoes its own holds so the next case finds the mutex free.
             CmnMutexLock(&recursive, NULL);
             CmnMutexLock(&recursive, NULL);
             int32_t rc = CmnCondWait(&cond, &recursive, sink);
             CmnMutexUnlock(&recursive, NULL);
             CmnMutexUnlock(&recursive, NULL);
             return rc;
         }},
        {"failed condition wait", 44,
         [&] {
             CmnThreadSetSystemCall("pthread_cond_wait", (CmnSysCallFn)RefusingCondWait);
             CmnMutexLock(&recursive, NULL);
             int32_t rc = CmnCondWait(&cond, &recursive, sink);
             CmnMutexUnlock(&recursive, NULL);
             return rc;
         }},
        {"failed thread start", 49,
         [&] {
             CmnThreadSetSystemCall("pthread_create", (CmnSysCallFn)RefusingThreadCreate);
             return CmnThreadCreate(&thread, NULL, Idle, NULL, sink);
         }},
        {"key without reference", 1, [&] { return CmnThreadKeyCreate(NULL, sink); }},
    };
    for (CmnErrSink *answering : {&zero, &seven}) {
        sink = answering;
        for (const Case &c : cases)
            EXPECT_EQ(c.expected, c.call()) << c.what << " answer " << sink->onError(NULL, 0, 0, 0);
        // Removes the overrides installed by the cases before the next round.
        CmnThreadSetSystemCall("pthread_cond_wait", NULL);
        CmnThreadSetSystemCall("pthread_create", NULL);
    }
    CmnCondDestroy(&cond, NULL);
    CmnMutexDestroy(&recursive, NULL);
}

/* ---- One-time set-up --------------------------------------------------------------------------- */

void CountCreation(void *counter, CmnErrSink *)
{
    // Counts each run of the set-up so the tests can check it ran only once.
    ++*static_cast<std::atomic<int> *>(counter);
}

TEST(OnceRun, CreatesOnceAcrossThreads)
{
    // Static, and set from CMN_ONCE_INIT.
    static CmnOnce once = CMN_ONCE_INIT;
    std::atomic<int> created{0};
    std::atomic<int> failures{0};
    {
        std::vector<std::unique_ptr<Worker>> workers;
        for (int i = 0; i < 8; i++)
            workers.emplace_back(new Worker([&] {
                // Eight threads race to run the set-up; any nonzero answer counts as a failure.
                if (CmnOnceRun(&once, CountCreation, &created, NULL) != 0)
                    failures++;
            }));
    }
    EXPECT_EQ(0, CmnOnceRun(&once, CountCreation, &created, NULL));
    EXPECT_EQ(1, created.load());
    EXPECT_EQ(0, failures.load());
    // The flag reads -1 after a completed run; after only failed runs it is still 0, as the next
    // test shows.
    EXPECT_EQ(-1, once.flag);
}

int32_t AnswerZero(void *, uint32_t, uint32_t, uint32_t)
{
    return 0;
}

/* A failed lock skips the creation and never answers success, whatever the sink says. */
TEST(OnceRun, LockFailureIsReportedWithThePosixResultAndNeverReadsAsSuccess)
{
    SyscallRestorer restore;
    CmnThreadSetSystemCall("pthread_mutex_lock", (CmnSysCallFn)FailingLock);
    static CmnOnce once = CMN_ONCE_INIT;
    std::atomic<int> created{0};

    CollectSink collect;
    g_failLocks = 1;
    // With the guard's lock failing, the run answers 20, reports EINVAL and skips the set-up.
    EXPECT_EQ(20, CmnOnceRun(&once, CountCreation, &created, collect.get()));
    ASSERT_NE(nullptr, collect.newest());
    EXPECT_EQ(20u, collect.newest()->code);
    EXPECT_EQ((uint32_t)EINVAL, collect.newest()->osError);

    CmnErrSink zeroSink = {NULL, AnswerZero, NULL};
    g_failLocks = 1;
    // A sink that answers 0 still gets 20 back.
    EXPECT_EQ(20, CmnOnceRun(&once, CountCreation, &created, &zeroSink));
    g_failLocks = 1;
    // With no sink, the answer is the POSIX result itself rather than 20.
    EXPECT_EQ(EINVAL, CmnOnceRun(&once, CountCreation, &created, NULL));
    EXPECT_EQ(0, created.load());
    EXPECT_EQ(0, once.flag);

    g_failLocks = 0;
    // Once the lock works the set-up runs, exactly once.
    EXPECT_EQ(0, CmnOnceRun(&once, CountCreation, &created, NULL));
    EXPECT_EQ(1, created.load());
}

/* The lazy lock excludes a second thread while held, is made once for all comers, and when it
   cannot be taken answers 0 so that its caller goes on unguarded instead of failing. */
TEST(LazyLock, ExcludesWhileHeldAndAnswersZeroWhenItCannotBeTaken)
{
    static CmnLazyLock lock = CMN_LAZY_LOCK_INIT;
    // 1 means the lock is held; the caller passes this value back to Leave.
    ASSERT_EQ(1, CmnLazyLockEnter(&lock));
    CmnMutex *made = lock.mutex;
    std::atomic<int> entered{0};
    {
        // Blocks in Enter until the main thread leaves, then hands its own result to Leave.
        Worker other([&] {
            int32_t held = CmnLazyLockEnter(&lock);
            entered = held;
            CmnLazyLockLeave(&lock, held);
        });
        Sleep(100);
        EXPECT_EQ(0, entered.load());
        CmnLazyLockLeave(&lock, 1);
    }
    EXPECT_EQ(1, entered.load());
    // The second thread used the same mutex, so it was made only once.
    EXPECT_EQ(made, lock.mutex);

    SyscallRestorer restore;
    CmnThreadSetSystemCall("pthread_mutex_lock", (CmnSysCallFn)FailingLock);
    g_failLocks = 1; /* once made, only the lock itself is taken, not the set-up's guard */
    // Enter answers 0 and the caller passes that 0 on to Leave.
    EXPECT_EQ(0, CmnLazyLockEnter(&lock));
    EXPECT_EQ(0, g_failLocks.load());
    CmnLazyLockLeave(&lock, 0);
    // A null lock answers 0 as well.
    EXPECT_EQ(0, CmnLazyLockEnter(nullptr));
}

} /* namespace */
