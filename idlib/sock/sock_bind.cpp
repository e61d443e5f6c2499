/* Windows Sockets bound at run time on first need, so the library starts on machines where
   the socket library is absent or switched off; every call goes through a wrapper that
   answers with a fixed failure value when the library cannot be used. */
#include <string.h>

#include "idlib/sock/l_sock.h"
#include "idlib/settings/l_settings.h"
#include "idlib/util/l_util.h"

// Each os macro below names its row by position, 0 to 5. Inserting or moving a row without
// renumbering the macros makes them call a different function. Tests swap rows through
// l_sock_bind_set_system_call.
static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(LoadLibraryA),
#define osLoadLibraryA CMN_OS(s_syscalls, 0, LoadLibraryA)
    CMN_SYSCALL_ROW(GetProcAddress),
#define osGetProcAddress CMN_OS(s_syscalls, 1, GetProcAddress)
    CMN_SYSCALL_ROW(SetErrorMode),
#define osSetErrorMode CMN_OS(s_syscalls, 2, SetErrorMode)
    CMN_SYSCALL_ROW(MessageBoxA),
#define osMessageBoxA CMN_OS(s_syscalls, 3, MessageBoxA)
    CMN_SYSCALL_ROW(GetActiveWindow),
#define osGetActiveWindow CMN_OS(s_syscalls, 4, GetActiveWindow)
    CMN_SYSCALL_ROW(SetHandleInformation),
#define osSetHandleInformation CMN_OS(s_syscalls, 5, SetHandleInformation)
};

// Per the header, l_sock_set_system_call passes every name here as well, so one name reaches this
// table and the others.
CMN_SYSCALL_SETTER(l_sock_bind_set_system_call, s_syscalls)

/* Entry points in the order they are resolved. */
enum {
    // Indexes both s_entryNames and s_binding.entries. s_bind stores the address found for name i
    // in slot i, so the two tables must keep the same order.
    E_IcmpCreateFile,
    E_IcmpSendEcho,
    E_IcmpCloseHandle,
    E_send,
    E_ioctlsocket,
    E_WSAGetLastError,
    E_recv,
    E_closesocket,
    E_getservbyname,
    E_gethostbyname,
    E_gethostname,
    E_WSAStartup,
    E_WSACleanup,
    E_htons,
    E_ntohl,
    E_connect,
    E_socket,
    E_select,
    E_ntohs,
    E___WSAFDIsSet,
    E_bind,
    E_getsockname,
    E_accept,
    E_listen,
    E_WSASetLastError,
    E_setsockopt,
    E_sendto,
    E_recvfrom,
    E_htonl,
    E_shutdown,
    E_getsockopt,
    E_gethostbyaddr,
    E_EnumProtocolsA,
    E_GetAddressByNameA,
    E_WSACreateEvent,
    E_WSAEventSelect,
    E_WSAWaitForMultipleEvents,
    E_WSAEnumNetworkEvents,
    E_WSALookupServiceBeginA,
    E_WSALookupServiceNextA,
    E_WSALookupServiceEnd,
    E_COUNT
};

// The group decides where an entry comes from and whether its absence fails the binding. ICMP
// entries come from icmp.Dll and never fail it. COMMON entries are required of either socket
// library, OLD only of WSOCK32, and WS2 only of WS2_32.
enum { GROUP_ICMP, GROUP_COMMON, GROUP_OLD, GROUP_WS2 };

typedef struct WsEntryName {
    const char *name;
    int group;
} WsEntryName;

