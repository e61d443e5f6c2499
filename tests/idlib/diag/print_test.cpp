/* Printing a job's error: standard error or a message box, and the copy on the diagnostics
   stream. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>

#include "support/bare_job.h"
#include "idlib/diag/l_diag.h"
#include "idlib/util/l_util.h"

namespace {

// Leaves out OPT_MESSAGE_BOX and OPT_LONG_TEXTS, so lc_print_error writes the one-line short form
// to standard error. OPT_DIAG_COPY also lets the diagnostics tests below get a copy on standard
// output.
const uint32_t SHORT_FORM = OPT_DIAG_COPY;

// Expected texts come from the library's own short-text table, so the checks follow that table
// instead of repeating its wording.
std::string shortText(int code)
{
    return l_short_error_text(code);
}

/* What the message box was asked to show. */
struct BoxCall {
    // Counted so a test can show that no box appeared; the other fields keep the arguments of the
    // latest call.
    int calls;
    std::string text;
    std::string caption;
    UINT style;
    HWND owner;
};
// Global because the replacement is a plain function with no context pointer; SetUp resets it
// before each test.
BoxCall g_box;
const HWND FAKE_WINDOW = (HWND)0x1234;

// Copies the texts into strings at once, so the checks do not rely on the library's pointers after
// the call returns, and answers IDOK as a closed box would.
int WINAPI fakeMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    g_box.calls++;
    g_box.text = text;
    g_box.caption = caption;
    g_box.style = style;
    g_box.owner = owner;
    return IDOK;
}

HWND WINAPI fakeGetActiveWindow(void)
{
    return FAKE_WINDOW;
}

void *failingCalloc(size_t, size_t)
{
    return NULL;
}

struct PrintTest : testing::Test {
    void SetUp() override
    {
        g_box = BoxCall();
        // Both calls are routed here before any test prints, so the box tests can read the text,
        // caption, style and owner window that were passed.
        l_diag_set_system_call("MessageBoxA", (CmnSysCallFn)fakeMessageBoxA);
        l_diag_set_system_call("GetActiveWindow", (CmnSysCallFn)fakeGetActiveWindow);
    }
    void TearDown() override
    {
        l_diag_set_system_call("MessageBoxA", NULL);
        l_diag_set_system_call("GetActiveWindow", NULL);
    }
};

TEST_F(PrintTest, StandardErrorWhenTheBoxIsOff)
{
    BareJob job(SHORT_FORM);
    // The arguments are job, code, minor, system error, context and display mask. With no system
    // error, the bracketed pair is the code number and the minor, here -5 and 210.
    l_raise_error(job.get(), ERR_NO_SUCH_ATTRIBUTE, 210, 0, NULL, 255);
    testing::internal::CaptureStderr();
    lc_print_error(job.get(), "lc_set_attr failed");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("lc_set_attr failed: " + shortText(ERR_NO_SUCH_ATTRIBUTE) + " (-5,210)\n", err);
    EXPECT_EQ(0, g_box.calls);
}

TEST_F(PrintTest, CallerTextWithoutAnError)
{
    BareJob job(SHORT_FORM);
    testing::internal::CaptureStderr();
    lc_print_error(job.get(), "lc_new_job failed");
    // A NULL job prints nothing, so only the first call's line is captured. With no error raised,
    // the text after the colon is empty.
    lc_print_error(NULL, "never printed");
    EXPECT_EQ("lc_new_job failed: \n", testing::internal::GetCapturedStderr());
}

TEST_F(PrintTest, NoCallerTextPrintsTheMessageAlone)
{
    BareJob job(SHORT_FORM);
    l_raise_error(job.get(), ERR_BAD_JOB, 166, 0, NULL, 255);
    testing::internal::CaptureStderr();
    // Without caller text, the prefix and its colon are dropped as well.
    lc_print_error(job.get(), NULL);
    EXPECT_EQ(shortText(ERR_BAD_JOB) + " (-3,166)\n", testing::internal::GetCapturedStderr());
}

