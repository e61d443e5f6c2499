/* The process-wide diagnostics stream, the per-job logger and the printing of a job's error,
   which copies it to the stream. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "idlib/api/l_api.h"
#include "idlib/api/l_job_record.h"
#include "idlib/diag/l_diag.h"
#include "idlib/settings/l_settings.h"
#include "idlib/util/l_sysutil.h"
#include "idlib/util/l_util.h"

/* ---- Seam ------------------------------------------------------------------------------ */

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(GetCurrentProcessId),
#define osGetCurrentProcessId CMN_OS(s_syscalls, 0, GetCurrentProcessId)
    CMN_SYSCALL_ROW(MessageBoxA),
#define osMessageBoxA CMN_OS(s_syscalls, 1, MessageBoxA)
    CMN_SYSCALL_ROW(GetActiveWindow),
#define osGetActiveWindow CMN_OS(s_syscalls, 2, GetActiveWindow)
};

// Lets a test replace, by name, the process-ID, message-box and active-window calls; every use of
// them below goes through the osXxx macros and so through this table.
CMN_SYSCALL_SETTER(l_diag_set_system_call, s_syscalls)

/* ---- Process-wide state ------------------------------------------------------------------ */

#define DIAG_TEXT_SIZE 32768
#define DIAG_NAME_SIZE 1025
#define DIAG_PATH_SIZE 4097
#define LOGGER_PATH_SIZE 260
#define LOGGER_CODE 0x5c3au

static FILE *s_diagStream = NULL;
// Run once per process to make s_diagLock; the lock then guards the reference count and the
// one-time parse of the logger setting.
static CmnOnce s_diagLockSetup = CMN_ONCE_INIT;
static CmnMutex *s_diagLock = NULL;
// Jobs holding the diagnostics stream: l_open_diagnostics adds one, l_close_diagnostics takes one
// away, and a file stream is closed once the count falls to zero or below.
static int32_t s_diagReferences = 0;

// Set after the first l_open_logger, whatever it parsed; the setting is never read again in this
// process.
static int32_t s_loggerParsed = 0;
static int32_t s_loggerErrors = 0;
static int32_t s_loggerDebug = 0;
// Empty while the logger setting was absent or malformed, which keeps every job's logger unopened.
static char s_loggerPath[LOGGER_PATH_SIZE];

static const char DIAG_NOTE_CURRENT_DIR[] =
    "Norvik Diagnostic file could not be created at NORVIK_DIAGNOSTICS_PATH thus created in "
    "current directory";
static const char DIAG_NOTE_THIRD_DIR[] =
    "Norvik Diagnostic file could not be created at current directory or at "
    "NORVIK_DIAGNOSTICS_PATH thus created at : ";
static const char DIAG_NOTE_STDERR[] =
    "Norvik Diagnostic file set to stderr, as file could not be created on any path.";

/* The last directory tried for the diagnostics file, kept out of the binary's plain text:
   each byte is the character XOR DIAG_DIR_KEY. */
#define DIAG_DIR_KEY 0x5A
static const unsigned char DIAG_HIDDEN_DIR[] = {
    'C' ^ DIAG_DIR_KEY, ':' ^ DIAG_DIR_KEY, '\\' ^ DIAG_DIR_KEY, 'W' ^ DIAG_DIR_KEY,
    'i' ^ DIAG_DIR_KEY, 'n' ^ DIAG_DIR_KEY, 'd' ^ DIAG_DIR_KEY,  'o' ^ DIAG_DIR_KEY,
    'w' ^ DIAG_DIR_KEY, 's' ^ DIAG_DIR_KEY, '\\' ^ DIAG_DIR_KEY, 'T' ^ DIAG_DIR_KEY,
    'e' ^ DIAG_DIR_KEY, 'm' ^ DIAG_DIR_KEY, 'p' ^ DIAG_DIR_KEY,
};

