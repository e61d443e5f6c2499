/* Error messages composed from the job's record. Printing them, which may copy them to the
 * diagnostics stream, is the diagnostics' part (idlib/diag). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "idlib/api/l_api.h"
#include "idlib/api/l_job_record.h"
#include "idlib/error/l_error.h"

/* Row 0, for the state without an error, then one row per error number of the library's map
 * (lc_error.h). Numbers of the table's range without a row read as UNKNOWN_ERROR_TEXT. */
static constexpr struct {
    // The row's error number: 0 for the row without an error, otherwise a negative number above
    // -ERR_TABLE_ROWS, as s_rowsFitTheTables checks at compile time.
    int32_t code;
    const char *shortText;
    // Null for rows without an explanation; s_codeText then falls back to the short text, and
    // s_composeMessage appends nothing more.
    const char *longText;
    // Printed before the context text in the long form; when null, s_label substitutes
    // DEFAULT_LABEL.
    const char *label;
} MESSAGE_ROWS[] = {
    {0, "", "The error message was requested, but no error has been recorded.", NULL},
#define MESSAGE_ROW(number, name, shortText, longText, label) {name, shortText, longText, label},
    LC_ERROR_MAP(MESSAGE_ROW)
#undef MESSAGE_ROW
};

/* A number outside the tables' rows would read as INVALID_ERROR_TEXT, and a second row of one
 * number would never be read. */
static constexpr bool s_rowsFitTheTables()
{
    const size_t count = sizeof(MESSAGE_ROWS) / sizeof(MESSAGE_ROWS[0]);
    for (size_t i = 0; i < count; i++) {
        // With ERR_TABLE_ROWS at 281, -280 passes and -281 or 1 fails the build.
        if (MESSAGE_ROWS[i].code > 0 || MESSAGE_ROWS[i].code <= -ERR_TABLE_ROWS) {
            return false;
        }
        // Compares each row with every earlier one, so a number given twice stops compilation.
        for (size_t j = 0; j < i; j++) {
            if (MESSAGE_ROWS[j].code == MESSAGE_ROWS[i].code) {
                return false;
            }
        }
    }
    return true;
}
static_assert(s_rowsFitTheTables(), "every error number lies in the tables' rows, once");

static const char UNKNOWN_ERROR_TEXT[] = "Unknown error";
static const char INVALID_ERROR_TEXT[] = "INVALID error code";
static const char INVALID_CODE_TEXT[] = "INVALID Halvern Licensing error code";
static const char NUMBERS_LABEL[] = "Halvern Licensing error:";
static const char DEFAULT_LABEL[] = "Context";
static const char NO_ERROR_TEXT[] = "no error";
static const char WINSOCK_CODE_TEXT[] = "WinSock error code";

/* Context lines are composed in an area of this many characters. */
enum { LINE_AREA = 3072 };

/* The row of an error number, or null when the number is outside the table or has none. */
static int s_rowIndex(int32_t code)
{
    // Numbers outside the table range, such as 5 or -281, return -1 without a search.
    if (code > 0 || code <= -ERR_TABLE_ROWS) {
        return -1;
    }
    // The numbers are not contiguous (-22 is followed by -100), so the row is found by a search
    // rather than by indexing with the negated number.
    for (size_t i = 0; i < sizeof(MESSAGE_ROWS) / sizeof(MESSAGE_ROWS[0]); i++) {
        if (MESSAGE_ROWS[i].code == code) {
            return (int)i;
        }
    }
    return -1;
}

const char *l_short_error_text(int code)
{
    // Out-of-range numbers give null, while in-range numbers without a row give
    // UNKNOWN_ERROR_TEXT; for example, -300 gives null and -50 gives "Unknown error".
    if (code > 0 || code <= -ERR_TABLE_ROWS) {
        return NULL;
    }
    int row = s_rowIndex(code);
    return row >= 0 ? MESSAGE_ROWS[row].shortText : UNKNOWN_ERROR_TEXT;
}

static const char *s_longText(int32_t code)
{
    int row = s_rowIndex(code);
    return row >= 0 ? MESSAGE_ROWS[row].longText : NULL;
}

static const char *s_label(int32_t code)
{
    // Positive numbers and 0 skip the search; for example, -7 gives "Hostname" and -1, whose label
    // is null, gives "Context".
    int row = code < 0 ? s_rowIndex(code) : -1;
    const char *label = row >= 0 ? MESSAGE_ROWS[row].label : NULL;
    return label != NULL ? label : DEFAULT_LABEL;
}

static int s_longForm(const struct Job *job)
{
    // A job without options always uses the short form.
    return job->options != NULL && (job->options->flags & OPT_LONG_TEXTS) != 0;
}

void l_append_error_text(struct Job *job, const char *text)
{
    if (job == NULL || text == NULL) {
        return;
    }
    ErrorRecord *record = &job->error;
    // The first piece is copied on its own; if that copy fails, the message stays null.
    if (record->message == NULL) {
        record->message = l_error_copy_text(text);
        return;
    }
    // For example, "Out of memory" (13) joined with " (-1,0)" (7) needs 21 bytes, including the
    // terminator; if the allocation fails, the text is dropped and the old message is kept.
    size_t size = strlen(record->message) + strlen(text) + 1;
    char *joined = (char *)l_error_calloc(size);
    if (joined == NULL) {
        return;
    }
    snprintf(joined, size, "%s%s", record->message, text);
    free(record->message);
    record->message = joined;
}

