/* The API entry frame: a per-thread context that names the public call a thread is in and
 * numbers each outermost call. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "idlib/api/l_api.h"

/* Source line reported when the set-up guard fails; callers key on it. */
static const uint32_t SETUP_GUARD_LINE = 22;

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(pthread_mutex_lock),
#define osMutexLock CMN_OS(s_syscalls, 0, pthread_mutex_lock)
    CMN_SYSCALL_ROW(pthread_mutex_unlock),
#define osMutexUnlock CMN_OS(s_syscalls, 1, pthread_mutex_unlock)
    CMN_SYSCALL_ROW(calloc),
#define osCalloc CMN_OS(s_syscalls, 2, calloc)
};

CMN_SYSCALL_SETTER(l_api_set_system_call, s_syscalls)

static pthread_mutex_t s_setupGuard = PTHREAD_MUTEX_INITIALIZER;
static int32_t s_setupFlag = 0;
/* Each stays null when its creation failed; nothing then touches it. */
static CmnThreadKey *s_frameKey = NULL;
static CmnMutex *s_sequenceLock = NULL;
static int32_t s_nextSequence = 1;

int l_api_frame_init(struct CmnErrSink *sink)
{
    int result = osMutexLock(&s_setupGuard);
    if (result != 0) {
        return CmnSetupLockFailed(result, sink, SETUP_GUARD_LINE);
    }
    if (s_setupFlag == 0) {
        if (CmnMutexInit(&s_sequenceLock, NULL, NULL) != 0) {
            s_sequenceLock = NULL;
        }
        if (CmnThreadKeyCreate(&s_frameKey, NULL) != 0) {
            s_frameKey = NULL;
        }
        /* Published last: a caller that sees the flag without the guard sees the rest too. */
        __atomic_store_n(&s_setupFlag, -1, __ATOMIC_RELEASE);
    }
    result = osMutexUnlock(&s_setupGuard);
    if (result != 0) {
        return CmnSetupLockFailed(result, sink, SETUP_GUARD_LINE);
    }
    return 0;
}

/* The calling thread's context, or null when it has none or the frame has no key. */
static ApiContext *s_currentContext(void)
{
    if (s_frameKey == NULL) {
        return NULL;
    }
    void *value = NULL;
    if (CmnThreadKeyGet(&s_frameKey, &value, NULL) != 0) {
        return NULL;
    }
    return (ApiContext *)value;
}

int32_t l_api_sequence_after(int32_t value)
{
    return value >= API_SEQUENCE_MAX ? 1 : value + 1;
}

static int32_t s_takeSequence(void)
{
    int locked = s_sequenceLock != NULL && CmnMutexLock(&s_sequenceLock, NULL) == 0;
    int32_t sequence = s_nextSequence;
    s_nextSequence = l_api_sequence_after(sequence);
    if (locked) {
        CmnMutexUnlock(&s_sequenceLock, NULL);
    }
    return sequence;
}

ApiContext *l_api_context(void)
{
    /* Once the set-up has run, the guard has nothing left to give a caller without a sink. */
    if (__atomic_load_n(&s_setupFlag, __ATOMIC_ACQUIRE) == 0) {
        l_api_frame_init(NULL);
    }
    if (s_frameKey == NULL) {
        return NULL;
    }
    ApiContext *context = s_currentContext();
    if (context != NULL) {
        context->depth++;
        return NULL;
    }
    context = (ApiContext *)osCalloc(1, sizeof(ApiContext));
    if (context == NULL) {
        return NULL;
    }
    context->word = 0;
    context->depth = 1;
    context->sequence = s_takeSequence();
    if (CmnThreadKeySet(&s_frameKey, context, NULL) != 0) {
        free(context);
        return NULL;
    }
    return context;
}

void l_api_enter(int apiNumber)
{
    ApiContext *context = l_api_context();
    if (context != NULL && context->depth == 1) {
        context->word = API_WORD_FLAG | (((uint32_t)apiNumber & 0xFFu) << API_NUMBER_SHIFT) |
                        ((uint32_t)context->sequence & API_SEQUENCE_MAX);
    }
}

void l_api_leave(void)
{
    ApiContext *context = s_currentContext();
    if (context == NULL) {
        return;
    }
    context->depth--;
    if (context->depth <= 0) {
        CmnThreadKeySet(&s_frameKey, NULL, NULL);
        free(context);
    }
}

uint32_t l_api_context_word(void)
{
    ApiContext *context = s_currentContext();
    return context != NULL ? context->word : 0;
}

int l_api_word_number(uint32_t word)
{
    return (word & API_WORD_FLAG) != 0 ? (int)((word >> API_NUMBER_SHIFT) & 0xFFu) : -1;
}

int l_api_word_sequence(uint32_t word)
{
    return (word & API_WORD_FLAG) != 0 ? (int)(word & API_SEQUENCE_MAX) : -1;
}
