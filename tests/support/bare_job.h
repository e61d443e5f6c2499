/* A live job without the library's set-up: type 102, a chain of its own, zero-filled options
 * and state, the option flags a test asks for. For tests of code that reads and fills the
 * job's record; what that code leaves in it (error texts, host-ID records, a composite
 * definition) goes with the job. */
#ifndef TESTS_SUPPORT_BARE_JOB_H
#define TESTS_SUPPORT_BARE_JOB_H

#include <string.h>

#include "idlib/api/l_job_record.h"
#include "idlib/error/l_error.h"
#include "idlib/hostid/l_hostid.h"

struct BareJob {
    Job job;
    JobOptions options;
    JobState state;

    explicit BareJob(uint32_t flags = OPT_DIAG_COPY | OPT_LONG_TEXTS | OPT_MESSAGE_BOX)
    {
        memset(&job, 0, sizeof(job));
        memset(&options, 0, sizeof(options));
        memset(&state, 0, sizeof(state));
        job.type = JOB_TYPE_LIVE;
        job.chainHead = &job;
        job.options = &options;
        job.state = &state;
        options.flags = flags;
    }
    ~BareJob()
    {
        lc_release_host_id_list(&job, job.hostIds);
        l_free_composite_definition(&state);
        l_free_error_strings(&job.error);
    }
    BareJob(const BareJob &) = delete;
    BareJob &operator=(const BareJob &) = delete;

    Job *get() { return &job; }
    ErrorRecord &error() { return job.error; }
};

#endif