// Rows must follow the E_ enum one for one; a row's group alone steers s_bind and s_required.
static const WsEntryName s_entryNames[E_COUNT] = {
    {"IcmpCreateFile", GROUP_ICMP},
    {"IcmpSendEcho", GROUP_ICMP},
    {"IcmpCloseHandle", GROUP_ICMP},
    {"send", GROUP_COMMON},
    {"ioctlsocket", GROUP_COMMON},
    {"WSAGetLastError", GROUP_COMMON},
    {"recv", GROUP_COMMON},
    {"closesocket", GROUP_COMMON},
    {"getservbyname", GROUP_COMMON},
    {"gethostbyname", GROUP_COMMON},
    {"gethostname", GROUP_COMMON},
    {"WSAStartup", GROUP_COMMON},
    {"WSACleanup", GROUP_COMMON},
    {"htons", GROUP_COMMON},
    {"ntohl", GROUP_COMMON},
    {"connect", GROUP_COMMON},
    {"socket", GROUP_COMMON},
    {"select", GROUP_COMMON},
    {"ntohs", GROUP_COMMON},
    {"__WSAFDIsSet", GROUP_COMMON},
    {"bind", GROUP_COMMON},
    {"getsockname", GROUP_COMMON},
    {"accept", GROUP_COMMON},
    {"listen", GROUP_COMMON},
    {"WSASetLastError", GROUP_COMMON},
    {"setsockopt", GROUP_COMMON},
    {"sendto", GROUP_COMMON},
    {"recvfrom", GROUP_COMMON},
    {"htonl", GROUP_COMMON},
    {"shutdown", GROUP_COMMON},
    {"getsockopt", GROUP_COMMON},
    {"gethostbyaddr", GROUP_COMMON},
    {"EnumProtocolsA", GROUP_OLD},
    {"GetAddressByNameA", GROUP_OLD},
    {"WSACreateEvent", GROUP_WS2},
    {"WSAEventSelect", GROUP_WS2},
    {"WSAWaitForMultipleEvents", GROUP_WS2},
    {"WSAEnumNetworkEvents", GROUP_WS2},
    {"WSALookupServiceBeginA", GROUP_WS2},
    {"WSALookupServiceNextA", GROUP_WS2},
    {"WSALookupServiceEnd", GROUP_WS2},
};

typedef struct WsBinding {
    // Together with networkOff, this caches the KV_NO_NETWORK setting on first use. If the setting
    // is present, every later binding attempt in the process returns 0 without loading anything.
    int networkChecked;
    int networkOff;
    HMODULE library;
    // Set by which library loaded. It selects the startup version and decides which groups
    // s_required demands.
    int isWinsock2;
    // Set by s_start and cleared by l_ws_WSACleanup. This lets a bound library be started again
    // without resolving its entries again.
    int started;
    WORD startupVersion;
    WSADATA startupData;
    // Loaded at most once and kept even when the socket library fails to bind, so the ICMP entries
    // survive a failed binding.
    HMODULE icmpLibrary;
    // Unresolved slots stay null. A WS2 slot on WSOCK32 is never looked up and so stays null.
    FARPROC entries[E_COUNT];
    int everBound; /* a binding succeeded once: later calls only restart the library */
} WsBinding;

/* Process-wide, shared by the jobs of every thread: the binding, a start and a cleanup run
   under one lock, made once. */
static WsBinding s_binding;
// Every read or change of s_binding made through l_load_winsock or l_ws_WSACleanup happens with
// this lock held.
static CmnLazyLock s_bindingLock = CMN_LAZY_LOCK_INIT;

// Shown only by s_bind, when showBox is set and a required entry is missing.
static const char WINSOCK_BOX_CAPTION[] = "Halvern WINSOCK error";
static const char WINSOCK_BOX_TEXT[] =
    "The Windows Sockets library lacks a function this program needs.";

// Signatures of the two entries called from inside the lock, not through a wrapper.
typedef int(WSAAPI *WsStartupFn)(WORD, LPWSADATA);
typedef int(WSAAPI *WsCleanupFn)(void);

/* A handle below 32 is the loader's way of saying "not loaded". */
static int s_loaded(HMODULE module)
{
    // Any value from 0 to 31 counts as not loaded. For example, NULL from a failed load gives 0
    // here.
    return (uintptr_t)module >= 32;
}

