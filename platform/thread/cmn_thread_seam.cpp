/* The thread layer's table of system and POSIX calls. */
#include "platform.h"
#include "platform/thread/cmn_thread_int.h"

/* One row per call, in the order of the CMN_TSC_ indices. */
CmnSysCall CmnThreadSyscalls[CMN_TSC_COUNT] = {
    CMN_SYSCALL_NAMED_ROW("CreateMutexA", CreateMutexA),
    CMN_SYSCALL_NAMED_ROW("WaitForSingleObject", WaitForSingleObject),
    CMN_SYSCALL_NAMED_ROW("ReleaseMutex", ReleaseMutex),
    CMN_SYSCALL_NAMED_ROW("CloseHandle", CloseHandle),
    CMN_SYSCALL_NAMED_ROW("pthread_mutex_lock", pthread_mutex_lock),
    CMN_SYSCALL_NAMED_ROW("pthread_mutex_timedlock", pthread_mutex_timedlock),
    CMN_SYSCALL_NAMED_ROW("pthread_mutex_trylock", pthread_mutex_trylock),
    CMN_SYSCALL_NAMED_ROW("pthread_mutex_unlock", pthread_mutex_unlock),
    CMN_SYSCALL_NAMED_ROW("pthread_cond_init", pthread_cond_init),
    CMN_SYSCALL_NAMED_ROW("pthread_cond_destroy", pthread_cond_destroy),
    CMN_SYSCALL_NAMED_ROW("pthread_cond_wait", pthread_cond_wait),
    CMN_SYSCALL_NAMED_ROW("pthread_cond_timedwait", pthread_cond_timedwait),
    CMN_SYSCALL_NAMED_ROW("pthread_cond_signal", pthread_cond_signal),
    CMN_SYSCALL_NAMED_ROW("pthread_cond_broadcast", pthread_cond_broadcast),
    CMN_SYSCALL_NAMED_ROW("pthread_key_create", pthread_key_create),
    CMN_SYSCALL_NAMED_ROW("pthread_key_delete", pthread_key_delete),
    CMN_SYSCALL_NAMED_ROW("pthread_setspecific", pthread_setspecific),
    CMN_SYSCALL_NAMED_ROW("pthread_create", pthread_create),
    CMN_SYSCALL_NAMED_ROW("pthread_join", pthread_join),
    CMN_SYSCALL_NAMED_ROW("pthread_detach", pthread_detach),
};

// Looks the name up among the CMN_TSC_COUNT rows above, by the call's own name as each row spells
// it, and returns whatever CmnSysCallSet answers for that table.
int32_t CmnThreadSetSyscall(const char *name, CmnThreadSyscallPtr fn)
{
    return CmnSysCallSet(CmnThreadSyscalls, CMN_TSC_COUNT, name, fn);
}

// The deadline is read without a null check, so callers must pass one. A deadline of {sec 5, usec
// 250000} becomes tv_sec 5, tv_nsec 250000000.
struct timespec CmnThreadTimespec(const CmnTime *deadline)
{
    struct timespec ts;
    ts.tv_sec = deadline->sec;
    // Microseconds times 1000 give nanoseconds. With a normalised usec of at most 999999, the
    // result stays below one billion, which is the bound the POSIX timed calls accept, and it fits
    // even a 32-bit long.
    ts.tv_nsec = (long)deadline->usec * 1000L;
    return ts;
}
