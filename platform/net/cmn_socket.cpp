/* The socket layer over WinSock, linked directly: start-up once per process, numeric address
   records, TCP sockets, the poll-style wait on select and the poll set. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform.h"
#include "platform/net/cmn_net_int.h"

/* ---- system-call table ---- */

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(WSAStartup),
#define osWSAStartup CMN_OS(s_syscalls, 0, WSAStartup)
    CMN_SYSCALL_ROW(WSACleanup),
#define osWSACleanup CMN_OS(s_syscalls, 1, WSACleanup)
    CMN_SYSCALL_ROW(WSAGetLastError),
#define osWSAGetLastError CMN_OS(s_syscalls, 2, WSAGetLastError)
    CMN_SYSCALL_ROW(socket),
#define ossocket CMN_OS(s_syscalls, 3, socket)
    CMN_SYSCALL_ROW(closesocket),
#define osclosesocket CMN_OS(s_syscalls, 4, closesocket)
    CMN_SYSCALL_ROW(connect),
#define osconnect CMN_OS(s_syscalls, 5, connect)
    CMN_SYSCALL_ROW(recv),
#define osrecv CMN_OS(s_syscalls, 6, recv)
    CMN_SYSCALL_ROW(send),
#define ossend CMN_OS(s_syscalls, 7, send)
    CMN_SYSCALL_ROW(select),
#define osselect CMN_OS(s_syscalls, 8, select)
    CMN_SYSCALL_ROW(__WSAFDIsSet),
#define os__WSAFDIsSet CMN_OS(s_syscalls, 9, __WSAFDIsSet)
    CMN_SYSCALL_ROW(ioctlsocket),
#define osioctlsocket CMN_OS(s_syscalls, 10, ioctlsocket)
    CMN_SYSCALL_ROW(setsockopt),
#define ossetsockopt CMN_OS(s_syscalls, 11, setsockopt)
    CMN_SYSCALL_ROW(getsockopt),
#define osgetsockopt CMN_OS(s_syscalls, 12, getsockopt)
    CMN_SYSCALL_ROW(getsockname),
#define osgetsockname CMN_OS(s_syscalls, 13, getsockname)
    CMN_SYSCALL_ROW(getpeername),
#define osgetpeername CMN_OS(s_syscalls, 14, getpeername)
    CMN_SYSCALL_ROW(getaddrinfo),
#define osgetaddrinfo CMN_OS(s_syscalls, 15, getaddrinfo)
    CMN_SYSCALL_ROW(freeaddrinfo),
#define osfreeaddrinfo CMN_OS(s_syscalls, 16, freeaddrinfo)
    CMN_SYSCALL_ROW(Sleep),
#define osSleep CMN_OS(s_syscalls, 17, Sleep)
    CMN_SYSCALL_ROW(calloc),
#define oscalloc CMN_OS(s_syscalls, 18, calloc)
    CMN_SYSCALL_ROW(realloc),
#define osrealloc CMN_OS(s_syscalls, 19, realloc)
};

// Each os name above reads its row of s_syscalls by position, so a row added or moved must keep
// the number in its macro equal to its place in the table; the setter made here swaps or restores
// those rows by name.
CMN_SYSCALL_SETTER(CmnNetSetSystemCall, s_syscalls)

/* ---- fixed values ---- */

static const WORD WINSOCK_VERSION_2_2 = 0x0202;
// Ports run 0 to 65535, so a port's decimal text has at most five digits and fits the eight-byte
// service buffer of CmnSockAddrCreate with its terminator.
static const uint32_t MAX_PORT = 65535;
static const int32_t FAMILY_UNSPECIFIED = 0;
// The sizes of sockaddr_in and sockaddr_in6; a record keeps just this many bytes of a system
// address.
static const int32_t IPV4_ADDRESS_LENGTH = 16;
static const int32_t IPV6_ADDRESS_LENGTH = 28;
/* select's handle sets hold this many handles each, not the platform's default of 64. */
static const uint32_t SELECT_SET_CAPACITY = 40000;
// The size of an int option value; s_getOption zeroes and offers exactly this much, and a linger
// record of two u_shorts also fits.
static const int32_t OPTION_VALUE_SIZE = 4;

/* ---- start-up ---- */

static CmnOnce s_winsockOnce = CMN_ONCE_INIT;

static void s_winsockCleanup(void)
{
    // Registered with atexit only after a successful start-up, so every WSACleanup here matches
    // one WSAStartup.
    osWSACleanup();
}

static void s_winsockStartup(void *argument, CmnErrSink *sink)
{
    (void)argument;
    WSADATA data;
    // A non-zero rc is WinSock's own error code; WSAGetLastError is not consulted here.
    int rc = osWSAStartup(WINSOCK_VERSION_2_2, &data);
    if (rc != 0) {
        CMN_REPORT(sink, CMN_ERR_SOCKET, rc);
        return;
    }
    // Registered only on success, so a process whose start-up failed never calls WSACleanup.
    atexit(s_winsockCleanup);
}

/* A failed start-up is not retried: later calls fail with WinSock's own errors. */
static void s_winsockInitOnce(CmnErrSink *sink)
{
    // Start-up runs through the once guard, so every caller of CmnSockAddrCreate and
    // CmnSocketCreate may call this each time without starting WinSock twice.
    CmnOnceRun(&s_winsockOnce, s_winsockStartup, NULL, sink);
}

