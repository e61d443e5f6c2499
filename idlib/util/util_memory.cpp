/* The library's allocation routines. */
#include <stdlib.h>
#include <string.h>

#include "idlib/util/l_util.h"
#include "idlib/error/l_error.h"
#include "idlib/api/l_api.h"

// The CMN_OS indexes in the macros below follow this row order, so rows must not be reordered
// without them.
static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(calloc),
#define osCalloc CMN_OS(s_syscalls, 0, calloc)
    CMN_SYSCALL_ROW(realloc),
#define osRealloc CMN_OS(s_syscalls, 1, realloc)
    CMN_SYSCALL_ROW(free),
#define osFree CMN_OS(s_syscalls, 2, free)
};

CMN_SYSCALL_SETTER(l_util_memory_set_system_call, s_syscalls)

void *l_job_calloc(struct Job *job, size_t size)
{
    // A zero size returns null without raising an error, even when there is a job.
    if (size == 0) {
        return NULL;
    }
    void *block = osCalloc(1, size);
    // With a null job, a failure only returns null; with a job, the error is raised and null is
    // still returned.
    if (block == NULL && job != NULL) {
        l_raise_error(job, ERR_OUT_OF_MEMORY, ERR_MINOR_NONE, 0, NULL, ERR_DISPLAY_ALL);
    }
    return block;
}

void *l_job_realloc(struct Job *job, void *block, size_t size)
{
    // A zero size is refused before realloc is called, so the block stays allocated and the caller
    // still owns it.
    if (size == 0) {
        if (job != NULL) {
            l_raise_error(job, ERR_BAD_SIZE, ERR_MINOR_NONE, 0, NULL, ERR_DISPLAY_ALL);
        }
        return NULL;
    }
    void *resized = osRealloc(block, size);
    // When realloc fails, the old block stays valid and is not freed here.
    if (resized == NULL && job != NULL) {
        l_raise_error(job, ERR_OUT_OF_MEMORY, ERR_MINOR_NONE, 0, NULL, ERR_DISPLAY_ALL);
    }
    return resized;
}

void l_release(void *block)
{
    osFree(block);
}

void lc_release_memory(struct Job *job, void *block)
{
    (void)job;
    l_api_enter(API_RELEASE_MEMORY);
    l_release(block);
    l_api_leave();
}

char *l_job_strdup(struct Job *job, const char *text)
{
    // A null text yields an allocated empty string, not null.
    size_t length = text != NULL ? strlen(text) : 0;
    char *copy = (char *)l_job_calloc(job, length + 1);
    if (copy != NULL && length > 0) {
        memcpy(copy, text, length);
    }
    return copy;
}

void l_free_chain(void *record)
{
    // Offset 0: the link is each record's first field.
    l_free_chain_at(record, 0);
}

void l_free_chain_at(void *record, size_t linkOffset)
{
    while (record != NULL) {
        void *next;
        // The link is read before the record is released, and memcpy does not need the link to be
        // aligned. A null link ends the chain.
        memcpy(&next, (char *)record + linkOffset, sizeof(next));
        l_release(record);
        record = next;
    }
}
