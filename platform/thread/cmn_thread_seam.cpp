/* The thread layer's table of system and POSIX calls. */
#include "platform.h"
#include "platform/thread/cmn_thread_int.h"

#define S_ROW(name, fn) \
    {name, (CmnThreadSyscallPtr)(void (*)(void))(fn), (CmnThreadSyscallPtr)(void (*)(void))(fn)}

/* One row per call, in the order of the CMN_TSC_ indices. */
CmnThreadSyscall CmnThreadSyscalls[CMN_TSC_COUNT] = {
    S_ROW("CreateMutexA", CreateMutexA),
    S_ROW("WaitForSingleObject", WaitForSingleObject),
    S_ROW("ReleaseMutex", ReleaseMutex),
    S_ROW("CloseHandle", CloseHandle),
    S_ROW("pthread_mutex_lock", pthread_mutex_lock),
    S_ROW("pthread_mutex_timedlock", pthread_mutex_timedlock),
    S_ROW("pthread_mutex_trylock", pthread_mutex_trylock),
    S_ROW("pthread_mutex_unlock", pthread_mutex_unlock),
    S_ROW("pthread_cond_init", pthread_cond_init),
    S_ROW("pthread_cond_destroy", pthread_cond_destroy),
    S_ROW("pthread_cond_wait", pthread_cond_wait),
    S_ROW("pthread_cond_timedwait", pthread_cond_timedwait),
    S_ROW("pthread_cond_signal", pthread_cond_signal),
    S_ROW("pthread_cond_broadcast", pthread_cond_broadcast),
    S_ROW("pthread_key_create", pthread_key_create),
    S_ROW("pthread_key_delete", pthread_key_delete),
    S_ROW("pthread_setspecific", pthread_setspecific),
    S_ROW("pthread_create", pthread_create),
    S_ROW("pthread_join", pthread_join),
    S_ROW("pthread_detach", pthread_detach),
};

int32_t CmnThreadSetSyscall(const char* name, CmnThreadSyscallPtr fn)
{
    for (int i = 0; i < CMN_TSC_COUNT; i++) {
        if (CmnStrCmp(CmnThreadSyscalls[i].name, name, NULL) == 0) {
            CmnThreadSyscalls[i].current = fn ? fn : CmnThreadSyscalls[i].dflt;
            return CMN_OK;
        }
    }
    return CMN_ERR_NOT_FOUND;
}

struct timespec CmnThreadTimespec(const CmnTime* deadline)
{
    struct timespec ts;
    ts.tv_sec = deadline->sec;
    ts.tv_nsec = (long)deadline->usec * 1000L;
    return ts;
}