// Example: an OLD entry on WS2_32 gives 0, so a missing EnumProtocolsA does not fail that binding.
// On WSOCK32 it gives 1.
static int s_required(int group, int isWinsock2)
{
    if (group == GROUP_COMMON)
        return 1;
    if (group == GROUP_OLD)
        return !isWinsock2;
    if (group == GROUP_WS2)
        return isWinsock2;
    return 0;
}

// Precondition: entries[E_WSAStartup] is resolved. That holds after a successful s_bind, because
// WSAStartup is a COMMON entry. started is set whatever WSAStartup returns.
static void s_start(void)
{
    WsStartupFn startup = CmnProcAs<WsStartupFn>(s_binding.entries[E_WSAStartup]);
    startup(s_binding.startupVersion, &s_binding.startupData);
    s_binding.started = 1;
}

// Tries WS2_32 first and falls back to WSOCK32. It returns 1 only when every required entry
// resolved and the library was started. On 0 from the socket library, everBound stays 0, so the
// next call tries the whole binding again.
static int s_bind(int showBox)
{
    s_binding.library = osLoadLibraryA("WS2_32.Dll");
    s_binding.isWinsock2 = 1;
    if (!s_loaded(s_binding.library)) {
        s_binding.library = osLoadLibraryA("WSOCK32.Dll");
        s_binding.isWinsock2 = 0;
        if (!s_loaded(s_binding.library)) {
            // A failed load can return any value from 0 to 31. Storing NULL keeps the other checks
            // on the handle simple.
            s_binding.library = NULL;
            return 0;
        }
    }
    // Runs before the socket entries are checked, so ICMP entries get resolved even if this
    // binding then fails for a missing socket entry.
    if (!s_loaded(s_binding.icmpLibrary)) {
        s_binding.icmpLibrary = osLoadLibraryA("icmp.Dll");
        if (s_loaded(s_binding.icmpLibrary)) {
            for (int i = 0; i < E_COUNT; i++)
                if (s_entryNames[i].group == GROUP_ICMP)
                    s_binding.entries[i] =
                        osGetProcAddress(s_binding.icmpLibrary, s_entryNames[i].name);
        } else {
            s_binding.icmpLibrary = NULL;
        }
    }
    int missing = 0;
    for (int i = 0; i < E_COUNT; i++) {
        int group = s_entryNames[i].group;
        // ICMP slots were filled above. WS2 slots on WSOCK32 are skipped and stay null, so their
        // wrappers return their failure value.
        if (group == GROUP_ICMP || (group == GROUP_WS2 && !s_binding.isWinsock2))
            continue;
        s_binding.entries[i] = osGetProcAddress(s_binding.library, s_entryNames[i].name);
        if (s_binding.entries[i] == NULL && s_required(group, s_binding.isWinsock2))
            missing = 1;
    }
    // The WORD holds the major version in its low byte: 2 asks for 2.0 and 0x0101 for 1.1.
    s_binding.startupVersion = s_binding.isWinsock2 ? 2 : 0x0101;
    if (missing) {
        /* The library stays loaded; the next call resolves again rather than trusting a
           table with holes. */
        if (showBox)
            osMessageBoxA(osGetActiveWindow(), WINSOCK_BOX_TEXT, WINSOCK_BOX_CAPTION,
                          MB_ICONERROR | MB_SETFOREGROUND);
        return 0;
    }
    // Set before the start, so a later cleanup followed by any call leads to a restart, not a
    // rebinding.
    s_binding.everBound = 1;
    s_start();
    return 1;
}

/* The binding itself, with the lock held. */
static int s_loadWinsock(int showBox)
{
    if (!s_binding.networkChecked) {
        // Read once per process under the lock. Only the setting's presence matters, not its
        // value.
        s_binding.networkOff = l_early_setting("KV_NO_NETWORK") != NULL;
        s_binding.networkChecked = 1;
    }
    if (s_binding.networkOff)
        return 0;
    // After one successful binding only a restart is needed, and only if l_ws_WSACleanup cleared
    // started.
    if (s_binding.everBound) {
        if (!s_binding.started)
            s_start();
        return 1;
    }
    // SEM_NOOPENFILEERRORBOX keeps the system from showing its own dialog when a library fails to
    // load. The previous mode is restored whatever s_bind returns.
    UINT previousMode = osSetErrorMode(SEM_NOOPENFILEERRORBOX);
    int bound = s_bind(showBox);
    osSetErrorMode(previousMode);
    return bound;
}