// Decodes the table into a fresh calloc buffer one byte longer than the table, so the text ends in
// a NUL; the caller frees it, and it is null when the allocation fails.
static char *s_diagHiddenDir(void)
{
    char *dir = (char *)calloc(sizeof DIAG_HIDDEN_DIR + 1, 1);
    if (dir != NULL) {
        for (size_t i = 0; i < sizeof DIAG_HIDDEN_DIR; i++) {
            dir[i] = (char)(DIAG_HIDDEN_DIR[i] ^ DIAG_DIR_KEY);
        }
    }
    return dir;
}

/* ---- Lock -------------------------------------------------------------------------------- */

static void s_diagLockCreate(void *argument, CmnErrSink *sink)
{
    (void)argument;
    (void)sink;
    /* A lock made earlier by l_diag_lock_init may already be held by someone. */
    if (s_diagLock == NULL) {
        // Reached only through the once-flag, so a lock that l_diag_lock_init made earlier is
        // kept, not replaced.
        l_diag_lock_init();
    }
}

// Makes the lock directly, outside the once-flag.
int32_t l_diag_lock_init(void)
{
    return CmnMutexInit(&s_diagLock, NULL, NULL);
}

int32_t l_diag_lock_ensure(CmnErrSink *sink)
{
    /* Without a sink the idiom answers with the POSIX result itself: that, not errno (which
       the threads library does not set), is the system error of the report. */
    int32_t posixResult = CmnOnceRun(&s_diagLockSetup, s_diagLockCreate, NULL, NULL);
    // With a null sink, the POSIX result is the value returned.
    if (posixResult != 0)
        return CmnErrSinkReport(sink, CMN_ERR_OS, (uint32_t)posixResult, 1071);
    return 0;
}

// Returns the lock's result; callers unlock only when it is 0 and otherwise carry on without the
// lock.
static int32_t s_diagLockAcquire(void)
{
    l_diag_lock_ensure(NULL);
    return CmnMutexLock(&s_diagLock, NULL);
}

int32_t l_diag_reference(int32_t add)
{
    int32_t locked = s_diagLockAcquire();
    // Any nonzero add counts one up and zero counts one down; the count read here, under the lock,
    // is what is returned.
    s_diagReferences += add != 0 ? 1 : -1;
    int32_t count = s_diagReferences;
    if (locked == 0) {
        CmnMutexUnlock(&s_diagLock, NULL);
    }
    return count;
}

/* ---- Writing ----------------------------------------------------------------------------- */

FILE *l_diag_stream(void)
{
    return s_diagStream;
}

// Formats into a 32768-byte heap buffer and writes it when a stream is chosen; the length is
// returned either way. A 40000-character text writes and returns 32767 characters.
int32_t l_diag_printf(const char *format, ...)
{
    if (format == NULL) {
        return 0;
    }
    char *text = (char *)malloc(DIAG_TEXT_SIZE);
    if (text == NULL) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, DIAG_TEXT_SIZE, format, args);
    va_end(args);
    // An encoding error writes nothing and returns 0.
    if (length < 0) {
        free(text);
        return 0;
    }
    /* A longer text was cut to what the buffer holds; that is what is written. */
    if (length > DIAG_TEXT_SIZE - 1) {
        length = DIAG_TEXT_SIZE - 1;
    }
    FILE *stream = s_diagStream;
    if (stream != NULL) {
        fprintf(stream, "%s", text);
        fflush(stream);
    }
    free(text);
    return length;
}

int32_t l_diag_write(const char *text)
{
    if (text == NULL) {
        return 0;
    }
    FILE *stream = s_diagStream;
    if (stream != NULL) {
        fprintf(stream, "%s", text);
        fflush(stream);
    }
    // Returns the text's length whether or not there was a stream to write it to.
    return (int32_t)CmnStrLen(text, NULL);
}

/* ---- Choosing the stream ----------------------------------------------------------------- */

/* dir/name opened for appending; a joined path that does not fit counts as a failed open. */
static FILE *s_diagOpenIn(Job *job, const char *dir, const char *name)
{
    char path[DIAG_PATH_SIZE];
    int length = snprintf(path, sizeof path, "%s/%s", dir, name);
    if (length < 0 || length >= (int)sizeof path) {
        return NULL;
    }
    return l_open_stream(job, path, "a+");
}

