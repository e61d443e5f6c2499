#ifndef CMN_NET_H
#define CMN_NET_H

/* Sockets and the cloud metadata client.

   The socket layer is a thin wrapper over WinSock: numeric address records, TCP sockets with
   a few options, byte moves, and two levels of waiting: CmnSocketSelect, a poll-style wait
   over an array of handles run on select, and the poll set, a sorted array of watched
   sockets each with its own timer. Every routine with a sink reports its failures there
   (code of cmn_sink.h, WinSock's error as osError) and returns the code, 0 for success;
   would-block, already present and not present are returned without a report.

   CmnCloudMetadataGet fetches one small item from the cloud instance-metadata endpoint.
   Plain C. */

#ifdef __cplusplus
extern "C" {
#endif

struct CmnErrSink;

/* An address for connect: length 16 (IPv4 or unspecified) or 28 (IPv6), 0 for none. */
typedef struct CmnSockAddr {
    int32_t length;
    uint8_t address[28];
} CmnSockAddr;

/* Resolution hints: getaddrinfo's flags, family (0, 2 or 23), socket type and protocol. */
typedef struct CmnSockAddrHints {
    int32_t flags;
    int32_t family;
    int32_t socketType;
    int32_t protocol;
} CmnSockAddrHints;

typedef struct CmnSocket {
    SOCKET handle; /* INVALID_SOCKET for none */
    uint32_t nonBlocking;
} CmnSocket;

/* One element of a poll-style wait, shaped like WSAPOLLFD. */
typedef struct CmnPollFd {
    SOCKET handle;
    int16_t events;
    int16_t revents;
} CmnPollFd;

enum CmnPollEvent {
    CMN_POLL_IN = 0x300, /* readable: normal or priority band */
    CMN_POLL_OUT = 0x10,
    CMN_POLL_ERR = 0x1,
    CMN_POLL_HUP = 0x2,
    CMN_POLL_NVAL = 0x4
};

/* What a poll-set entry waits for. */
enum CmnPollInterest { CMN_POLL_WANT_READ = 1, CMN_POLL_WANT_WRITE = 2 };

/* Result flags of a poll-set entry after a wait. */
enum CmnPollResult {
    CMN_POLL_READABLE = 1,
    CMN_POLL_WRITABLE = 2,
    CMN_POLL_ERROR = 4,
    CMN_POLL_HANGUP = 8,
    CMN_POLL_INVALID = 16,
    CMN_POLL_TIMER_EXPIRED = 32
};

/* An entry takes part in a wait only while its timer is armed; a wait that gives the entry
   any result flag disarms it. */
enum CmnPollTimerState {
    CMN_TIMER_INACTIVE = 0,
    CMN_TIMER_IMMEDIATE = 1,  /* the wait does not block */
    CMN_TIMER_DEADLINE = 2,   /* the wait ends by the deadline */
    CMN_TIMER_NO_DEADLINE = 3 /* the caller's time-out alone bounds the wait */
};

typedef struct CmnPollEntry {
    SOCKET handle;     /* the sort and search key */
    CmnSocket *socket; /* not owned */
    uint32_t interest;
    int32_t result;
    CmnTime deadline; /* zero when the timer has no deadline */
    int32_t timerState;
} CmnPollEntry;

/* Entries sorted by handle; capacity starts at 1, doubles, never shrinks. */
typedef struct CmnPollSet {
    uint32_t count;
    uint32_t capacity;
    CmnPollEntry **entries;
} CmnPollSet;

enum CmnSocketOption {
    CMN_SOCKOPT_LINGER = 0, /* set: linger on for the value's seconds; get: seconds or -1 */
    CMN_SOCKOPT_REUSE_ADDRESS = 1,
    CMN_SOCKOPT_NON_BLOCKING = 2,
    CMN_SOCKOPT_KEEP_ALIVE = 3
};

/* ---- address records ---- */

int32_t CmnSockAddrCreate(CmnSockAddr **out, const char *host, uint32_t port,
                          const CmnSockAddrHints *hints, struct CmnErrSink *sink);
int32_t CmnSockAddrCreateFromRaw(CmnSockAddr **out, const struct sockaddr *raw,
                                 struct CmnErrSink *sink);
int32_t CmnSockAddrSetRaw(CmnSockAddr *record, const struct sockaddr *raw, struct CmnErrSink *sink);
int32_t CmnSockAddrFree(CmnSockAddr *record);

/* ---- sockets ---- */

int32_t CmnSocketCreate(CmnSocket **out, int32_t family, int32_t type, int32_t protocol,
                        struct CmnErrSink *sink);
int32_t CmnSocketWrap(CmnSocket **out, SOCKET handle, struct CmnErrSink *sink);
int32_t CmnSocketClose(CmnSocket *socket);
SOCKET CmnSocketHandle(const CmnSocket *socket, struct CmnErrSink *sink);
/* 27 without a report while a non-blocking connection is under way. */
int32_t CmnSocketConnect(CmnSocket *socket, const CmnSockAddr *address, struct CmnErrSink *sink);
/* length: in, the room (at most INT_MAX is asked for at once); out, the bytes moved, 0 from
   recv when the peer has closed. 27 without a report when the call would block. */
int32_t CmnSocketRecv(CmnSocket *socket, void *buffer, uint64_t *length, struct CmnErrSink *sink);
int32_t CmnSocketSend(CmnSocket *socket, const void *data, uint64_t *length,
                      struct CmnErrSink *sink);
int32_t CmnSocketSetOption(CmnSocket *socket, int32_t option, const int32_t *value,
                           struct CmnErrSink *sink);
int32_t CmnSocketGetOption(CmnSocket *socket, int32_t option, int32_t *value,
                           struct CmnErrSink *sink);
/* length: in, the buffer's size; out, the address's size. */
int32_t CmnSocketGetName(CmnSocket *socket, struct sockaddr *address, int32_t *length,
                         struct CmnErrSink *sink);
int32_t CmnSocketGetPeerName(CmnSocket *socket, struct sockaddr *address, int32_t *length,
                             struct CmnErrSink *sink);

/* ---- waiting ---- */

/* The number of ready handles, 0 on time-out, negative on failure (WSAGetLastError). A
   negative time-out polls without waiting. Reports nothing. */
int32_t CmnSocketSelect(CmnPollFd *items, uint32_t count, int32_t timeoutMs);

int32_t CmnPollSetCreate(CmnPollSet **holder, struct CmnErrSink *sink);
int32_t CmnPollSetFree(CmnPollSet *set, struct CmnErrSink *sink);
/* 0; 31 when the socket is present already; 1 for no set, no socket or a socket without a
   handle; 3 when the entry cannot be allocated. Reports nothing. */
int32_t CmnPollSetAdd(CmnPollSet *set, CmnSocket *socket);
int32_t CmnPollSetRemove(CmnPollSet *set, CmnSocket *socket, struct CmnErrSink *sink);
int32_t CmnPollSetWatch(CmnPollSet *set, CmnSocket *socket, uint32_t interest,
                        struct CmnErrSink *sink);
int32_t CmnPollSetInterest(CmnPollSet *set, CmnSocket *socket, uint32_t *out,
                           struct CmnErrSink *sink);
int32_t CmnPollSetResult(CmnPollSet *set, CmnSocket *socket, int32_t *out, struct CmnErrSink *sink);
/* 0 ms: immediate; above 0: a deadline that far ahead; below 0: no deadline. */
int32_t CmnPollSetTimer(CmnPollSet *set, CmnSocket *socket, int64_t milliseconds,
                        struct CmnErrSink *sink);
int32_t CmnPollSetTimeLeft(CmnPollSet *set, CmnSocket *socket, int64_t *out,
                           struct CmnErrSink *sink);
/* One wait over the armed entries. milliseconds: in, the longest wait (below 0: no longer
   than the earliest deadline, and not at all without one); out, reduced by the time spent,
   at least 0. */
int32_t CmnPollSetWait(CmnPollSet *set, int64_t *milliseconds, struct CmnErrSink *sink);
CmnPollEntry *CmnPollSetFind(CmnPollSet *set, const CmnSocket *socket);
int32_t CmnPollSetIndexOf(CmnPollSet *set, const CmnSocket *socket);
int32_t CmnPollSetIndexOfHandle(CmnPollSet *set, SOCKET handle);
int32_t CmnPollSetCount(CmnPollSet *set, uint64_t *out, struct CmnErrSink *sink);
int32_t CmnPollSetSocketAt(CmnPollSet *set, uint64_t position, CmnSocket **out,
                           struct CmnErrSink *sink);

/* ---- cloud metadata ---- */

/* Fetches path from the instance-metadata endpoint on a connection of its own, with a
   metadata token first unless noToken is non-zero. The number of body bytes placed in the
   buffer (at most capacity; no terminator is written), or -1. Traces at level 9. */
int32_t CmnCloudMetadataGet(const char *path, int32_t noToken, char *buffer, uint64_t capacity,
                            struct CmnErrSink *sink);

#ifdef __cplusplus
}
#endif

#endif