/* ---- address records ---- */

/* The bytes of a system address worth keeping, or 0 for a family this layer does not use. */
static int32_t s_rawLength(const struct sockaddr *raw)
{
    // The unspecified family is kept at the IPv4 length, so such a record still has a non-zero
    // length and CmnSocketConnect accepts it.
    if (raw->sa_family == FAMILY_UNSPECIFIED || raw->sa_family == AF_INET)
        return IPV4_ADDRESS_LENGTH;
    if (raw->sa_family == AF_INET6)
        return IPV6_ADDRESS_LENGTH;
    return 0;
}

int32_t CmnSockAddrSetRaw(CmnSockAddr *record, const struct sockaddr *raw, CmnErrSink *sink)
{
    if (record == NULL || raw == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    // Checked before the record is touched, so an unknown family leaves the record as it was.
    int32_t length = s_rawLength(raw);
    if (length == 0)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, raw->sa_family);
    // The whole 28-byte area is zeroed first, so an IPv4 address written over an earlier IPv6 one
    // leaves no stale bytes past its 16.
    CmnMemSet(record->address, 0, sizeof record->address, sink);
    CmnMemCpy(record->address, raw, (uint64_t)length, sink);
    record->length = length;
    return CMN_OK;
}

int32_t CmnSockAddrCreateFromRaw(CmnSockAddr **out, const struct sockaddr *raw, CmnErrSink *sink)
{
    if (out == NULL || raw == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    // The family is checked before allocating, so with record and raw both non-null the
    // CmnSockAddrSetRaw below cannot fail and its result is not needed.
    if (s_rawLength(raw) == 0)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, raw->sa_family);
    CmnSockAddr *record = (CmnSockAddr *)oscalloc(1, sizeof *record);
    if (record == NULL)
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    CmnSockAddrSetRaw(record, raw, sink);
    *out = record;
    return CMN_OK;
}

int32_t CmnSockAddrCreate(CmnSockAddr **out, const char *host, uint32_t port,
                          const CmnSockAddrHints *hints, CmnErrSink *sink)
{
    // WinSock must be started before getaddrinfo; this runs even for bad arguments, which is
    // harmless because start-up happens at most once.
    s_winsockInitOnce(sink);
    if (out == NULL || host == NULL || port > MAX_PORT)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    char service[8];
    // The port is passed as a numeric service text; with AI_NUMERICSERV set below, getaddrinfo
    // never looks it up by name.
    snprintf(service, sizeof service, "%u", (unsigned)port);

    struct addrinfo request;
    CmnMemSet(&request, 0, sizeof request, sink);
    if (hints != NULL) {
        // Only families 0, AF_INET and AF_INET6 are accepted, matching what s_rawLength can keep;
        // any other is refused before the lookup.
        if (hints->family != FAMILY_UNSPECIFIED && hints->family != AF_INET &&
            hints->family != AF_INET6)
            return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, hints->family);
        request.ai_flags = hints->flags;
        request.ai_family = hints->family;
        request.ai_socktype = hints->socketType;
        request.ai_protocol = hints->protocol;
    }
    // Added after the hints are copied, so a caller's flags cannot turn it off.
    request.ai_flags |= AI_NUMERICSERV;

    struct addrinfo *found = NULL;
    // A non-zero rc is getaddrinfo's own error and is reported as osError; found is then not freed
    // because nothing was returned.
    int rc = osgetaddrinfo(host, service, &request, &found);
    if (rc != 0)
        return CMN_REPORT(sink, CMN_ERR_SOCKET, rc);
    // Only the first address getaddrinfo returns is used; the rest of the list is freed unread.
    int32_t result = CMN_ERR_BAD_ARGUMENT;
    if (found == NULL || found->ai_addr == NULL)
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    else
        result = CmnSockAddrCreateFromRaw(out, found->ai_addr, sink);
    // Freed on every path after a successful lookup, including when the record could not be made.
    osfreeaddrinfo(found);
    return result;
}

int32_t CmnSockAddrFree(CmnSockAddr *record)
{
    // A record holds no system resource, so freeing its memory is all there is to do; a null
    // record passes straight to CmnFree.
    CmnFree(record);
    return CMN_OK;
}

/* ---- sockets ---- */

static int32_t s_socketNew(CmnSocket **out, SOCKET handle, CmnErrSink *sink)
{
    // The record is zeroed, and nonBlocking starts at 0 because WinSock sockets start blocking;
    // CmnSocketGetOption answers from this field, not from the system.
    CmnSocket *created = (CmnSocket *)oscalloc(1, sizeof *created);
    if (created == NULL)
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    created->handle = handle;
    created->nonBlocking = 0;
    *out = created;
    return CMN_OK;
}

int32_t CmnSocketCreate(CmnSocket **out, int32_t family, int32_t type, int32_t protocol,
                        CmnErrSink *sink)
{
    if (out == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    s_winsockInitOnce(sink);
    SOCKET handle = ossocket(family, type, protocol);
    if (handle == INVALID_SOCKET)
        return CMN_REPORT(sink, CMN_ERR_SOCKET, osWSAGetLastError());
    // If the wrapper record cannot be allocated the new handle is closed here, so a failure never
    // leaves an orphaned socket.
    int32_t rc = s_socketNew(out, handle, sink);
    if (rc != CMN_OK)
        osclosesocket(handle);
    return rc;
}

int32_t CmnSocketWrap(CmnSocket **out, SOCKET handle, CmnErrSink *sink)
{
    // Refuses a null holder or INVALID_SOCKET; the wrapped handle becomes owned by the record and
    // is closed by CmnSocketClose.
    if (out == NULL || handle == INVALID_SOCKET)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, osWSAGetLastError());
    return s_socketNew(out, handle, sink);
}

