#ifndef LC_JOB_H
#define LC_JOB_H

#ifndef IDLIB_H
#error "a fragment of idlib.h: include idlib.h"
#endif

/* The job: the context object of every public call. Its layout is internal (l_job.h). */
typedef struct Job Job;

/* The library's own version, filled into a caller's record by lc_library_version. */
typedef struct VersionRecord {
    uint16_t major;
    uint16_t minor;
    uint16_t revision;
    uint16_t patch;
    uint32_t build;
    uint16_t beta;
    char release[2];
    char text[104];
} VersionRecord;

int lc_new_job(Job *parent, Job **outJob);
int lc_init(Job *parent, Job **outJob);
Job *lc_job_chain_head(Job *job);
Job *lc_job_chain_next(Job *job);
void lc_destroy_job(Job *job);

/* An attribute value carries a number or a pointer; each attribute decides which bits count. */
int lc_set_attr(Job *job, int attribute, int64_t value);
int lc_read_attr(Job *job, int attribute, void *out);

int lc_library_version(VersionRecord *record);

#endif
