#ifndef CMN_SINK_H
#define CMN_SINK_H

/* Error sinks: where the platform layer's failures and traces go. The layer itself never
   prints; a caller chooses what a sink does (nothing, collect, forward, log). Plain C. */

/* The layer's failure codes, one numbering for every routine of the platform layer.
   Numbers are fixed once and never reused for another meaning. */
enum CmnErrCode {
    CMN_OK = 0,
    CMN_ERR_BAD_ARGUMENT = 1,  /* null handle, zero copy length, bad conversion text, ... */
    CMN_ERR_SOCKET = 2,        /* WinSock start-up, socket calls, address resolution */
    CMN_ERR_NO_MEMORY = 3,     /* allocation or a failed system call */
    CMN_ERR_IO = 10,           /* device query, select, incomplete transfer */
    CMN_ERR_RANGE = 12,        /* out of range: conversion limit, index, position */
    CMN_ERR_COM = 14,          /* COM or WMI failure, osError = HRESULT */
    CMN_ERR_PRIVILEGE = 15,    /* insufficient privilege */
    CMN_ERR_OS = 20,           /* operating-system or lock failure */
    CMN_ERR_BUFFER = 21,       /* buffer too small or formatting failed */
    CMN_ERR_NULL_POINTER = 23, /* null string or buffer given to a guarded routine */
    CMN_ERR_OVERLAP = 24,      /* source and destination of a copy overlap */
    CMN_ERR_WOULD_BLOCK = 27,  /* returned only */
    CMN_ERR_SOCKET_NAME = 28,  /* getsockname / getpeername */
    CMN_ERR_DUPLICATE_KEY = 31,
    CMN_ERR_NOT_FOUND = 32,     /* not found or empty */
    CMN_ERR_NOT_CONTAINER = 33, /* returned only */
    CMN_ERR_CONDITION = 44,     /* condition-variable failure */
    CMN_ERR_TIMED_OUT = 45,
    CMN_ERR_RECURSIVE_WAIT = 46, /* recursive mutex held more than once in a wait */
    CMN_ERR_THREAD_KEY = 48,
    CMN_ERR_THREAD = 49,
    CMN_ERR_BUSY = 50, /* returned only */
    CMN_ERR_CHECKSUM = 51
};

/* Message levels used by the layer's trace sites. */
enum CmnMsgLevel {
    CMN_MSG_LEVEL_INFO = 0,      /* adapter list, named-mutex notes */
    CMN_MSG_LEVEL_DETECT = 9,    /* VM, cloud and metadata detection steps */
    CMN_MSG_LEVEL_SMBIOS = 10,   /* SMBIOS UUID reader */
    CMN_MSG_LEVEL_CONTAINER = 17 /* container probe */
};

typedef int32_t (*CmnErrSinkErrorFn)(void *context, uint32_t code, uint32_t osError,
                                     uint32_t sourceLine);
typedef int32_t (*CmnErrSinkMessageFn)(void *context, uint32_t level, const char *text,
                                       uint32_t sourceLine);

/* Every kind of sink begins with these three fields, so its address is a CmnErrSink*. */
typedef struct CmnErrSink {
    void *context;
    CmnErrSinkErrorFn onError;
    CmnErrSinkMessageFn onMessage;
} CmnErrSink;

typedef struct CmnErrorRecord {
    uint32_t code;
    uint32_t osError;
    uint32_t sourceLine;
    struct CmnErrorRecord *next;
} CmnErrorRecord;

typedef struct CmnMessageRecord {
    uint32_t level;
    char *text; /* owned copy, or null when the report carried none */
    uint32_t sourceLine;
    struct CmnMessageRecord *next;
} CmnMessageRecord;

/* Collecting sink: keeps every report, newest first. Pass &sink->base where a CmnErrSink*
   is expected. */
typedef struct CmnCollectSink {
    CmnErrSink base;
    CmnErrorRecord *errors;
    CmnMessageRecord *messages;
} CmnCollectSink;

/* Forwarding sink: hands every report to each target in order; targets are not owned. */
typedef struct CmnTeeSink {
    CmnErrSink base;
    int32_t count;
    CmnErrSink **targets;
} CmnTeeSink;

/* Reporting convention. CmnErrSinkReport calls the sink's error callback when there is one
   and returns the failure code; a callback's own result is passed on only when it is a
   failure (non-zero), so a sink that answers 0 never turns a failure into success. Only the
   one-time set-up routines answer with the sink's result; every other routine reports with
   CMN_REPORT, which always yields the routine's own code, whatever the sink answers.
   CmnErrSinkTrace calls the message callback when there is one. */
int32_t CmnErrSinkReport(CmnErrSink *sink, uint32_t code, uint32_t osError, uint32_t sourceLine);
int32_t CmnErrSinkReportCode(CmnErrSink *sink, uint32_t code, uint32_t osError,
                             uint32_t sourceLine);
void CmnErrSinkTrace(CmnErrSink *sink, uint32_t level, const char *text, uint32_t sourceLine);

#define CMN_REPORT(sink, code, osError)                                                            \
    CmnErrSinkReportCode((sink), (uint32_t)(code), (uint32_t)(osError), (uint32_t)__LINE__)
#define CMN_TRACE(sink, level, text)                                                               \
    CmnErrSinkTrace((sink), (uint32_t)(level), (text), (uint32_t)__LINE__)

CmnCollectSink *CmnErrSinkCreate(int collectErrors, int collectMessages);
void CmnErrSinkClear(CmnCollectSink *sink);
void CmnErrSinkFree(CmnCollectSink *sink);

/* Targets as CmnErrSink*, ended by a null reference. */
CmnTeeSink *CmnErrSinkCreateTee(CmnErrSink *first, ...);
void CmnErrSinkFreeTee(CmnTeeSink *sink);

#endif
