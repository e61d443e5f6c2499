#include <errno.h>
#include <string.h>
#include <time.h>

#include "idlib/job/l_job.h"
#include "idlib/api/l_api.h"
#include "idlib/diag/l_diag.h"
#include "idlib/error/l_error.h"
#include "idlib/hostid/l_hostid.h"
#include "idlib/settings/l_settings.h"
#include "idlib/sock/l_sock.h"
#include "idlib/util/l_sysutil.h"
#include "idlib/util/l_util.h"

/* Local hours since 1970-01-01 00:00 UTC that one day after the epoch may show: a real zone
   lies at most 14 hours either way of the 24 hours. */
#define TIME_ZONE_PROBE_SECONDS 86400
#define TIME_ZONE_MAX_HOURS 50u

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(localtime),
#define osLocaltime CMN_OS(s_syscalls, 0, localtime)
};

CMN_SYSCALL_SETTER(l_job_set_system_call, s_syscalls)

/* Once found, NORVIK_BATCH holds for every later job of the process. */
static char *s_batchSetting = NULL;

int l_new_job_state(Job *job)
{
    if (job == NULL)
        return ERR_BAD_JOB;
    JobState *state = (JobState *)l_job_calloc(job, sizeof(JobState));
    if (state == NULL)
        return job->error.code;
    CmnVmAttrInit(&state->vmAttr);
    job->state = state;
    return 0;
}

int l_allocate_job(Job **outJob)
{
    /* Allocated without a job to record in: the caller learns the failure from the result. */
    Job *job = (Job *)l_job_calloc(NULL, sizeof(Job));
    if (job == NULL)
        return ERR_OUT_OF_MEMORY;
    job->options = (JobOptions *)l_job_calloc(NULL, sizeof(JobOptions));
    if (job->options == NULL || l_new_job_state(job) != 0) {
        l_release(job->options);
        l_release(job);
        return ERR_OUT_OF_MEMORY;
    }
    *outJob = job;
    return 0;
}

int l_free_job_state(Job *job)
{
    if (job == NULL)
        return ERR_BAD_JOB;
    JobState *state = job->state;
    if (state == NULL)
        return 0;
    VendorHostIdType *type = state->vendor.vendorTypes;
    while (type != NULL) {
        VendorHostIdType *next = type->next;
        l_release(type);
        type = next;
    }
    state->vendor.vendorTypes = NULL;
    l_free_composite_definition(state);
    CmnVmAttrFree(&state->vmAttr);
    if (state->logger != NULL)
        CmnLogSinkClose(state->logger);
    l_release(state);
    job->state = NULL;
    return 0;
}

int l_check_time_zone(Job *job)
{
    time_t probe = TIME_ZONE_PROBE_SECONDS;
    struct tm *local = osLocaltime(&probe);
    /* A zone the runtime cannot convert counts as out of range rather than as a crash. */
    if (local != NULL) {
        uint32_t hours = (uint32_t)(local->tm_year - 70) * 8760u + (uint32_t)local->tm_yday * 24u +
                         (uint32_t)local->tm_hour;
        if (hours <= TIME_ZONE_MAX_HOURS)
            return 0;
    }
    if (job != NULL)
        l_raise_error(job, ERR_TIME_ZONE, JOB_MINOR_TIME_ZONE, 0, NULL, ERR_DISPLAY_ALL);
    return ERR_TIME_ZONE;
}

void l_apply_batch_settings(Job *job)
{
    if (s_batchSetting == NULL) {
        const char *value = l_read_setting(job, "NORVIK_BATCH");
        if (value != NULL && value[0] != '\0')
            s_batchSetting = l_job_strdup(job, value);
    }
    if (s_batchSetting != NULL && job != NULL && job->options != NULL)
        job->options->flags &= ~OPT_MESSAGE_BOX;
}

void l_link_job(Job *job, Job *parent)
{
    if (job == NULL)
        return;
    /* A parent that is no live job, or one handed out outside any chain after a failed
       set-up, has no chain to join: linking after it would write into memory that is not a
       job's, or leave it pointing at a child whose teardown could never unlink it. */
    if (parent == NULL || !l_job_is_live(parent) || parent->chainHead == NULL) {
        job->chainHead = job;
        return;
    }
    if (parent->chainNext != NULL)
        job->chainNext = parent->chainNext;
    parent->chainNext = job;
    job->chainHead = parent->chainHead;
}

