/* Mutexes: recursive bookkeeping under one process-wide guard, named mutexes backed by a
   system-wide Win32 mutex and shared within the process through a registry, the one-time
   set-up idiom, the forwards of the POSIX mutex calls and the unnamed Win32 mutex: the ground
   floor of the thread layer. */
#include <errno.h>
#include <stdlib.h>

#include "platform.h"
#include "platform/thread/cmn_thread_int.h"

/* ---- System calls ---------------------------------------------------------------------- */

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(CreateMutexA),
#define osCreateMutexA CMN_OS(s_syscalls, 0, CreateMutexA)
    CMN_SYSCALL_ROW(WaitForSingleObject),
#define osWaitForSingleObject CMN_OS(s_syscalls, 1, WaitForSingleObject)
    CMN_SYSCALL_ROW(ReleaseMutex),
#define osReleaseMutex CMN_OS(s_syscalls, 2, ReleaseMutex)
    CMN_SYSCALL_ROW(CloseHandle),
#define osCloseHandle CMN_OS(s_syscalls, 3, CloseHandle)
    CMN_SYSCALL_ROW(pthread_mutex_lock),
#define osMutexLock CMN_OS(s_syscalls, 4, pthread_mutex_lock)
    CMN_SYSCALL_ROW(pthread_mutex_timedlock),
#define osMutexTimedLock CMN_OS(s_syscalls, 5, pthread_mutex_timedlock)
    CMN_SYSCALL_ROW(pthread_mutex_trylock),
#define osMutexTryLock CMN_OS(s_syscalls, 6, pthread_mutex_trylock)
    CMN_SYSCALL_ROW(pthread_mutex_unlock),
#define osMutexUnlock CMN_OS(s_syscalls, 7, pthread_mutex_unlock)
};

// The os* names defined beside the rows pick their row by the index in each define, and that index
// matches the row's position in the table. The names stay in step only while the rows keep their
// order and each define keeps its index.
CMN_SYSCALL_SETTER(CmnThreadMutexSetSystemCall, s_syscalls)

struct timespec s_threadTimespec(const CmnTime *deadline)
{
    struct timespec ts;
    ts.tv_sec = deadline->sec;
    // Microseconds become nanoseconds. For example, usec 250000 gives tv_nsec 250000000. The POSIX
    // timed calls that receive this value read it as an absolute time, so the deadline must
    // already be a point in time, not a duration.
    ts.tv_nsec = (long)deadline->usec * 1000L;
    return ts;
}

/* Guards `lockCount` and `owner` of every mutex and every registry lookup and insertion. */
static pthread_mutex_t s_globalGuard = PTHREAD_MUTEX_INITIALIZER;

// PTHREAD_MUTEX_INITIALIZER is valid only in an initialiser, so one const copy is kept here and
// assigned into each new record by s_mutexCreate.
static const pthread_mutex_t s_mutexInitialiser = PTHREAD_MUTEX_INITIALIZER;
// No flags and no name: a null attribute handle gives a non-recursive, process-local mutex.
static const CmnMutexAttr s_defaultAttr = {0, NULL};

/* Name text -> shared CmnMutex; the registry owns its copies of the names. */
static CmnOnce s_registrySetup = CMN_ONCE_INIT;
// Made once through s_registrySetup. Nothing in this file removes an entry, so a named object
// stays reachable for the life of the process.
static CmnMap *s_registry = NULL;

// The Win32 global object namespace prefix. It is put in front of every name, so equal names from
// different sessions meet the same system mutex.
static const char s_systemNamePrefix[] = "Global\\";
static const char s_traceOpenedExisting[] = "CreateMutex opened an existing mutex";
static const char s_traceCreatedNew[] = "CreateMutex created a new mutex";

// WAIT blocks without limit, UNTIL gives up at an absolute deadline, and TRY returns at once.
enum S_LockMode { S_LOCK_WAIT, S_LOCK_UNTIL, S_LOCK_TRY };

/* ---- One-time set-up ------------------------------------------------------------------ */

int32_t CmnSetupLockFailed(int posixResult, CmnErrSink *sink, uint32_t sourceLine)
{
    // With no error callback, the raw POSIX result is returned as it is, not a CMN code. Either
    // way the answer is non-zero, because callers pass only failures.
    if (sink == NULL || sink->onError == NULL) {
        return posixResult;
    }
    /* The report answers with the sink's own result only when that is a failure. */
    return CmnErrSinkReport(sink, CMN_ERR_OS, (uint32_t)posixResult, sourceLine);
}