int32_t CmnSocketClose(CmnSocket *socket)
{
    if (socket == NULL)
        return CMN_OK;
    // A record without a handle is still freed; the handle is closed first since the record holds
    // its only copy.
    if (socket->handle != INVALID_SOCKET)
        osclosesocket(socket->handle);
    CmnFree(socket);
    return CMN_OK;
}

SOCKET CmnSocketHandle(const CmnSocket *socket, CmnErrSink *sink)
{
    if (socket == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        // INVALID_SOCKET doubles as the failure value; callers that pass a null sink, such as
        // CmnPollSetFind, rely on it alone.
        return INVALID_SOCKET;
    }
    return socket->handle;
}

int32_t CmnSocketConnect(CmnSocket *socket, const CmnSockAddr *address, CmnErrSink *sink)
{
    if (socket == NULL || address == NULL || address->length == 0)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    // A record's stored length is passed as the address length: 16 for IPv4 or unspecified, 28 for
    // IPv6.
    if (osconnect(socket->handle, (const struct sockaddr *)address->address, address->length) == 0)
        return CMN_OK;
    int error = osWSAGetLastError();
    // WinSock reports a pending non-blocking connect as WSAEWOULDBLOCK; both codes return the
    // would-block code unreported, and the caller then waits for the socket to turn writable and
    // calls s_socketConfirmConnect.
    if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS)
        return CMN_ERR_WOULD_BLOCK;
    return CMN_REPORT(sink, CMN_ERR_SOCKET, error);
}

int32_t s_socketConfirmConnect(CmnSocket *socket, CmnErrSink *sink)
{
    if (socket == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    int pending = 0;
    int size = (int)sizeof pending;
    // SO_ERROR holds the outcome of the pending connect; a zero value means the connection
    // succeeded.
    if (osgetsockopt(socket->handle, SOL_SOCKET, SO_ERROR, (char *)&pending, &size) != 0)
        return CMN_REPORT(sink, CMN_ERR_SOCKET, osWSAGetLastError());
    // The pending error itself is reported as osError, so the caller sees why the connect failed,
    // for example a refusal.
    if (pending != 0)
        return CMN_REPORT(sink, CMN_ERR_SOCKET, pending);
    return CMN_OK;
}

/* WinSock moves at most an int's worth per call; a larger request is clamped, never wrapped
   into a negative length. */
static int s_transferSize(uint64_t length)
{
    // For example a length of 3 GiB asks for INT_MAX bytes; the caller learns the real amount
    // moved from *length and loops for the rest.
    return length > (uint64_t)INT_MAX ? INT_MAX : (int)length;
}

/* The outcome of a recv or send that returned moved. */
static int32_t s_transferDone(int moved, uint64_t *length, CmnErrSink *sink)
{
    // Only WSAEWOULDBLOCK returns the would-block code unreported, which is how a non-blocking
    // socket with nothing to do comes back.
    if (moved == SOCKET_ERROR) {
        int error = osWSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return CMN_ERR_WOULD_BLOCK;
        return CMN_REPORT(sink, CMN_ERR_SOCKET, error);
    }
    *length = (uint64_t)moved;
    return CMN_OK;
}

int32_t CmnSocketRecv(CmnSocket *socket, void *buffer, uint64_t *length, CmnErrSink *sink)
{
    if (socket == NULL || buffer == NULL || length == NULL || socket->handle == INVALID_SOCKET)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    // At most INT_MAX bytes are asked for at once even when the buffer is larger.
    int moved = osrecv(socket->handle, (char *)buffer, s_transferSize(*length), 0);
    return s_transferDone(moved, length, sink);
}

int32_t CmnSocketSend(CmnSocket *socket, const void *data, uint64_t *length, CmnErrSink *sink)
{
    if (socket == NULL || data == NULL || length == NULL || socket->handle == INVALID_SOCKET)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    int moved = ossend(socket->handle, (const char *)data, s_transferSize(*length), 0);
    return s_transferDone(moved, length, sink);
}

static int32_t s_setFlag(SOCKET handle, int name, int32_t value, CmnErrSink *sink)
{
    // Any non-zero value turns the flag on, as setsockopt reads it as a boolean int.
    int flag = value;
    if (ossetsockopt(handle, SOL_SOCKET, name, (const char *)&flag, (int)sizeof flag) != 0)
        return CMN_REPORT(sink, CMN_ERR_SOCKET, osWSAGetLastError());
    return CMN_OK;
}

int32_t CmnSocketSetOption(CmnSocket *socket, int32_t option, const int32_t *value,
                           CmnErrSink *sink)
{
    if (socket == NULL || value == NULL || socket->handle == INVALID_SOCKET)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    switch (option) {
    case CMN_SOCKOPT_LINGER: {
        struct linger linger;
        linger.l_onoff = 1;
        // Only the low 16 bits are kept, as l_linger is a u_short: a value of 70000 becomes 4464
        // seconds. Linger is always switched on here; this option cannot turn it off.
        linger.l_linger = (u_short)(*value & 0xFFFF);
        if (ossetsockopt(socket->handle, SOL_SOCKET, SO_LINGER, (const char *)&linger,
                         (int)sizeof linger) != 0)
            return CMN_REPORT(sink, CMN_ERR_SOCKET, osWSAGetLastError());
        return CMN_OK;
    }
    case CMN_SOCKOPT_REUSE_ADDRESS: return s_setFlag(socket->handle, SO_REUSEADDR, *value, sink);
    case CMN_SOCKOPT_NON_BLOCKING: {
        // Any non-zero value selects non-blocking mode; the stored flag is updated only after
        // ioctlsocket succeeds, so it never disagrees with the socket.
        u_long mode = *value != 0 ? 1 : 0;
        if (osioctlsocket(socket->handle, (long)FIONBIO, &mode) != 0)
            return CMN_REPORT(sink, CMN_ERR_SOCKET, osWSAGetLastError());
        socket->nonBlocking = (uint32_t)mode;
        return CMN_OK;
    }
    case CMN_SOCKOPT_KEEP_ALIVE: return s_setFlag(socket->handle, SO_KEEPALIVE, *value, sink);
    default: return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, option);
    }
}

