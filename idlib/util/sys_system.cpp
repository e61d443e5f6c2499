/*
 * Builds the library's version text and platform class, reads the user name, an environment
 * variable and the command line as UTF-8, and gives local time, tick counts and a sleep. Every
 * system call goes through the s_syscalls rows, so l_sysutil_set_system_call can replace them. The
 * wide results are turned into UTF-8 with l_wide_to_utf8 and released here. Two pieces of state
 * are shared: s_defaultVersion, filled on first use, and the cached platform class. The user-name
 * and environment routines return 0 on any failure and, given a size of 0, return the bytes that
 * would be needed.
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "idlib/util/l_sysutil.h"
#include "idlib/api/l_api.h"
#include "idlib/util/l_util.h"

// Longest argument l_command_line_args keeps; longer ones are cut to this many bytes.
#define ARGUMENT_MAX 2047
// l_tick_ms counts within a cycle of this many seconds, so its value runs from 0 to 9,999,999 and
// then wraps to 0.
#define TICK_CYCLE_SECONDS 10000u

static const char PLATFORM_NAME[] = "x64_n6";
static const char BUILD_TEXT[] = " build 289015 (ipv6)";

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// Each osX macro reads the row at its index, so the indexes must follow the row order when rows
// are added or moved.
static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(GetVersionExA),
#define osGetVersionExA CMN_OS(s_syscalls, 0, GetVersionExA)
    CMN_SYSCALL_ROW(GetUserNameW),
#define osGetUserNameW CMN_OS(s_syscalls, 1, GetUserNameW)
    CMN_SYSCALL_ROW(GetEnvironmentVariableW),
#define osGetEnvironmentVariableW CMN_OS(s_syscalls, 2, GetEnvironmentVariableW)
    CMN_SYSCALL_ROW(GetCommandLineW),
#define osGetCommandLineW CMN_OS(s_syscalls, 3, GetCommandLineW)
    CMN_SYSCALL_ROW(GetTickCount),
#define osGetTickCount CMN_OS(s_syscalls, 4, GetTickCount)
    CMN_SYSCALL_ROW(Sleep),
#define osSleep CMN_OS(s_syscalls, 5, Sleep)
};
#pragma GCC diagnostic pop

CMN_SYSCALL_SETTER(l_sysutil_set_system_call, s_syscalls)

/* ---- version ---- */

static VersionRecord s_defaultVersion;

const char *l_version_text(VersionRecord *record)
{
    // The shared default record is filled on first use; a major of 0 marks it as not yet filled.
    // l_fill_version calls back here with a non-null record, so there is no loop.
    if (record == NULL) {
        record = &s_defaultVersion;
        if (record->major == 0)
            l_fill_version(record);
    }
    char *text = record->text;
    size_t size = sizeof record->text;
    int used;
    // With a release text, only its first character is printed after the two numbers; otherwise
    // four numbers are printed.
    if (record->release[0] != '\0')
        used = snprintf(text, size, "v%u.%u.%.1s", (unsigned)record->major, (unsigned)record->minor,
                        record->release);
    else
        used =
            snprintf(text, size, "v%u.%u.%u.%u", (unsigned)record->major, (unsigned)record->minor,
                     (unsigned)record->revision, (unsigned)record->patch);
    if (record->build != 0 && used >= 0 && (size_t)used < size)
        used +=
            snprintf(text + used, size - (size_t)used, " build %lu", (unsigned long)record->build);
    if (record->beta != 0 && used >= 0 && (size_t)used < size)
        used += snprintf(text + used, size - (size_t)used, " Beta release %d", (int)record->beta);
    if (used >= 0 && (size_t)used < size)
        snprintf(text + used, size - (size_t)used, " %s", l_platform_name());
    return text;
}

const char *l_fill_version(VersionRecord *record)
{
    if (record == NULL)
        record = &s_defaultVersion;
    // Clearing release selects the four-number form in l_version_text, which then writes into this
    // record's own text.
    memset(record, 0, sizeof *record);
    record->major = 11;
    record->minor = 19;
    record->revision = 3;
    record->patch = 0;
    record->build = 289015;
    record->beta = 0;
    return l_version_text(record);
}

int lc_library_version(VersionRecord *record)
{
    // The enter and leave calls bracket both the failing and the succeeding path.
    l_api_enter(API_LIBRARY_VERSION);
    int result = ERR_BAD_ARGUMENT;
    if (record != NULL) {
        l_fill_version(record);
        result = 0;
    }
    l_api_leave();
    return result;
}

