/*
 * Tests job creation, the time-zone check made at creation, the chain that links jobs created from
 * a parent, handles that are not jobs, and the lifetime of the diagnostics stream. The job
 * module's localtime call is replaced through l_job_set_system_call with fake_localtime, which
 * returns either null or a struct filled by use_fake_local_time. Passing NULL for that call name
 * lets later jobs pass the check again. Settings come from environment variables set with _putenv.
 * Some of these are kept once seen for the rest of the process, so the order of tests within one
 * process matters.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include <gtest/gtest.h>

#include "idlib/diag/l_diag.h"
#include "idlib/job/l_job.h"

namespace {

// There is one shared struct, so the values set last apply to every job created until the real
// call is back.
struct tm s_fakeLocal;
bool s_fakeNull = false;

struct tm *fake_localtime(const time_t *)
{
    return s_fakeNull ? NULL : &s_fakeLocal;
}

// memset zeroes every field, so only year, day of year and hour vary. The ASSERT inside this void
// helper ends only the helper, not the calling test.
void use_fake_local_time(bool null, int year, int yday, int hour)
{
    s_fakeNull = null;
    memset(&s_fakeLocal, 0, sizeof s_fakeLocal);
    s_fakeLocal.tm_year = year;
    s_fakeLocal.tm_yday = yday;
    s_fakeLocal.tm_hour = hour;
    ASSERT_EQ(0, l_job_set_system_call("localtime", (CmnSysCallFn)fake_localtime));
}

TEST(JobSetup, DefaultsOfAFreshJob)
{
    // errno is made nonzero first, so the check below shows that creation leaves errno at 0.
    errno = 42;
    Job *job = NULL;
    ASSERT_EQ(0, lc_new_job(NULL, &job));
    ASSERT_NE(nullptr, job);
    EXPECT_EQ(0, errno);
    EXPECT_EQ(102u, job->type);
    // 0x20404 contains the 0x20000 bit that attribute 78 reads back below as 131072.
    EXPECT_EQ(0x20404u, job->options->flags);
    EXPECT_EQ(0, job->options->physicalAdapters);
    EXPECT_STREQ("", job->options->userName);
    EXPECT_STREQ("", job->options->hostName);
    EXPECT_STREQ("", job->options->displayName);
    EXPECT_STREQ("", job->options->hostAddress);
    // A job made without a parent heads a chain of its own with no next member.
    EXPECT_EQ(job, job->chainHead);
    EXPECT_EQ(nullptr, job->chainNext);
    EXPECT_EQ(0, job->error.code);
    EXPECT_EQ(-1, job->state->vmAttr.errLine);
    EXPECT_EQ(3, job->state->vmAttr.attributes[0].status);
    uint32_t messageBox = 0;
    EXPECT_EQ(0, lc_read_attr(job, 78, &messageBox));
    EXPECT_EQ(131072u, messageBox);
    lc_destroy_job(job);
}

TEST(JobSetup, BatchSettingTurnsTheMessageBoxOff)
{
    /* An empty value does not count and is looked up again by the next set-up. */
    ASSERT_EQ(0, _putenv("NORVIK_BATCH="));
    Job *first = NULL;
    ASSERT_EQ(0, lc_new_job(NULL, &first));
    // An empty value counts as unset, so the flags keep their default.
    EXPECT_EQ(0x20404u, first->options->flags);

    ASSERT_EQ(0, _putenv("NORVIK_BATCH=yes"));
    Job *second = NULL;
    ASSERT_EQ(0, lc_new_job(NULL, &second));
    // A non-empty value clears the 0x20000 bit, leaving 0x404.
    EXPECT_EQ(0x404u, second->options->flags);

    /* Once seen, the setting holds for the rest of the process. */
    ASSERT_EQ(0, _putenv("NORVIK_BATCH="));
    Job *third = NULL;
    ASSERT_EQ(0, lc_new_job(NULL, &third));
    EXPECT_EQ(0x404u, third->options->flags);
    lc_destroy_job(third);
    lc_destroy_job(second);
    lc_destroy_job(first);
}

TEST(JobSetup, NullOutPointerIsRefusedWithoutAJob)
{
    EXPECT_EQ(ERR_BAD_ARGUMENT, lc_new_job(NULL, NULL));
    EXPECT_EQ(ERR_BAD_ARGUMENT, lc_init(NULL, NULL));
}

