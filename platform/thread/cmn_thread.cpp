/* Condition variables, threads, thread keys and the POSIX forwards. The condition waits
   build on the mutexes of cmn_mutex.cpp; nothing there calls back into this file. */
#include <errno.h>
#include <stdlib.h>

#include "platform.h"
#include "platform/thread/cmn_thread_int.h"

/* ---- System calls ---------------------------------------------------------------------- */

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(pthread_cond_init),
#define osCondInit CMN_OS(s_syscalls, 0, pthread_cond_init)
    CMN_SYSCALL_ROW(pthread_cond_destroy),
#define osCondDestroy CMN_OS(s_syscalls, 1, pthread_cond_destroy)
    CMN_SYSCALL_ROW(pthread_cond_wait),
#define osCondWait CMN_OS(s_syscalls, 2, pthread_cond_wait)
    CMN_SYSCALL_ROW(pthread_cond_timedwait),
#define osCondTimedWait CMN_OS(s_syscalls, 3, pthread_cond_timedwait)
    CMN_SYSCALL_ROW(pthread_cond_signal),
#define osCondSignal CMN_OS(s_syscalls, 4, pthread_cond_signal)
    CMN_SYSCALL_ROW(pthread_cond_broadcast),
#define osCondBroadcast CMN_OS(s_syscalls, 5, pthread_cond_broadcast)
    CMN_SYSCALL_ROW(pthread_key_create),
#define osKeyCreate CMN_OS(s_syscalls, 6, pthread_key_create)
    CMN_SYSCALL_ROW(pthread_key_delete),
#define osKeyDelete CMN_OS(s_syscalls, 7, pthread_key_delete)
    CMN_SYSCALL_ROW(pthread_setspecific),
#define osSetSpecific CMN_OS(s_syscalls, 8, pthread_setspecific)
    CMN_SYSCALL_ROW(pthread_create),
#define osThreadCreate CMN_OS(s_syscalls, 9, pthread_create)
    CMN_SYSCALL_ROW(pthread_join),
#define osThreadJoin CMN_OS(s_syscalls, 10, pthread_join)
    CMN_SYSCALL_ROW(pthread_detach),
#define osThreadDetach CMN_OS(s_syscalls, 11, pthread_detach)
    CMN_SYSCALL_ROW(pthread_equal),
#define osThreadEqual CMN_OS(s_syscalls, 12, pthread_equal)
    CMN_SYSCALL_ROW(pthread_self),
#define osThreadSelf CMN_OS(s_syscalls, 13, pthread_self)
    CMN_SYSCALL_ROW(pthread_getspecific),
#define osGetSpecific CMN_OS(s_syscalls, 14, pthread_getspecific)
};

// As in cmn_mutex.cpp, every os* name reaches its row by the index in its define. The wrappers and
// forwards below all call through these names.
CMN_SYSCALL_SETTER(CmnThreadPosixSetSystemCall, s_syscalls)

/* ---- Condition variables -------------------------------------------------------------- */

