#ifndef CMN_THREAD_H
#define CMN_THREAD_H

/* The thread and lock layer over POSIX threads: mutexes (optionally recursive, optionally
   backed by a system-wide Win32 mutex "Global\" + name), condition variables, threads,
   thread keys, plain forwards of the POSIX calls, the one-time set-up idiom and a small
   unnamed Win32 mutex. Objects are handles: the caller keeps a reference in a variable of
   its own and passes the variable's address. Plain C. */

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

struct CmnErrSink;
struct CmnTime;

/* ---- Threads -------------------------------------------------------------------------- */

/* The POSIX identity itself, copied by value; compare only with CmnThreadEqual. */
typedef pthread_t CmnThread;

typedef void *(*CmnThreadStartFn)(void *argument);

/* attributes is ignored: threads get the POSIX defaults. *out is written only on success. */
int32_t CmnThreadCreate(CmnThread *out, const void *attributes, CmnThreadStartFn start,
                        void *argument, struct CmnErrSink *sink);
int32_t CmnThreadDetach(CmnThread thread, struct CmnErrSink *sink);
int32_t CmnThreadJoin(CmnThread thread, void **result, struct CmnErrSink *sink);
int32_t CmnThreadEqual(CmnThread a, CmnThread b);
CmnThread *CmnThreadSelf(CmnThread *out);

/* ---- Mutexes -------------------------------------------------------------------------- */

#define CMN_MUTEX_ATTR_RECURSIVE 0x1u
/* "Global\" (7 characters) + name + terminator must fit a 260-byte system name. */
#define CMN_MUTEX_NAME_MAX 252
#define CMN_MUTEX_SYSTEM_NAME_SIZE 260

typedef struct CmnMutexAttr {
    uint32_t flags; /* bit 0: recursive */
    char *name;     /* owned; null for a process-local mutex */
} CmnMutexAttr;

typedef struct CmnMutex {
    pthread_mutex_t mutex; /* statically initialised, never initialised or destroyed */
    uint32_t recursive;
    int32_t lockCount; /* recursive only: how often the owner holds it */
    uint32_t named;
    HANDLE handle;   /* the system-wide mutex of a named mutex */
    CmnThread owner; /* recursive only: the holder */
} CmnMutex;

int32_t CmnMutexAttrCreate(CmnMutexAttr **attr, struct CmnErrSink *sink);
int32_t CmnMutexAttrFree(CmnMutexAttr **attr, struct CmnErrSink *sink);
int32_t CmnMutexAttrSetRecursive(CmnMutexAttr **attr, int32_t flag, struct CmnErrSink *sink);
int32_t CmnMutexAttrGetRecursive(CmnMutexAttr **attr, int32_t *out, struct CmnErrSink *sink);
int32_t CmnMutexAttrSetName(CmnMutexAttr **attr, const char *name, struct CmnErrSink *sink);
int32_t CmnMutexAttrGetName(CmnMutexAttr **attr, const char **out, struct CmnErrSink *sink);

/* attr null: a plain mutex. Every init with one name in the process yields the same object,
   which lives as long as the process; destroying a reference to it only clears that
   reference. */
int32_t CmnMutexInit(CmnMutex **mutex, CmnMutexAttr **attr, struct CmnErrSink *sink);
int32_t CmnMutexDestroy(CmnMutex **mutex, struct CmnErrSink *sink);
int32_t CmnMutexLock(CmnMutex **mutex, struct CmnErrSink *sink);
int32_t CmnMutexTimedLock(CmnMutex **mutex, int64_t milliseconds, struct CmnErrSink *sink);
int32_t CmnMutexLockUntil(CmnMutex **mutex, const struct CmnTime *deadline,
                          struct CmnErrSink *sink);
int32_t CmnMutexTryLock(CmnMutex **mutex, struct CmnErrSink *sink);
int32_t CmnMutexUnlock(CmnMutex **mutex, struct CmnErrSink *sink);

/* The process-wide guard of every mutex's owner and count and of the named-mutex registry. */
int32_t CmnGlobalLock(struct CmnErrSink *sink);
int32_t CmnGlobalUnlock(struct CmnErrSink *sink);

/* ---- Condition variables -------------------------------------------------------------- */

typedef struct CmnCond {
    pthread_cond_t cond;
} CmnCond;

int32_t CmnCondInit(CmnCond **cond, struct CmnErrSink *sink);
int32_t CmnCondDestroy(CmnCond **cond, struct CmnErrSink *sink);
int32_t CmnCondSignal(CmnCond **cond, struct CmnErrSink *sink);
int32_t CmnCondBroadcast(CmnCond **cond, struct CmnErrSink *sink);
int32_t CmnCondWait(CmnCond **cond, CmnMutex **mutex, struct CmnErrSink *sink);
int32_t CmnCondWaitUntil(CmnCond **cond, CmnMutex **mutex, const struct CmnTime *deadline,
                         struct CmnErrSink *sink);
int32_t CmnCondTimedWait(CmnCond **cond, CmnMutex **mutex, int64_t milliseconds,
                         struct CmnErrSink *sink);