static void s_appendContextLine(struct Job *job, const ErrorRecord *record)
{
    char label[LINE_AREA + 1];
    char line[LINE_AREA + 1];
    // The label begins with its newline, so "\nHostname:" (10 characters) is padded with 5 spaces
    // to the 15-character width before the context text.
    snprintf(label, sizeof(label), "\n%s:", s_label(record->code));
    snprintf(line, sizeof(line), "%-15s %s", label, record->context);
    l_append_error_text(job, line);
}

static void s_appendNumbers(struct Job *job, const ErrorRecord *record, int longForm)
{
    char numbers[LINE_AREA + 1];
    const char *systemText = record->systemText != NULL ? record->systemText : "";
    // The system error is shown only when it is non-zero and displayMask has the
    // ERR_SHOW_SYSTEM_ERROR bit; the short form of -7, minor 3, system error 10061 is appended as
    // (-7,3:10061 "WinSock: Connection refused").
    if (record->systemError != 0 && (record->displayMask & ERR_SHOW_SYSTEM_ERROR) != 0) {
        if (longForm) {
            snprintf(numbers, sizeof(numbers), "\n%-15s%d,%d.  System Error: %d \"%s\"",
                     NUMBERS_LABEL, record->code, record->minor, record->systemError, systemText);
        } else {
            snprintf(numbers, sizeof(numbers), " (%d,%d:%d \"%s\")", record->code, record->minor,
                     record->systemError, systemText);
        }
    } else if (record->code != 0) {
        if (longForm) {
            snprintf(numbers, sizeof(numbers), "\n%-15s%d,%d", NUMBERS_LABEL, record->code,
                     record->minor);
        } else {
            snprintf(numbers, sizeof(numbers), " (%d,%d)", record->code, record->minor);
        }
    } else {
        return;
    }
    l_append_error_text(job, numbers);
}

static const char *s_composeMessage(struct Job *job)
{
    ErrorRecord *record = &job->error;
    int longForm = s_longForm(job);
    // Only numbers in the table range refresh the record's cached short and long texts.
    if (record->code <= 0 && record->code > -ERR_TABLE_ROWS) {
        record->shortText = l_short_error_text(record->code);
        record->longText = s_longText(record->code);
    }
    // Each call rebuilds the message from nothing, so a pointer returned by an earlier call is
    // freed here.
    free(record->message);
    record->message = NULL;

    if (record->code > 0) {
        l_append_error_text(job, record->systemText != NULL ? record->systemText : "");
    } else if (record->code == 0) {
        // Appending an empty text makes the message "" instead of null when no error is recorded.
        l_append_error_text(job, "");
    } else if (record->code <= -ERR_TABLE_ROWS) {
        l_append_error_text(job, INVALID_ERROR_TEXT);
    } else {
        // An in-range number without a row appends "Unknown error" here, because
        // l_short_error_text returned that text.
        l_append_error_text(job, record->shortText);
        if (longForm && record->longText != NULL) {
            l_append_error_text(job, "\n");
            l_append_error_text(job, record->longText);
        }
    }
    if (longForm && record->context != NULL) {
        s_appendContextLine(job, record);
    }
    // The numbers always come last; for example, the short form of -7 with minor 3 reads "Invalid
    // host address (-7,3)".
    s_appendNumbers(job, record, longForm);
    return record->message;
}

const char *lc_error_message(struct Job *job)
{
    l_api_enter(API_ERROR_MESSAGE);
    // A null job composes nothing and returns null.
    const char *message = job != NULL ? s_composeMessage(job) : NULL;
    l_api_leave();
    return message;
}

static const char *s_codeText(const struct Job *job, int code)
{
    if (code == 0) {
        return NO_ERROR_TEXT;
    }
    if (code > 0) {
        // Positive numbers at or above _sys_nerr get only the general WinSock text here, not the
        // specific one that l_error_system_text would give.
        return code < _sys_nerr ? l_error_system_text(code) : WINSOCK_CODE_TEXT;
    }
    if (code <= -ERR_TABLE_ROWS) {
        return INVALID_CODE_TEXT;
    }
    const char *shortText = l_short_error_text(code);
    if (s_longForm(job)) {
        /* A row without an explanation still names the failure. */
        const char *longText = s_longText(code);
        return longText != NULL ? longText : shortText;
    }
    return shortText;
}

const char *lc_code_message(struct Job *job, int code)
{
    l_api_enter(API_CODE_MESSAGE);
    if (job == NULL) {
        l_api_leave();
        return NULL;
    }
    ErrorRecord *record = &job->error;
    // This overwrites the job's message, freeing any pointer that lc_error_message returned; the
    // code itself is not stored in the record.
    free(record->message);
    record->message = l_error_copy_text(s_codeText(job, code));
    l_api_leave();
    return record->message;
}

int lc_job_error_code(struct Job *job)
{
    l_api_enter(API_JOB_ERROR_CODE);
    // A null job reports ERR_BAD_JOB (-3), which is indistinguishable from a job whose recorded
    // code is -3.
    int code = job != NULL ? job->error.code : ERR_BAD_JOB;
    l_api_leave();
    return code;
}

ErrorRecord *lc_error_record(struct Job *job)
{
    l_api_enter(API_ERROR_RECORD);
    // The pointer is the job's own record, not a copy.
    ErrorRecord *record = job != NULL ? &job->error : NULL;
    l_api_leave();
    return record;
}

void lc_store_error_code(struct Job *job, int code)
{
    l_api_enter(API_STORE_ERROR_CODE);
    /* l_raise_error ignores a null job. */
    l_raise_error(job, code, ERR_MINOR_STORED_CODE, 0, NULL, ERR_DISPLAY_ALL);
    l_api_leave();
}
