#ifndef CMN_LOG_H
#define CMN_LOG_H

/* Shared log files (one stream per path, counted) and the event-log reporter. */

/* One open log file, shared by every sink that names the same path text. */
typedef struct CmnLogFile CmnLogFile;

/* An error sink that appends one line per report to a shared log file. Its first three
   fields are those of CmnErrSink, so its address is passed wherever a sink is expected. */
typedef struct CmnLogSink {
    void *context;
    CmnErrSinkErrorFn onError;
    CmnErrSinkMessageFn onMessage;
    CmnLogFile *file;
    void *owner;
} CmnLogSink;

/* Event types of CmnEventLogPrintf; any other value gives an information entry. */
#define CMN_EVENT_ERROR 1
#define CMN_EVENT_WARNING 2
#define CMN_EVENT_INFORMATION 0

CmnLogSink *CmnLogSinkOpen(const char *path, int32_t wantErrors, int32_t wantDebug, void *owner);
void CmnLogSinkClose(CmnLogSink *sink);
int32_t CmnLogFilesInit(CmnErrSink *sink);
int32_t CmnEventLogPrintf(const char *source, int32_t type, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

#endif