TEST_F(PrintTest, TaskModalBoxWhenTheOptionIsOn)
{
    BareJob job(OPT_MESSAGE_BOX);
    l_raise_error(job.get(), ERR_TIME_ZONE, 182, 0, NULL, 255);
    testing::internal::CaptureStderr();
    // With OPT_MESSAGE_BOX the line goes to the box instead of standard error. The box text has no
    // trailing newline, and its owner is whatever GetActiveWindow returns.
    lc_print_error(job.get(), "lc_new_job failed");
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(1, g_box.calls);
    EXPECT_EQ("lc_new_job failed: " + shortText(ERR_TIME_ZONE) + " (-6,182)", g_box.text);
    EXPECT_EQ("Quorible License Manager", g_box.caption);
    EXPECT_EQ(0x12000u, g_box.style);
    EXPECT_EQ(FAKE_WINDOW, g_box.owner);
}

TEST_F(PrintTest, NoMemoryForTheTextPrintsNothing)
{
    BareJob job(SHORT_FORM);
    l_raise_error(job.get(), ERR_BAD_JOB, 166, 0, NULL, 255);
    // Composing the message first, while allocation still works, leaves only the allocations made
    // during printing to hit the failing calloc; the expected result is no output at all.
    lc_error_message(job.get());
    l_util_set_system_call("calloc", (CmnSysCallFn)failingCalloc);
    testing::internal::CaptureStderr();
    lc_print_error(job.get(), "caller");
    std::string err = testing::internal::GetCapturedStderr();
    l_util_set_system_call("calloc", NULL);
    EXPECT_EQ("", err);
}

/* The diagnostics copy goes to the stream NORVIK_DIAGNOSTICS names. */
struct DiagnosticsCase {
    const char *setting;
    uint32_t flags;
};

// The variable is set before the job exists, and l_open_diagnostics runs before the error is
// raised, so the named stream is ready when lc_print_error writes its copy.
void printWithDiagnostics(const DiagnosticsCase &c, std::string *out, std::string *err)
{
    _putenv_s("NORVIK_DIAGNOSTICS", c.setting);
    BareJob job(c.flags);
    l_open_diagnostics(job.get());
    l_raise_error(job.get(), ERR_BAD_JOB, 166, 0, NULL, 255);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    lc_print_error(job.get(), "caller");
    // Standard output is buffered, so it is flushed before the capture ends; otherwise the copy
    // could be missed.
    fflush(stdout);
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
}

TEST_F(PrintTest, DiagnosticsCopyToStdoutWithBoxOff)
{
    std::string out, err;
    printWithDiagnostics({"stdout", SHORT_FORM}, &out, &err);
    std::string line = "caller: " + shortText(ERR_BAD_JOB) + " (-3,166)\n";
    EXPECT_EQ(line, out);
    // The copy on standard output is the same line, newline included, as the one on standard
    // error.
    EXPECT_EQ(line, err);
    EXPECT_EQ(0, g_box.calls);
}

TEST_F(PrintTest, DiagnosticsCopyAndBoxTogether)
{
    std::string out, err;
    // The box replaces only the standard-error line; the copy still goes to standard output with
    // its newline.
    printWithDiagnostics({"stdout", OPT_DIAG_COPY | OPT_MESSAGE_BOX}, &out, &err);
    EXPECT_EQ("caller: " + shortText(ERR_BAD_JOB) + " (-3,166)\n", out);
    EXPECT_EQ("", err);
    EXPECT_EQ(1, g_box.calls);
}

TEST_F(PrintTest, NoDiagnosticsCopyWhenTheOptionIsOff)
{
    std::string out, err;
    // Flags 0 drop OPT_DIAG_COPY. Nothing reaches standard output even though a stream is named,
    // while standard error still gets the line.
    printWithDiagnostics({"stdout", 0}, &out, &err);
    EXPECT_EQ("", out);
    EXPECT_NE("", err);
}

TEST_F(PrintTest, NoDiagnosticsCopyForZero)
{
    // A setting of "0" names no stream, so even with OPT_DIAG_COPY the caller text never reaches
    // standard output.
    _putenv_s("NORVIK_DIAGNOSTICS", "0");
    BareJob job(SHORT_FORM);
    l_open_diagnostics(job.get());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    lc_print_error(job.get(), "caller");
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("caller: \n", err);
    EXPECT_EQ(std::string::npos, out.find("caller"));
}

} /* namespace */