TEST(JobTimeZone, LocalTimeOfTheProbeDecides)
{
    // Rows give local time at the probe. Year 70, day 1, hour 0 counts as no offset, and each hour
    // away from it is an hour of offset: day 2 hour 2 is 50 hours and passes, hour 3 is 51 and
    // fails. The year 69 row is only 25 hours behind, yet it fails.
    struct Case {
        bool null;
        int year, yday, hour;
        int expected;
    } cases[] = {
        {false, 70, 1, 0, 0},             /* UTC */
        {false, 70, 1, 14, 0},            /* 14 hours east */
        {false, 70, 0, 10, 0},            /* 14 hours west */
        {false, 70, 2, 2, 0},             /* exactly 50 hours */
        {false, 70, 2, 3, ERR_TIME_ZONE}, /* 51 hours */
        {false, 69, 364, 23, ERR_TIME_ZONE},
        {true, 0, 0, 0, ERR_TIME_ZONE}, /* the runtime gives no local time at all */
    };
    for (const Case &c : cases) {
        use_fake_local_time(c.null, c.year, c.yday, c.hour);
        Job *job = NULL;
        EXPECT_EQ(c.expected, lc_new_job(NULL, &job)) << c.year << " " << c.yday << " " << c.hour;
        ASSERT_NE(nullptr, job);
        // A failed check still hands out the job, with minor 182 and no chain, so the caller can
        // read its error and must still destroy it.
        if (c.expected != 0) {
            EXPECT_EQ(182, job->error.minor);
            EXPECT_EQ(nullptr, job->chainHead);
            EXPECT_EQ(ERR_TIME_ZONE, lc_job_error_code(job));
        }
        lc_destroy_job(job);
    }
}

TEST(JobTimeZone, RealZoneOffsetsPassAndAbsurdOnesFail)
{
    struct Case {
        const char *tz;
        int expected;
    } cases[] = {
        {"TZ=UTC0", 0},
        {"TZ=AAA-14", 0},
        {"TZ=BBB+12", 0},
        {"TZ=CCC-60", ERR_TIME_ZONE},
        {"TZ=DDD+30", ERR_TIME_ZONE},
    };
    for (const Case &c : cases) {
        // _tzset makes the runtime re-read TZ. In TZ strings a negative offset lies east of UTC,
        // so AAA-14 means fourteen hours ahead.
        ASSERT_EQ(0, _putenv(c.tz));
        _tzset();
        Job *job = NULL;
        EXPECT_EQ(c.expected, lc_new_job(NULL, &job)) << c.tz;
        lc_destroy_job(job);
    }
}

TEST(JobTimeZone, FailedJobInABatchRunHasNoMessageBoxAndTearsDownSafely)
{
    ASSERT_EQ(0, _putenv("NORVIK_BATCH=1"));
    use_fake_local_time(true, 0, 0, 0);
    Job *job = NULL;
    ASSERT_EQ(ERR_TIME_ZONE, lc_new_job(NULL, &job));
    ASSERT_NE(nullptr, job);
    // The batch setting is applied even to a job whose creation failed.
    EXPECT_EQ(0u, job->options->flags & OPT_MESSAGE_BOX);
    EXPECT_EQ(nullptr, lc_job_chain_head(job));
    lc_destroy_job(job);

    /* A chain made afterwards is untouched by that teardown. */
    l_job_set_system_call("localtime", NULL);
    Job *head = NULL;
    ASSERT_EQ(0, lc_new_job(NULL, &head));
    EXPECT_EQ(head, lc_job_chain_head(head));
    lc_destroy_job(head);
}

// Walks from the chain head along the next links, so it lists the whole chain from any member.
std::vector<Job *> chain_of(Job *job)
{
    std::vector<Job *> members;
    for (Job *m = lc_job_chain_head(job); m != NULL; m = lc_job_chain_next(m))
        members.push_back(m);
    return members;
}

TEST(JobChain, ChildrenFollowTheirParentAndTheHeadMovesOnTeardown)
{
    Job *j1 = NULL, *j2 = NULL, *j3 = NULL;
    ASSERT_EQ(0, lc_new_job(NULL, &j1));
    ASSERT_EQ(0, lc_new_job(j1, &j2));
    ASSERT_EQ(0, lc_new_job(j1, &j3));
    // A new child goes right after the head, so j3, made last, comes before j2.
    EXPECT_EQ((std::vector<Job *>{j1, j3, j2}), chain_of(j2));
    for (Job *j : {j1, j2, j3})
        EXPECT_EQ(j1, lc_job_chain_head(j));

    // Destroying the head makes its next member the head for everyone who is left.
    lc_destroy_job(j1);
    EXPECT_EQ(j3, lc_job_chain_head(j2));
    EXPECT_EQ((std::vector<Job *>{j3, j2}), chain_of(j2));
    lc_destroy_job(j3);
    lc_destroy_job(j2);
}

TEST(JobChain, DestroyingAMiddleOrLastMemberRelinksTheChain)
{
    Job *a = NULL, *b = NULL, *c = NULL, *d = NULL;
    ASSERT_EQ(0, lc_new_job(NULL, &a));
    ASSERT_EQ(0, lc_new_job(a, &b));
    ASSERT_EQ(0, lc_new_job(b, &c));
    ASSERT_EQ(0, lc_new_job(c, &d));
    EXPECT_EQ((std::vector<Job *>{a, b, c, d}), chain_of(a));
    lc_destroy_job(b);
    EXPECT_EQ((std::vector<Job *>{a, c, d}), chain_of(a));
    lc_destroy_job(d);
    EXPECT_EQ((std::vector<Job *>{a, c}), chain_of(c));
    lc_destroy_job(a);
    EXPECT_EQ((std::vector<Job *>{c}), chain_of(c));
    lc_destroy_job(c);
}

