/* Shared log files and the event-log reporter. */
#include <stdio.h>
#include <stdlib.h>

#include "platform/log/cmn_log_int.h"

/* ---- Seam ------------------------------------------------------------------------------ */

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(RegisterEventSourceA),
#define osRegisterEventSourceA CMN_OS(s_syscalls, 0, RegisterEventSourceA)
    CMN_SYSCALL_ROW(ReportEventA),
#define osReportEventA CMN_OS(s_syscalls, 1, ReportEventA)
    CMN_SYSCALL_ROW(DeregisterEventSource),
#define osDeregisterEventSource CMN_OS(s_syscalls, 2, DeregisterEventSource)
    CMN_SYSCALL_ROW(GetCurrentProcessId),
#define osGetCurrentProcessId CMN_OS(s_syscalls, 3, GetCurrentProcessId)
    CMN_SYSCALL_ROW(time),
#define osTime CMN_OS(s_syscalls, 4, time)
};

CMN_SYSCALL_SETTER(CmnLogSetSystemCall, s_syscalls)

/* ---- Process-wide state ------------------------------------------------------------------ */

static CmnOnce s_logSetup = CMN_ONCE_INIT;
static CmnMutex *s_logLock = NULL;
static CmnMap *s_logFiles = NULL;
/* Set by the exit handler: every entry and the lock are gone, and sinks still held by their
   owners must not reach them any more. */
static volatile LONG s_logFilesReleased = 0;

static void s_logFilesCleanup(void);

static int32_t s_logPathCompare(const void *a, const void *b)
{
    return CmnStrCmp(*(const char *const *)a, *(const char *const *)b, NULL);
}

static void s_logFilesCreate(void *argument, CmnErrSink *sink)
{
    (void)argument;
    (void)sink;
    CmnMutexInit(&s_logLock, NULL, NULL);
    CmnMapCreate(&s_logFiles, s_logPathCompare, NULL);
    atexit(s_logFilesCleanup);
}

int32_t CmnLogFilesInit(CmnErrSink *sink)
{
    return CmnOnceRun(&s_logSetup, s_logFilesCreate, NULL, sink);
}

static int s_logReady(void)
{
    CmnOnceRun(&s_logSetup, s_logFilesCreate, NULL, NULL);
    return s_logFilesReleased == 0 && s_logLock != NULL && s_logFiles != NULL;
}

static void s_logFileFree(CmnLogFile *file)
{
    if (file->stream != NULL) {
        fclose(file->stream);
    }
    CmnFree(file->path);
    CmnFree(file);
}

static void s_logFilesCleanup(void)
{
    if (s_logLock == NULL) {
        return;
    }
    CmnMutexLock(&s_logLock, NULL);
    CmnMapEntry *entry;
    while (s_logFiles != NULL && (entry = CmnMapBegin(s_logFiles)) != NULL) {
        CmnLogFile *file = (CmnLogFile *)entry->value;
        /* The map compares through the key while erasing, so the entry goes first. */
        CmnMapEraseEntry(entry, NULL);
        if (file != NULL) {
            s_logFileFree(file);
        }
    }
    CmnMapFree(s_logFiles);
    s_logFiles = NULL;
    s_logFilesReleased = 1;
    CmnMutexUnlock(&s_logLock, NULL);
    CmnMutexDestroy(&s_logLock, NULL);
}

CmnLogFile *s_logFileLookup(const char *path)
{
    if (path == NULL || !s_logReady()) {
        return NULL;
    }
    CmnMutexLock(&s_logLock, NULL);
    CmnMapEntry *entry = CmnMapFind(s_logFiles, &path, NULL);
    CmnLogFile *file = entry != NULL ? (CmnLogFile *)entry->value : NULL;
    CmnMutexUnlock(&s_logLock, NULL);
    return file;
}

/* ---- Line writers ------------------------------------------------------------------------ */

typedef struct LogStamp {
    unsigned processId;
    struct tm utc;
} LogStamp;

static void s_logStamp(LogStamp *stamp)
{
    stamp->processId = (unsigned)osGetCurrentProcessId();
    time_t now = osTime(NULL);
    struct tm *utc = gmtime(&now);
    if (utc != NULL) {
        stamp->utc = *utc;
    } else {
        CmnMemSet(&stamp->utc, 0, sizeof stamp->utc, NULL);
        stamp->utc.tm_year = 70;
        stamp->utc.tm_mday = 1;
    }
}

/* The sink's stream with the log lock held, or null (and the lock free) when the sink has
   no file to write to. */
static FILE *s_logLockedStream(CmnLogSink *sink)
{
    if (!s_logReady() || CmnMutexLock(&s_logLock, NULL) != 0) {
        return NULL;
    }
    if (sink == NULL || sink->file == NULL || sink->file->stream == NULL) {
        CmnMutexUnlock(&s_logLock, NULL);
        return NULL;
    }
    return sink->file->stream;
}

static unsigned long s_logOwnerTag(const CmnLogSink *sink)
{
    return (unsigned long)((uintptr_t)sink->owner & 0xFFFFFFFFu);
}

/* One line "<UTC time>Z,<pid>,<owner tag>,<source line>,<kind>,<number>,<tail>"; the time
   stamp is taken before the lock, so lines may land slightly out of time order. */