/* Reads an option of at most 4 bytes into a zeroed value. Some flags (SO_KEEPALIVE) come
   back as a single byte, which is still the whole answer; an empty or larger one is not. */
static int32_t s_getOption(SOCKET handle, int name, void *value, CmnErrSink *sink)
{
    // Zeroing first means a one-byte answer, such as SO_KEEPALIVE's, leaves the rest of the int
    // zero and reads as the whole value.
    CmnMemSet(value, 0, OPTION_VALUE_SIZE, sink);
    int size = OPTION_VALUE_SIZE;
    if (osgetsockopt(handle, SOL_SOCKET, name, (char *)value, &size) != 0)
        return CMN_REPORT(sink, CMN_ERR_SOCKET, osWSAGetLastError());
    // A size outside 1 to 4 is reported with osError 0, since the call itself did not fail.
    if (size <= 0 || size > OPTION_VALUE_SIZE)
        return CMN_REPORT(sink, CMN_ERR_SOCKET, 0);
    return CMN_OK;
}

int32_t CmnSocketGetOption(CmnSocket *socket, int32_t option, int32_t *value, CmnErrSink *sink)
{
    if (socket == NULL || value == NULL || socket->handle == INVALID_SOCKET)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    switch (option) {
    case CMN_SOCKOPT_LINGER: {
        struct linger linger = {0, 0};
        int32_t rc = s_getOption(socket->handle, SO_LINGER, &linger, sink);
        if (rc == CMN_OK)
            *value = linger.l_onoff != 0 ? (int32_t)linger.l_linger : -1;
        return rc;
    }
    case CMN_SOCKOPT_REUSE_ADDRESS: return s_getOption(socket->handle, SO_REUSEADDR, value, sink);
    // Answered from the record's flag, which CmnSocketSetOption keeps in step; a socket wrapped
    // after being made non-blocking elsewhere reads 0.
    case CMN_SOCKOPT_NON_BLOCKING: *value = socket->nonBlocking == 1 ? 1 : 0; return CMN_OK;
    case CMN_SOCKOPT_KEEP_ALIVE: return s_getOption(socket->handle, SO_KEEPALIVE, value, sink);
    default: return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, option);
    }
}

/* WinSock refuses a short buffer without saying how much it needed, so the name is read
   whole first and the caller's room compared with it. */
