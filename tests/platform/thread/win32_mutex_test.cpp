/* The unnamed Win32 mutex object. */
#include <gtest/gtest.h>

#include <atomic>

#include "thread_support.h"

namespace {

// A null mutex is accepted everywhere: lock answers 0, while unlock and destroy do nothing. On a
// real mutex, lock answers 1 once it holds it.
TEST(Win32Mutex, ExcludesOtherThreads)
{
    EXPECT_EQ(0, CmnWin32MutexLock(NULL));
    CmnWin32MutexUnlock(NULL);
    CmnWin32MutexDestroy(NULL);

    CmnWin32Mutex *m = CmnWin32MutexCreate();
    ASSERT_NE(nullptr, m);
    ASSERT_EQ(1, CmnWin32MutexLock(m));
    std::atomic<int> got{0};
    // The worker's lock blocks while the main thread holds the mutex. After 100 ms it must not
    // have succeeded, and it succeeds once the main thread unlocks.
    Worker other([&] {
        if (CmnWin32MutexLock(m) == 1) {
            got = 1;
            CmnWin32MutexUnlock(m);
        }
    });
    Sleep(100);
    EXPECT_EQ(0, got.load());
    CmnWin32MutexUnlock(m);
    other.join();
    EXPECT_EQ(1, got.load());
    CmnWin32MutexDestroy(m);
}

/* Every wait on the handle has to be over before the handle is closed and the object freed. */
std::atomic<int> g_waitsEntered{0}, g_waitsInside{0}, g_closes{0}, g_closedEarly{0};

// Counts waits begun and waits still under way around the real WaitForSingleObject.
DWORD WINAPI TrackingWait(HANDLE h, DWORD ms)
{
    g_waitsEntered++;
    g_waitsInside++;
    DWORD rc = WaitForSingleObject(h, ms);
    g_waitsInside--;
    return rc;
}
// Marks any close that happens while a tracked wait is still inside.
BOOL WINAPI TrackingClose(HANDLE h)
{
    g_closes++;
    if (g_waitsInside.load() != 0)
        g_closedEarly++;
    return CloseHandle(h);
}

// The holder takes the mutex first, so the first wait is entered and left. The destroyer then
// blocks as the second wait, and the waiter queues as the third. The 50 ms sleep gives the waiter
// time to block before release lets the holder unlock.
TEST(Win32Mutex, DestroyWhileAnotherThreadWaitsFreesOnlyAfterTheWait)
{
    SyscallRestorer restore;
    CmnThreadSetSystemCall("WaitForSingleObject", (CmnSysCallFn)TrackingWait);
    CmnThreadSetSystemCall("CloseHandle", (CmnSysCallFn)TrackingClose);
    CmnWin32Mutex *m = CmnWin32MutexCreate();
    ASSERT_NE(nullptr, m);

    std::atomic<int> release{0};
    Worker holder([&] {
        CmnWin32MutexLock(m);
        WaitFor([&] { return release.load() == 1; });
        CmnWin32MutexUnlock(m);
    });
    ASSERT_TRUE(WaitFor([&] { return g_waitsEntered.load() == 1 && g_waitsInside.load() == 0; }));
    Worker destroyer([&] { CmnWin32MutexDestroy(m); });
    ASSERT_TRUE(WaitFor([&] { return g_waitsEntered.load() == 2; }));
    std::atomic<int32_t> waiterResult{-1};
    Worker waiter([&] {
        int32_t rc = CmnWin32MutexLock(m);
        waiterResult = rc;
        if (rc == 1)
            CmnWin32MutexUnlock(m);
    });
    ASSERT_TRUE(WaitFor([&] { return g_waitsEntered.load() == 3; }));
    Sleep(50);
    release = 1;
    holder.join();
    destroyer.join();
    waiter.join();

    /* The destroyer queued first, so the waiter finds the object destroyed. */
    EXPECT_EQ(0, waiterResult.load());
    // Exactly one close, and none while a wait was still inside.
    EXPECT_EQ(1, g_closes.load());
    EXPECT_EQ(0, g_closedEarly.load());
}

} /* namespace */
