/* The API entry frame: context words, nesting, sequence numbers and a failed set-up. */
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <set>
#include <thread>

#include "idlib/api/l_api.h"
#include "idlib/api/l_job_record.h"
#include "idlib/util/l_util.h"
#include "platform/thread/cmn_thread_int.h"

namespace {

// Builds the word expected for an outermost call: top bit set, the API number shifted left 23
// places and the sequence in the low 23 bits; number 61 with sequence 1 gives 0x80000000 |
// 0x1E800000 | 1 = 0x9E800001.
uint32_t wordOf(int apiNumber, int sequence)
{
    return 0x80000000u | ((uint32_t)apiNumber << 23) | (uint32_t)sequence;
}

TEST(ApiFrame, OutermostCallsGetConsecutiveSequenceNumbers)
{
    // With no frame the word is 0; each test here expects the sequence counter to start unused, so
    // the first outermost call gets sequence 1.
    EXPECT_EQ(0u, l_api_context_word());
    l_api_enter(API_NEW_JOB);
    // 0x9E800001 decodes to number 61 and sequence 1, as FieldsOfAWord checks.
    EXPECT_EQ(0x9E800001u, l_api_context_word());
    l_api_leave();
    EXPECT_EQ(0u, l_api_context_word());
    l_api_enter(API_SET_ATTR);
    // The next outermost call takes sequence 2 whatever its API number; 0xA2000002 decodes to
    // number 68.
    EXPECT_EQ(0xA2000002u, l_api_context_word());
    l_api_leave();
    l_api_enter(API_PRINT_ERROR);
    EXPECT_EQ(wordOf(API_PRINT_ERROR, 3), l_api_context_word());
    l_api_leave();
    EXPECT_EQ(0u, l_api_context_word());
}

TEST(ApiFrame, NestedCallsShareTheOuterWordAndUnwindOncePerLevel)
{
    l_api_enter(API_NEW_JOB);
    const uint32_t outer = l_api_context_word();
    // A nested entry neither draws a sequence number nor replaces the outermost call's number.
    l_api_enter(API_INIT);
    EXPECT_EQ(outer, l_api_context_word());
    l_api_enter(API_RELEASE_HOST_ID_LIST);
    EXPECT_EQ(outer, l_api_context_word());
    l_api_leave();
    l_api_leave();
    /* Still inside the outermost call: one leave per nested entry, no more. */
    EXPECT_EQ(outer, l_api_context_word());
    l_api_leave();
    EXPECT_EQ(0u, l_api_context_word());
    /* A leave without a frame is harmless. */
    l_api_leave();
    l_api_enter(API_SET_ATTR);
    // The unmatched leave did not touch the counter, so the next outermost call still gets 2.
    EXPECT_EQ(wordOf(API_SET_ATTR, 2), l_api_context_word());
    l_api_leave();
}

TEST(ApiFrame, ContextDepthCountsEachEntryOnce)
{
    // Called outside any frame, l_api_context returns one at depth 1 with word 0; l_api_enter
    // takes it to 2, and the second l_api_context, though it returns null, takes it to 3, so three
    // leaves unwind it.
    ApiContext *context = l_api_context();
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(1, context->depth);
    EXPECT_EQ(0u, context->word);
    l_api_enter(API_INIT);
    EXPECT_EQ(2, context->depth);
    EXPECT_EQ(nullptr, l_api_context());
    EXPECT_EQ(3, context->depth);
    l_api_leave();
    l_api_leave();
    EXPECT_EQ(1, context->depth);
    l_api_leave();
}

TEST(ApiWord, FieldsOfAWord)
{
    // The number field is the 8 bits above the sequence, so 0xFFFFFFFF gives 255 and 0x7fffff; a
    // word without the top bit, such as 0x7FFFFFFF, 0x1E800001 or 0, gives -1 for both fields,
    // while 0x80000000 is a valid word with number 0 and sequence 0.
    const struct {
        uint32_t word;
        int number;
        int sequence;
    } cases[] = {
        {0x9E800001u, 61, 1}, {0xA2000002u, 68, 2},  {0xFFFFFFFFu, 255, 0x7fffff},
        {0x80000000u, 0, 0},  {0x7FFFFFFFu, -1, -1}, {0x1E800001u, -1, -1},
        {0u, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(c.number, l_api_word_number(c.word));
        EXPECT_EQ(c.sequence, l_api_word_sequence(c.word));
    }
}

TEST(ApiSequence, WrapsAfter23Bits)
{
    // Sequence numbers stay within 23 bits and skip 0 when they wrap, so 0x7fffff is followed by
    // 1.
    const struct {
        int32_t value;
        int32_t next;
    } cases[] = {
        {1, 2},
        {0x7ffffe, 0x7fffff},
        {0x7fffff, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.next, l_api_sequence_after(c.value)) << c.value;
    }
}

TEST(ApiSequence, The8388607thContextIsFollowedBySequenceOne)
{
    // 0x7ffffe enter and leave pairs use sequences 1 to 0x7ffffe, so the next call gets 0x7fffff
    // and the one after wraps to 1.
    for (int32_t i = 1; i < 0x7fffff; i++) {
        l_api_enter(API_JOB_ERROR_CODE);
        l_api_leave();
    }
    l_api_enter(API_JOB_ERROR_CODE);
    EXPECT_EQ(wordOf(API_JOB_ERROR_CODE, 0x7fffff), l_api_context_word());
    l_api_leave();
    l_api_enter(API_JOB_ERROR_CODE);
    EXPECT_EQ(wordOf(API_JOB_ERROR_CODE, 1), l_api_context_word());
    l_api_leave();
}

TEST(ApiFrame, EachThreadHasItsOwnContext)
{
    l_api_enter(API_NEW_JOB);
    const uint32_t mine = l_api_context_word();
    // Seeds differ from the expected values, so a write the thread never made fails the checks.
    uint32_t before = 1, inside = 0, after = 1;
    std::thread other([&] {
        before = l_api_context_word();
        l_api_enter(API_SET_ATTR);
        inside = l_api_context_word();
        l_api_leave();
        after = l_api_context_word();
    });
    other.join();
    EXPECT_EQ(0u, before);
    // The other thread starts without a frame but draws from the same counter, so its first call
    // gets 2 after this thread's 1.
    EXPECT_EQ(wordOf(API_SET_ATTR, 2), inside);
    EXPECT_EQ(0u, after);
    EXPECT_EQ(mine, l_api_context_word());
    l_api_leave();
}

/* A sink that remembers its one report and answers with a value of its own. */
struct Report {
    int calls;
    uint32_t code;
    uint32_t osError;
    uint32_t line;
};
// Cleared by FrameSetupTest::SetUp before each test.
Report g_report;

// Records the one report into g_report and answers 20, which l_api_frame_init hands back to its
// caller.
int32_t recordError(void *, uint32_t code, uint32_t osError, uint32_t line)
{
    g_report.calls++;
    g_report.code = code;
    g_report.osError = osError;
    g_report.line = line;
    return 20;
}

const int GUARD_FAILURE = EDEADLK;

// Fails without touching the mutex, so the guard is never held.
int failingLock(pthread_mutex_t *)
{
    return GUARD_FAILURE;
}
/* Releases the guard, then reports a failure, so that later calls do not block. */
int failingUnlock(pthread_mutex_t *mutex)
{
    pthread_mutex_unlock(mutex);
    return EPERM;
}

struct FrameSetupTest : testing::Test {
    // recordError is the report callback; the other two entries stay null.
    CmnErrSink sink = {NULL, recordError, NULL};
    void SetUp() override { g_report = Report(); }
    // Puts the real calls back for every seam a test may replace, even when a failed assertion
    // ended the test early.
    void TearDown() override
    {
        l_api_set_system_call("pthread_mutex_lock", NULL);
        l_api_set_system_call("pthread_mutex_unlock", NULL);
        CmnThreadSetSystemCall("pthread_key_create", NULL);
    }
};

TEST_F(FrameSetupTest, GuardThatCannotBeTakenLeavesCallsWithoutContext)
{
    l_api_set_system_call("pthread_mutex_lock", (CmnSysCallFn)failingLock);
    /* The POSIX call's own result is reported, not whatever errno holds. */
    errno = EINVAL;
    EXPECT_EQ(20, l_api_frame_init(&sink));
    EXPECT_EQ(1, g_report.calls);
    EXPECT_EQ(20u, g_report.code);
    EXPECT_EQ((uint32_t)GUARD_FAILURE, g_report.osError);
    EXPECT_EQ(22u, g_report.line);
    // Without a sink the POSIX result itself is returned.
    EXPECT_EQ(GUARD_FAILURE, l_api_frame_init(NULL));

    /* No key and no lock exist: the calls run, without a frame. */
    EXPECT_EQ(nullptr, l_api_context());
    l_api_enter(API_NEW_JOB);
    EXPECT_EQ(0u, l_api_context_word());
    l_api_leave();

    /* The set-up runs once the guard can be taken. */
    l_api_set_system_call("pthread_mutex_lock", NULL);
    // A failed set-up runs again on the next call, so once the lock works calls get frames,
    // starting at sequence 1.
    EXPECT_EQ(0, l_api_frame_init(&sink));
    l_api_enter(API_NEW_JOB);
    EXPECT_EQ(0x9E800001u, l_api_context_word());
    l_api_leave();
}

TEST_F(FrameSetupTest, GuardThatCannotBeReleasedIsReported)
{
    l_api_set_system_call("pthread_mutex_unlock", (CmnSysCallFn)failingUnlock);
    // failingUnlock really releases the mutex, so only the reported result differs.
    EXPECT_EQ(20, l_api_frame_init(&sink));
    EXPECT_EQ((uint32_t)EPERM, g_report.osError);
    EXPECT_EQ(22u, g_report.line);
    EXPECT_EQ(EPERM, l_api_frame_init(NULL));
    l_api_set_system_call("pthread_mutex_unlock", NULL);
}

void *failingCalloc(size_t, size_t)
{
    return nullptr;
}

TEST_F(FrameSetupTest, ContextThatCannotBeAllocatedLeavesTheCallWithoutOne)
{
    // A seam for a known call name answers 0.
    ASSERT_EQ(0, l_api_set_system_call("calloc", (CmnSysCallFn)failingCalloc));
    l_api_enter(API_NEW_JOB);
    // No context could be allocated, so the call runs with word 0 and its leave has nothing to
    // unwind.
    EXPECT_EQ(0u, l_api_context_word());
    l_api_leave();
    l_api_set_system_call("calloc", NULL);
    /* Nothing of the failed call is left over: the next one starts a frame of its own. */
    l_api_enter(API_INIT);
    EXPECT_EQ(API_INIT, l_api_word_number(l_api_context_word()));
    l_api_leave();
    // One leave brings the word back to 0, so the failed call left no depth behind.
    EXPECT_EQ(0u, l_api_context_word());
}

int failingKeyCreate(pthread_key_t *, void (*)(void *))
{
    return EAGAIN;
}

TEST_F(FrameSetupTest, FailedKeyCreationIsNotRetried)
{
    CmnThreadSetSystemCall("pthread_key_create", (CmnSysCallFn)failingKeyCreate);
    // The key failure is not reported: the set-up answers 0.
    EXPECT_EQ(0, l_api_frame_init(&sink));
    CmnThreadSetSystemCall("pthread_key_create", NULL);
    // Even with the real key creation back, no context appears, because the set-up is not tried
    // again.
    l_api_enter(API_NEW_JOB);
    EXPECT_EQ(0u, l_api_context_word());
    EXPECT_EQ(nullptr, l_api_context());
    l_api_leave();
}

/* Every non-zero context word seen while the library allocates. */
std::set<uint32_t> g_words;

// Passes every request on to calloc, only noting the word current at that moment.
void *wordRecordingCalloc(size_t count, size_t size)
{
    uint32_t word = l_api_context_word();
    if (word != 0) {
        g_words.insert(word);
    }
    return calloc(count, size);
}

TEST(ApiFrame, PublicCallsOfAFreshProcess)
{
    l_util_set_system_call("calloc", (CmnSysCallFn)wordRecordingCalloc);
    Job *job = NULL;
    ASSERT_EQ(0, lc_new_job(NULL, &job));
    // Every allocation made during lc_new_job saw the same word, that of the first outermost call.
    EXPECT_EQ(std::set<uint32_t>{0x9E800001u}, g_words);

    g_words.clear();
    unsigned char vendorType[32] = {0};
    // Attribute 58 gets a zeroed 32-byte buffer, passed as its address in an int64_t.
    EXPECT_EQ(0, lc_set_attr(job, 58, (int64_t)(intptr_t)vendorType));
    // The second public call draws sequence 2.
    EXPECT_EQ(std::set<uint32_t>{0xA2000002u}, g_words);
    l_util_set_system_call("calloc", NULL);
    // Once both public calls have returned, no frame is left on this thread.
    EXPECT_EQ(0u, l_api_context_word());
    lc_destroy_job(job);
}

} /* namespace */
