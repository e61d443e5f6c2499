/* A live job without the library's set-up: type 102, a zero-filled options and state block,
 * the option flags a test asks for. For tests of code that only reads the job's record,
 * options and name rule. */
#ifndef TESTS_SUPPORT_BARE_JOB_H
#define TESTS_SUPPORT_BARE_JOB_H

#include <string.h>

#include "idlib/error/l_error.h"
#include "idlib/job/l_job.h"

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
        job.options = &options;
        job.state = &state;
        options.flags = flags;
    }
    ~BareJob() { l_free_error_strings(&job.error); }
    BareJob(const BareJob &) = delete;
    BareJob &operator=(const BareJob &) = delete;

    Job *get() { return &job; }
    ErrorRecord &error() { return job.error; }
};

#endif