static void s_logWriteLine(CmnLogSink *sink, uint32_t line, const char *kind, int32_t number,
                           const char *tail)
{
    LogStamp stamp;
    s_logStamp(&stamp);
    FILE *stream = s_logLockedStream(sink);
    if (stream != NULL) {
        fprintf(stream, "%04d-%02d-%02dT%02d:%02d:%02dZ,%u,%lx,%d,%s,%d,%s\n",
                stamp.utc.tm_year + 1900, stamp.utc.tm_mon + 1, stamp.utc.tm_mday,
                stamp.utc.tm_hour, stamp.utc.tm_min, stamp.utc.tm_sec, stamp.processId,
                s_logOwnerTag(sink), (int)line, kind, (int)number, tail);
        fflush(stream);
        CmnMutexUnlock(&s_logLock, NULL);
    }
}

static int32_t s_logDebugLine(void *context, uint32_t level, const char *text, uint32_t line)
{
    s_logWriteLine((CmnLogSink *)context, line, "Debug", (int32_t)level, text != NULL ? text : "");
    return 0;
}

static int32_t s_logErrorLine(void *context, uint32_t code, uint32_t osError, uint32_t line)
{
    /* Signed, so an HRESULT shows as a negative number. */
    char osText[16];
    snprintf(osText, sizeof osText, "%d", (int)osError);
    s_logWriteLine((CmnLogSink *)context, line, "Error", (int32_t)code, osText);
    return 0;
}

/* ---- Open and close ---------------------------------------------------------------------- */

/* Under the log lock: the path's entry, opened and registered when it is new. */
static CmnLogFile *s_logFileAcquire(const char *path)
{
    CmnMapEntry *entry = CmnMapFind(s_logFiles, &path, NULL);
    if (entry != NULL) {
        return (CmnLogFile *)entry->value;
    }
    FILE *stream = fopen(path, "a");
    if (stream == NULL) {
        return NULL;
    }
    CmnLogFile *file = (CmnLogFile *)calloc(1, sizeof *file);
    char *copy = CmnStrDup(path, NULL);
    if (file == NULL || copy == NULL || CmnMapInsert(s_logFiles, &copy, &file, NULL) != 0) {
        fclose(stream);
        CmnFree(copy);
        CmnFree(file);
        return NULL;
    }
    file->path = copy;
    file->stream = stream;
    return file;
}

CmnLogSink *CmnLogSinkOpen(const char *path, int32_t wantErrors, int32_t wantDebug, void *owner)
{
    if (path == NULL || !s_logReady() || CmnMutexLock(&s_logLock, NULL) != 0) {
        return NULL;
    }
    CmnLogSink *sink = NULL;
    CmnLogFile *file = s_logFileAcquire(path);
    if (file != NULL) {
        sink = (CmnLogSink *)calloc(1, sizeof *sink);
        if (sink != NULL) {
            sink->context = sink;
            sink->onError = wantErrors ? s_logErrorLine : NULL;
            sink->onMessage = wantDebug ? s_logDebugLine : NULL;
            sink->file = file;
            sink->owner = owner;
            file->refCount++;
        } else if (file->refCount == 0) {
            CmnMapErase(s_logFiles, &file->path, NULL);
            s_logFileFree(file);
        }
    }
    CmnMutexUnlock(&s_logLock, NULL);
    return sink;
}

void CmnLogSinkClose(CmnLogSink *sink)
{
    if (sink == NULL) {
        return;
    }
    if (!s_logReady() || CmnMutexLock(&s_logLock, NULL) != 0) {
        /* The files went with the exit handler; only the sink itself is left to free. */
        CmnFree(sink);
        return;
    }
    CmnLogFile *file = sink->file;
    if (file != NULL) {
        file->refCount--;
        if (file->refCount <= 0) {
            CmnMapErase(s_logFiles, &file->path, NULL);
            sink->file = NULL;
            s_logFileFree(file);
        }
    }
    CmnFree(sink);
    CmnMutexUnlock(&s_logLock, NULL);
}

/* ---- Event log --------------------------------------------------------------------------- */

#define EVENT_MESSAGE_SIZE 512

static int32_t s_eventLogWrite(const char *source, int32_t type, const char *text)
{
    HANDLE handle = osRegisterEventSourceA(NULL, source != NULL ? source : "Quenbar");
    /* No event source, or no entry written: the layer's code 1, returned only. */
    if (handle == NULL) {
        return CMN_ERR_BAD_ARGUMENT;
    }
    WORD eventType = type == CMN_EVENT_ERROR     ? EVENTLOG_ERROR_TYPE
                     : type == CMN_EVENT_WARNING ? EVENTLOG_WARNING_TYPE
                                                 : EVENTLOG_INFORMATION_TYPE;
    LPCSTR strings[1] = {text};
    BOOL reported = osReportEventA(handle, eventType, 0, 0, NULL, 1, 0, strings, NULL);
    osDeregisterEventSource(handle);
    return reported ? CMN_OK : CMN_ERR_BAD_ARGUMENT;
}

int32_t CmnEventLogPrintf(const char *source, int32_t type, const char *format, ...)
{
    if (format == NULL) {
        return CMN_ERR_BAD_ARGUMENT;
    }
    char message[EVENT_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (length < 0) {
        return CMN_ERR_BUFFER;
    }
    if (length > EVENT_MESSAGE_SIZE - 1) {
        return CMN_ERR_RANGE;
    }
    return s_eventLogWrite(source, type, message);
}
