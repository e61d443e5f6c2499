#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "platform.h"
#include "platform/time/cmn_time_int.h"

/* ---- system-call table ---- */

/* The runtime library's localtime is an inline wrapper; this gives it an address. */
static struct tm *s_localTime(const int64_t *seconds)
{
    time_t value = (time_t)*seconds;
    return localtime(&value);
}

/* The runtime library in use exports the biases as variables, not as query calls. */
static errno_t s_getTimeZone(long *bias)
{
    *bias = _timezone;
    return 0;
}

static errno_t s_getDstBias(long *bias)
{
    *bias = _dstbias;
    return 0;
}

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(GetSystemTimeAsFileTime),
#define osGetSystemTimeAsFileTime CMN_OS(s_syscalls, 0, GetSystemTimeAsFileTime)
    CMN_SYSCALL_ROW(Sleep),
#define osSleep CMN_OS(s_syscalls, 1, Sleep)
    CMN_SYSCALL_NAMED_ROW("localtime", s_localTime),
#define osLocalTime CMN_OS(s_syscalls, 2, s_localTime)
    CMN_SYSCALL_ROW(strftime),
#define osStrftime CMN_OS(s_syscalls, 3, strftime)
    CMN_SYSCALL_NAMED_ROW("_get_timezone", s_getTimeZone),
#define osGetTimeZone CMN_OS(s_syscalls, 4, s_getTimeZone)
    CMN_SYSCALL_NAMED_ROW("_get_dstbias", s_getDstBias),
#define osGetDstBias CMN_OS(s_syscalls, 5, s_getDstBias)
};

CMN_SYSCALL_SETTER(CmnTimeSetSystemCall, s_syscalls)

/* ---- arithmetic ---- */

static const int64_t USEC_PER_SEC = 1000000;
/* Microseconds between 1601-01-01 (the FILETIME epoch) and 1970-01-01. */
static const int64_t EPOCH_DIFFERENCE_USEC = 11644473600000000LL;

/* Normalises a 64-bit pair into out. sec beyond the 32-bit range saturates, so that a very
   long wait never wraps into a deadline in the past. */
static CmnTime *s_store(CmnTime *out, int64_t sec, int64_t usec)
{
    sec += usec / USEC_PER_SEC;
    usec %= USEC_PER_SEC;
    if (usec < 0) {
        usec += USEC_PER_SEC;
        sec -= 1;
    }
    if (sec > INT32_MAX) {
        sec = INT32_MAX;
        usec = USEC_PER_SEC - 1;
    } else if (sec < INT32_MIN) {
        sec = INT32_MIN;
        usec = 0;
    }
    out->sec = (int32_t)sec;
    out->usec = (int32_t)usec;
    return out;
}

int32_t CmnTimeNow(CmnTime *out)
{
    if (out == NULL)
        return -1;
    FILETIME fileTime;
    osGetSystemTimeAsFileTime(&fileTime);
    uint64_t ticks = ((uint64_t)fileTime.dwHighDateTime << 32) | fileTime.dwLowDateTime;
    int64_t usec = (int64_t)(ticks / 10) - EPOCH_DIFFERENCE_USEC;
    s_store(out, usec / USEC_PER_SEC, usec % USEC_PER_SEC);
    return 0;
}

CmnTime *CmnTimeAdd(CmnTime *out, const CmnTime *a, const CmnTime *b, CmnErrSink *sink)
{
    if (out == NULL || a == NULL || b == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return NULL;
    }
    return s_store(out, (int64_t)a->sec + b->sec, (int64_t)a->usec + b->usec);
}

CmnTime *CmnTimeSub(CmnTime *out, const CmnTime *a, const CmnTime *b, CmnErrSink *sink)
{
    if (out == NULL || a == NULL || b == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return NULL;
    }
    return s_store(out, (int64_t)a->sec - b->sec, (int64_t)a->usec - b->usec);
}

CmnTime *CmnTimeAddMs(CmnTime *out, const CmnTime *a, int64_t milliseconds, CmnErrSink *sink)
{
    if (out == NULL || a == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return NULL;
    }
    return s_store(out, a->sec + milliseconds / 1000, a->usec + (milliseconds % 1000) * 1000);
}

CmnTime *CmnTimeSubMs(CmnTime *out, const CmnTime *a, int64_t milliseconds, CmnErrSink *sink)
{
    if (out == NULL || a == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return NULL;
    }
    return s_store(out, a->sec - milliseconds / 1000, a->usec - (milliseconds % 1000) * 1000);
}

CmnTime *CmnTimeDeadline(CmnTime *out, int64_t milliseconds, CmnErrSink *sink)
{
    if (out == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return NULL;
    }
    CmnTimeNow(out);
    return CmnTimeAddMs(out, out, milliseconds, sink);
}

int64_t *CmnTimeToMs(const CmnTime *time, int64_t *out, CmnErrSink *sink)
{
    if (time == NULL || out == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return NULL;
    }
    *out = (int64_t)time->sec * 1000 + time->usec / 1000;
    return out;
}

CmnTime *CmnTimeNormalize(CmnTime *time, CmnErrSink *sink)
{
    if (time == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return NULL;
    }
    return s_store(time, time->sec, time->usec);
}

CmnTime *CmnTimeClear(CmnTime *time, CmnErrSink *sink)
{
    if (time == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return NULL;
    }
    time->sec = 0;
    time->usec = 0;
    return time;
}

/* ---- comparisons ---- */

