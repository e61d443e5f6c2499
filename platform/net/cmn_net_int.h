#ifndef CMN_NET_INT_H
#define CMN_NET_INT_H

/* Internal to the platform layer: the net module's seams, the HTTP client that the cloud
   detection drives, and the hidden texts of both. A routine here that platform.h does not
   declare has an s_ name, as a routine of one file has, whichever files call it; only the
   seam setters keep their Cmn names. */

#include "platform.h"
#include "platform/guarded/cmn_guarded_int.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The socket layer's system calls, rows named after the call: WSAStartup, WSACleanup,
   WSAGetLastError, socket, closesocket, connect, recv, send, select, __WSAFDIsSet,
   ioctlsocket, setsockopt, getsockopt, getsockname, getpeername, getaddrinfo, freeaddrinfo,
   Sleep, calloc, realloc. 0, or 32 for an unknown name; a null name restores every row. */
int32_t CmnNetSetSystemCall(const char *name, CmnSysCallFn fn);

/* The HTTP client's own collaborators, same rules:
   "CmnSleep"        the back-off pauses, int32_t (int32_t seconds, int32_t nanoseconds, sink)
   "s_httpEndpoint"  CmnHttpEndpointFn: the metadata endpoint's host text, a new allocation
                     the client frees with CmnFree (null when none can be made), and its port */
typedef char *(*CmnHttpEndpointFn)(int32_t *port);
int32_t CmnNetSetCollaborator(const char *name, CmnSysCallFn fn);

/* A poll-style list of one wait; CmnPollListFree frees the items and the record. */
typedef struct CmnPollList {
    CmnPollFd *items;
    uint32_t count;
    int64_t timeoutMs;
} CmnPollList;

CmnPollList *CmnPollListCreate(void);
void CmnPollListFree(CmnPollList *list);

/* A non-blocking connection's outcome once the socket has turned writable: 0 connected, or 2
   reported with the socket's pending error (SO_ERROR). */
int32_t s_socketConfirmConnect(CmnSocket *socket, CmnErrSink *sink);

/* ---- HTTP client of the metadata endpoint ----

   A connection holder is a caller-owned CmnSocket reference: s_httpConnect fills an empty
   one with a connected non-blocking socket, s_httpRequest may replace what it holds (or
   empty it when reconnecting fails), and the caller closes whatever it holds at the end. */

enum CmnHttpMethod { CMN_HTTP_GET = 2, CMN_HTTP_PUT = 6 };

/* The client's own results besides the layer's codes. A failure of memory has a number of
   its own, outside the layer's list: 3, the layer's number for it, is a refused header here. */
enum CmnHttpResult {
    CMN_HTTP_HEADER_REFUSED = 3, /* status not 200, no positive content length, no header end,
                                    or a header over CMN_HTTP_HEADER_CAP */
    CMN_HTTP_INCOMPLETE = 10,    /* short send, no body, or a reply refused by the check */
    CMN_HTTP_TIMED_OUT = 11,     /* the connection or the data did not come in time */
    CMN_HTTP_NO_MEMORY = 13      /* a text of the request could not be allocated */
};

/* Bytes one reply may take from its connection: its header, status line to blank line, and
   what is read away of a refused reply before the connection carries the next request. A
   real header is well under 1 KiB. Past either cap the rest is left unread and the connection
   replaced, so that no server holds a caller by sending without end. */
enum CmnHttpByteCap { CMN_HTTP_HEADER_CAP = 4096, CMN_HTTP_DRAIN_CAP = 1024 };

/* 0; or 1 or 2 from the socket layer, 11 when the last attempt timed out, 13 when the host
   text cannot be made. Four attempts with back-off; the holder is written only on success. */
int32_t s_httpConnect(CmnSocket **holder, CmnErrSink *sink);

/* One request with up to four tries on the held connection, a 750 ms read budget shared by
   all its waits. length: in, the reply buffer's capacity (zeroed before each try, never
   terminated by the client); out, on success only, the body length. keepOpen 1: the caller
   sends further requests on the connection. 0 (the holder empty when the server closed and
   no new connection could be made); 2 socket failure or failed reconnect; 3 header refused;
   10 incomplete transfer or refused reply; 13 a text of the request could not be allocated
   (nothing sent, no further try); 21 request does not fit; or the send's own code. A try
   reads at most CMN_HTTP_HEADER_CAP bytes of header, then CMN_HTTP_DRAIN_CAP of a refused
   reply or the capacity of its body. */
int32_t s_httpRequest(CmnSocket **holder, const char *path, const char *extraLine, char *reply,
                      uint64_t *length, int32_t keepOpen, int32_t method, CmnErrSink *sink);

/* A metadata token on a connection of its own: 0 with the token terminated in the buffer and
   its length in *length (the buffer's size on entry), or 2; a token that leaves no room for
   its terminator is refused. */
int32_t s_getEc2MetadataToken(char *buffer, uint64_t *length, CmnErrSink *sink);

/* The name of the header line that carries a metadata token, with its colon and blank. */
extern const char CMN_EC2_TOKEN_HEADER[];

/* Formats into the buffer with a format that may be built at run time: 0, or 21 with the
   buffer emptied when the text does not fit (it is refused, not cut). */
int32_t s_httpFormat(char *buffer, size_t size, const char *format, ...);

#ifdef __cplusplus
}

/* Traces at level 9 with hidden wording: the text; "%s %ld" of the text and a number; "%s %s"
   of the text and a plain text (empty for null). Nothing happens without a message callback. */
void s_cloudTrace(CmnErrSink *sink, const CmnHiddenText *text, uint32_t sourceLine);
void s_cloudTraceNumber(CmnErrSink *sink, const CmnHiddenText *text, long number,
                        uint32_t sourceLine);
void s_cloudTraceText(CmnErrSink *sink, const CmnHiddenText *text, const char *second,
                      uint32_t sourceLine);

#define CMN_CLOUD_TRACE(sink, text) s_cloudTrace((sink), &(text), __LINE__)
#define CMN_CLOUD_TRACE_NUMBER(sink, text, number)                                                 \
    s_cloudTraceNumber((sink), &(text), (long)(number), __LINE__)
#define CMN_CLOUD_TRACE_TEXT(sink, text, second)                                                   \
    s_cloudTraceText((sink), &(text), (second), __LINE__)

/* The texts the HTTP client's reply check shares with the cloud detection. */
extern const CmnHiddenText CMN_AZURE_PROBE_PATH;
extern const CmnHiddenText CMN_GOOGLE_MARKER;
extern const CmnHiddenText CMN_EC2_MARKER;
extern const CmnHiddenText CMN_AZURE_MARKER;
extern const CmnHiddenText CMN_REPLY_CHECK_PATH_1;
extern const CmnHiddenText CMN_REPLY_CHECK_PATH_2;

#endif

#endif
