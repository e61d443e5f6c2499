#ifndef CMN_TIME_H
#define CMN_TIME_H

/* Wall-clock time values: seconds since 1970-01-01 00:00:00 UTC and microseconds, handed out
   normalised (usec in 0..999999). A difference of two times is a duration of the same form.
   Routines with a sink refuse null references with CMN_ERR_BAD_ARGUMENT. Plain C. */

typedef struct CmnTime {
    int32_t sec;
    int32_t usec;
} CmnTime;

int32_t CmnTimeNow(CmnTime *out);
CmnTime *CmnTimeDeadline(CmnTime *out, int64_t milliseconds, CmnErrSink *sink);
CmnTime *CmnTimeAdd(CmnTime *out, const CmnTime *a, const CmnTime *b, CmnErrSink *sink);
CmnTime *CmnTimeAddMs(CmnTime *out, const CmnTime *a, int64_t milliseconds, CmnErrSink *sink);
CmnTime *CmnTimeSub(CmnTime *out, const CmnTime *a, const CmnTime *b, CmnErrSink *sink);
CmnTime *CmnTimeSubMs(CmnTime *out, const CmnTime *a, int64_t milliseconds, CmnErrSink *sink);
int64_t *CmnTimeToMs(const CmnTime *time, int64_t *out, CmnErrSink *sink);
CmnTime *CmnTimeNormalize(CmnTime *time, CmnErrSink *sink);
int32_t CmnTimeLess(const CmnTime *a, const CmnTime *b, CmnErrSink *sink);
int32_t CmnTimeGreater(const CmnTime *a, const CmnTime *b, CmnErrSink *sink);
int32_t CmnTimeEqual(const CmnTime *a, const CmnTime *b, CmnErrSink *sink);
CmnTime *CmnTimeClear(CmnTime *time, CmnErrSink *sink);

/* 1 when the deadline has passed; 0 with the time left stored in remaining (may be null);
   -1 when the current time cannot be taken. */
int32_t CmnDeadlineRemaining(const CmnTime *deadline, CmnTime *remaining, CmnErrSink *sink);

/* Local time of *seconds as "YYYY-MM-DDThh:mm:ss+hhmm" (24 characters, buffer > 24 bytes).
   No flag is defined: flags must be 0. Returns 0, 1, 21 or 23. */
int32_t CmnTimeFormatIso8601(char *buffer, uint64_t length, uint32_t flags, const int32_t *seconds,
                             CmnErrSink *sink);

/* Seconds east of UTC, daylight bias included; 0 or the runtime library's error. */
int32_t CmnTimeZoneOffset(int32_t *out);

int64_t CmnTimeSeconds(int64_t *out);
struct tm *CmnLocalTime(const int64_t *seconds);

int32_t CmnSleep(int32_t seconds, int32_t nanoseconds, CmnErrSink *sink);
int32_t CmnSleepSeconds(int32_t seconds, CmnErrSink *sink);
int32_t CmnSleepMicroseconds(int32_t microseconds, CmnErrSink *sink);

#endif