/* -1, 0 or 1 as a is earlier than, the same as or later than b, on normalised copies. */
static int s_compare(const CmnTime *a, const CmnTime *b)
{
    CmnTime x;
    CmnTime y;
    s_store(&x, a->sec, a->usec);
    s_store(&y, b->sec, b->usec);
    if (x.sec != y.sec)
        return x.sec < y.sec ? -1 : 1;
    if (x.usec != y.usec)
        return x.usec < y.usec ? -1 : 1;
    return 0;
}

int32_t CmnTimeLess(const CmnTime *a, const CmnTime *b, CmnErrSink *sink)
{
    if (a == NULL || b == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return 0;
    }
    return s_compare(a, b) < 0;
}

int32_t CmnTimeGreater(const CmnTime *a, const CmnTime *b, CmnErrSink *sink)
{
    if (a == NULL || b == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return 0;
    }
    return s_compare(a, b) > 0;
}

int32_t CmnTimeEqual(const CmnTime *a, const CmnTime *b, CmnErrSink *sink)
{
    if (a == NULL || b == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return 0;
    }
    return s_compare(a, b) == 0;
}

int32_t CmnDeadlineRemaining(const CmnTime *deadline, CmnTime *remaining, CmnErrSink *sink)
{
    if (deadline == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return 0;
    }
    CmnTime now;
    if (CmnTimeNow(&now) != 0) {
        CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
        return -1;
    }
    if (s_compare(&now, deadline) > 0)
        return 1;
    if (remaining != NULL)
        CmnTimeSub(remaining, deadline, &now, sink);
    return 0;
}

/* ---- zone, text and the runtime library ---- */

int32_t CmnTimeZoneOffset(int32_t *out)
{
    if (out == NULL)
        return EINVAL;
    /* The runtime's biases keep their built-in defaults until the zone has been read. */
    _tzset();
    long bias = 0;
    long daylightBias = 0;
    errno_t error = osGetTimeZone(&bias);
    if (error == 0)
        error = osGetDstBias(&daylightBias);
    if (error != 0) {
        *out = 0;
        return error;
    }
    *out = (int32_t)(-bias - daylightBias);
    return 0;
}

/* The full text: 19 characters of date and time, 5 of offset and the terminator. */
static const uint64_t ISO8601_SIZE = 25;

int32_t CmnTimeFormatIso8601(char *buffer, uint64_t length, uint32_t flags, const int32_t *seconds,
                             CmnErrSink *sink)
{
    if (flags != 0) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return CMN_ERR_BAD_ARGUMENT;
    }
    if (buffer == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return CMN_ERR_NULL_POINTER;
    }
    if (length < ISO8601_SIZE) {
        CMN_REPORT(sink, CMN_ERR_BUFFER, 0);
        return CMN_ERR_BUFFER;
    }
    if (seconds == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, errno);
        return CMN_ERR_BAD_ARGUMENT;
    }
    int64_t wide = *seconds;
    struct tm *local = osLocalTime(&wide);
    if (local == NULL) {
        CMN_REPORT(sink, CMN_ERR_BUFFER, errno);
        return CMN_ERR_BUFFER;
    }
    if (osStrftime(buffer, (size_t)length, "%Y-%m-%dT%H:%M:%S", local) == 0) {
        CMN_REPORT(sink, CMN_ERR_BUFFER, errno);
        return CMN_ERR_BUFFER;
    }
    /* Every date gets the zone's offset with the daylight bias, whether or not daylight
       saving time applies on that date: readers of these texts expect one offset throughout. */
    int32_t offset = 0;
    CmnTimeZoneOffset(&offset);
    char zone[16];
    snprintf(zone, sizeof(zone), "%+.2d%02d", (int)(offset / 3600), abs((offset % 3600) / 60));
    CmnStrCat(buffer, zone, sink);
    return 0;
}

/* 100-ns ticks in a second, and the whole seconds between the FILETIME epoch and 1970. */
static const uint64_t TICKS_PER_SEC = 10000000;
static const int64_t EPOCH_DIFFERENCE_SEC = 11644473600LL;

/* The runtime's time() reads the same clock through its time-zone bookkeeping, at many times
   the cost of the read. Its count is this one: the clock's whole seconds, cut down, less those
   before 1970. */
int64_t CmnTimeSeconds(int64_t *out)
{
    FILETIME fileTime;
    osGetSystemTimeAsFileTime(&fileTime);
    uint64_t ticks = ((uint64_t)fileTime.dwHighDateTime << 32) | fileTime.dwLowDateTime;
    int64_t now = (int64_t)(ticks / TICKS_PER_SEC) - EPOCH_DIFFERENCE_SEC;
    if (out != NULL)
        *out = now;
    return now;
}

struct tm *CmnLocalTime(const int64_t *seconds)
{
    if (seconds == NULL)
        return NULL;
    return osLocalTime(seconds);
}

/* ---- sleeps ---- */

int32_t CmnSleep(int32_t seconds, int32_t nanoseconds, CmnErrSink *sink)
{
    (void)sink;
    int64_t milliseconds = (int64_t)seconds * 1000 + nanoseconds / 1000000;
    /* A negative pause would become a wait of weeks as a DWORD. */
    if (milliseconds < 0)
        milliseconds = 0;
    if (milliseconds > (int64_t)(INFINITE - 1))
        milliseconds = INFINITE - 1;
    osSleep((DWORD)milliseconds);
    return 0;
}

int32_t CmnSleepSeconds(int32_t seconds, CmnErrSink *sink)
{
    return CmnSleep(seconds, 0, sink);
}

int32_t CmnSleepMicroseconds(int32_t microseconds, CmnErrSink *sink)
{
    return CmnSleep(microseconds / 1000000, (microseconds % 1000000) * 1000, sink);
}