static void s_fill_local_addresses(Job *job)
{
    char name[1024];
    memset(job->localIpv4, 0, sizeof job->localIpv4);
    memset(job->localIpv6, 0, sizeof job->localIpv6);
    if (l_host_name_utf8(name, (int)sizeof name) != 0)
        return;
    l_local_ipv4_text(name, job->localIpv4, JOB_LOCAL_IPV4_SIZE - 1);
    l_local_ipv6_text(name, job->localIpv6, JOB_LOCAL_IPV6_SIZE - 1);
}

int l_setup_job(Job *parent, Job **outJob)
{
    errno = 0;
    if (outJob == NULL)
        return ERR_BAD_ARGUMENT;
    Job *job = NULL;
    int result = l_allocate_job(&job);
    if (result != 0)
        return result;
    *outJob = job;
    job->type = JOB_TYPE_LIVE;
    job->options->flags = OPT_DIAG_COPY | OPT_LONG_TEXTS | OPT_MESSAGE_BOX;

    l_open_logger(job);
    l_open_diagnostics(job);

    /* Batch mode is settled before the time-zone check, so that a job handed out after a
       failed check still prints its error without a message box in a batch run. Nothing the
       batch lookup records may mask the state the job had before it. */
    int32_t savedCode = job->error.code;
    int32_t savedMinor = job->error.minor;
    int32_t savedSystem = job->error.systemError;
    l_apply_batch_settings(job);
    l_raise_error(job, savedCode, savedMinor, savedSystem, NULL, ERR_DISPLAY_ALL);

    result = l_check_time_zone(job);
    if (result != 0)
        return result;

    l_link_job(job, parent);
    s_fill_local_addresses(job);
    return job->error.code;
}

int lc_init(Job *parent, Job **outJob)
{
    l_api_enter(API_INIT);
    int result = l_setup_job(parent, outJob);
    l_api_leave();
    return result;
}

int lc_new_job(Job *parent, Job **outJob)
{
    if (outJob == NULL)
        return ERR_BAD_ARGUMENT;
    *outJob = NULL;
    l_api_enter(API_NEW_JOB);
    int result = lc_init(parent, outJob);
    l_api_leave();
    return result;
}

Job *lc_job_chain_head(Job *job)
{
    l_api_enter(API_JOB_CHAIN_HEAD);
    Job *head = job != NULL ? job->chainHead : NULL;
    l_api_leave();
    return head;
}

Job *lc_job_chain_next(Job *job)
{
    return job != NULL ? job->chainNext : NULL;
}

static void s_unlink_job(Job *job)
{
    Job *head = job->chainHead;
    if (head == NULL)
        return; /* set-up stopped before the chain step */
    if (head == job) {
        Job *successor = job->chainNext;
        for (Job *member = successor; member != NULL; member = member->chainNext)
            member->chainHead = successor;
        return;
    }
    for (Job *member = head; member != NULL; member = member->chainNext) {
        if (member->chainNext == job) {
            member->chainNext = job->chainNext;
            return;
        }
    }
}

static void s_free_host_id_cache(Job *job)
{
    l_api_enter(API_RELEASE_HOST_ID_LIST);
    HostIdRecord *record = job->hostIds;
    while (record != NULL) {
        HostIdRecord *next = record->next;
        l_delete_host_id_record(record);
        record = next;
    }
    job->hostIds = NULL;
    l_api_leave();
}

void lc_destroy_job(Job *job)
{
    if (job == NULL)
        return;
    l_api_enter(API_DESTROY_JOB);
    /* Whatever the pointer is, a record that is not a live job is never written. */
    if (!l_job_is_live(job)) {
        l_api_leave();
        return;
    }
    s_unlink_job(job);
    /* Every set-up took a reference on the diagnostics stream, so every teardown gives one
       back: the file closes with the last job of the process, whatever the chains. */
    l_close_diagnostics();
    l_free_error_strings(&job->error);
    l_release(job->options);
    job->options = NULL;
    s_free_host_id_cache(job);
    l_release(job->lastRegistryValue);
    job->lastRegistryValue = NULL;
    l_free_job_state(job);
    job->type = 0;
    l_release(job);
    l_api_leave();
}