TEST(JobChain, AParentWithoutAChainIsNeitherWrittenNorJoined)
{
    /* A parent handed out after a failed time-zone check is in no chain. */
    use_fake_local_time(true, 0, 0, 0);
    Job *outside = NULL;
    ASSERT_EQ(ERR_TIME_ZONE, lc_new_job(NULL, &outside));
    l_job_set_system_call("localtime", NULL);

    alignas(Job) unsigned char fake[sizeof(Job)];
    // The 0xAB fill and its copy let the memcmp below show that nothing was written through the
    // fake pointer.
    memset(fake, 0xAB, sizeof fake);
    unsigned char copy[sizeof fake];
    memcpy(copy, fake, sizeof fake);

    for (Job *parent : {outside, reinterpret_cast<Job *>(fake)}) {
        Job *child = NULL;
        ASSERT_EQ(0, lc_new_job(parent, &child));
        EXPECT_EQ(child, lc_job_chain_head(child));
        EXPECT_EQ((std::vector<Job *>{child}), chain_of(child));
        lc_destroy_job(child);
    }
    EXPECT_EQ(nullptr, lc_job_chain_next(outside));
    EXPECT_EQ(0, memcmp(copy, fake, sizeof fake));
    lc_destroy_job(outside);
}

TEST(JobChain, NullJobsAnswerNull)
{
    EXPECT_EQ(nullptr, lc_job_chain_head(NULL));
    EXPECT_EQ(nullptr, lc_job_chain_next(NULL));
    lc_destroy_job(NULL);
    // Both calls must return without touching memory when given null.
    l_link_job(NULL, NULL);
    EXPECT_EQ(ERR_BAD_JOB, l_free_job_state(NULL));
}

TEST(JobHandle, APointerThatIsNotAJobIsNeverWritten)
{
    alignas(Job) unsigned char fake[sizeof(Job)];
    memset(fake, 0xAB, sizeof fake);
    unsigned char copy[sizeof fake];
    memcpy(copy, fake, sizeof fake);
    Job *notAJob = reinterpret_cast<Job *>(fake);

    // out starts at 7, so the check below shows that a refused read writes nothing.
    uint32_t out = 7;
    EXPECT_EQ(ERR_BAD_JOB, lc_set_attr(notAJob, 203, 1));
    EXPECT_EQ(ERR_BAD_JOB, lc_read_attr(notAJob, 78, &out));
    lc_destroy_job(notAJob);
    EXPECT_EQ(0, memcmp(copy, fake, sizeof fake));
    EXPECT_EQ(7u, out);

    EXPECT_EQ(ERR_BAD_JOB, lc_set_attr(NULL, 203, 1));
    EXPECT_EQ(ERR_BAD_JOB, lc_read_attr(NULL, 78, &out));
}

} /* namespace */

namespace {

TEST(JobDiagnostics, FileStaysOpenUntilTheLastJobIsDestroyed)
{
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    std::string setting = std::string("NORVIK_DIAGNOSTICS_PATH=") + temp;
    ASSERT_EQ(0, _putenv(setting.c_str()));
    // Level 3, with the path pointing the log into the temp directory, makes the first job open
    // the stream.
    ASSERT_EQ(0, _putenv("NORVIK_DIAGNOSTICS=3"));

    Job *head = NULL, *child = NULL, *alone = NULL, *failed = NULL;
    ASSERT_EQ(0, lc_new_job(NULL, &head));
    ASSERT_NE(nullptr, l_diag_stream());
    ASSERT_EQ(0, lc_new_job(head, &child));
    ASSERT_EQ(0, lc_new_job(NULL, &alone));
    use_fake_local_time(true, 0, 0, 0);
    ASSERT_EQ(ERR_TIME_ZONE, lc_new_job(NULL, &failed));

    lc_destroy_job(head);
    lc_destroy_job(failed);
    lc_destroy_job(alone);
    // With head, failed and alone destroyed, child is still alive and the stream stays open;
    // destroying child closes it.
    EXPECT_NE(nullptr, l_diag_stream());
    lc_destroy_job(child);
    EXPECT_EQ(nullptr, l_diag_stream());

    char name[64];
    // The log name uses the process id modulo 1000, so id 12345 gives kurn345.log. The file is
    // deleted so that runs do not pile up logs.
    snprintf(name, sizeof name, "kurn%lu.log", GetCurrentProcessId() % 1000);
    DeleteFileA((std::string(temp) + name).c_str());
}

} /* namespace */
