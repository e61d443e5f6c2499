#ifndef CMN_THREAD_INT_H
#define CMN_THREAD_INT_H

/* Internals of the thread layer: the system and POSIX calls it makes, one row each, so a
   test can make one of them answer otherwise. Every call of the module goes through the
   typed macros below. */

#include "platform.h"
#include "platform/guarded/cmn_guarded_int.h"

typedef CmnSysCallFn CmnThreadSyscallPtr;

/* Replaces the named call (the rows below, by their system names); null restores the real
   one. 0, or 32 for an unknown name. */
int32_t CmnThreadSetSyscall(const char *name, CmnThreadSyscallPtr fn);

enum {
    CMN_TSC_CREATE_MUTEX_A,
    CMN_TSC_WAIT_FOR_SINGLE_OBJECT,
    CMN_TSC_RELEASE_MUTEX,
    CMN_TSC_CLOSE_HANDLE,
    CMN_TSC_MUTEX_LOCK,
    CMN_TSC_MUTEX_TIMEDLOCK,
    CMN_TSC_MUTEX_TRYLOCK,
    CMN_TSC_MUTEX_UNLOCK,
    CMN_TSC_COND_INIT,
    CMN_TSC_COND_DESTROY,
    CMN_TSC_COND_WAIT,
    CMN_TSC_COND_TIMEDWAIT,
    CMN_TSC_COND_SIGNAL,
    CMN_TSC_COND_BROADCAST,
    CMN_TSC_KEY_CREATE,
    CMN_TSC_KEY_DELETE,
    CMN_TSC_SETSPECIFIC,
    CMN_TSC_CREATE,
    CMN_TSC_JOIN,
    CMN_TSC_DETACH,
    CMN_TSC_COUNT
};

extern CmnSysCall CmnThreadSyscalls[CMN_TSC_COUNT];

#define CMN_TSC(index, type) ((type)CmnThreadSyscalls[index].current)

#define osCreateMutexA                                                                             \
    CMN_TSC(CMN_TSC_CREATE_MUTEX_A, HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR))
#define osWaitForSingleObject                                                                      \
    CMN_TSC(CMN_TSC_WAIT_FOR_SINGLE_OBJECT, DWORD(WINAPI *)(HANDLE, DWORD))
#define osReleaseMutex CMN_TSC(CMN_TSC_RELEASE_MUTEX, BOOL(WINAPI *)(HANDLE))
#define osCloseHandle CMN_TSC(CMN_TSC_CLOSE_HANDLE, BOOL(WINAPI *)(HANDLE))
#define osMutexLock CMN_TSC(CMN_TSC_MUTEX_LOCK, int (*)(pthread_mutex_t *))
#define osMutexTimedLock                                                                           \
    CMN_TSC(CMN_TSC_MUTEX_TIMEDLOCK, int (*)(pthread_mutex_t *, const struct timespec *))
#define osMutexTryLock CMN_TSC(CMN_TSC_MUTEX_TRYLOCK, int (*)(pthread_mutex_t *))
#define osMutexUnlock CMN_TSC(CMN_TSC_MUTEX_UNLOCK, int (*)(pthread_mutex_t *))
#define osCondInit CMN_TSC(CMN_TSC_COND_INIT, int (*)(pthread_cond_t *, const pthread_condattr_t *))
#define osCondDestroy CMN_TSC(CMN_TSC_COND_DESTROY, int (*)(pthread_cond_t *))
#define osCondWait CMN_TSC(CMN_TSC_COND_WAIT, int (*)(pthread_cond_t *, pthread_mutex_t *))
#define osCondTimedWait                                                                            \
    CMN_TSC(CMN_TSC_COND_TIMEDWAIT,                                                                \
            int (*)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *))
#define osCondSignal CMN_TSC(CMN_TSC_COND_SIGNAL, int (*)(pthread_cond_t *))
#define osCondBroadcast CMN_TSC(CMN_TSC_COND_BROADCAST, int (*)(pthread_cond_t *))
#define osKeyCreate CMN_TSC(CMN_TSC_KEY_CREATE, int (*)(pthread_key_t *, void (*)(void *)))
#define osKeyDelete CMN_TSC(CMN_TSC_KEY_DELETE, int (*)(pthread_key_t))
#define osSetSpecific CMN_TSC(CMN_TSC_SETSPECIFIC, int (*)(pthread_key_t, const void *))
#define osThreadCreate                                                                             \
    CMN_TSC(CMN_TSC_CREATE, int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *))
#define osThreadJoin CMN_TSC(CMN_TSC_JOIN, int (*)(pthread_t, void **))
#define osThreadDetach CMN_TSC(CMN_TSC_DETACH, int (*)(pthread_t))

/* The absolute POSIX time of a layer deadline. */
struct timespec CmnThreadTimespec(const CmnTime *deadline);

#endif
