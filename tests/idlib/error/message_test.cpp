/* Composed error messages in both forms and code messages. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>

#include "support/bare_job.h"

namespace {

const uint32_t SHORT_FORM = OPT_DIAG_COPY;
// OPT_LONG_TEXTS switches lc_error_message and lc_code_message to the long form: several lines,
// the row's long text and a labelled context.
const uint32_t LONG_FORM = OPT_DIAG_COPY | OPT_LONG_TEXTS;

std::string shortText(int code)
{
    return l_short_error_text(code);
}

struct MessageCase {
    const char *name;
    uint32_t flags;
    int32_t code;
    int32_t minor;
    int32_t systemError;
    const char *context;
    uint16_t mask;
    std::string expect;
};

TEST(ErrorMessage, ShortAndLongForms)
{
    const std::string attr = shortText(ERR_NO_SUCH_ATTRIBUTE);
    const std::string attrLong = "The attribute number is not one the library can set or read.";
    const std::string retry = shortText(ERR_WEAK_RETRY);
    // Short form: the short text, then the code and minor in brackets; a colon, the system number
    // and its quoted text are added inside the brackets when the mask keeps bit 0x04 (0xFB clears
    // only that bit). Context never shows in the short form. Long form: short text, long text, a
    // context line under the row's label or "Context:", then the trailer, with the system error
    // appended. With no error the short form is empty and the long form holds only a context line.
    // An unknown code reads "INVALID error code", and a positive code uses its system text as the
    // short text.
    const MessageCase cases[] = {
        {"short, no system error", SHORT_FORM, ERR_NO_SUCH_ATTRIBUTE, 210, 0, NULL, 255,
         attr + " (-5,210)"},
        {"short, context not shown", SHORT_FORM, ERR_NO_SUCH_ATTRIBUTE, 210, 0, "77", 255,
         attr + " (-5,210)"},
        {"short, system error", SHORT_FORM, ERR_NO_SUCH_ATTRIBUTE, 210, 10060, NULL, 255,
         attr + " (-5,210:10060 \"WinSock: Connection timed out\")"},
        {"short, system error masked", SHORT_FORM, ERR_NO_SUCH_ATTRIBUTE, 210, 10060, NULL, 0xFB,
         attr + " (-5,210)"},
        {"long, no context", LONG_FORM, ERR_NO_SUCH_ATTRIBUTE, 210, 0, NULL, 255,
         attr + "\n" + attrLong + "\nHalvern Licensing error:-5,210"},
        {"long, labelled context", LONG_FORM, ERR_NO_SUCH_ATTRIBUTE, 210, 0, "77", 255,
         attr + "\n" + attrLong + "\nAttribute:     77" + "\nHalvern Licensing error:-5,210"},
        {"long, system error", LONG_FORM, ERR_NO_SUCH_ATTRIBUTE, 210, 10061, NULL, 255,
         attr + "\n" + attrLong +
             "\nHalvern Licensing error:-5,210.  System Error: 10061 \"WinSock: Connection "
             "refused\""},
        {"long, row without long text or label", LONG_FORM, ERR_WEAK_RETRY, 3, 0, "ctx", 255,
         retry + "\nContext:       ctx" + "\nHalvern Licensing error:-103,3"},
        {"no error, short", SHORT_FORM, 0, 0, 0, NULL, 255, ""},
        {"no error, long", LONG_FORM, 0, 0, 0, NULL, 255, ""},
        {"no error, long, context", LONG_FORM, 0, 0, 0, "left over", 255,
         "\nContext:       left over"},
        {"beyond the table, short", SHORT_FORM, -281, 5, 0, NULL, 255,
         "INVALID error code (-281,5)"},
        {"beyond the table, long", LONG_FORM, -281, 5, 0, "x", 255,
         "INVALID error code\nContext:       x\nHalvern Licensing error:-281,5"},
        {"positive number", SHORT_FORM, 10060, 1, 10060, NULL, 255,
         "WinSock: Connection timed out (10060,1:10060 \"WinSock: Connection timed out\")"},
    };
    for (const MessageCase &c : cases) {
        SCOPED_TRACE(c.name);
        BareJob job(c.flags);
        l_raise_error(job.get(), c.code, c.minor, c.systemError, c.context, c.mask);
        const char *message = lc_error_message(job.get());
        ASSERT_NE(nullptr, message);
        EXPECT_EQ(c.expect, std::string(message));
        // The returned pointer is the record's own message field.
        EXPECT_EQ(message, job.error().message);
    }
}

TEST(ErrorMessage, TextsOfTheRowAreRecorded)
{
    BareJob job(LONG_FORM);
    l_raise_error(job.get(), ERR_TIME_ZONE, 182, 0, NULL, 255);
    // Composing also stores the row's short and long texts in the record, and the long text
    // appears inside the message.
    lc_error_message(job.get());
    EXPECT_EQ(shortText(ERR_TIME_ZONE), job.error().shortText);
    ASSERT_NE(nullptr, job.error().longText);
    EXPECT_NE(std::string(job.error().message).find(job.error().longText), std::string::npos);
}

TEST(ErrorMessage, EveryRoleHasAShortText)
{
    // Every row from 0 down to 1 - ERR_TABLE_ROWS has a short text, and every library role from
    // ERR_BAD_ETHER_LIST up to ERR_OUT_OF_MEMORY has a non-empty one. Row 0 is empty, and numbers
    // outside the table give null.
    for (int code = 0; code >= -(ERR_TABLE_ROWS - 1); code--) {
        ASSERT_NE(nullptr, l_short_error_text(code)) << code;
    }
    for (int code = ERR_BAD_ETHER_LIST; code <= ERR_OUT_OF_MEMORY; code++) {
        EXPECT_STRNE("", l_short_error_text(code)) << code;
    }
    EXPECT_STREQ("", l_short_error_text(0));
    EXPECT_EQ(nullptr, l_short_error_text(-ERR_TABLE_ROWS));
    EXPECT_EQ(nullptr, l_short_error_text(1));
}

TEST(ErrorMessage, LongContextStaysInsideTheLineArea)
{
    BareJob job(LONG_FORM);
    // A 5000-byte context is cut so that the labelled line, from its newline up to the trailer's
    // newline, takes exactly 3072 bytes.
    std::string context(5000, 'c');
    l_raise_error(job.get(), ERR_BAD_HOST_ID, 297, 0, context.c_str(), 255);
    std::string message = lc_error_message(job.get());
    size_t start = message.find("\nHost ID:");
    ASSERT_NE(std::string::npos, start);
    size_t end = message.find("\nHalvern Licensing error:");
    ASSERT_NE(std::string::npos, end);
    EXPECT_EQ(3072u, end - start);
}

TEST(ErrorMessage, ReplacesThePreviousMessage)
{
    BareJob job(SHORT_FORM);
    l_raise_error(job.get(), ERR_BAD_JOB, 166, 0, NULL, 255);
    std::string first = lc_error_message(job.get());
    // Composing again gives the same text, and a NULL job gives null rather than a message.
    EXPECT_EQ(first, std::string(lc_error_message(job.get())));
    EXPECT_EQ(nullptr, lc_error_message(NULL));
}

TEST(CodeMessage, TextForAnyNumber)
{
    const struct {
        const char *name;
        uint32_t flags;
        int code;
        std::string expect;
    } cases[] = {
        {"zero", LONG_FORM, 0, "no error"},
        {"errno", SHORT_FORM, 2, strerror(2)},
        {"above the runtime table", SHORT_FORM, 10061, "WinSock error code"},
        {"first above the runtime table", SHORT_FORM, _sys_nerr, "WinSock error code"},
        {"below the table", SHORT_FORM, -300, "INVALID Halvern Licensing error code"},
        {"just below the table", LONG_FORM, -281, "INVALID Halvern Licensing error code"},
        {"short form", SHORT_FORM, ERR_NO_SUCH_ATTRIBUTE, shortText(ERR_NO_SUCH_ATTRIBUTE)},
        {"long form", LONG_FORM, ERR_NO_SUCH_ATTRIBUTE,
         "The attribute number is not one the library can set or read."},
        {"long form, row without long text", LONG_FORM, ERR_WEAK_RETRY, shortText(ERR_WEAK_RETRY)},
        {"long form, row without any role", LONG_FORM, -280, shortText(-280)},
    };
    // Zero gives "no error". Positive numbers below _sys_nerr take the runtime text, and from
    // _sys_nerr up they take a fixed socket-error text. Numbers below the table are invalid. In
    // the long form a table row gives its long text, falling back to the short text where the row
    // has none.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BareJob job(c.flags);
        const char *text = lc_code_message(job.get(), c.code);
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(c.expect, std::string(text));
        EXPECT_EQ(text, job.error().message);
    }
    EXPECT_EQ(nullptr, lc_code_message(NULL, 0));
}

TEST(PublicCalls, ErrorCodeRecordAndStore)
{
    BareJob job;
    // A NULL job reads as ERR_BAD_JOB, and lc_error_record hands back the address of the job's own
    // record.
    EXPECT_EQ(ERR_BAD_JOB, lc_job_error_code(NULL));
    EXPECT_EQ(nullptr, lc_error_record(NULL));
    EXPECT_EQ(&job.error(), lc_error_record(job.get()));
    lc_store_error_code(job.get(), ERR_BAD_COMPOSITE);
    EXPECT_EQ(ERR_BAD_COMPOSITE, lc_job_error_code(job.get()));
    // Storing a bare code also sets minor 234, clears the system error and context, and resets the
    // mask to 255, with every bit set.
    EXPECT_EQ(234, job.error().minor);
    EXPECT_EQ(0, job.error().systemError);
    EXPECT_EQ(nullptr, job.error().context);
    EXPECT_EQ(255, job.error().displayMask);
    lc_store_error_code(NULL, ERR_BAD_COMPOSITE);
}

TEST(AppendErrorText, JoinsOrStartsTheMessage)
{
    BareJob job;
    // The first text starts the message, NULL adds nothing, and later texts are joined with no
    // separator of their own; a NULL job is ignored.
    l_append_error_text(job.get(), "one");
    l_append_error_text(job.get(), NULL);
    l_append_error_text(job.get(), ", two");
    EXPECT_STREQ("one, two", job.error().message);
    l_append_error_text(NULL, "x");
}

} /* namespace */
