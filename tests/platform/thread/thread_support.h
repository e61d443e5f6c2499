/* Helpers shared by the thread layer's tests. */
#ifndef TESTS_PLATFORM_THREAD_SUPPORT_H
#define TESTS_PLATFORM_THREAD_SUPPORT_H

#include <errno.h>

#include <atomic>
#include <functional>

#include "platform.h"
#include "platform/thread/cmn_thread_int.h"

/* Runs a callable on a layer thread; join() waits for it. */
class Worker {
  public:
    explicit Worker(std::function<void()> body) : body_(std::move(body))
    {
        started_ = CmnThreadCreate(&thread_, NULL, Run, this, NULL) == 0;
    }
    ~Worker() { join(); }
    void join()
    {
        if (started_) {
            CmnThreadJoin(thread_, NULL, NULL);
            started_ = false;
        }
    }

  private:
    static void *Run(void *self)
    {
        static_cast<Worker *>(self)->body_();
        return NULL;
    }
    std::function<void()> body_;
    CmnThread thread_;
    bool started_ = false;
};

/* Spins (with short sleeps) until the condition holds or about five seconds pass. */
inline bool WaitFor(const std::function<bool()> &condition)
{
    for (int i = 0; i < 500; i++) {
        if (condition())
            return true;
        Sleep(10);
    }
    return condition();
}

/* What another thread's try-lock answers; the mutex is released again when it was taken. */
inline int32_t TryLockFromAnotherThread(CmnMutex **m)
{
    int32_t answer = -1;
    Worker([&] {
        answer = CmnMutexTryLock(m, NULL);
        if (answer == 0)
            CmnMutexUnlock(m, NULL);
    }).join();
    return answer;
}

inline CmnMutex *MakeMutex(bool recursive, const char *name, CmnErrSink *sink)
{
    CmnMutexAttr *attr = NULL;
    CmnMutex *mutex = NULL;
    CmnMutexAttrCreate(&attr, NULL);
    CmnMutexAttrSetRecursive(&attr, recursive ? 1 : 0, NULL);
    CmnMutexAttrSetName(&attr, name, NULL);
    CmnMutexInit(&mutex, &attr, sink);
    CmnMutexAttrFree(&attr, NULL);
    return mutex;
}

/* A pthread_mutex_lock that fails with EINVAL while g_failLocks counts down to 0. */
inline std::atomic<int> g_failLocks{0};
inline int FailingLock(pthread_mutex_t *m)
{
    if (g_failLocks.load() > 0) {
        g_failLocks--;
        return EINVAL;
    }
    return pthread_mutex_lock(m);
}

/* Restores every swapped call when a test ends. */
struct SyscallRestorer {
    ~SyscallRestorer() { CmnThreadSetSystemCall(NULL, NULL); }
};

#endif
