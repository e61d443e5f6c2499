/* A stand-in socket library for tests of the on-demand binding and its callers: the loader
   and GetProcAddress answers come from a configuration, the entry points record their calls. */
#ifndef TESTS_SUPPORT_FAKE_WINSOCK_H
#define TESTS_SUPPORT_FAKE_WINSOCK_H

#include <string.h>

#include <string>
#include <vector>

#include "idlib/sock/l_sock.h"

namespace fakews {

struct State {
    bool haveWs2 = true;
    bool haveWsock32 = true;
    bool haveIcmp = false;
    std::vector<std::string> missing;  /* entry points GetProcAddress does not find */
    std::string hostName = "fakehost"; /* ANSI bytes that gethostname writes */
    int loads = 0;
    int startups = 0;
    WORD startupVersion = 0;
    int cleanups = 0;
    int boxes = 0;
    std::string boxCaption;
    UINT boxFlags = 0;
    int inheritCleared = 0;
    int loadMilliseconds = 0; /* how long each load takes */
};

inline State &state()
{
    static State s;
    return s;
}

/* Fixed handle values, not real modules; getProcAddress tells the ICMP module apart by this value. */
static const HMODULE WS2 = (HMODULE)0x1000;
static const HMODULE WSOCK32 = (HMODULE)0x2000;
static const HMODULE ICMP = (HMODULE)0x3000;
static const SOCKET FAKE_SOCKET = 77;

/* Counts every load, failed ones too. Names compare without regard to case, so "ws2_32.dll"
   matches; any other name gives null. */
inline HMODULE WINAPI loadLibrary(LPCSTR name)
{
    State &s = state();
    s.loads++;
    if (s.loadMilliseconds > 0)
        Sleep((DWORD)s.loadMilliseconds);
    if (_stricmp(name, "WS2_32.Dll") == 0)
        return s.haveWs2 ? WS2 : NULL;
    if (_stricmp(name, "WSOCK32.Dll") == 0)
        return s.haveWsock32 ? WSOCK32 : NULL;
    if (_stricmp(name, "icmp.Dll") == 0)
        return s.haveIcmp ? ICMP : NULL;
    return NULL;
}

inline int WSAAPI wsaStartup(WORD version, LPWSADATA)
{
    state().startups++;
    state().startupVersion = version;
    return 0;
}
inline int WSAAPI wsaCleanup(void)
{
    state().cleanups++;
    return 0;
}
inline int WSAAPI getHostName(char *buffer, int length)
{
    const std::string &name = state().hostName;
    /* Fails when the name and its terminator exceed length, e.g. "fakehost" needs 9 bytes. */
    if ((int)name.size() + 1 > length)
        return SOCKET_ERROR;
    memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}
inline SOCKET WSAAPI makeSocket(int, int, int)
{
    return FAKE_SOCKET;
}
/* Answers the input plus 1000, e.g. 5 gives 1005, so the result never equals its input. */
inline u_long WSAAPI hostToNetLong(u_long v)
{
    return v + 1000;
}
inline HANDLE WINAPI icmpCreate(void)
{
    return (HANDLE)0x55;
}
inline int WINAPI neverCalled(void)
{
    return 0;
}

/* Copies the pointer's bytes into a FARPROC instead of casting between object and function pointer
   types. */
inline FARPROC asProc(const void *fn)
{
    FARPROC p;
    memcpy(&p, &fn, sizeof p);
    return p;
}

/* Names listed in missing fail for any module. The ICMP module answers IcmpCreateFile, and any
   other name gets neverCalled. Other modules look up the table, and unknown names also get
   neverCalled, so only names in missing give null. */
inline FARPROC WINAPI getProcAddress(HMODULE module, LPCSTR name)
{
    for (const std::string &m : state().missing)
        if (m == name)
            return NULL;
    if (module == ICMP)
        return strcmp(name, "IcmpCreateFile") == 0 ? asProc((void *)&icmpCreate)
                                                   : asProc((void *)&neverCalled);
    struct {
        const char *name;
        const void *fn;
    } known[] = {
        {"WSAStartup", (void *)&wsaStartup},   {"WSACleanup", (void *)&wsaCleanup},
        {"gethostname", (void *)&getHostName}, {"socket", (void *)&makeSocket},
        {"htonl", (void *)&hostToNetLong},
    };
    for (const auto &k : known)
        if (strcmp(k.name, name) == 0)
            return asProc(k.fn);
    return asProc((void *)&neverCalled);
}

/* Keeps the caption (null becomes empty) and flags of the latest box and answers IDOK. */
inline int WINAPI messageBox(HWND, LPCSTR, LPCSTR caption, UINT flags)
{
    state().boxes++;
    state().boxCaption = caption ? caption : "";
    state().boxFlags = flags;
    return IDOK;
}

/* Counts only calls that clear the inherit flag (mask HANDLE_FLAG_INHERIT, flags 0) and always
   succeeds. */
inline BOOL WINAPI setHandleInformation(HANDLE, DWORD mask, DWORD flags)
{
    if (mask == HANDLE_FLAG_INHERIT && flags == 0)
        state().inheritCleared++;
    return TRUE;
}

/* Puts the stand-in library in place of the system's for this process. */
inline void install()
{
    /* Only these four rows are replaced; the socket entry points above are reached only through
       getProcAddress. */
    l_sock_set_system_call("LoadLibraryA", (CmnSysCallFn)&loadLibrary);
    l_sock_set_system_call("GetProcAddress", (CmnSysCallFn)&getProcAddress);
    l_sock_set_system_call("MessageBoxA", (CmnSysCallFn)&messageBox);
    l_sock_set_system_call("SetHandleInformation", (CmnSysCallFn)&setHandleInformation);
}

} /* namespace fakews */

#endif