// The public way to bind. l_ws_WSACleanup already holds the lock, so it calls s_loadWinsock
// directly instead.
int l_load_winsock(int showBox)
{
    int locked = CmnLazyLockEnter(&s_bindingLock);
    int bound = s_loadWinsock(showBox);
    CmnLazyLockLeave(&s_bindingLock, locked);
    return bound;
}

/* Set by the first start and never cleared. */
static int s_started;

// The binding runs without the message box, and its result does not change the answer.
int l_winsock_start(int unused)
{
    (void)unused;
    /* Asked every time: a cleanup by a caller of the binding stops the library, and the
       resolver must not then fail as "not initialised". */
    l_load_winsock(0);
    s_started = 1;
    return 1;
}

// 2 for WS2_32, 1 for WSOCK32, or -1 when binding fails. In the -1 case the box may have been
// shown.
int l_ws_library_kind(void)
{
    if (!l_load_winsock(1))
        return -1;
    return s_binding.isWinsock2 ? 2 : 1;
}

/* The entry point when the library is bound, else null; a null entry means "unavailable". */
template <class F>
static F s_entry(int index, int showBox)
{
    if (!l_load_winsock(showBox))
        return NULL;
    return CmnProcAs<F>(s_binding.entries[index]);
}

/* ICMP entries are called whenever they were resolved, bound socket library or not. */
template <class F>
static F s_icmpEntry(int index)
{
    l_load_winsock(1);
    return CmnProcAs<F>(s_binding.entries[index]);
}

// The library was already started with the version s_bind chose. version is not used, and data is
// not filled.
int l_ws_WSAStartup(WORD version, LPWSADATA data)
{
    (void)version;
    (void)data;
    /* The binding starts the library itself; a caller told "success" while nothing could be
       bound would go on to use sockets that do not exist. */
    return l_load_winsock(0) ? 0 : WSASYSNOTREADY;
}

// Does nothing unless started is set. Clearing started makes the next bound call start the library
// again. It returns 0 in every case.
int l_ws_WSACleanup(void)
{
    int locked = CmnLazyLockEnter(&s_bindingLock);
    // Inside the lock, so the lock-free s_loadWinsock is used. When started is set, a binding has
    // succeeded, so it returns 1.
    if (s_binding.started && s_loadWinsock(0)) {
        if (s_loaded(s_binding.library) && s_binding.entries[E_WSACleanup] != NULL)
            CmnProcAs<WsCleanupFn>(s_binding.entries[E_WSACleanup])();
        s_binding.started = 0;
    }
    CmnLazyLockLeave(&s_bindingLock, locked);
    return 0;
}

int l_ws_WSAGetLastError(void)
{
    auto fn = s_entry<int(WSAAPI *)(void)>(E_WSAGetLastError, 1);
    return fn ? fn() : -1;
}

void l_ws_WSASetLastError(int error)
{
    auto fn = s_entry<void(WSAAPI *)(int)>(E_WSASetLastError, 1);
    if (fn)
        fn(error);
}

// On success, the name the library returns is rewritten in place as UTF-8. The library's own
// result is passed back.
int l_ws_gethostname(char *buffer, int length)
{
    auto fn = s_entry<int(WSAAPI *)(char *, int)>(E_gethostname, 1);
    if (!fn)
        return -1;
    int result = fn(buffer, length);
    // -1 is SOCKET_ERROR. The buffer is then left as the library wrote it.
    if (result == -1)
        return result;
    int utf8Length = 0;
    char *utf8 = l_ansi_to_utf8(buffer, &utf8Length);
    if (utf8 == NULL)
        return -1;
    // If the converted text does not fit in length bytes, it is cut to length - 1 bytes and
    // terminated. A length of 0 leaves the buffer unchanged.
    if (utf8Length <= length) {
        memcpy(buffer, utf8, (size_t)utf8Length);
    } else if (length > 0) {
        memcpy(buffer, utf8, (size_t)length - 1);
        buffer[length - 1] = '\0';
    }
    l_release(utf8);
    return result;
}