// value, parsed with atoi, becomes the job's diagnostics level. The file is tried in the setting's
// directory, then in the current directory, then in the decoded directory, and stderr is used
// last; each fallback writes a note, without a newline, to its stream.
static void s_diagChooseFile(Job *job, const char *value)
{
    if (job != NULL && job->state != NULL) {
        job->state->diagLevel = atoi(value);
    }
    int32_t pid = (int32_t)osGetCurrentProcessId();
    // Widened before negating so that the lowest int32 value has a magnitude too. Process 12345
    // gets kurn345.log.
    int64_t magnitude = pid < 0 ? -(int64_t)pid : (int64_t)pid;
    char name[DIAG_NAME_SIZE];
    int length = snprintf(name, sizeof name, "kurn%i.log", (int)(magnitude % 1000));
    if (length < 0 || length >= (int)sizeof name) {
        name[0] = 0;
    }

    FILE *stream = NULL;
    const char *dir = l_read_setting(job, "NORVIK_DIAGNOSTICS_PATH");
    if (dir != NULL && name[0] != 0) {
        stream = s_diagOpenIn(job, dir, name);
    }
    if (stream == NULL && name[0] != 0) {
        stream = l_open_stream(job, name, "a+");
        if (stream != NULL) {
            fprintf(stream, "%s", DIAG_NOTE_CURRENT_DIR);
            fflush(stream);
        }
    }
    if (stream == NULL) {
        char *hidden = s_diagHiddenDir();
        // An allocation failure or an empty name skips this directory and falls through to stderr.
        stream = hidden != NULL && name[0] != 0 ? s_diagOpenIn(job, hidden, name) : NULL;
        if (stream != NULL) {
            fprintf(stream, "%s %s", DIAG_NOTE_THIRD_DIR, hidden);
        } else {
            stream = stderr;
            fprintf(stream, "%s", DIAG_NOTE_STDERR);
        }
        fflush(stream);
        free(hidden);
    }
    s_diagStream = stream;
}

void l_open_diagnostics(Job *job)
{
    // The stream is chosen at most once while one is open: later jobs share it. "stdout" and
    // "stderr" are used as they are; any other value counts as a level and picks a file.
    if (s_diagStream == NULL) {
        const char *value = l_read_setting(job, "NORVIK_DIAGNOSTICS");
        if (value != NULL) {
            if (CmnStrCmp(value, "stdout", NULL) == 0) {
                s_diagStream = stdout;
            } else if (CmnStrCmp(value, "stderr", NULL) == 0) {
                s_diagStream = stderr;
            } else {
                s_diagChooseFile(job, value);
            }
        }
    }
    // Taken even when the setting is absent and no stream was chosen, so each call must be matched
    // by l_close_diagnostics.
    l_diag_reference(1);
}

void l_close_diagnostics(void)
{
    FILE *stream = s_diagStream;
    if (stream == stdout || stream == stderr) {
        return;
    }
    /* A job set up while no stream was chosen took its reference all the same; keeping it
       would leave a file chosen later open after its last job. */
    if (stream == NULL) {
        l_diag_reference(0);
        return;
    }
    fflush(stream);
    // Clearing the stream after closing lets the next l_open_diagnostics choose again.
    if (l_diag_reference(0) <= 0) {
        fclose(stream);
        s_diagStream = NULL;
    }
}

/* ---- Logger ------------------------------------------------------------------------------ */

/* "<E|D|A><four hex digits 5c3a>:<path>"; anything else leaves the logger off. */
static void s_loggerParse(const char *value)
{
    // A value needs at least seven characters with ':' in the sixth place. "D5c3a:x.log" turns on
    // debug only, "E…" errors only and "A…" both.
    if (value == NULL || CmnStrLen(value, NULL) <= 6 || value[5] != ':') {
        return;
    }
    char kind = value[0];
    if (kind != 'E' && kind != 'D' && kind != 'A') {
        return;
    }
    for (int i = 1; i <= 4; i++) {
        if (!l_is_xdigit((unsigned char)value[i])) {
            return;
        }
    }
    char *end = NULL;
    char digits[5] = {value[1], value[2], value[3], value[4], 0};
    // The four digits must equal LOGGER_CODE, compared as a number, so upper-case hex digits match
    // too.
    uint32_t code = (uint32_t)strtoul(digits, &end, 16);
    if (end != digits + 4 || code != LOGGER_CODE) {
        return;
    }
    s_loggerErrors = kind != 'D' ? 1 : 0;
    s_loggerDebug = kind != 'E' ? 1 : 0;
    // A path longer than the buffer is cut to what s_loggerPath holds.
    l_copy_bounded(s_loggerPath, value + 6, (int32_t)sizeof s_loggerPath);
}