// Every call takes the once's own lock, so concurrent first callers are serialised and exactly one
// runs create. Create runs with that lock held, so it must not reach CmnOnceRun on the same once.
// The flag is set even when create is null or fails, and create's outcome is not seen here: a
// failed set-up is not retried and still yields CMN_OK.
int32_t CmnOnceRun(CmnOnce *once, CmnOnceFn create, void *argument, CmnErrSink *sink)
{
    if (once == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    int rc = osMutexLock(&once->lock);
    if (rc != 0) {
        return CmnSetupLockFailed(rc, sink, __LINE__);
    }
    if (once->flag == 0) {
        if (create != NULL) {
            create(argument, sink);
        }
        once->flag = -1;
    }
    rc = osMutexUnlock(&once->lock);
    if (rc != 0) {
        return CmnSetupLockFailed(rc, sink, __LINE__);
    }
    return CMN_OK;
}

// Makes an unnamed, non-recursive mutex. A failure is stored as null, and since the once is then
// spent, later entries find no lock and answer 0.
static void s_lazyLockCreate(void *argument, CmnErrSink *sink)
{
    (void)sink;
    CmnLazyLock *lock = (CmnLazyLock *)argument;
    CmnMutex *made = NULL;
    if (CmnMutexInit(&made, NULL, NULL) != CMN_OK)
        made = NULL;
    // The release store pairs with the acquire loads in CmnLazyLockEnter. A thread that sees the
    // pointer also sees the mutex it points to fully made.
    __atomic_store_n(&lock->mutex, made, __ATOMIC_RELEASE);
}

/* Only the making of the lock needs the set-up's guard: once made, it is taken at once. */
int32_t CmnLazyLockEnter(CmnLazyLock *lock)
{
    if (lock == NULL)
        return 0;
    if (__atomic_load_n(&lock->mutex, __ATOMIC_ACQUIRE) == NULL)
        CmnOnceRun(&lock->setup, s_lazyLockCreate, lock, NULL);
    // 1 only when the lock is now held. The caller passes this back to CmnLazyLockLeave as `held`.
    return __atomic_load_n(&lock->mutex, __ATOMIC_ACQUIRE) != NULL &&
           CmnMutexLock(&lock->mutex, NULL) == CMN_OK;
}

void CmnLazyLockLeave(CmnLazyLock *lock, int32_t held)
{
    // Unlocks only when Enter reported the lock held, so a failed entry can still be paired with
    // Leave.
    if (lock != NULL && held)
        CmnMutexUnlock(&lock->mutex, NULL);
}

/* ---- Global guard --------------------------------------------------------------------- */

int32_t CmnGlobalLock(CmnErrSink *sink)
{
    // Exported so cmn_thread.cpp can rewrite `lockCount` and `owner` under the same guard after a
    // condition wait.
    int rc = osMutexLock(&s_globalGuard);
    return rc ? CMN_REPORT(sink, CMN_ERR_OS, rc) : CMN_OK;
}

int32_t CmnGlobalUnlock(CmnErrSink *sink)
{
    int rc = osMutexUnlock(&s_globalGuard);
    return rc ? CMN_REPORT(sink, CMN_ERR_OS, rc) : CMN_OK;
}

/* Ends a step under the guard: an unlock failure is reported and becomes the result when
   the step itself succeeded. */
static int32_t s_globalUnlockKeeping(int32_t result, CmnErrSink *sink)
{
    // For example, a step that returned 32 keeps 32 when the unlock fails. A step that returned 0
    // becomes 20. The unlock failure is reported in both cases.
    int rc = osMutexUnlock(&s_globalGuard);
    if (rc != 0) {
        CMN_REPORT(sink, CMN_ERR_OS, rc);
        if (result == CMN_OK) {
            result = CMN_ERR_OS;
        }
    }
    return result;
}

/* ---- Attributes ----------------------------------------------------------------------- */

static CmnMutexAttr *s_mutexAttrCreate(void)
{
    // calloc leaves flags at 0 and name null, which means non-recursive and unnamed.
    return (CmnMutexAttr *)calloc(1, sizeof(CmnMutexAttr));
}

static void s_mutexAttrFree(CmnMutexAttr *attr)
{
    // The attribute owns its name copy, so the name goes with it.
    CmnFree(attr->name);
    free(attr);
}

static void s_mutexAttrSetRecursive(CmnMutexAttr *attr, int32_t flag)
{
    if (flag) {
        attr->flags |= CMN_MUTEX_ATTR_RECURSIVE;
    } else {
        attr->flags &= ~CMN_MUTEX_ATTR_RECURSIVE;
    }
}

static int32_t s_mutexAttrGetRecursive(const CmnMutexAttr *attr)
{
    return (attr->flags & CMN_MUTEX_ATTR_RECURSIVE) ? 1 : 0;
}

static const char *s_mutexAttrGetName(const CmnMutexAttr *attr)
{
    return attr->name;
}

/* 0, or 3 when the copy cannot be made (the old name is then kept). */
static int32_t s_mutexAttrSetName(CmnMutexAttr *attr, const char *name)
{
    // The new copy is made before the old name is freed, so a failed copy leaves the attribute as
    // it was. A null name clears the attribute back to unnamed.
    char *copy = NULL;
    if (name != NULL) {
        copy = CmnStrDup(name, NULL);
        if (copy == NULL) {
            return CMN_ERR_NO_MEMORY;
        }
    }
    CmnFree(attr->name);
    attr->name = copy;
    return CMN_OK;
}

int32_t CmnMutexAttrCreate(CmnMutexAttr **attr, CmnErrSink *sink)
{
    if (attr == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    // On failure `*attr` is left untouched.
    CmnMutexAttr *made = s_mutexAttrCreate();
    if (made == NULL) {
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    *attr = made;
    return CMN_OK;
}

int32_t CmnMutexAttrFree(CmnMutexAttr **attr, CmnErrSink *sink)
{
    // Clearing `*attr` makes a second free of the same handle a reported bad argument rather than
    // a second release.
    if (attr == NULL || *attr == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    s_mutexAttrFree(*attr);
    *attr = NULL;
    return CMN_OK;
}

int32_t CmnMutexAttrSetRecursive(CmnMutexAttr **attr, int32_t flag, CmnErrSink *sink)
{
    if (attr == NULL || *attr == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    s_mutexAttrSetRecursive(*attr, flag);
    return CMN_OK;
}

int32_t CmnMutexAttrGetRecursive(CmnMutexAttr **attr, int32_t *out, CmnErrSink *sink)
{
    if (attr == NULL || *attr == NULL || out == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    *out = s_mutexAttrGetRecursive(*attr);
    return CMN_OK;
}

int32_t CmnMutexAttrSetName(CmnMutexAttr **attr, const char *name, CmnErrSink *sink)
{
    if (attr == NULL || *attr == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    int32_t rc = s_mutexAttrSetName(*attr, name);
    // rc is only ever 3 here, and CMN_REPORT hands back that same code.
    return rc ? CMN_REPORT(sink, rc, 0) : CMN_OK;
}

int32_t CmnMutexAttrGetName(CmnMutexAttr **attr, const char **out, CmnErrSink *sink)
{
    if (attr == NULL || *attr == NULL || out == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    *out = s_mutexAttrGetName(*attr);
    return CMN_OK;
}

/* ---- Named-mutex registry ------------------------------------------------------------- */

static int32_t s_namedMutexKeyCompare(const void *a, const void *b)
{
    // The registry hands over addresses of keys, not keys. Lookup passes &name and insertion
    // passes &copy, so each side is dereferenced once before the text comparison.
    return CmnStrCmp(*(const char *const *)a, *(const char *const *)b, NULL);
}

static void s_namedMutexRegistryCreate(void *argument, CmnErrSink *sink)
{
    (void)argument;
    // A failure is reported to the sink, but CmnOnceRun still answers CMN_OK and the set-up is not
    // retried. Later lookups then rely on the null check of s_registry.
    int32_t rc = CmnMapCreate(&s_registry, s_namedMutexKeyCompare, sink);
    if (rc != CMN_OK) {
        CMN_REPORT(sink, rc, 0);
    }
}

static int32_t s_namedMutexRegistryInit(CmnErrSink *sink)
{
    return CmnOnceRun(&s_registrySetup, s_namedMutexRegistryCreate, NULL, sink);
}

/* 0 with the object, 32 (not reported) when absent, else the set-up's failure. */
static int32_t s_namedMutexLookup(const char *name, CmnMutex **out, CmnErrSink *sink)
{
    *out = NULL;
    // Called with the global guard held from s_mutexCreate, so the once lock is taken inside the
    // guard.
    int32_t rc = s_namedMutexRegistryInit(sink);
    if (rc != CMN_OK) {
        return rc;
    }
    if (s_registry == NULL) {
        return CMN_ERR_NOT_FOUND;
    }
    CmnMapEntry *entry = CmnMapFind(s_registry, &name, sink);
    if (entry == NULL) {
        return CMN_ERR_NOT_FOUND;
    }
    *out = (CmnMutex *)entry->value;
    return CMN_OK;
}

static int32_t s_namedMutexRegister(const char *name, CmnMutex *object, CmnErrSink *sink)
{
    int32_t rc = s_namedMutexRegistryInit(sink);
    if (rc != CMN_OK) {
        return rc;
    }
    char *copy = CmnStrDup(name, sink);
    if (copy == NULL) {
        return CMN_ERR_NO_MEMORY;
    }
    // On success the registry keeps `copy` as its key. On failure nothing refers to it, so it is
    // freed here.
    rc = CmnMapInsert(s_registry, &copy, &object, sink);
    if (rc != CMN_OK) {
        CmnFree(copy);
    }
    return rc;
}

/* ---- System-wide mutex ---------------------------------------------------------------- */

static int32_t s_namedMutexOpen(CmnMutex *record, const char *name, CmnErrSink *sink)
{
    /* Refused before anything is composed: the prefix and the name must fit the buffer. */
    uint64_t length = CmnStrLen(name, sink);
    if (length > CMN_MUTEX_NAME_MAX) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, length);
    }
    // The buffer is zeroed first because the prefix copy is limited to the prefix's length without
    // its terminator; the zeros supply the terminator that CmnStrCat needs to find the end. For
    // example, the name "jobs" becomes "Global\jobs".
    char systemName[CMN_MUTEX_SYSTEM_NAME_SIZE];
    CmnMemSet(systemName, 0, sizeof systemName, sink);
    CmnStrNCpy(systemName, s_systemNamePrefix, sizeof s_systemNamePrefix - 1, sink);
    CmnStrCat(systemName, name, sink);

    // With FALSE the caller does not own the mutex on creation. When a mutex of that name already
    // exists, it is opened instead.
    record->handle = osCreateMutexA(NULL, FALSE, systemName);
    if (record->handle == NULL) {
        // A failed creation is reported as CMN_ERR_NO_MEMORY, with the Win32 error as osError.
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, GetLastError());
    }
    // GetLastError is read right after a successful CreateMutexA, before the trace calls, because
    // ERROR_ALREADY_EXISTS is only meaningful at that point.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CMN_TRACE(sink, CMN_MSG_LEVEL_INFO, s_traceOpenedExisting);
    } else {
        CMN_TRACE(sink, CMN_MSG_LEVEL_INFO, s_traceCreatedNew);
    }
    // Set only once a handle exists. CmnMutexDestroy relies on it to leave the shared object
    // alone.
    record->named = 1;
    return CMN_OK;
}

/* An abandoned mutex has been handed to the caller all the same. */
static int s_waitAcquired(DWORD result)
{
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

static int s_namedMutexWait(CmnMutex *object)
{
    // INFINITE: blocks until this thread owns the system-wide mutex.
    return s_waitAcquired(osWaitForSingleObject(object->handle, INFINITE));
}

static int s_namedMutexTimedWait(CmnMutex *object, DWORD milliseconds)
{
    // A timeout of 0 only tests the mutex, which is how TRY mode uses it.
    return s_waitAcquired(osWaitForSingleObject(object->handle, milliseconds));
}

static int32_t s_namedMutexRelease(CmnMutex *object, CmnErrSink *sink)
{
    // ReleaseMutex fails when the calling thread does not own the system-wide mutex.
    if (!osReleaseMutex(object->handle)) {
        return CMN_REPORT(sink, CMN_ERR_OS, GetLastError());
    }
    return CMN_OK;
}

/* ---- Creation ------------------------------------------------------------------------- */

static int32_t s_mutexCreate(CmnMutex **reference, const CmnMutexAttr *attr, CmnErrSink *sink)
{
    // The record is built on the stack and copied to the heap only once every step has succeeded.
    // The failure paths then have nothing to free except a handle.
    CmnMutex record;
    CmnMemSet(&record, 0, sizeof record, sink);
    record.mutex = s_mutexInitialiser;
    record.recursive = (attr->flags & CMN_MUTEX_ATTR_RECURSIVE) ? 1 : 0;
    // The owner is trusted only while `lockCount` is non-zero, which the lock path checks first,
    // so this value never makes a fresh mutex look held.
    record.owner = pthread_self();

    // An unnamed mutex is private to its creator and needs neither the guard nor the registry.
    if (attr->name == NULL) {
        CmnMutex *object = (CmnMutex *)calloc(1, sizeof *object);
        if (object == NULL) {
            return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
        }
        *object = record;
        *reference = object;
        return CMN_OK;
    }

    // The guard is held across lookup, open and registration. Two threads creating the same name
    // therefore end with one shared object and one handle.
    int rc = osMutexLock(&s_globalGuard);
    if (rc != 0) {
        CMN_REPORT(sink, CMN_ERR_OS, rc);
        return CMN_REPORT(sink, CMN_ERR_OS, 0);
    }
    CmnMutex *found = NULL;
    int32_t result = s_namedMutexLookup(attr->name, &found, sink);
    // The caller gets the existing object. The recursive flag in this call's attribute is dropped,
    // and the first creator's setting stays.
    if (result == CMN_OK) {
        *reference = found;
    } else if (result == CMN_ERR_NOT_FOUND) {
        result = s_namedMutexOpen(&record, attr->name, sink);
        if (result == CMN_OK) {
            CmnMutex *object = (CmnMutex *)calloc(1, sizeof *object);
            // The object is allocated before registration so the registry stores its final
            // address. The record's contents are copied in only after registration succeeds.
            result = object ? s_namedMutexRegister(attr->name, object, sink) : CMN_ERR_NO_MEMORY;
            if (result == CMN_OK) {
                *object = record;
                *reference = object;
            } else {
                /* Nothing refers to the object or the handle any more. */
                free(object);
                osCloseHandle(record.handle);
                CMN_REPORT(sink, result, 0);
            }
        }
    }
    // Set-up failures from the lookup reach the caller unchanged, and the guard is released on
    // every path.
    return s_globalUnlockKeeping(result, sink);
}

int32_t CmnMutexInit(CmnMutex **mutex, CmnMutexAttr **attr, CmnErrSink *sink)
{
    // A null attribute pointer means the defaults. A pointer to a null attribute handle is
    // refused.
    if (mutex == NULL || (attr != NULL && *attr == NULL)) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    return s_mutexCreate(mutex, attr ? *attr : &s_defaultAttr, sink);
}

int32_t CmnMutexDestroy(CmnMutex **mutex, CmnErrSink *sink)
{
    if (mutex == NULL || *mutex == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    CmnMutex *object = *mutex;
    *mutex = NULL;
    /* A named object is shared by every holder of its name and stays registered for the
       life of the process; only this reference goes. */
    if (!object->named) {
        pthread_mutex_destroy(&object->mutex);
        free(object);
    }
    return CMN_OK;
}

/* ---- Lock and unlock ------------------------------------------------------------------ */

/* Gives up what a failed lock took: the recursive count and the process-local mutex. */
static void s_mutexAbandon(CmnMutex *object)
{
    // The count is reset to 0 so that the next lock, by any thread, starts as a first level. The
    // guard is released only if it was taken.
    if (object->recursive) {
        int rc = osMutexLock(&s_globalGuard);
        object->lockCount = 0;
        if (rc == 0) {
            osMutexUnlock(&s_globalGuard);
        }
    }
    osMutexUnlock(&object->mutex);
}

/* The system-wide part of a lock, once the process-local mutex is held. */
static int32_t s_namedMutexAcquire(CmnMutex *object, enum S_LockMode mode, const CmnTime *deadline,
                                   CmnErrSink *sink)
{
    // This return is not reported to the sink. The local mutex has already been given up by then.
    if (object->handle == NULL) {
        s_mutexAbandon(object);
        return CMN_ERR_BAD_ARGUMENT;
    }
    int acquired;
    if (mode == S_LOCK_WAIT) {
        acquired = s_namedMutexWait(object);
    } else if (mode == S_LOCK_TRY) {
        acquired = s_namedMutexTimedWait(object, 0);
    } else {
        CmnTime now;
        CmnTime remaining;
        // A deadline 0 ms ahead is the current time.
        if (CmnTimeDeadline(&now, 0, sink) == NULL) {
            s_mutexAbandon(object);
            return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
        }
        // The deadline passed while the local mutex was being taken, so the system-wide wait is
        // skipped and the local mutex is handed back.
        if (CmnTimeGreater(&now, deadline, sink)) {
            CMN_REPORT(sink, CMN_ERR_TIMED_OUT, 0);
            s_mutexAbandon(object);
            return CMN_ERR_TIMED_OUT;
        }
        CmnTimeSub(&remaining, deadline, &now, sink);
        // For example, 2 s and 350000 us remaining give 2350 ms. Sub-millisecond parts round down,
        // so 999 us becomes 0, which is only a test. The upper clamp keeps a long wait from
        // equalling INFINITE, which would never time out.
        int64_t ms = (int64_t)remaining.sec * 1000 + remaining.usec / 1000;
        if (ms < 0) {
            ms = 0;
        } else if (ms >= (int64_t)INFINITE) {
            ms = (int64_t)INFINITE - 1;
        }
        acquired = s_namedMutexTimedWait(object, (DWORD)ms);
    }
    if (acquired) {
        return CMN_OK;
    }
    // A failed or timed-out system-wide wait ends here as CMN_ERR_OS, whereas a local timeout
    // returns CMN_ERR_TIMED_OUT.
    CMN_REPORT(sink, CMN_ERR_OS, GetLastError());
    s_mutexAbandon(object);
    return CMN_ERR_OS;
}

// The order of steps is: the nested check for recursive mutexes, the local pthread mutex, then
// recording the owner and count, then the system-wide wait for named mutexes. A nested lock
// returns before any of the later steps because this thread already holds both mutexes.
static int32_t s_mutexLockMode(CmnMutex *object, enum S_LockMode mode, const CmnTime *deadline,
                               CmnErrSink *sink)
{
    pthread_t self = pthread_self();
    int rc;
    if (object->recursive) {
        rc = osMutexLock(&s_globalGuard);
        if (rc != 0) {
            return CMN_REPORT(sink, CMN_ERR_OS, rc);
        }
        // For example, thread A locks (count 1) and locks again (count 2). The second call returns
        // here without touching the pthread mutex, which would not admit the same thread twice.
        int nested = object->lockCount != 0 && pthread_equal(object->owner, self);
        if (nested) {
            object->lockCount++;
        }
        rc = osMutexUnlock(&s_globalGuard);
        if (rc != 0) {
            return CMN_REPORT(sink, CMN_ERR_OS, rc);
        }
        if (nested) {
            return CMN_OK;
        }
    }

    if (mode == S_LOCK_WAIT) {
        rc = osMutexLock(&object->mutex);
    } else if (mode == S_LOCK_TRY) {
        rc = osMutexTryLock(&object->mutex);
        // Busy and timed-out answers are returned without a report, so callers can tell them apart
        // from failures.
        if (rc == EBUSY) {
            return CMN_ERR_BUSY;
        }
    } else {
        struct timespec until = s_threadTimespec(deadline);
        rc = osMutexTimedLock(&object->mutex, &until);
        if (rc == ETIMEDOUT) {
            return CMN_ERR_TIMED_OUT;
        }
    }
    if (rc != 0) {
        return CMN_REPORT(sink, CMN_ERR_OS, rc);
    }

    // Owner and count are written under the guard, so another thread's nested check never sees an
    // owner without its count.
    if (object->recursive) {
        rc = osMutexLock(&s_globalGuard);
        if (rc != 0) {
            CMN_REPORT(sink, CMN_ERR_OS, rc);
            osMutexUnlock(&object->mutex);
            return CMN_ERR_OS;
        }
        object->lockCount = 1;
        object->owner = self;
        rc = osMutexUnlock(&s_globalGuard);
        if (rc != 0) {
            CMN_REPORT(sink, CMN_ERR_OS, rc);
            // The count is cleared without the guard because the guard unlock has just failed.
            object->lockCount = 0;
            osMutexUnlock(&object->mutex);
            return CMN_ERR_OS;
        }
    }
    if (!object->named) {
        return CMN_OK;
    }
    // The system-wide wait runs while the local mutex is held, so at most one thread of the
    // process waits on the handle at a time.
    return s_namedMutexAcquire(object, mode, deadline, sink);
}

static int32_t s_mutexLock(CmnMutex *object, CmnErrSink *sink)
{
    return s_mutexLockMode(object, S_LOCK_WAIT, NULL, sink);
}

static int32_t s_mutexLockUntil(CmnMutex *object, const CmnTime *deadline, CmnErrSink *sink)
{
    return s_mutexLockMode(object, S_LOCK_UNTIL, deadline, sink);
}

static int32_t s_mutexTryLock(CmnMutex *object, CmnErrSink *sink)
{
    return s_mutexLockMode(object, S_LOCK_TRY, NULL, sink);
}

static int32_t s_mutexUnlock(CmnMutex *object, CmnErrSink *sink)
{
    int rc;
    if (!object->recursive) {
        if (object->named && object->handle != NULL) {
            // The system-wide mutex is released before the local one, the reverse of the lock
            // order. A failed release is reported, but the result comes from the local unlock.
            s_namedMutexRelease(object, sink);
        }
        rc = osMutexUnlock(&object->mutex);
        return rc ? CMN_REPORT(sink, CMN_ERR_OS, rc) : CMN_OK;
    }

    pthread_t self = pthread_self();
    rc = osMutexLock(&s_globalGuard);
    if (rc != 0) {
        return CMN_REPORT(sink, CMN_ERR_OS, rc);
    }
    int32_t result = CMN_OK;
    // Count 0 means the mutex is not held (range error), and another owner means a bad argument.
    // Neither changes the mutex. At a count of 3 this call leaves 2 and keeps both mutexes.
    if (object->lockCount <= 0) {
        result = CMN_REPORT(sink, CMN_ERR_RANGE, 0);
    } else if (!pthread_equal(object->owner, self)) {
        result = CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    } else if (object->lockCount == 1) {
        // The last level releases the system-wide mutex, then the local one. The count drops to 0
        // only when the local unlock succeeded.
        if (object->handle != NULL) {
            s_namedMutexRelease(object, sink);
        }
        rc = osMutexUnlock(&object->mutex);
        if (rc != 0) {
            result = CMN_REPORT(sink, CMN_ERR_OS, rc);
        } else {
            object->lockCount = 0;
        }
    } else {
        object->lockCount--;
    }
    return s_globalUnlockKeeping(result, sink);
}

int32_t CmnMutexLock(CmnMutex **mutex, CmnErrSink *sink)
{
    if (mutex == NULL || *mutex == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    return s_mutexLock(*mutex, sink);
}

int32_t CmnMutexLockUntil(CmnMutex **mutex, const CmnTime *deadline, CmnErrSink *sink)
{
    if (mutex == NULL || *mutex == NULL || deadline == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    return s_mutexLockUntil(*mutex, deadline, sink);
}

int32_t CmnMutexTimedLock(CmnMutex **mutex, int64_t milliseconds, CmnErrSink *sink)
{
    if (mutex == NULL || *mutex == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    CmnTime deadline;
    if (CmnTimeDeadline(&deadline, milliseconds, sink) == NULL) {
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    // The relative wait becomes an absolute deadline once, for example 500 ms from now. A named
    // mutex later recomputes its remaining milliseconds from that same deadline.
    return s_mutexLockUntil(*mutex, &deadline, sink);
}

int32_t CmnMutexTryLock(CmnMutex **mutex, CmnErrSink *sink)
{
    if (mutex == NULL || *mutex == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    return s_mutexTryLock(*mutex, sink);
}

int32_t CmnMutexUnlock(CmnMutex **mutex, CmnErrSink *sink)
{
    if (mutex == NULL || *mutex == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    return s_mutexUnlock(*mutex, sink);
}

/* ---- POSIX forwards of the mutex calls ------------------------------------------------ */

int CmnPthreadMutexLock(pthread_mutex_t *mutex)
{
    // Each forward goes through its table row, so a replaced row also changes what these calls do.
    return osMutexLock(mutex);
}
int CmnPthreadMutexTimedLock(pthread_mutex_t *mutex, const struct timespec *abstime)
{
    return osMutexTimedLock(mutex, abstime);
}
int CmnPthreadMutexTryLock(pthread_mutex_t *mutex)
{
    return osMutexTryLock(mutex);
}
int CmnPthreadMutexUnlock(pthread_mutex_t *mutex)
{
    return osMutexUnlock(mutex);
}

/* ---- Unnamed Win32 mutex ---------------------------------------------------------------

   A thread may still be waiting in Lock when another destroys the object. Destroy then
   only marks it invalid and releases the mutex; whoever leaves last (the destroyer or the
   last waiter) closes the handle and frees the memory, so no waiter reads freed memory.
   `valid` and `users` are read and written only under this guard. */
static pthread_mutex_t s_win32Guard = PTHREAD_MUTEX_INITIALIZER;

static HANDLE *s_win32MutexHandleCreate(void)
{
    // The handle lives in its own allocated cell. A null name makes a mutex that no other caller
    // can open, and FALSE leaves it unowned.
    HANDLE *cell = (HANDLE *)calloc(1, sizeof *cell);
    if (cell == NULL) {
        return NULL;
    }
    *cell = osCreateMutexA(NULL, FALSE, NULL);
    if (*cell == NULL) {
        free(cell);
        return NULL;
    }
    return cell;
}

static int s_win32MutexHandleWait(HANDLE *cell)
{
    DWORD rc = osWaitForSingleObject(*cell, INFINITE);
    return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;
}

static int s_win32MutexHandleRelease(HANDLE *cell)
{
    return osReleaseMutex(*cell) ? 1 : 0;
}

// Closes the handle and frees its cell in one step, so the cell must not be used afterwards.
static int s_win32MutexHandleClose(HANDLE *cell)
{
    int closed = osCloseHandle(*cell) ? 1 : 0;
    free(cell);
    return closed;
}

static void s_win32MutexFinish(CmnWin32Mutex *mutex)
{
    s_win32MutexHandleClose(mutex->handle);
    // The record is cleared before its memory is released.
    CmnMemSet(mutex, 0, sizeof *mutex, NULL);
    free(mutex);
}

CmnWin32Mutex *CmnWin32MutexCreate(void)
{
    CmnWin32Mutex *mutex = (CmnWin32Mutex *)calloc(1, sizeof *mutex);
    if (mutex == NULL) {
        return NULL;
    }
    mutex->handle = s_win32MutexHandleCreate();
    if (mutex->handle == NULL) {
        free(mutex);
        return NULL;
    }
    // A new object starts valid with no waiters.
    mutex->valid = 1;
    return mutex;
}

// Returns 1 when the caller now holds the mutex. It returns 0 for a null object, an object already
// destroyed, a failed wait, or a destruction that happened during the wait.
int32_t CmnWin32MutexLock(CmnWin32Mutex *mutex)
{
    if (mutex == NULL) {
        return 0;
    }
    osMutexLock(&s_win32Guard);
    HANDLE *cell = mutex->handle;
    int usable = mutex->valid == 1 && cell != NULL && *cell != NULL;
    if (usable) {
        // The waiter is counted before the guard is left, so a concurrent Destroy sees it and
        // leaves the freeing to the last waiter.
        mutex->users++;
    }
    osMutexUnlock(&s_win32Guard);
    if (!usable) {
        return 0;
    }

    // The wait happens outside the guard so the holder, Destroy and other lockers are not held up.
    int acquired = s_win32MutexHandleWait(cell);

    osMutexLock(&s_win32Guard);
    mutex->users--;
    int32_t result = 0;
    if (acquired) {
        if (mutex->valid == 1) {
            result = 1;
        } else {
            // The object was destroyed during the wait. The mutex just acquired is released at
            // once so the next queued waiter can wake and leave too.
            s_win32MutexHandleRelease(cell);
        }
    }
    // Only the last thread to leave after destruction frees the object. Earlier waiters leave it
    // for that thread.
    int lastOut = mutex->valid == 0 && mutex->users == 0;
    osMutexUnlock(&s_win32Guard);
    if (lastOut) {
        s_win32MutexFinish(mutex);
    }
    return result;
}

void CmnWin32MutexUnlock(CmnWin32Mutex *mutex)
{
    // Does not take the guard. It releases the handle directly, which fails if the caller is not
    // the owner.
    if (mutex != NULL && mutex->handle != NULL) {
        s_win32MutexHandleRelease(mutex->handle);
    }
}

void CmnWin32MutexDestroy(CmnWin32Mutex *mutex)
{
    if (mutex == NULL) {
        return;
    }
    osMutexLock(&s_win32Guard);
    HANDLE *cell = mutex->handle;
    int usable = mutex->valid == 1 && cell != NULL && *cell != NULL;
    osMutexUnlock(&s_win32Guard);
    // Destroy first acquires the mutex itself, waiting for the current holder to unlock. An object
    // already destroyed, or a failed wait, leaves everything as it was.
    if (!usable || !s_win32MutexHandleWait(cell)) {
        return;
    }
    osMutexLock(&s_win32Guard);
    mutex->valid = 0;
    // Marking the object invalid and then releasing the mutex lets each queued waiter wake, see
    // `valid` 0 and release in turn.
    s_win32MutexHandleRelease(cell);
    int lastOut = mutex->users == 0;
    osMutexUnlock(&s_win32Guard);
    // With no waiters left the destroyer frees the object. Otherwise the last waiter out does.
    if (lastOut) {
        s_win32MutexFinish(mutex);
    }
}