// First asks with the name converted to ANSI, then, if that finds nothing, with the text as given.
// A failed conversion goes straight to the second try.
struct hostent *l_ws_gethostbyname(const char *name)
{
    auto fn = s_entry<struct hostent *(WSAAPI *)(const char *)>(E_gethostbyname, 0);
    if (!fn)
        return NULL;
    int ansiLength = 0;
    char *ansi = l_utf8_to_ansi(name, &ansiLength);
    struct hostent *host = ansi ? fn(ansi) : NULL;
    if (host == NULL)
        host = fn(name);
    l_release(ansi);
    return host;
}

struct hostent *l_ws_gethostbyaddr(const char *address, int length, int type)
{
    auto fn = s_entry<struct hostent *(WSAAPI *)(const char *, int, int)>(E_gethostbyaddr, 0);
    return fn ? fn(address, length, type) : NULL;
}

struct servent *l_ws_getservbyname(const char *name, const char *protocol)
{
    auto fn = s_entry<struct servent *(WSAAPI *)(const char *, const char *)>(E_getservbyname, 1);
    return fn ? fn(name, protocol) : NULL;
}

SOCKET l_ws_socket(int family, int type, int protocol)
{
    auto fn = s_entry<SOCKET(WSAAPI *)(int, int, int)>(E_socket, 1);
    if (!fn)
        return INVALID_SOCKET;
    // INVALID_SOCKET here, or from an unbound library above, is passed back as is.
    SOCKET s = fn(family, type, protocol);
    /* Child processes must not keep the library's sockets open. */
    if (s != INVALID_SOCKET)
        osSetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, 0);
    return s;
}

int l_ws_connect(SOCKET s, const struct sockaddr *address, int length)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET, const struct sockaddr *, int)>(E_connect, 1);
    // connect, shutdown and getsockopt answer SOCKET_ERROR when unavailable. The other int
    // wrappers use -1, which is the same value in Winsock.
    return fn ? fn(s, address, length) : SOCKET_ERROR;
}

int l_ws_bind(SOCKET s, const struct sockaddr *address, int length)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET, const struct sockaddr *, int)>(E_bind, 1);
    return fn ? fn(s, address, length) : -1;
}

int l_ws_listen(SOCKET s, int backlog)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET, int)>(E_listen, 1);
    return fn ? fn(s, backlog) : -1;
}

SOCKET l_ws_accept(SOCKET s, struct sockaddr *address, int *length)
{
    auto fn = s_entry<SOCKET(WSAAPI *)(SOCKET, struct sockaddr *, int *)>(E_accept, 1);
    return fn ? fn(s, address, length) : INVALID_SOCKET;
}

int l_ws_closesocket(SOCKET s)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET)>(E_closesocket, 1);
    return fn ? fn(s) : -1;
}

int l_ws_shutdown(SOCKET s, int how)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET, int)>(E_shutdown, 0);
    return fn ? fn(s, how) : SOCKET_ERROR;
}

int l_ws_send(SOCKET s, const char *buffer, int length, int flags)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET, const char *, int, int)>(E_send, 1);
    return fn ? fn(s, buffer, length, flags) : -1;
}

int l_ws_recv(SOCKET s, char *buffer, int length, int flags)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET, char *, int, int)>(E_recv, 1);
    return fn ? fn(s, buffer, length, flags) : -1;
}

