/* The job's life and attributes: set-up, chain and teardown, and the attribute calls. */
#ifndef L_JOB_H
#define L_JOB_H

#include "idlib.h"
#include "platform/cmn_syscall.h"
#include "idlib/api/l_job_record.h"

/* Minor numbers of the job's failures. */
#define JOB_MINOR_TIME_ZONE 182
#define JOB_MINOR_NO_SUCH_ATTRIBUTE_READ 168
#define JOB_MINOR_NO_SUCH_ATTRIBUTE_SET 210
#define JOB_MINOR_BAD_ADDRESS 21038 /* attribute 207: the text names no IPv4 or IPv6 host */

#ifdef __cplusplus
extern "C" {
#endif

int l_setup_job(Job *parent, Job **outJob);
int l_allocate_job(Job **outJob);
int l_new_job_state(Job *job);
int l_free_job_state(Job *job);
int l_check_time_zone(Job *job);
void l_apply_batch_settings(Job *job);
void l_link_job(Job *job, Job *parent);

int l_store_attr(Job *job, int attribute, int64_t value);
int l_fetch_attr(Job *job, int attribute, void *out);
void l_set_address_override(Job *job, const char *text);

/* The job module's system calls, replaceable by tests: "localtime". */
int32_t l_job_set_system_call(const char *name, CmnSysCallFn fn);

#ifdef __cplusplus
}
#endif

#endif
