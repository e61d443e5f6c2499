/* Recording errors in the job's record: system texts, weak and rewrite rules, copies and
 * stand-alone records. */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "support/bare_job.h"
#include "idlib/util/l_util.h"

namespace {

// System texts by range, as these cases show: -5, 0 and 2000 give none. Both 2001 to 9999 and
// 10094 to 11000 give the general communication text. Numbers 10004 to 10093 and 11001 to 11004
// give socket texts, with empty gaps between them. Anything from 11005 up gives none. systemError
// keeps the number in every case.
TEST(SystemErrorText, RangeBoundaries)
{
    const struct {
        int32_t n;
        const char *text;
    } cases[] = {
        {-5, ""},
        {0, ""},
        {2000, ""},
        {2001, "Comm. error"},
        {5000, "Comm. error"},
        {9999, "Comm. error"},
        {10000, ""},
        {10002, ""},
        {10003, ""},
        {10004, "WinSock: Function call interupted"},
        {10010, ""},
        {10060, "WinSock: Connection timed out"},
        {10066, ""},
        {10093, "WinSock: Successful WSAStartup not yet performed"},
        {10094, "Comm. error"},
        {10100, "Comm. error"},
        {11000, "Comm. error"},
        {11001, "WinSock: Host not found (HOST_NOT_FOUND)"},
        {11004, "WinSock: Valid name, but no record (NO_ADDRESS)"},
        {11005, ""},
        {0x7fffffff, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        BareJob job;
        l_raise_error(job.get(), ERR_BAD_ADDRESS, 1, c.n, NULL, 255);
        EXPECT_STREQ(c.text, job.error().systemText);
        EXPECT_EQ(c.n, job.error().systemError);
    }
}

TEST(SystemErrorText, RuntimeTextsUpToTheTableSize)
{
    // Numbers below _sys_nerr take the runtime library's own text; _sys_nerr itself is past that
    // table and gives an empty string.
    EXPECT_STREQ(strerror(ENOENT), l_error_system_text(ENOENT));
    EXPECT_STREQ(strerror(1), l_error_system_text(1));
    EXPECT_STREQ(strerror(_sys_nerr - 1), l_error_system_text(_sys_nerr - 1));
    EXPECT_STREQ("", l_error_system_text(_sys_nerr));
    /* The text is the table's own, not a buffer the next call rewrites. */
    const char *first = l_error_system_text(ENOENT);
    (void)strerror(EACCES);
    EXPECT_STREQ(strerror(ENOENT), first);
}

TEST(RaiseError, StoresEveryFieldAndOwnsTheContext)
{
    BareJob job;
    char context[] = "C:\\file.txt";
    // l_raise_error returns the display mask it was given. The record takes its own copy of the
    // context, so changing the caller's buffer afterwards leaves the record alone.
    EXPECT_EQ(255, l_raise_error(job.get(), ERR_REGISTRY_DENIED, 403, 5, context, 255));
    context[0] = 'X';
    const ErrorRecord &r = job.error();
    EXPECT_EQ(ERR_REGISTRY_DENIED, r.code);
    EXPECT_EQ(403, r.minor);
    EXPECT_EQ(5, r.systemError);
    EXPECT_STREQ("C:\\file.txt", r.context);
    EXPECT_EQ(255, r.displayMask);

    // A NULL context clears the earlier one rather than keeping it, and system error 0 gives an
    // empty system text.
    l_raise_error(job.get(), ERR_BAD_HOST_ID, 297, 0, NULL, 4);
    EXPECT_EQ(nullptr, job.error().context);
    EXPECT_EQ(4, job.error().displayMask);
    EXPECT_STREQ("", job.error().systemText);
    l_raise_error(NULL, ERR_BAD_HOST_ID, 297, 0, "ignored", 255);
}

TEST(RaiseError, ContextMayBeTheRecordsOwnText)
{
    BareJob job;
    l_raise_error(job.get(), ERR_BAD_HOST_ID, 298, 0, "ETHER=0011", 255);
    // The new context is the record's own text, so the copy must be made before the old text is
    // released; the minor still changes.
    l_raise_error(job.get(), ERR_BAD_HOST_ID, 299, 0, job.error().context, 255);
    ASSERT_NE(nullptr, job.error().context);
    EXPECT_STREQ("ETHER=0011", job.error().context);
    EXPECT_EQ(299, job.error().minor);
}

TEST(RaiseError, WeakNumbersKeepAnErrorWithAMinor)
{
    const int32_t weak[] = {ERR_WEAK_NOT_FOUND, ERR_WEAK_NO_DATA, ERR_WEAK_CANCELLED,
                            ERR_WEAK_RETRY};
    for (int32_t code : weak) {
        SCOPED_TRACE(code);
        BareJob job;
        l_raise_error(job.get(), ERR_TIME_ZONE, 182, 0, NULL, 255);
        // A weak number stored over an error that has a minor leaves both the code and the minor
        // alone.
        lc_store_error_code(job.get(), code);
        EXPECT_EQ(ERR_TIME_ZONE, job.error().code);
        EXPECT_EQ(182, job.error().minor);

        BareJob fresh;
        l_raise_error(fresh.get(), ERR_OUT_OF_MEMORY, 0, 0, NULL, 255);
        // This error has minor 0, so the weak number replaces it and takes minor 234, as any
        // stored code does.
        lc_store_error_code(fresh.get(), code);
        EXPECT_EQ(code, fresh.error().code);
        EXPECT_EQ(234, fresh.error().minor);
    }
    /* No role of the library is weak. */
    for (int32_t role = ERR_BAD_ETHER_LIST; role <= ERR_OUT_OF_MEMORY; role++) {
        EXPECT_EQ(0, l_is_weak_error(role)) << role;
    }
    BareJob job;
    l_raise_error(job.get(), ERR_TIME_ZONE, 182, 0, NULL, 255);
    // A number that is not weak replaces the error even though that error has a minor.
    lc_store_error_code(job.get(), ERR_BAD_HOST_ID);
    EXPECT_EQ(ERR_BAD_HOST_ID, job.error().code);
}

TEST(RaiseError, RewrittenNumberChangesOnlyTheCode)
{
    BareJob job;
    l_raise_error(job.get(), ERR_BAD_ADDRESS, 21038, 10060, "host", 4);
    // ERR_REWRITTEN becomes ERR_REWRITE_REPLACEMENT and only the code changes. The minor, system
    // error and its text, context and mask stay from the earlier error, and this call's own values
    // are dropped.
    l_raise_error(job.get(), ERR_REWRITTEN, 77, 3, "other", 255);
    const ErrorRecord &r = job.error();
    EXPECT_EQ(ERR_REWRITE_REPLACEMENT, r.code);
    EXPECT_EQ(21038, r.minor);
    EXPECT_EQ(10060, r.systemError);
    EXPECT_STREQ("host", r.context);
    EXPECT_STREQ("WinSock: Connection timed out", r.systemText);
    EXPECT_EQ(4, r.displayMask);
}

TEST(ResetError, EmptiesTheRecord)
{
    BareJob job;
    l_raise_error(job.get(), ERR_BAD_ADDRESS, 21038, 10060, "host", 255);
    lc_error_message(job.get());
    ASSERT_NE(nullptr, job.error().message);
    // Resetting also drops the composed message; a NULL job is ignored.
    l_reset_error(job.get());
    const ErrorRecord &r = job.error();
    EXPECT_EQ(0, r.code);
    EXPECT_EQ(0, r.minor);
    EXPECT_EQ(0, r.systemError);
    EXPECT_EQ(nullptr, r.context);
    EXPECT_EQ(nullptr, r.message);
    l_reset_error(NULL);
}

void *failingCalloc(size_t, size_t)
{
    return NULL;
}

// source and target are built as members, before SetUp runs, so SetUp can only assert that both
// allocations worked. target starts with texts of its own so each test can see them replaced or
// dropped.
struct CopyRecordTest : testing::Test {
    BareJob job;
    ErrorRecord *source = l_new_error_record();
    ErrorRecord *target = l_new_error_record();
    void SetUp() override
    {
        ASSERT_NE(nullptr, source);
        ASSERT_NE(nullptr, target);
        source->code = ERR_BAD_HOST_ID;
        source->minor = 300;
        source->systemError = 2;
        source->displayMask = 255;
        source->flag = 9;
        l_error_record_set_context(source, "source context");
        l_error_record_set_message(source, "source message");
        l_error_record_set_context(target, "old target context");
        l_error_record_set_message(target, "old target message");
    }
    void TearDown() override
    {
        // calloc is restored before the deletes so they run with normal allocation. source may be
        // NULL here, which l_delete_error_record accepts.
        l_error_set_system_call("calloc", NULL);
        l_delete_error_record(source);
        l_delete_error_record(target);
    }
};

TEST_F(CopyRecordTest, TargetTextsOutliveTheSource)
{
    // A successful copy returns 0 and gives target its own text buffers, so the texts survive
    // deleting source; the job's record stays at code 0.
    EXPECT_EQ(0, l_copy_error_record(job.get(), target, source));
    EXPECT_NE(source->context, target->context);
    EXPECT_NE(source->message, target->message);
    l_delete_error_record(source);
    source = NULL;
    EXPECT_STREQ("source context", target->context);
    EXPECT_STREQ("source message", target->message);
    EXPECT_EQ(ERR_BAD_HOST_ID, target->code);
    EXPECT_EQ(300, target->minor);
    EXPECT_EQ(2, target->systemError);
    EXPECT_EQ(9, target->flag);
    EXPECT_EQ(0, job.error().code);
}

TEST_F(CopyRecordTest, FailedCopyLeavesTheSourceWhole)
{
    l_error_set_system_call("calloc", (CmnSysCallFn)failingCalloc);
    // When a text copy fails, the call returns ERR_OUT_OF_MEMORY and source is untouched. Both
    // target texts are left null rather than old, the numbers are still copied, and the failure
    // goes to the job's record with minor 0.
    EXPECT_EQ(ERR_OUT_OF_MEMORY, l_copy_error_record(job.get(), target, source));
    l_error_set_system_call("calloc", NULL);
    EXPECT_STREQ("source context", source->context);
    EXPECT_STREQ("source message", source->message);
    EXPECT_EQ(nullptr, target->context);
    EXPECT_EQ(nullptr, target->message);
    EXPECT_EQ(ERR_BAD_HOST_ID, target->code);
    EXPECT_EQ(ERR_OUT_OF_MEMORY, job.error().code);
    EXPECT_EQ(0, job.error().minor);
}

TEST_F(CopyRecordTest, CopyIntoTheJobsOwnRecordRecordsTheFailureLast)
{
    l_error_set_system_call("calloc", (CmnSysCallFn)failingCalloc);
    // Here target is the job's own record, so recording the failure overwrites the copied code,
    // minor and context. That recording does not touch flag, which keeps the copied 9.
    EXPECT_EQ(ERR_OUT_OF_MEMORY, l_copy_error_record(job.get(), &job.error(), source));
    l_error_set_system_call("calloc", NULL);
    /* The copied fields are in place, then the failure is recorded over them. */
    EXPECT_EQ(ERR_OUT_OF_MEMORY, job.error().code);
    EXPECT_EQ(0, job.error().minor);
    EXPECT_EQ(nullptr, job.error().context);
    EXPECT_EQ(9, job.error().flag);
    EXPECT_STREQ("source context", source->context);
}

// Number of calloc calls that fail before later calls pass through to the real calloc.
int g_failuresLeft;
void *callocFailingFirst(size_t count, size_t size)
{
    if (g_failuresLeft > 0) {
        g_failuresLeft--;
        return NULL;
    }
    return calloc(count, size);
}

TEST_F(CopyRecordTest, FailedCopyOutOfTheJobsOwnRecordCopiesTheRestIntact)
{
    /* The job's record is the source: recording the failure before the other text is
     * copied would free that text under the copy. */
    l_raise_error(job.get(), ERR_BAD_ADDRESS, 21038, 0, "job context", 255);
    lc_error_message(job.get());
    ASSERT_NE(nullptr, job.error().message);
    // Saved as a string so the expected text does not depend on the job's record once the failure
    // is recorded in it.
    const std::string message = job.error().message;
    g_failuresLeft = 1;
    l_error_set_system_call("calloc", (CmnSysCallFn)callocFailingFirst);
    // Only the first allocation fails, so exactly one of the two texts is copied. Which one
    // depends on the copy order, so either is accepted.
    EXPECT_EQ(ERR_OUT_OF_MEMORY, l_copy_error_record(job.get(), target, &job.error()));
    l_error_set_system_call("calloc", NULL);
    const bool messageCopied = target->message != NULL;
    const bool contextCopied = target->context != NULL;
    EXPECT_NE(messageCopied, contextCopied);
    if (messageCopied) {
        EXPECT_EQ(message, std::string(target->message));
    } else {
        EXPECT_STREQ("job context", target->context);
    }
    EXPECT_EQ(ERR_BAD_ADDRESS, target->code);
    EXPECT_EQ(21038, target->minor);
    EXPECT_EQ(ERR_OUT_OF_MEMORY, job.error().code);
}

TEST_F(CopyRecordTest, CopyOntoItselfKeepsTheTexts)
{
    // With source and target the same record, the texts must not be released before they are
    // copied.
    EXPECT_EQ(0, l_copy_error_record(job.get(), source, source));
    EXPECT_STREQ("source context", source->context);
    EXPECT_STREQ("source message", source->message);
}

TEST(StandAloneRecord, AccessorsRefuseNullArguments)
{
    ErrorRecord *record = l_new_error_record();
    ASSERT_NE(nullptr, record);
    int32_t value = 77;
    uint8_t flag = 7;
    // Each accessor refuses a NULL record or a NULL out-pointer with ERR_BAD_ARGUMENT and leaves
    // value and flag as they were. l_error_record_set_context also refuses a NULL text.
    EXPECT_EQ(ERR_BAD_ARGUMENT, l_error_record_get_code(record, NULL));
    EXPECT_EQ(ERR_BAD_ARGUMENT, l_error_record_get_code(NULL, &value));
    EXPECT_EQ(ERR_BAD_ARGUMENT, l_error_record_get_minor(record, NULL));
    EXPECT_EQ(ERR_BAD_ARGUMENT, l_error_record_get_system_error(NULL, &value));
    EXPECT_EQ(ERR_BAD_ARGUMENT, l_error_record_get_flag(record, NULL));
    EXPECT_EQ(ERR_BAD_ARGUMENT, l_error_record_set_code(NULL, 1));
    EXPECT_EQ(ERR_BAD_ARGUMENT, l_error_record_set_minor(NULL, 1));
    EXPECT_EQ(ERR_BAD_ARGUMENT, l_error_record_set_system_error(NULL, 1));
    EXPECT_EQ(ERR_BAD_ARGUMENT, l_error_record_set_flag(NULL, 1));
    EXPECT_EQ(ERR_BAD_ARGUMENT, l_error_record_set_context(record, NULL));
    EXPECT_EQ(ERR_BAD_ARGUMENT, l_error_record_set_message(NULL, "x"));
    EXPECT_EQ(77, value);
    EXPECT_EQ(7, flag);
    // The text readers give null for a NULL record, and deleting NULL is accepted.
    EXPECT_EQ(nullptr, l_error_record_context(NULL));
    EXPECT_EQ(nullptr, l_error_record_message(NULL));
    l_delete_error_record(record);
    l_delete_error_record(NULL);
}

TEST(StandAloneRecord, SettersAndGettersRoundTrip)
{
    ErrorRecord *record = l_new_error_record();
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(0, l_error_record_set_code(record, -9));
    EXPECT_EQ(0, l_error_record_set_minor(record, 14705));
    EXPECT_EQ(0, l_error_record_set_system_error(record, 10060));
    EXPECT_EQ(0, l_error_record_set_flag(record, 0xAB));
    int32_t code = 0, minor = 0, systemError = 0;
    uint8_t flag = 0;
    EXPECT_EQ(0, l_error_record_get_code(record, &code));
    EXPECT_EQ(0, l_error_record_get_minor(record, &minor));
    EXPECT_EQ(0, l_error_record_get_system_error(record, &systemError));
    EXPECT_EQ(0, l_error_record_get_flag(record, &flag));
    EXPECT_EQ(-9, code);
    EXPECT_EQ(14705, minor);
    EXPECT_EQ(10060, systemError);
    EXPECT_EQ(0xAB, flag);

    EXPECT_EQ(0, l_error_record_set_context(record, "first"));
    /* Setting a field from its own text copies before the old text goes. */
    EXPECT_EQ(0, l_error_record_set_context(record, l_error_record_context(record)));
    EXPECT_STREQ("first", l_error_record_context(record));
    EXPECT_EQ(0, l_error_record_set_message(record, "msg"));
    EXPECT_EQ(0, l_error_record_set_message(record, l_error_record_message(record)));
    EXPECT_STREQ("msg", l_error_record_message(record));
    l_delete_error_record(record);
}

TEST(StandAloneRecord, FailedTextCopyLeavesTheFieldEmpty)
{
    ErrorRecord *record = l_new_error_record();
    ASSERT_NE(nullptr, record);
    l_error_record_set_context(record, "old");
    l_error_set_system_call("calloc", (CmnSysCallFn)failingCalloc);
    // A failed text copy leaves the field null rather than keeping the old text, and no new record
    // can be made either.
    EXPECT_EQ(ERR_OUT_OF_MEMORY, l_error_record_set_context(record, "new"));
    EXPECT_EQ(nullptr, l_new_error_record());
    l_error_set_system_call("calloc", NULL);
    EXPECT_EQ(nullptr, l_error_record_context(record));
    l_delete_error_record(record);
}

} /* namespace */
