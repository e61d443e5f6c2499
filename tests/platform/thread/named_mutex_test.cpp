/* Named mutexes: one object per name in a process, one system-wide mutex across processes. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/container/cmn_container_int.h"
#include "support/collect_sink.h"
#include "thread_support.h"

namespace {

// The child process finds its role and the mutex name in these environment variables. RunChild
// sets them before spawning it, and the child inherits them because CreateProcessA gets a NULL
// environment block.
const char kRoleVariable[] = "CMN_NAMED_MUTEX_TEST_ROLE";
const char kNameVariable[] = "CMN_NAMED_MUTEX_TEST_NAME";

// Builds a system-wide name from the tag, the process id and the tick count, so separate runs and
// separate tests do not meet on one name; snprintf cuts the text at 95 characters.
std::string UniqueName(const char *tag)
{
    char text[96];
    snprintf(text, sizeof text, "cmn_test_%s_%lu_%lu", tag, (unsigned long)GetCurrentProcessId(),
             (unsigned long)GetTickCount());
    return text;
}

// Walks the sink's linked list of records and inserts each one at the front, so the vector holds
// them in the reverse of list order. Each record is expected at level 0, and a null text shows as
// "(null)".
std::vector<std::string> Messages(CollectSink &sink)
{
    std::vector<std::string> out;
    for (const CmnMessageRecord *m = sink.raw()->messages; m != nullptr; m = m->next) {
        EXPECT_EQ(0u, m->level);
        out.insert(out.begin(), m->text ? m->text : "(null)");
    }
    return out;
}

/* Runs this test program again with one role; returns its exit code (-1 when it did not run). */
int RunChild(const char *role, const std::string &name)
{
    char path[MAX_PATH];
    // The child is this same executable, filtered down to the NamedMutexChild.Role test.
    GetModuleFileNameA(NULL, path, sizeof path);
    std::string command = std::string("\"") + path + "\" --gtest_filter=NamedMutexChild.Role";
    SetEnvironmentVariableA(kRoleVariable, role);
    SetEnvironmentVariableA(kNameVariable, name.c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessA may write into its command line, so it gets a mutable copy with a terminating
    // NUL rather than the string's own buffer.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    BOOL ok =
        CreateProcessA(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
    // Clearing the role once the child is spawned makes a later NamedMutexChild.Role in this
    // process skip.
    SetEnvironmentVariableA(kRoleVariable, NULL);
    if (!ok)
        return -1;
    // A child that does not end within 30 seconds, or whose exit code cannot be read, leaves -1 as
    // the answer. A child whose test passed exits with 0.
    DWORD code = (DWORD)-1;
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)code;
}

/* The second process's part; skipped when the program runs by itself. */
TEST(NamedMutexChild, Role)
{
    const char *role = getenv(kRoleVariable);
    const char *name = getenv(kNameVariable);
    if (role == NULL || name == NULL)
        GTEST_SKIP() << "runs only as the second process of a named-mutex test";
    CollectSink sink;
    // The parent created this name, so opening it here must report that an existing mutex was
    // opened.
    CmnMutex *m = MakeMutex(false, name, sink.get());
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(std::vector<std::string>{"CreateMutex opened an existing mutex"}, Messages(sink));
    std::string r = role;
    if (r == "contend") {
        /* The other process holds the system-wide mutex: both attempts fail with 20 and
           leave the process-local part free. */
        EXPECT_EQ(20, CmnMutexTryLock(&m, NULL));
        // The timed attempt gives up after 100 ms with the same answer as the try-locks around it.
        EXPECT_EQ(20, CmnMutexTimedLock(&m, 100, NULL));
        EXPECT_EQ(20, CmnMutexTryLock(&m, NULL));
    } else if (r == "take") {
        EXPECT_EQ(0, CmnMutexTryLock(&m, NULL));
        EXPECT_EQ(0, CmnMutexUnlock(&m, NULL));
    } else if (r == "abandon") {
        // The lock is still held when the process ends, so the system mutex is left abandoned for
        // the parent's next wait.
        ASSERT_EQ(0, CmnMutexLock(&m, NULL));
        fflush(stdout);
        ExitProcess(0); /* still holding it */
    }
}

TEST(NamedMutex, ExcludesAnotherProcessAndSurvivesItsAbandonment)
{
    std::string name = UniqueName("proc");
    CollectSink sink;
    CmnMutex *m = MakeMutex(false, name.c_str(), sink.get());
    ASSERT_NE(nullptr, m);
    // The first opener of a fresh name gets the "created a new mutex" message, and the object is
    // marked as named.
    EXPECT_EQ(std::vector<std::string>{"CreateMutex created a new mutex"}, Messages(sink));
    EXPECT_EQ(1u, m->named);

    // While the parent holds the lock, the contend child must fail every attempt. After the
    // unlock, the take child must succeed. Each child reports its own test outcome through its
    // exit code.
    ASSERT_EQ(0, CmnMutexLock(&m, NULL));
    EXPECT_EQ(0, RunChild("contend", name));
    ASSERT_EQ(0, CmnMutexUnlock(&m, NULL));
    EXPECT_EQ(0, RunChild("take", name));

    // After the abandon child exits still holding the mutex, the parent's timed lock must still
    // succeed within 5 seconds. Neither that lock nor the unlock may put anything into the sink.
    EXPECT_EQ(0, RunChild("abandon", name));
    CollectSink lockSink;
    EXPECT_EQ(0, CmnMutexTimedLock(&m, 5000, lockSink.get()));
    EXPECT_TRUE(lockSink.codes().empty());
    EXPECT_EQ(0, CmnMutexUnlock(&m, lockSink.get()));
    EXPECT_TRUE(lockSink.codes().empty());
}

TEST(NamedMutex, OneObjectPerNameAndDestroyOnlyDropsTheReference)
{
    std::string name = UniqueName("same");
    CollectSink first, second;
    // The second MakeMutex with the same name returns the first object and keeps its recursive
    // setting. It also adds no message to its own sink.
    CmnMutex *a = MakeMutex(true, name.c_str(), first.get());
    CmnMutex *b = MakeMutex(false, name.c_str(), second.get());
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(1u, b->recursive); /* the first creator's choice stands */
    EXPECT_EQ(1u, Messages(first).size());
    EXPECT_TRUE(Messages(second).empty());

    // Destroying through a only drops that reference and nulls a; the object stays usable through
    // b.
    EXPECT_EQ(0, CmnMutexDestroy(&a, NULL));
    EXPECT_EQ(nullptr, a);
    // The object is recursive, so its owner can lock it twice, while another thread's try-lock
    // meanwhile gets 50.
    ASSERT_EQ(0, CmnMutexLock(&b, NULL));
    ASSERT_EQ(0, CmnMutexLock(&b, NULL));
    int32_t other = -1;
    Worker([&] { other = CmnMutexTryLock(&b, NULL); }).join();
    EXPECT_EQ(50, other);
    // Two unlocks match the two locks, and only then can another thread take and release the
    // mutex.
    EXPECT_EQ(0, CmnMutexUnlock(&b, NULL));
    EXPECT_EQ(0, CmnMutexUnlock(&b, NULL));
    Worker([&] {
        other = CmnMutexTryLock(&b, NULL);
        if (other == 0)
            CmnMutexUnlock(&b, NULL);
    }).join();
    EXPECT_EQ(0, other);

    // The name still maps to the same object after one of its references was dropped.
    CmnMutex *c = MakeMutex(false, name.c_str(), NULL);
    EXPECT_EQ(b, c);
}

/* ---- Answers of the system calls through the seam --------------------------------------------- */

std::atomic<int> g_creates{0}, g_releases{0}, g_closes{0};
// The handle passed to the most recent CloseHandle through the seam.
std::atomic<HANDLE> g_closed{NULL};
DWORD g_waitAnswer = WAIT_OBJECT_0;

// Counts each create and then makes the real system mutex, so tests can tell whether the layer
// reached CreateMutexA.
HANDLE WINAPI CountingCreate(LPSECURITY_ATTRIBUTES sa, BOOL owned, LPCSTR name)
{
    g_creates++;
    return CreateMutexA(sa, owned, name);
}
// Refuses every create with ERROR_ACCESS_DENIED as the last error.
HANDLE WINAPI RefusingCreate(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}
// Returns the chosen answer without waiting, and sets ERROR_INVALID_HANDLE as the last error so a
// failing wait has an OS error to report.
DWORD WINAPI AnsweringWait(HANDLE, DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return g_waitAnswer;
}
// Counts each release and passes it on to the real ReleaseMutex.
BOOL WINAPI CountingRelease(HANDLE h)
{
    g_releases++;
    ReleaseMutex(h);
    return TRUE;
}
BOOL WINAPI CountingClose(HANDLE h)
{
    g_closes++;
    g_closed = h;
    return CloseHandle(h);
}
// Stands in for calloc in the container layer so that nothing can be allocated there.
void *FailingCalloc(size_t, size_t)
{
    return NULL;
}

class NamedMutexSeam : public ::testing::Test {
  protected:
    void SetUp() override
    {
        CmnThreadSetSystemCall("CreateMutexA", (CmnSysCallFn)CountingCreate);
        CmnThreadSetSystemCall("ReleaseMutex", (CmnSysCallFn)CountingRelease);
        CmnThreadSetSystemCall("CloseHandle", (CmnSysCallFn)CountingClose);
    }
    void TearDown() override { CmnContainerSetSystemCall("calloc", NULL); }
    SyscallRestorer restore_;
    CollectSink sink_;
    CmnMutex *sentinel_ = (CmnMutex *)&sink_;
};

/* A wait that ends abandoned has handed the mutex over: lock succeeds, unlock releases it. */
TEST_F(NamedMutexSeam, AbandonedWaitCountsAsAcquired)
{
    CmnMutex *m = MakeMutex(true, UniqueName("abandoned").c_str(), NULL);
    ASSERT_NE(nullptr, m);
    // The wait answers WAIT_ABANDONED without waiting, and the layer must take that as ownership.
    g_waitAnswer = WAIT_ABANDONED;
    CmnThreadSetSystemCall("WaitForSingleObject", (CmnSysCallFn)AnsweringWait);
    EXPECT_EQ(0, CmnMutexLock(&m, sink_.get()));
    EXPECT_EQ(0, CmnMutexTryLock(&m, sink_.get())); /* nested */
    // The nested unlock only lowers the count, so the system mutex is released once, by the outer
    // unlock.
    EXPECT_EQ(0, CmnMutexUnlock(&m, sink_.get()));
    EXPECT_EQ(0, g_releases.load());
    EXPECT_EQ(0, CmnMutexUnlock(&m, sink_.get()));
    EXPECT_EQ(1, g_releases.load());
    EXPECT_TRUE(sink_.codes().empty());
}

TEST_F(NamedMutexSeam, FailedSystemWaitIsReportedAndLeavesEverythingFree)
{
    // Both a plain and a recursive mutex are checked, each under its own name.
    for (bool recursive : {false, true}) {
        CmnMutex *m = MakeMutex(recursive, UniqueName(recursive ? "wr" : "wp").c_str(), NULL);
        ASSERT_NE(nullptr, m);
        CollectSink sink;
        g_waitAnswer = WAIT_FAILED;
        CmnThreadSetSystemCall("WaitForSingleObject", (CmnSysCallFn)AnsweringWait);
        EXPECT_EQ(20, CmnMutexLock(&m, sink.get()));
        EXPECT_EQ(20, CmnMutexTimedLock(&m, 1000, sink.get()));
        EXPECT_EQ(20, CmnMutexTryLock(&m, sink.get()));
        EXPECT_EQ((std::vector<uint32_t>{20, 20, 20}), sink.codes());
        EXPECT_EQ((uint32_t)ERROR_INVALID_HANDLE, sink.newest()->osError);
        EXPECT_EQ(0, m->lockCount);
        // With the real wait back, another thread's try-lock succeeding shows that no lock was
        // kept.
        CmnThreadSetSystemCall("WaitForSingleObject", NULL);
        EXPECT_EQ(0, TryLockFromAnotherThread(&m)) << recursive;
    }
}

/* The process-local part is free, but the deadline is gone before the system-wide wait:
   reported as a time-out, and the call keeps nothing. */
TEST_F(NamedMutexSeam, DeadlinePassedBeforeTheSystemWaitHoldsNothing)
{
    for (bool recursive : {false, true}) {
        CmnMutex *m = MakeMutex(recursive, UniqueName(recursive ? "dr" : "dp").c_str(), NULL);
        ASSERT_NE(nullptr, m);
        CollectSink sink;
        // {1, 0} is one second after 1970, so the deadline has passed before any waiting starts.
        CmnTime past = {1, 0};
        int releasesBefore = g_releases.load();
        EXPECT_EQ(45, CmnMutexLockUntil(&m, &past, sink.get())) << recursive;
        // An unchanged release count means the system mutex was never taken.
        EXPECT_EQ(releasesBefore, g_releases.load()) << recursive;
        EXPECT_EQ(std::vector<uint32_t>{45}, sink.codes()) << recursive;
        // The time-out carries no OS error.
        EXPECT_EQ(0u, sink.newest()->osError);
        EXPECT_EQ(0, m->lockCount);
        EXPECT_EQ(0, TryLockFromAnotherThread(&m)) << recursive;
    }
}

TEST_F(NamedMutexSeam, LongestNameFitsAndALongerOneIsRefusedUntouched)
{
    std::string longest = UniqueName("long");
    // resize pads the unique name with 'x' up to exactly CMN_MUTEX_NAME_MAX characters, or cuts it
    // there.
    longest.resize(CMN_MUTEX_NAME_MAX, 'x');
    CmnMutex *m = MakeMutex(false, longest.c_str(), sink_.get());
    ASSERT_NE(nullptr, m) << sink_.codes().size();
    EXPECT_EQ(1, g_creates.load());

    CmnMutexAttr *attr = NULL;
    CmnMutexAttrCreate(&attr, NULL);
    // One character more is refused with 1 before CreateMutexA is reached. The create count
    // therefore stays 1, and refused keeps the sentinel.
    CmnMutexAttrSetName(&attr, (longest + "y").c_str(), NULL);
    CmnMutex *refused = sentinel_;
    CollectSink sink;
    EXPECT_EQ(1, CmnMutexInit(&refused, &attr, sink.get()));
    EXPECT_EQ(sentinel_, refused);
    EXPECT_EQ(1, g_creates.load());
    EXPECT_EQ(std::vector<uint32_t>{1}, sink.codes());
    CmnMutexAttrFree(&attr, NULL);
}

TEST_F(NamedMutexSeam, RefusedSystemMutexLeavesTheReferenceUnwritten)
{
    CmnThreadSetSystemCall("CreateMutexA", (CmnSysCallFn)RefusingCreate);
    CmnMutexAttr *attr = NULL;
    CmnMutexAttrCreate(&attr, NULL);
    CmnMutexAttrSetName(&attr, UniqueName("refused").c_str(), NULL);
    CmnMutex *m = sentinel_;
    // The refused create makes init answer 3 with ERROR_ACCESS_DENIED as its OS error, and m keeps
    // the sentinel.
    EXPECT_EQ(3, CmnMutexInit(&m, &attr, sink_.get()));
    EXPECT_EQ(sentinel_, m);
    EXPECT_EQ(std::vector<uint32_t>{3}, sink_.codes());
    EXPECT_EQ((uint32_t)ERROR_ACCESS_DENIED, sink_.newest()->osError);

    /* Nothing was registered: the next attempt opens the system mutex afresh. */
    CmnThreadSetSystemCall("CreateMutexA", (CmnSysCallFn)CountingCreate);
    EXPECT_EQ(0, CmnMutexInit(&m, &attr, NULL));
    EXPECT_EQ(1, g_creates.load());
    CmnMutexAttrFree(&attr, NULL);
}

/* Without a registry the object cannot be registered: it is dropped with its handle. */
TEST_F(NamedMutexSeam, FailedRegistrationClosesTheSystemHandle)
{
    // Every calloc in the container layer fails, so the new object cannot go into the name
    // registry.
    CmnContainerSetSystemCall("calloc", (CmnSysCallFn)FailingCalloc);
    CmnMutexAttr *attr = NULL;
    CmnMutexAttrCreate(&attr, NULL);
    std::string name = UniqueName("unregistered");
    CmnMutexAttrSetName(&attr, name.c_str(), NULL);
    CmnMutex *m = sentinel_;
    // Init fails with a nonzero code after exactly one create, closes that one handle and leaves m
    // alone.
    int32_t rc = CmnMutexInit(&m, &attr, sink_.get());
    EXPECT_NE(0, rc);
    EXPECT_EQ(sentinel_, m);
    EXPECT_EQ(1, g_creates.load());
    EXPECT_EQ(1, g_closes.load());
    /* The handle is really closed: with no holder left the name starts afresh. */
    HANDLE again = CreateMutexA(NULL, FALSE, ("Global\\" + name).c_str());
    EXPECT_NE(ERROR_ALREADY_EXISTS, GetLastError());
    CloseHandle(again);
    CmnMutexAttrFree(&attr, NULL);
}

} /* namespace */