int l_ws_sendto(SOCKET s, const char *buffer, int length, int flags, const struct sockaddr *to,
                int toLength)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET, const char *, int, int, const struct sockaddr *, int)>(
        E_sendto, 1);
    return fn ? fn(s, buffer, length, flags, to, toLength) : -1;
}

int l_ws_recvfrom(SOCKET s, char *buffer, int length, int flags, struct sockaddr *from,
                  int *fromLength)
{
    auto fn =
        s_entry<int(WSAAPI *)(SOCKET, char *, int, int, struct sockaddr *, int *)>(E_recvfrom, 1);
    return fn ? fn(s, buffer, length, flags, from, fromLength) : -1;
}

int l_ws_select(int count, fd_set *readSet, fd_set *writeSet, fd_set *errorSet,
                const struct timeval *timeout)
{
    auto fn = s_entry<int(WSAAPI *)(int, fd_set *, fd_set *, fd_set *, const struct timeval *)>(
        E_select, 1);
    return fn ? fn(count, readSet, writeSet, errorSet, timeout) : -1;
}

int l_ws___WSAFDIsSet(SOCKET s, fd_set *set)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET, fd_set *)>(E___WSAFDIsSet, 1);
    return fn ? fn(s, set) : -1;
}

int l_ws_ioctlsocket(SOCKET s, long command, u_long *argument)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET, long, u_long *)>(E_ioctlsocket, 1);
    return fn ? fn(s, command, argument) : -1;
}

int l_ws_setsockopt(SOCKET s, int level, int name, const char *value, int length)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET, int, int, const char *, int)>(E_setsockopt, 1);
    return fn ? fn(s, level, name, value, length) : -1;
}

int l_ws_getsockopt(SOCKET s, int level, int name, char *value, int *length)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET, int, int, char *, int *)>(E_getsockopt, 0);
    return fn ? fn(s, level, name, value, length) : SOCKET_ERROR;
}

int l_ws_getsockname(SOCKET s, struct sockaddr *address, int *length)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET, struct sockaddr *, int *)>(E_getsockname, 1);
    return fn ? fn(s, address, length) : -1;
}

// The four byte-order wrappers answer 0 when unbound, so a result of 0 does not tell a failure
// from a converted 0.
u_long l_ws_htonl(u_long value)
{
    auto fn = s_entry<u_long(WSAAPI *)(u_long)>(E_htonl, 1);
    return fn ? fn(value) : 0;
}

u_long l_ws_ntohl(u_long value)
{
    auto fn = s_entry<u_long(WSAAPI *)(u_long)>(E_ntohl, 1);
    return fn ? fn(value) : 0;
}

u_short l_ws_htons(u_short value)
{
    auto fn = s_entry<u_short(WSAAPI *)(u_short)>(E_htons, 1);
    return fn ? fn(value) : 0;
}

u_short l_ws_ntohs(u_short value)
{
    auto fn = s_entry<u_short(WSAAPI *)(u_short)>(E_ntohs, 1);
    return fn ? fn(value) : 0;
}

// OLD entries are looked up on WS2_32 as well but are not required there. This can therefore
// return -1 from a bound WS2_32.
int l_ws_EnumProtocolsA(LPINT protocols, LPVOID buffer, LPDWORD bufferLength)
{
    auto fn = s_entry<int(WINAPI *)(LPINT, LPVOID, LPDWORD)>(E_EnumProtocolsA, 1);
    return fn ? fn(protocols, buffer, bufferLength) : -1;
}

int l_ws_GetAddressByNameA(DWORD nameSpace, LPGUID serviceType, LPSTR serviceName, LPINT protocols,
                           DWORD resolution, LPVOID asyncInfo, LPVOID addressBuffer,
                           LPDWORD bufferLength, LPSTR aliasBuffer, LPDWORD aliasLength)
{
    auto fn = s_entry<int(WINAPI *)(DWORD, LPGUID, LPSTR, LPINT, DWORD, LPVOID, LPVOID, LPDWORD,
                                    LPSTR, LPDWORD)>(E_GetAddressByNameA, 1);
    return fn ? fn(nameSpace, serviceType, serviceName, protocols, resolution, asyncInfo,
                   addressBuffer, bufferLength, aliasBuffer, aliasLength)
              : -1;
}