void l_copy_version(VersionRecord *dst, const VersionRecord *src)
{
    if (dst != NULL && src != NULL)
        memcpy(dst, src, sizeof *dst);
}

const char *l_build_text(void)
{
    return BUILD_TEXT;
}

const char *l_platform_name(void)
{
    return PLATFORM_NAME;
}

/* ---- platform and system texts ---- */

static int s_platformClass = 0;
static int s_platformClassKnown = 0;

int l_platform_class(void)
{
    // The result is cached even when GetVersionExA fails, so a failed first call leaves the class
    // at 0 for the rest of the run.
    if (!s_platformClassKnown) {
        OSVERSIONINFOA info;
        memset(&info, 0, sizeof info);
        info.dwOSVersionInfoSize = sizeof info;
        // Class 1 means an NT platform or a major version above 5; anything else stays 0.
        if (osGetVersionExA(&info) &&
            (info.dwPlatformId == VER_PLATFORM_WIN32_NT || info.dwMajorVersion > 5))
            s_platformClass = 1;
        s_platformClassKnown = 1;
    }
    return s_platformClass;
}

/* Copies a UTF-8 text with its terminator into a zero-filled buffer of size bytes, cut to
   size-1 bytes when it does not fit; returns the bytes of text copied (with the terminator
   when whole). */
static int s_copy_measured(const char *text, int32_t length, char *buffer, int size)
{
    memset(buffer, 0, (size_t)size);
    // length counts the terminator, so a text whose length with the terminator is exactly size
    // fits whole.
    if (length <= size) {
        memcpy(buffer, text, (size_t)length);
        return length;
    }
    memcpy(buffer, text, (size_t)size - 1);
    return size - 1;
}

int l_user_name_utf8(char *buffer, int size)
{
    // A size of 0 with a null buffer asks only for the number of bytes needed, terminator
    // included.
    if (size < 0 || (buffer == NULL && size != 0))
        return 0;
    DWORD units = 0;
    // The first call only measures: units receives the UTF-16 units needed, and one more is
    // allocated.
    osGetUserNameW(NULL, &units);
    if (units == 0)
        return 0;
    wchar_t *wide = (wchar_t *)l_job_calloc(NULL, ((size_t)units + 1) * sizeof(wchar_t));
    if (wide == NULL)
        return 0;
    int result = 0;
    if (osGetUserNameW(wide, &units)) {
        int32_t length = 0;
        char *name = l_wide_to_utf8(wide, &length);
        if (name != NULL)
            result = size == 0 ? length : s_copy_measured(name, length, buffer, size);
        l_release(name);
    }
    l_release(wide);
    return result;
}

int l_environment_value(Job *job, const char *name, char *buffer, int size)
{
    (void)job;
    if (name == NULL || size < 0 || (buffer == NULL && size != 0))
        return 0;
    int32_t count = 0;
    wchar_t *wideName = l_utf8_to_wide(name, &count);
    if (wideName == NULL)
        return 0;
    int result = 0;
    // Measured with no buffer, the count includes the terminator. The second call returns the
    // count without it when the value fits, so a result of units + 1 or more means the buffer was
    // too small and the value is dropped.
    DWORD units = osGetEnvironmentVariableW(wideName, NULL, 0);
    wchar_t *wide =
        units != 0 ? (wchar_t *)l_job_calloc(NULL, ((size_t)units + 1) * sizeof(wchar_t)) : NULL;
    if (wide != NULL && osGetEnvironmentVariableW(wideName, wide, units + 1) < units + 1) {
        int32_t length = 0;
        char *value = l_wide_to_utf8(wide, &length);
        /* Measured in UTF-8 bytes, as callers size their buffers in those. */
        if (value != NULL)
            result = size == 0 ? length : s_copy_measured(value, length, buffer, size);
        else if (size != 0)
            memset(buffer, 0, (size_t)size);
        l_release(value);
    }
    l_release(wide);
    l_release(wideName);
    return result;
}

void l_free_text_array(int count, char **array)
{
    // Only the first count entries are released, so count must not exceed the array's length.
    if (array == NULL)
        return;
    for (int i = 0; i < count; i++)
        l_release(array[i]);
    l_release(array);
}