static int32_t s_condCreate(CmnCond **reference, CmnErrSink *sink)
{
    // Each condition variable lives in its own allocation, so its address does not change while
    // `*reference` is passed around.
    CmnCond *cell = (CmnCond *)calloc(1, sizeof *cell);
    if (cell == NULL) {
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    int rc = osCondInit(&cell->cond, NULL);
    if (rc != 0) {
        free(cell);
        *reference = NULL;
        return CMN_REPORT(sink, CMN_ERR_CONDITION, rc);
    }
    *reference = cell;
    return CMN_OK;
}

static int32_t s_condFree(CmnCond *cell)
{
    // The destroy result is not checked, so freeing always answers CMN_OK.
    osCondDestroy(&cell->cond);
    free(cell);
    return CMN_OK;
}

static int32_t s_condSignal(CmnCond *cell)
{
    // A non-zero POSIX result becomes CMN_ERR_CONDITION without a report, and CmnCondSignal passes
    // it on as it is.
    return osCondSignal(&cell->cond) ? CMN_ERR_CONDITION : CMN_OK;
}

static int32_t s_condBroadcast(CmnCond *cell)
{
    return osCondBroadcast(&cell->cond) ? CMN_ERR_CONDITION : CMN_OK;
}

/* The POSIX wait leaves the recursive bookkeeping as it was before; the waiter owns the
   mutex once more, whoever held it in between. */
static int32_t s_condReclaim(CmnMutex *mutex, pthread_t self, CmnErrSink *sink)
{
    // Either guard failure collapses to CMN_ERR_OS, whatever the guard call returned.
    int rc = CmnGlobalLock(sink);
    if (rc != CMN_OK) {
        return CMN_ERR_OS;
    }
    mutex->lockCount = 1;
    mutex->owner = self;
    rc = CmnGlobalUnlock(sink);
    return rc != CMN_OK ? CMN_ERR_OS : CMN_OK;
}

static int32_t s_condWaitMode(CmnCond *cond, CmnMutex *mutex, const CmnTime *deadline,
                              CmnErrSink *sink)
{
    pthread_t self = osThreadSelf();
    // The POSIX wait gives up the pthread mutex only once, so a mutex held at more than one level
    // is refused. For example, a count of 2 gives 46. Only the local mutex is waited on: a named
    // mutex's system-wide handle stays held through the wait.
    if (mutex->recursive && mutex->lockCount > 1) {
        return CMN_REPORT(sink, CMN_ERR_RECURSIVE_WAIT, 0);
    }
    int rc;
    int timedOut = 0;
    if (deadline == NULL) {
        rc = osCondWait(&cond->cond, &mutex->mutex);
    } else {
        struct timespec until = s_threadTimespec(deadline);
        rc = osCondTimedWait(&cond->cond, &mutex->mutex, &until);
        // A POSIX timed wait owns the mutex again even on timeout, so the bookkeeping is still
        // reclaimed first and only then does the result become 45.
        if (rc == ETIMEDOUT) {
            timedOut = 1;
            rc = 0;
        }
    }
    if (rc != 0) {
        // Other failures are reported, and the bookkeeping is left untouched.
        return CMN_REPORT(sink, CMN_ERR_CONDITION, rc);
    }
    int32_t result = s_condReclaim(mutex, self, sink);
    if (result == CMN_OK && timedOut) {
        result = CMN_ERR_TIMED_OUT;
    }
    return result;
}

static int32_t s_condWait(CmnCond *cond, CmnMutex *mutex, CmnErrSink *sink)
{
    return s_condWaitMode(cond, mutex, NULL, sink);
}

static int32_t s_condWaitUntil(CmnCond *cond, CmnMutex *mutex, const CmnTime *deadline,
                               CmnErrSink *sink)
{
    return s_condWaitMode(cond, mutex, deadline, sink);
}

int32_t CmnCondInit(CmnCond **cond, CmnErrSink *sink)
{
    if (cond == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    return s_condCreate(cond, sink);
}

int32_t CmnCondDestroy(CmnCond **cond, CmnErrSink *sink)
{
    if (cond == NULL || *cond == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    s_condFree(*cond);
    *cond = NULL;
    return CMN_OK;
}

int32_t CmnCondSignal(CmnCond **cond, CmnErrSink *sink)
{
    if (cond == NULL || *cond == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    return s_condSignal(*cond);
}

int32_t CmnCondBroadcast(CmnCond **cond, CmnErrSink *sink)
{
    if (cond == NULL || *cond == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    return s_condBroadcast(*cond);
}

int32_t CmnCondWait(CmnCond **cond, CmnMutex **mutex, CmnErrSink *sink)
{
    if (cond == NULL || *cond == NULL || mutex == NULL || *mutex == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    return s_condWait(*cond, *mutex, sink);
}

int32_t CmnCondWaitUntil(CmnCond **cond, CmnMutex **mutex, const CmnTime *deadline,
                         CmnErrSink *sink)
{
    if (cond == NULL || *cond == NULL || mutex == NULL || *mutex == NULL || deadline == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    return s_condWaitUntil(*cond, *mutex, deadline, sink);
}

int32_t CmnCondTimedWait(CmnCond **cond, CmnMutex **mutex, int64_t milliseconds, CmnErrSink *sink)
{
    if (cond == NULL || *cond == NULL || mutex == NULL || *mutex == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    CmnTime deadline;
    // The relative wait becomes an absolute deadline, for example 250 ms from now, which the POSIX
    // timed wait then receives.
    if (CmnTimeDeadline(&deadline, milliseconds, sink) == NULL) {
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    return s_condWaitUntil(*cond, *mutex, &deadline, sink);
}

/* ---- Threads -------------------------------------------------------------------------- */

static void s_threadIdAssign(CmnThread *place, const pthread_t *identity)
{
    // The place is zeroed first, then the identity's bytes are copied into the CmnThread.
    CmnMemSet(place, 0, sizeof *place, NULL);
    CmnMemCpy(place, identity, sizeof *place, NULL);
}

static CmnThread s_threadIdCopy(const pthread_t *identity)
{
    CmnThread copy;
    s_threadIdAssign(&copy, identity);
    return copy;
}

int32_t CmnThreadCreate(CmnThread *out, const void *attributes, CmnThreadStartFn start,
                        void *argument, CmnErrSink *sink)
{
    (void)attributes;
    if (out == NULL || start == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    pthread_t started;
    // The attributes argument is never used: threads always start with the default attributes.
    int rc = osThreadCreate(&started, NULL, start, argument);
    if (rc != 0) {
        return CMN_REPORT(sink, CMN_ERR_THREAD, rc);
    }
    // `out` is written only when the thread has started.
    s_threadIdAssign(out, &started);
    return CMN_OK;
}

int32_t CmnThreadDetach(CmnThread thread, CmnErrSink *sink)
{
    // The identity goes straight to POSIX. A failure is reported as CMN_ERR_THREAD with the POSIX
    // result as osError.
    int rc = osThreadDetach(thread);
    return rc ? CMN_REPORT(sink, CMN_ERR_THREAD, rc) : CMN_OK;
}

int32_t CmnThreadJoin(CmnThread thread, void **result, CmnErrSink *sink)
{
    int rc = osThreadJoin(thread, result);
    return rc ? CMN_REPORT(sink, CMN_ERR_THREAD, rc) : CMN_OK;
}

int32_t CmnThreadEqual(CmnThread a, CmnThread b)
{
    // Non-zero when both identities name the same thread.
    return osThreadEqual(a, b);
}

CmnThread *CmnThreadSelf(CmnThread *out)
{
    // A null `out` is returned as it is, without asking for the current thread.
    if (out != NULL) {
        pthread_t self = osThreadSelf();
        *out = s_threadIdCopy(&self);
    }
    return out;
}

/* ---- Thread keys ---------------------------------------------------------------------- */

static void s_threadKeyFree(CmnThreadKey *cell)
{
    free(cell);
}

static int32_t s_threadKeyCreate(CmnThreadKey **reference, CmnErrSink *sink)
{
    CmnThreadKey *cell = (CmnThreadKey *)calloc(1, sizeof *cell);
    if (cell == NULL) {
        *reference = NULL;
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    // The key has no destructor, so values a thread stored are not cleaned up for it when the
    // thread ends.
    int rc = osKeyCreate(&cell->key, NULL);
    if (rc != 0) {
        s_threadKeyFree(cell);
        *reference = NULL;
        return CMN_REPORT(sink, CMN_ERR_THREAD_KEY, rc);
    }
    *reference = cell;
    return CMN_OK;
}

int32_t CmnThreadKeyCreate(CmnThreadKey **key, CmnErrSink *sink)
{
    if (key == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    return s_threadKeyCreate(key, sink);
}

int32_t CmnThreadKeyDelete(CmnThreadKey **key, CmnErrSink *sink)
{
    if (key == NULL || *key == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    int32_t result = CMN_OK;
    // The cell is freed and `*key` cleared even when the delete fails. The failure is still
    // returned.
    int rc = osKeyDelete((*key)->key);
    if (rc != 0) {
        result = CMN_REPORT(sink, CMN_ERR_THREAD_KEY, rc);
    }
    s_threadKeyFree(*key);
    *key = NULL;
    return result;
}

int32_t CmnThreadKeyGet(CmnThreadKey **key, void **out, CmnErrSink *sink)
{
    if (key == NULL || *key == NULL || out == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    *out = osGetSpecific((*key)->key);
    return CMN_OK;
}

int32_t CmnThreadKeySet(CmnThreadKey **key, void *value, CmnErrSink *sink)
{
    if (key == NULL || *key == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    int rc = osSetSpecific((*key)->key, value);
    return rc ? CMN_REPORT(sink, CMN_ERR_THREAD_KEY, rc) : CMN_OK;
}

/* ---- POSIX forwards -------------------------------------------------------------------

   Each goes through its row, so that a test sees what it hands on; the forwards of the mutex
   calls sit beside their rows in cmn_mutex.cpp. */

int CmnPthreadCondBroadcast(pthread_cond_t *cond)
{
    return osCondBroadcast(cond);
}
int CmnPthreadCondInit(pthread_cond_t *cond, const pthread_condattr_t *attr)
{
    return osCondInit(cond, attr);
}
int CmnPthreadCondSignal(pthread_cond_t *cond)
{
    return osCondSignal(cond);
}
int CmnPthreadCondTimedWait(pthread_cond_t *cond, pthread_mutex_t *mutex,
                            const struct timespec *abstime)
{
    return osCondTimedWait(cond, mutex, abstime);
}
int CmnPthreadCondWait(pthread_cond_t *cond, pthread_mutex_t *mutex)
{
    return osCondWait(cond, mutex);
}
int CmnPthreadCreate(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                     void *argument)
{
    return osThreadCreate(thread, attr, start, argument);
}
int CmnPthreadDetach(pthread_t thread)
{
    return osThreadDetach(thread);
}
int CmnPthreadEqual(pthread_t a, pthread_t b)
{
    return osThreadEqual(a, b);
}
void *CmnPthreadGetSpecific(pthread_key_t key)
{
    return osGetSpecific(key);
}
int CmnPthreadJoin(pthread_t thread, void **result)
{
    return osThreadJoin(thread, result);
}
int CmnPthreadKeyCreate(pthread_key_t *key, void (*destructor)(void *))
{
    // Unlike CmnThreadKeyCreate, this forward hands the caller's destructor to POSIX.
    return osKeyCreate(key, destructor);
}
int CmnPthreadKeyDelete(pthread_key_t key)
{
    return osKeyDelete(key);
}
pthread_t CmnPthreadSelf(void)
{
    return osThreadSelf();
}
int CmnPthreadSetSpecific(pthread_key_t key, const void *value)
{
    return osSetSpecific(key, value);
}