// WS2 entries are never looked up on WSOCK32, so there this returns NULL even when bound.
WSAEVENT l_ws_WSACreateEvent(void)
{
    auto fn = s_entry<WSAEVENT(WSAAPI *)(void)>(E_WSACreateEvent, 1);
    return fn ? fn() : NULL;
}

int l_ws_WSAEventSelect(SOCKET s, WSAEVENT event, long events)
{
    auto fn = s_entry<int(WSAAPI *)(SOCKET, WSAEVENT, long)>(E_WSAEventSelect, 1);
    return fn ? fn(s, event, events) : -1;
}

DWORD l_ws_WSAWaitForMultipleEvents(DWORD count, const WSAEVENT *events, BOOL waitAll,
                                    DWORD timeout, BOOL alertable)
{
    auto fn = s_entry<DWORD(WSAAPI *)(DWORD, const WSAEVENT *, BOOL, DWORD, BOOL)>(
        E_WSAWaitForMultipleEvents, 1);
    // (DWORD)-1 is 0xFFFFFFFF, the failure answer when this entry is unavailable.
    return fn ? fn(count, events, waitAll, timeout, alertable) : (DWORD)-1;
}

int l_ws_WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, LPWSANETWORKEVENTS result)
{
    auto fn =
        s_entry<int(WSAAPI *)(SOCKET, WSAEVENT, LPWSANETWORKEVENTS)>(E_WSAEnumNetworkEvents, 1);
    return fn ? fn(s, event, result) : -1;
}

int l_ws_WSALookupServiceBeginA(LPWSAQUERYSETA restrictions, DWORD flags, LPHANDLE handle)
{
    auto fn = s_entry<int(WSAAPI *)(LPWSAQUERYSETA, DWORD, LPHANDLE)>(E_WSALookupServiceBeginA, 1);
    return fn ? fn(restrictions, flags, handle) : -1;
}

int l_ws_WSALookupServiceNextA(HANDLE handle, DWORD flags, LPDWORD length, LPWSAQUERYSETA results)
{
    auto fn =
        s_entry<int(WSAAPI *)(HANDLE, DWORD, LPDWORD, LPWSAQUERYSETA)>(E_WSALookupServiceNextA, 1);
    return fn ? fn(handle, flags, length, results) : -1;
}

int l_ws_WSALookupServiceEnd(HANDLE handle)
{
    auto fn = s_entry<int(WSAAPI *)(HANDLE)>(E_WSALookupServiceEnd, 1);
    return fn ? fn(handle) : -1;
}

HANDLE l_ws_IcmpCreateFile(void)
{
    // INVALID_HANDLE_VALUE when icmp.Dll never loaded or lacks the entry.
    auto fn = s_icmpEntry<HANDLE(WINAPI *)(void)>(E_IcmpCreateFile);
    return fn ? fn() : INVALID_HANDLE_VALUE;
}

DWORD l_ws_IcmpSendEcho(HANDLE handle, ULONG destination, LPVOID data, WORD size, LPVOID options,
                        LPVOID replyBuffer, DWORD replySize, DWORD timeout)
{
    auto fn =
        s_icmpEntry<DWORD(WINAPI *)(HANDLE, ULONG, LPVOID, WORD, LPVOID, LPVOID, DWORD, DWORD)>(
            E_IcmpSendEcho);
    return fn ? fn(handle, destination, data, size, options, replyBuffer, replySize, timeout)
              : (DWORD)-1;
}

BOOL l_ws_IcmpCloseHandle(HANDLE handle)
{
    auto fn = s_icmpEntry<BOOL(WINAPI *)(HANDLE)>(E_IcmpCloseHandle);
    // -1 when the entry was never resolved.
    return fn ? fn(handle) : (BOOL)-1;
}