int32_t l_open_logger(Job *job)
{
    int32_t locked = s_diagLockAcquire();
    if (!s_loggerParsed) {
        s_loggerParse(l_read_setting(job, "NORVIK_LOGGER"));
        s_loggerParsed = 1;
    }
    if (s_loggerPath[0] != 0 && job != NULL && job->state != NULL) {
        // Each job gets its own sink on the one shared path and kinds.
        job->state->logger = CmnLogSinkOpen(s_loggerPath, s_loggerErrors, s_loggerDebug, job);
    }
    // The unlock result when the lock was taken, otherwise the lock's failure.
    return locked == 0 ? CmnMutexUnlock(&s_diagLock, NULL) : locked;
}

/* ---- Printing a job's error ------------------------------------------------------------- */

static const char BOX_CAPTION[] = "Quorible License Manager";
static const UINT BOX_STYLE = MB_TASKMODAL | MB_SETFOREGROUND;

/* The diagnostics setting, held for the life of the process once found. */
static char *s_diagnosticsSetting = NULL;

static int s_diagnosticsCopyWanted(Job *job)
{
    if (s_diagnosticsSetting == NULL) {
        const char *value = l_read_setting(job, "NORVIK_DIAGNOSTICS");
        if (value != NULL) {
            // Duplicated once and kept for the life of the process; a setting that appears later
            // is read again only while none was found.
            s_diagnosticsSetting = l_job_strdup(NULL, value);
        }
    }
    if (s_diagnosticsSetting == NULL) {
        return 0;
    }
    /* Signed on purpose: bytes from 0x80 up count as below '1'. */
    signed char first = (signed char)s_diagnosticsSetting[0];
    // "0" gives no copy and "3" gives one; "stdout" also counts, since 's' is above '1'. The job's
    // OPT_DIAG_COPY flag must also be set.
    return first >= '1' && job->options != NULL && (job->options->flags & OPT_DIAG_COPY) != 0;
}

void lc_print_error(Job *job, const char *callerText)
{
    // Every return path below leaves the frame again, so the thread's context is freed when this
    // call ends.
    l_api_enter(API_PRINT_ERROR);
    if (job == NULL) {
        l_api_leave();
        return;
    }
    // A frame entered from inside here only deepens this thread's context, so the word keeps this
    // call's number.
    const char *errorText = lc_error_message(job);
    if (errorText != NULL || callerText != NULL) {
        // The extra 5 bytes cover ": " and the NUL: caller "open" and error "bad" give size 12 for
        // the 9-character "open: bad".
        size_t size = (callerText != NULL ? strlen(callerText) : 0) +
                      (errorText != NULL ? strlen(errorText) : 0) + 5;
        char *text = (char *)l_job_calloc(NULL, size);
        if (text != NULL) {
            if (callerText != NULL && errorText != NULL) {
                snprintf(text, size, "%s: %s", callerText, errorText);
            } else {
                snprintf(text, size, "%s", callerText != NULL ? callerText : errorText);
            }
            if (s_diagnosticsCopyWanted(job)) {
                l_diag_printf("%s\n", text);
            }
            if (job->options != NULL && (job->options->flags & OPT_MESSAGE_BOX) != 0) {
                // Blocks until the user dismisses the box; without the flag the text goes to
                // stderr, so it is always shown one of these two ways.
                osMessageBoxA(osGetActiveWindow(), text, BOX_CAPTION, BOX_STYLE);
            } else {
                fprintf(stderr, "%s\n", text);
            }
            l_release(text);
        }
    }
    l_api_leave();
}