/* Next argument of a command line: blank-separated, or quoted up to the next quote. */
static const char *s_next_argument(const char *cursor, const char **start, size_t *length)
{
    // Only blanks separate arguments; tabs and backslashes get no special treatment, and a quote
    // with no closing quote takes the rest of the line.
    while (*cursor == ' ')
        cursor++;
    if (*cursor == '\0')
        return NULL;
    if (*cursor == '"') {
        *start = ++cursor;
        while (*cursor != '\0' && *cursor != '"')
            cursor++;
        *length = (size_t)(cursor - *start);
        // Example: for prog "a b" c the calls give prog, then a b without quotes, then c; "" gives
        // an argument of length 0.
        return *cursor == '"' ? cursor + 1 : cursor;
    }
    *start = cursor;
    while (*cursor != '\0' && *cursor != ' ')
        cursor++;
    *length = (size_t)(cursor - *start);
    return cursor;
}

char **l_command_line_args(int *count)
{
    if (count == NULL)
        return NULL;
    *count = 0;
    const wchar_t *wide = osGetCommandLineW();
    if (wide == NULL)
        return NULL;
    int32_t lineLength = 0;
    char *line = l_wide_to_utf8(wide, &lineLength);
    if (line == NULL)
        return NULL;
    // The first pass only counts, so the second can allocate the array once at its final size;
    // both passes walk the same converted line.
    int total = 0;
    const char *start = NULL;
    size_t length = 0;
    for (const char *c = s_next_argument(line, &start, &length); c != NULL;
         c = s_next_argument(c, &start, &length))
        total++;
    // With no arguments nothing is allocated, and the caller gets null with a count of 0.
    char **array = total > 0 ? (char **)l_job_calloc(NULL, (size_t)total * sizeof(char *)) : NULL;
    int made = 0;
    if (array != NULL) {
        for (const char *c = s_next_argument(line, &start, &length); c != NULL;
             c = s_next_argument(c, &start, &length)) {
            if (length > ARGUMENT_MAX)
                length = ARGUMENT_MAX;
            // The zero-filled block of length + 1 bytes supplies the terminator after the memcpy.
            char *argument = (char *)l_job_calloc(NULL, length + 1);
            // A failure here releases every argument made so far and the array, so the caller sees
            // null and 0, never a partial list.
            if (argument == NULL) {
                l_free_text_array(made, array);
                array = NULL;
                made = 0;
                break;
            }
            memcpy(argument, start, length);
            array[made++] = argument;
        }
    }
    l_release(line);
    *count = made;
    return array;
}

/* ---- time ---- */

time_t l_time(time_t *out)
{
    return time(out);
}

struct tm *l_local_time(time_t t)
{
    // localtime returns a pointer to storage the runtime reuses, so the next call overwrites the
    // result.
    return localtime(&t);
}

LLocalTimeFields *l_local_time_fields(LLocalTimeFields *record)
{
    if (record == NULL)
        return NULL;
    struct tm *local = l_local_time(l_time(NULL));
    if (local == NULL) {
        // Without a local time, every field reads 0.
        memset(record, 0, sizeof *record);
        return record;
    }
    record->hour = local->tm_hour;
    record->minute = local->tm_min;
    record->second = local->tm_sec;
    record->day = local->tm_mday;
    // Month and year are copied from struct tm unchanged: the month counts from 0 and the year
    // from 1900.
    record->month = local->tm_mon;
    record->year = local->tm_year;
    return record;
}

char *l_time_stamp_text(char *buffer)
{
    if (buffer == NULL)
        return NULL;
    // The buffer must hold 10 bytes: "HH:MM:SS " is nine characters plus the terminator. The % 100
    // keeps each field to two digits.
    struct tm *local = l_local_time(l_time(NULL));
    if (local == NULL)
        buffer[0] = '\0';
    else
        snprintf(buffer, 10, "%02d:%02d:%02d ", local->tm_hour % 100, local->tm_min % 100,
                 local->tm_sec % 100);
    return buffer;
}

void l_tick_time(LTickTime *tick)
{
    if (tick == NULL)
        return;
    // GetTickCount counts milliseconds since system start and wraps after about 49.7 days.
    // Example: 12345 ms gives 12 seconds and 345000 microseconds.
    DWORD ms = osGetTickCount();
    tick->seconds = ms / 1000u;
    tick->microseconds = (ms % 1000u) * 1000u;
}

uint32_t l_tick_ms(void)
{
    LTickTime tick;
    l_tick_time(&tick);
    // Example: 10012 seconds and 345000 microseconds give 12 * 1000 + 345 = 12345.
    return (tick.seconds % TICK_CYCLE_SECONDS) * 1000u + tick.microseconds / 1000u;
}

int l_sleep_seconds(void *ignored, int n)
{
    (void)ignored;
    osSleep((DWORD)n * 1000u);
    // Always reports 1, since Sleep gives no result to pass on.
    return 1;
}