/* ---- Thread keys ---------------------------------------------------------------------- */

typedef struct CmnThreadKey {
    pthread_key_t key;
} CmnThreadKey;

int32_t CmnThreadKeyCreate(CmnThreadKey **key, struct CmnErrSink *sink);
int32_t CmnThreadKeyDelete(CmnThreadKey **key, struct CmnErrSink *sink);
int32_t CmnThreadKeyGet(CmnThreadKey **key, void **out, struct CmnErrSink *sink);
int32_t CmnThreadKeySet(CmnThreadKey **key, void *value, struct CmnErrSink *sink);

/* ---- One-time set-up -------------------------------------------------------------------

   Every process-wide object made on first use follows one idiom: a statically initialised
   POSIX mutex and a flag, 0 at start. Lock; when the flag is 0, create and set the flag to
   -1 whatever the outcome; unlock. Declare the pair with

       static CmnOnce s_setup = CMN_ONCE_INIT;

   and run the creation with CmnOnceRun. When the lock cannot be taken the creation is
   skipped. A lock or unlock failure is reported as code 20 with the POSIX result as
   osError; the result is then the sink's answer (never 0), or the POSIX result without a
   sink or callback. 0 on success; the creation's own result is the creator's to report. */

typedef struct CmnOnce {
    pthread_mutex_t lock;
    int32_t flag;
} CmnOnce;

#define CMN_ONCE_INIT                                                                              \
    {                                                                                              \
        PTHREAD_MUTEX_INITIALIZER, 0                                                               \
    }

typedef void (*CmnOnceFn)(void *argument, struct CmnErrSink *sink);

int32_t CmnOnceRun(CmnOnce *once, CmnOnceFn create, void *argument, struct CmnErrSink *sink);

/* A lock made on first use by the idiom above, for process-wide state that callers on
   several threads share. CmnLazyLockEnter answers 1 with the lock held; when the lock cannot be
   made or taken it answers 0 and the caller goes on unguarded, as a lone caller always could.
   The answer goes back to CmnLazyLockLeave. Declare it with

       static CmnLazyLock s_lock = CMN_LAZY_LOCK_INIT;                                          */

typedef struct CmnLazyLock {
    CmnOnce setup;
    CmnMutex *mutex;
} CmnLazyLock;

#define CMN_LAZY_LOCK_INIT                                                                         \
    {                                                                                              \
        CMN_ONCE_INIT, NULL                                                                        \
    }

int32_t CmnLazyLockEnter(CmnLazyLock *lock);
void CmnLazyLockLeave(CmnLazyLock *lock, int32_t held);

/* The reporting rule of the idiom for code that locks its own static mutex: reports code
   20 with the POSIX result and returns what the idiom returns. */
int32_t CmnSetupLockFailed(int posixResult, struct CmnErrSink *sink, uint32_t sourceLine);

/* ---- Plain forwards of the POSIX calls (no sink, results unchanged) ------------------- */

int CmnPthreadCondBroadcast(pthread_cond_t *cond);
int CmnPthreadCondInit(pthread_cond_t *cond, const pthread_condattr_t *attr);
int CmnPthreadCondSignal(pthread_cond_t *cond);
int CmnPthreadCondTimedWait(pthread_cond_t *cond, pthread_mutex_t *mutex,
                            const struct timespec *abstime);
int CmnPthreadCondWait(pthread_cond_t *cond, pthread_mutex_t *mutex);
int CmnPthreadCreate(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                     void *argument);
int CmnPthreadDetach(pthread_t thread);
int CmnPthreadEqual(pthread_t a, pthread_t b);
void *CmnPthreadGetSpecific(pthread_key_t key);
int CmnPthreadJoin(pthread_t thread, void **result);
int CmnPthreadKeyCreate(pthread_key_t *key, void (*destructor)(void *));
int CmnPthreadKeyDelete(pthread_key_t key);
int CmnPthreadMutexLock(pthread_mutex_t *mutex);
int CmnPthreadMutexTimedLock(pthread_mutex_t *mutex, const struct timespec *abstime);
int CmnPthreadMutexTryLock(pthread_mutex_t *mutex);
int CmnPthreadMutexUnlock(pthread_mutex_t *mutex);
pthread_t CmnPthreadSelf(void);
int CmnPthreadSetSpecific(pthread_key_t key, const void *value);

/* ---- Unnamed Win32 mutex without the layer's bookkeeping; reports nothing -------------- */

typedef struct CmnWin32Mutex {
    HANDLE *handle; /* owned cell */
    int32_t valid;  /* 1 while usable, 0 once destroyed */
    int32_t users;  /* calls inside Lock; the last one out frees a destroyed object */
} CmnWin32Mutex;

CmnWin32Mutex *CmnWin32MutexCreate(void);
/* 1 when held; 0 for a bad or destroyed object, also when it was destroyed during the wait. */
int32_t CmnWin32MutexLock(CmnWin32Mutex *mutex);
void CmnWin32MutexUnlock(CmnWin32Mutex *mutex);
void CmnWin32MutexDestroy(CmnWin32Mutex *mutex);

#ifdef __cplusplus
}
#endif

#endif