static int32_t s_socketName(CmnSocket *socket, struct sockaddr *address, int32_t *length, int peer,
                            CmnErrSink *sink)
{
    if (socket == NULL || address == NULL || length == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    // sockaddr_storage has room for any family, so the system call never fails for lack of space.
    struct sockaddr_storage whole;
    int size = (int)sizeof whole;
    int rc = peer ? osgetpeername(socket->handle, (struct sockaddr *)&whole, &size)
                  : osgetsockname(socket->handle, (struct sockaddr *)&whole, &size);
    if (rc != 0)
        return CMN_REPORT(sink, CMN_ERR_SOCKET_NAME, osWSAGetLastError());
    // The size the name needed goes out as osError, so a caller offering 16 bytes for a 28-byte
    // IPv6 name learns that it needs 28.
    if (size > *length)
        return CMN_REPORT(sink, CMN_ERR_BUFFER, size);
    CmnMemCpy(address, &whole, (uint64_t)size, sink);
    *length = size;
    return CMN_OK;
}

int32_t CmnSocketGetName(CmnSocket *socket, struct sockaddr *address, int32_t *length,
                         CmnErrSink *sink)
{
    return s_socketName(socket, address, length, 0, sink);
}

int32_t CmnSocketGetPeerName(CmnSocket *socket, struct sockaddr *address, int32_t *length,
                             CmnErrSink *sink)
{
    return s_socketName(socket, address, length, 1, sink);
}

/* ---- the poll-style wait ---- */

/* fd_set's layout with room chosen at run time; select reads fd_count handles. */
typedef struct HandleSet {
    // Kept at the position of fd_set's fd_count, so the record can be passed to select in place of
    // an fd_set.
    u_int count;
    // One slot is declared; s_handleSetNew allocates capacity more, so a set always has at least
    // one slot beyond its capacity.
    SOCKET handles[1];
} HandleSet;

static HandleSet *s_handleSetNew(uint32_t capacity)
{
    // Zeroed, so a new set starts with count 0.
    return (HandleSet *)oscalloc(1, sizeof(HandleSet) + (size_t)capacity * sizeof(SOCKET));
}

static void s_handleSetAdd(HandleSet *set, SOCKET handle)
{
    // Handles past the capacity are dropped without notice, so an item beyond the 40000th distinct
    // handle is never watched.
    if (set->count >= SELECT_SET_CAPACITY)
        return;
    // The same handle in several items is entered once; the linear scan makes building a set
    // quadratic in the number of handles.
    for (u_int i = 0; i < set->count; i++) {
        if (set->handles[i] == handle)
            return;
    }
    set->handles[set->count++] = handle;
}

int32_t CmnSocketSelect(CmnPollFd *items, uint32_t count, int32_t timeoutMs)
{
    /* A negative time-out would have no meaning as a timeval; it polls. */
    if (timeoutMs < 0)
        timeoutMs = 0;
    if (items == NULL)
        count = 0;
    struct timeval timeout;
    // For example 2500 ms becomes 2 seconds and 500000 microseconds.
    timeout.tv_sec = timeoutMs / 1000;
    timeout.tv_usec = (timeoutMs % 1000) * 1000;

    // Each set is sized to the item count, capped at SELECT_SET_CAPACITY; a count of 0 still
    // allocates a set with its one spare slot.
    uint32_t capacity = count < SELECT_SET_CAPACITY ? count : SELECT_SET_CAPACITY;
    HandleSet *readSet = s_handleSetNew(capacity);
    HandleSet *writeSet = s_handleSetNew(capacity);
    HandleSet *exceptSet = s_handleSetNew(capacity);
    if (readSet == NULL || writeSet == NULL || exceptSet == NULL) {
        CmnFree(readSet);
        CmnFree(writeSet);
        CmnFree(exceptSet);
        // The error is set where WSAGetLastError will find it, so callers such as CmnPollSetWait
        // report it like a failure of select.
        WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
        return SOCKET_ERROR;
    }
    for (uint32_t i = 0; i < count; i++) {
        if (items[i].events & CMN_POLL_IN)
            s_handleSetAdd(readSet, items[i].handle);
        if (items[i].events & CMN_POLL_OUT)
            s_handleSetAdd(writeSet, items[i].handle);
        if (items[i].events & CMN_POLL_ERR)
            s_handleSetAdd(exceptSet, items[i].handle);
    }

    int32_t ready = 0;
    if (readSet->count == 0 && writeSet->count == 0 && exceptSet->count == 0) {
        /* select refuses three empty sets; the caller still gets its pause. */
        osSleep((DWORD)timeoutMs);
    } else {
        // The first argument is ignored by WinSock; select rewrites each set to hold only the
        // ready handles, which the loop below tests per item.
        ready = osselect(0, (fd_set *)readSet, (fd_set *)writeSet, (fd_set *)exceptSet, &timeout);
        // revents is written only when select found something ready; after a time-out, a failure
        // or the pause without select, the items keep the revents they came with, which
        // s_pollSetBuild zeroes.
        for (uint32_t i = 0; ready > 0 && i < count; i++) {
            int16_t events = 0;
            if (os__WSAFDIsSet(items[i].handle, (fd_set *)readSet))
                events |= CMN_POLL_IN;
            if (os__WSAFDIsSet(items[i].handle, (fd_set *)writeSet))
                events |= CMN_POLL_OUT;
            if (os__WSAFDIsSet(items[i].handle, (fd_set *)exceptSet))
                events |= CMN_POLL_ERR;
            // An item whose handle appears in no rewritten set has its revents cleared to 0.
            items[i].revents = events;
        }
    }
    CmnFree(readSet);
    CmnFree(writeSet);
    CmnFree(exceptSet);
    return ready;
}

/* ---- poll lists ---- */

CmnPollList *CmnPollListCreate(void)
{
    // Zeroed: no items, a count of 0 and a time-out of 0.
    return (CmnPollList *)oscalloc(1, sizeof(CmnPollList));
}

void CmnPollListFree(CmnPollList *list)
{
    if (list == NULL)
        return;
    CmnFree(list->items);
    CmnFree(list);
}

/* ---- the poll set ---- */

static const uint32_t POLL_SET_FIRST_CAPACITY = 1;
// Both interests together, 3; CmnPollSetWatch refuses anything higher.
static const uint32_t INTEREST_MAX = CMN_POLL_WANT_READ | CMN_POLL_WANT_WRITE;

static int64_t s_usecBetween(const CmnTime *earlier, const CmnTime *later)
{
    // For example from 10 s 900000 µs to 11 s 100000 µs is 1000000 + (100000 - 900000) = 200000
    // µs; a negative usec difference is carried by the seconds.
    return ((int64_t)later->sec - earlier->sec) * 1000000 + (later->usec - earlier->usec);
}

/* Milliseconds from now to the deadline, at least 0, rounded up: a wait bounded by it never
   ends short of the deadline and comes back with the timer unexpired. */
static int64_t s_msLeft(const CmnTime *deadline, const CmnTime *now)
{
    int64_t usec = s_usecBetween(now, deadline);
    // For example 1500 µs left gives (1500 + 999) / 1000 = 2 ms, exactly 1000 µs gives 1 ms, and a
    // deadline already past gives 0.
    return usec > 0 ? (usec + 999) / 1000 : 0;
}

static int s_timeIsZero(const CmnTime *time)
{
    // A zero time marks a timer without a deadline, as CmnPollSetTimer clears it for immediate and
    // no-deadline timers.
    return time->sec == 0 && time->usec == 0;
}

/* The full 64-bit handle orders the entries: handles that share their low halves stay
   distinct, and no difference can overflow. */
static int s_compareEntries(const void *a, const void *b)
{
    SOCKET x = (*(CmnPollEntry *const *)a)->handle;
    SOCKET y = (*(CmnPollEntry *const *)b)->handle;
    // Comparisons instead of subtraction keep the result within -1, 0 and 1.
    return x < y ? -1 : (x > y ? 1 : 0);
}

static int32_t s_pollSetIndex(const CmnPollSet *set, SOCKET handle)
{
    if (set == NULL || set->count == 0)
        return -1;
    uint32_t low = 0;
    uint32_t high = set->count;
    while (low < high) {
        // Searches the half-open range [low, high) of entries sorted by handle; for handles 4, 8
        // and 12 a search for 12 probes 8 and then 12.
        uint32_t middle = low + (high - low) / 2;
        SOCKET probe = set->entries[middle]->handle;
        if (probe == handle)
            return (int32_t)middle;
        if (probe < handle)
            low = middle + 1;
        else
            high = middle;
    }
    return -1;
}

static CmnPollEntry *s_pollSetFindHandle(CmnPollSet *set, SOCKET handle)
{
    int32_t index = s_pollSetIndex(set, handle);
    return index < 0 ? NULL : set->entries[index];
}

CmnPollEntry *CmnPollSetFind(CmnPollSet *set, const CmnSocket *socket)
{
    if (socket == NULL)
        return NULL;
    // The socket is non-null here, so no report can arise and the null sink is fine.
    return s_pollSetFindHandle(set, CmnSocketHandle(socket, NULL));
}

int32_t CmnPollSetIndexOf(CmnPollSet *set, const CmnSocket *socket)
{
    if (socket == NULL)
        return -1;
    // A position in handle order; it changes whenever an entry with a smaller handle is added or
    // removed.
    return s_pollSetIndex(set, CmnSocketHandle(socket, NULL));
}

int32_t CmnPollSetIndexOfHandle(CmnPollSet *set, SOCKET handle)
{
    return s_pollSetIndex(set, handle);
}

int32_t CmnPollSetCreate(CmnPollSet **holder, CmnErrSink *sink)
{
    if (holder == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    // Both allocations are tried before either is checked, and either failure frees both, so a set
    // is only ever returned with its entry array.
    CmnPollSet *set = (CmnPollSet *)oscalloc(1, sizeof *set);
    CmnPollEntry **entries =
        (CmnPollEntry **)oscalloc(POLL_SET_FIRST_CAPACITY, sizeof(CmnPollEntry *));
    if (set == NULL || entries == NULL) {
        CmnFree(set);
        CmnFree(entries);
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    set->capacity = POLL_SET_FIRST_CAPACITY;
    set->entries = entries;
    *holder = set;
    return CMN_OK;
}

int32_t CmnPollSetFree(CmnPollSet *set, CmnErrSink *sink)
{
    (void)sink;
    if (set == NULL)
        return CMN_OK;
    // Only the entries are freed; their sockets belong to the caller and stay open.
    for (uint32_t i = 0; i < set->count; i++)
        CmnFree(set->entries[i]);
    CmnFree(set->entries);
    CmnFree(set);
    return CMN_OK;
}

int32_t CmnPollSetAdd(CmnPollSet *set, CmnSocket *socket)
{
    if (set == NULL || socket == NULL || socket->handle == INVALID_SOCKET)
        return CMN_ERR_BAD_ARGUMENT;
    // The duplicate check is by handle, so two socket records wrapping the same handle cannot both
    // be added.
    if (s_pollSetFindHandle(set, socket->handle) != NULL)
        return CMN_ERR_DUPLICATE_KEY;
    // The entry is allocated before any growth, so a failed growth frees it and leaves the set as
    // it was.
    CmnPollEntry *entry = (CmnPollEntry *)oscalloc(1, sizeof *entry);
    if (entry == NULL)
        return CMN_ERR_NO_MEMORY;
    if (set->count == set->capacity) {
        // Capacity doubles, 1, 2, 4, 8, and is never reduced by CmnPollSetRemove.
        uint32_t capacity = set->capacity * 2;
        CmnPollEntry **grown =
            (CmnPollEntry **)osrealloc(set->entries, (size_t)capacity * sizeof(CmnPollEntry *));
        if (grown == NULL) {
            CmnFree(entry);
            return CMN_ERR_NO_MEMORY;
        }
        set->entries = grown;
        set->capacity = capacity;
    }
    // The calloc leaves interest 0, result 0, a zero deadline and an inactive timer, so a new
    // entry takes no part in a wait until CmnPollSetTimer arms it.
    entry->handle = socket->handle;
    entry->socket = socket;
    entry->timerState = CMN_TIMER_INACTIVE;
    set->entries[set->count++] = entry;
    // The new pointer goes at the end and the whole array is sorted again, keeping the order that
    // the binary search of s_pollSetIndex needs.
    qsort(set->entries, set->count, sizeof(CmnPollEntry *), s_compareEntries);
    return CMN_OK;
}

int32_t CmnPollSetRemove(CmnPollSet *set, CmnSocket *socket, CmnErrSink *sink)
{
    if (set == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    // A null or unknown socket gives -1, returned as not found without a report.
    int32_t index = CmnPollSetIndexOf(set, socket);
    if (index < 0)
        return CMN_ERR_NOT_FOUND;
    CmnFree(set->entries[index]);
    // For example removing index 1 of 5 entries moves the 3 later pointers down one place;
    // removing the last moves none.
    uint32_t later = set->count - (uint32_t)index - 1;
    CmnMemMove(&set->entries[index], &set->entries[index + 1], later * sizeof(CmnPollEntry *),
               sink);
    set->count--;
    return CMN_OK;
}

int32_t CmnPollSetWatch(CmnPollSet *set, CmnSocket *socket, uint32_t interest, CmnErrSink *sink)
{
    if (set == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    // Interest 0 is accepted: an armed entry with no interest still bounds the wait by its timer
    // but asks select for nothing.
    if (interest > INTEREST_MAX)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, interest);
    CmnPollEntry *entry = CmnPollSetFind(set, socket);
    if (entry == NULL)
        return CMN_ERR_NOT_FOUND;
    entry->interest = interest;
    return CMN_OK;
}

int32_t CmnPollSetInterest(CmnPollSet *set, CmnSocket *socket, uint32_t *out, CmnErrSink *sink)
{
    if (set == NULL || out == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    CmnPollEntry *entry = CmnPollSetFind(set, socket);
    if (entry == NULL)
        return CMN_ERR_NOT_FOUND;
    *out = entry->interest;
    return CMN_OK;
}

int32_t CmnPollSetResult(CmnPollSet *set, CmnSocket *socket, int32_t *out, CmnErrSink *sink)
{
    if (set == NULL || out == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    CmnPollEntry *entry = CmnPollSetFind(set, socket);
    if (entry == NULL)
        return CMN_ERR_NOT_FOUND;
    *out = entry->result;
    return CMN_OK;
}

int32_t CmnPollSetTimer(CmnPollSet *set, CmnSocket *socket, int64_t milliseconds, CmnErrSink *sink)
{
    if (set == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    CmnPollEntry *entry = CmnPollSetFind(set, socket);
    if (entry == NULL)
        return CMN_ERR_NOT_FOUND;
    // Zero and negative times both clear the deadline; only the state tells an immediate timer
    // from one without a deadline.
    if (milliseconds <= 0) {
        CmnTimeClear(&entry->deadline, sink);
        entry->timerState = milliseconds == 0 ? CMN_TIMER_IMMEDIATE : CMN_TIMER_NO_DEADLINE;
        return CMN_OK;
    }
    CmnTime now;
    if (CmnTimeNow(&now) != 0) {
        // A failed clock read disarms the entry before reporting, so it is not left armed with a
        // stale deadline.
        entry->timerState = CMN_TIMER_INACTIVE;
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    // The deadline is absolute, fixed now; CmnPollSetWait later measures what is left against it.
    CmnTimeAddMs(&entry->deadline, &now, milliseconds, sink);
    entry->timerState = CMN_TIMER_DEADLINE;
    return CMN_OK;
}

int32_t CmnPollSetTimeLeft(CmnPollSet *set, CmnSocket *socket, int64_t *out, CmnErrSink *sink)
{
    if (set == NULL || out == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    CmnPollEntry *entry = CmnPollSetFind(set, socket);
    if (entry == NULL)
        return CMN_REPORT(sink, CMN_ERR_NOT_FOUND, 0);
    // Immediate and no-deadline timers, and entries never timed, have a zero deadline and are
    // refused with a report.
    if (s_timeIsZero(&entry->deadline))
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    CmnTime now;
    if (CmnTimeNow(&now) != 0) {
        entry->timerState = CMN_TIMER_INACTIVE;
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    *out = s_msLeft(&entry->deadline, &now);
    return CMN_OK;
}

int32_t CmnPollSetCount(CmnPollSet *set, uint64_t *out, CmnErrSink *sink)
{
    if (set == NULL || out == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    *out = set->count;
    return CMN_OK;
}

int32_t CmnPollSetSocketAt(CmnPollSet *set, uint64_t position, CmnSocket **out, CmnErrSink *sink)
{
    if (set == NULL || out == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    if (position >= set->count)
        return CMN_REPORT(sink, CMN_ERR_RANGE, 0);
    *out = set->entries[position]->socket;
    return CMN_OK;
}

/* The list of one wait: an element per armed entry, and the time-out lowered to what the
   timers allow. A negative time-out means no waiting beyond the deadlines, so without a
   deadline it becomes 0 rather than an endless wait. */
static int32_t s_pollSetBuild(CmnPollSet *set, int64_t milliseconds, CmnPollList **out,
                              CmnErrSink *sink)
{
    CmnPollList *list = CmnPollListCreate();
    if (list != NULL)
        list->items = (CmnPollFd *)oscalloc(set->count > 0 ? set->count : 1, sizeof(CmnPollFd));
    if (list == NULL || list->items == NULL) {
        CmnPollListFree(list);
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    CmnTime now;
    if (CmnTimeNow(&now) != 0) {
        CmnPollListFree(list);
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    int64_t timeout = milliseconds;
    for (uint32_t i = 0; i < set->count; i++) {
        const CmnPollEntry *entry = set->entries[i];
        if (entry->timerState == CMN_TIMER_INACTIVE)
            continue;
        // Once the time-out is 0 no later timer can lower it further, so deadlines are no longer
        // read. For example a time-out of -1 with deadlines 300 ms and 120 ms away becomes 120; an
        // immediate timer makes it 0.
        if (timeout != 0 && entry->timerState == CMN_TIMER_IMMEDIATE) {
            timeout = 0;
        } else if (timeout != 0 && entry->timerState == CMN_TIMER_DEADLINE) {
            int64_t left = s_msLeft(&entry->deadline, &now);
            // A negative time-out takes the first deadline as it is; no-deadline timers leave the
            // time-out unchanged.
            if (timeout < 0 || left < timeout)
                timeout = left;
        }
        CmnPollFd *item = &list->items[list->count++];
        // The item is keyed by the socket's current handle, and s_pollSetApply finds the entry
        // again by that handle, so the socket's handle must still be the one it was added with.
        item->handle = CmnSocketHandle(entry->socket, sink);
        item->events = 0;
        if (entry->interest & CMN_POLL_WANT_READ)
            item->events |= CMN_POLL_IN;
        /* On Windows a failed connect shows up only in the exception set. */
        if (entry->interest & CMN_POLL_WANT_WRITE)
            item->events |= CMN_POLL_OUT | CMN_POLL_ERR;
        item->revents = 0;
    }
    // A time-out still negative means no armed deadline was found; it becomes 0, so the wait polls
    // instead of blocking.
    list->timeoutMs = timeout < 0 ? 0 : timeout;
    *out = list;
    return CMN_OK;
}

static int32_t s_resultFlags(int16_t revents)
{
    int32_t flags = 0;
    if (revents & CMN_POLL_IN)
        flags |= CMN_POLL_READABLE;
    if (revents & CMN_POLL_OUT)
        flags |= CMN_POLL_WRITABLE;
    if (revents & CMN_POLL_ERR)
        flags |= CMN_POLL_ERROR;
    if (revents & CMN_POLL_HUP)
        flags |= CMN_POLL_HANGUP;
    if (revents & CMN_POLL_NVAL)
        flags |= CMN_POLL_INVALID;
    return flags;
}

static int32_t s_pollSetApply(CmnPollSet *set, const CmnPollList *list, CmnErrSink *sink)
{
    CmnTime now;
    if (CmnTimeNow(&now) != 0)
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    for (uint32_t i = 0; i < list->count; i++) {
        // A handle found by no entry stops the apply with a report; entries after it keep their
        // previous results.
        CmnPollEntry *entry = s_pollSetFindHandle(set, list->items[i].handle);
        if (entry == NULL)
            return CMN_REPORT(sink, CMN_ERR_NOT_FOUND, (uint32_t)list->items[i].handle);
        entry->result = s_resultFlags(list->items[i].revents);
        // An entry that select left unmarked is marked expired once now is past its deadline.
        if (entry->result == 0 && CmnTimeGreater(&now, &entry->deadline, sink))
            entry->result = CMN_POLL_TIMER_EXPIRED;
        // Any result disarms the entry, so it leaves the next wait until CmnPollSetTimer arms it
        // again; an entry still without a result stays armed.
        if (entry->result != 0)
            entry->timerState = CMN_TIMER_INACTIVE;
    }
    return CMN_OK;
}

int32_t CmnPollSetWait(CmnPollSet *set, int64_t *milliseconds, CmnErrSink *sink)
{
    if (set == NULL || milliseconds == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    CmnPollList *list = NULL;
    int32_t rc = s_pollSetBuild(set, *milliseconds, &list, sink);
    if (rc != CMN_OK)
        return rc;
    CmnTime start;
    CmnTime end;
    if (CmnTimeNow(&start) != 0) {
        CmnPollListFree(list);
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    // select takes an int32 time-out, so a longer one is clamped to INT32_MAX ms.
    int32_t timeout = list->timeoutMs > INT32_MAX ? INT32_MAX : (int32_t)list->timeoutMs;
    // A negative return is select's failure, including the memory failure that CmnSocketSelect
    // sets as WinSock's error.
    if (CmnSocketSelect(list->items, list->count, timeout) < 0) {
        rc = CMN_REPORT(sink, CMN_ERR_IO, osWSAGetLastError());
    } else if (CmnTimeNow(&end) != 0) {
        rc = CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    } else {
        // The time spent is subtracted from the caller's value, not from the lowered time-out:
        // 1000 ms in and 350200 µs spent leaves 650; a negative value in always comes back as 0.
        int64_t left = *milliseconds - s_usecBetween(&start, &end) / 1000;
        *milliseconds = left > 0 ? left : 0;
        // Results are applied only after a successful select and clock read; on any failure the
        // entries keep their earlier results and timers.
        rc = s_pollSetApply(set, list, sink);
    }
    CmnPollListFree(list);
    return rc;
}
