/* The socket library bound on demand: which library is chosen, what the wrappers answer when
   none can be used, and start and cleanup. */
#include <stdlib.h>

#include <gtest/gtest.h>

#include "idlib/settings/l_settings.h"
#include "support/fake_winsock.h"
#include "support/forward_stub.h"
#include "support/run_together.h"

#include <string>
#include <vector>

namespace {

/* Every wrapper that cannot reach the library answers with a failure value, never success. */
void expectUnavailableAnswers()
{
    EXPECT_EQ(l_ws_socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(l_ws_accept(5, NULL, NULL), INVALID_SOCKET);
    EXPECT_EQ(l_ws_connect(5, NULL, 0), SOCKET_ERROR);
    EXPECT_EQ(l_ws_shutdown(5, 0), SOCKET_ERROR);
    EXPECT_EQ(l_ws_getsockopt(5, 0, 0, NULL, NULL), SOCKET_ERROR);
    EXPECT_EQ(l_ws_WSAStartup(2, NULL), WSASYSNOTREADY);
    EXPECT_EQ(l_ws_WSACleanup(), 0);
    EXPECT_EQ(l_ws_htonl(1), 0u);
    EXPECT_EQ(l_ws_ntohs(1), 0);
    EXPECT_EQ(l_ws_bind(5, NULL, 0), -1);
    EXPECT_EQ(l_ws_WSAGetLastError(), -1);
    EXPECT_EQ(l_ws_gethostbyname("x"), nullptr);
    EXPECT_EQ(l_ws_WSACreateEvent(), nullptr);
    char name[16];
    EXPECT_EQ(l_ws_gethostname(name, sizeof name), -1);
    EXPECT_EQ(l_ws_IcmpCreateFile(), INVALID_HANDLE_VALUE);
}

TEST(SocketBinding, RetriesUntilALibraryWithEveryRequiredEntryLoads)
{
    fakews::install();
    fakews::State &s = fakews::state();

    s.haveWs2 = s.haveWsock32 = false;
    EXPECT_EQ(l_ws_library_kind(), -1);
    expectUnavailableAnswers();
    EXPECT_EQ(s.boxes, 0); /* no library at all is no reason for a message box */

    s.haveWs2 = true;
    s.missing = {"connect"};
    EXPECT_EQ(l_load_winsock(0), 0);
    EXPECT_EQ(s.boxes, 0);
    EXPECT_EQ(l_ws_library_kind(), -1);
    EXPECT_EQ(s.boxes, 1);
    EXPECT_EQ(s.boxCaption, "Halvern WINSOCK error");
    EXPECT_EQ(s.boxFlags, (UINT)(MB_ICONERROR | MB_SETFOREGROUND));
    EXPECT_EQ(l_ws_socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(s.startups, 0);

    /* Only the older library: its own entries are required, the WS2_32-only ones are not. */
    s.haveWs2 = false;
    s.haveWsock32 = true;
    s.missing = {"WSACreateEvent", "WSALookupServiceEnd"};
    EXPECT_EQ(l_ws_library_kind(), 1);
    EXPECT_EQ(s.startups, 1);
    EXPECT_EQ(s.startupVersion, 0x0101);
    EXPECT_EQ(l_ws_WSACreateEvent(), nullptr);
}

TEST(SocketBinding, PrefersWs2AndToleratesMissingOlderEntries)
{
    fakews::install();
    fakews::State &s = fakews::state();
    s.missing = {"EnumProtocolsA", "GetAddressByNameA"};
    EXPECT_EQ(l_ws_library_kind(), 2);
    EXPECT_EQ(s.startupVersion, 2);
    EXPECT_EQ(l_ws_EnumProtocolsA(NULL, NULL, NULL), -1);
    EXPECT_EQ(l_ws_htonl(1), 1001u); /* through the resolved entry point */
    EXPECT_EQ(l_ws_socket(AF_INET, SOCK_STREAM, 0), fakews::FAKE_SOCKET);
    EXPECT_EQ(s.inheritCleared, 1);
    EXPECT_EQ(l_ws_WSAStartup(0x0202, NULL), 0);
    EXPECT_EQ(s.startups, 1); /* the wrapper does not start the library a second time */
    EXPECT_EQ(s.boxes, 0);
}

TEST(SocketBinding, IcmpEntriesAreCalledWhenResolved)
{
    fakews::install();
    fakews::state().haveIcmp = true;
    EXPECT_EQ(l_ws_IcmpCreateFile(), (HANDLE)0x55);
}

#define WS_ROW(entry) forward::row<l_ws_##entry>(#entry)

/* Every wrapper that hands its arguments on unchanged, named by the entry point it must
   reach. The start and cleanup wrappers use none of theirs, and the two host-name wrappers
   convert theirs (tested below). */
const std::vector<forward::Row> &plainWrappers()
{
    static const std::vector<forward::Row> rows = {
        WS_ROW(WSAGetLastError),
        WS_ROW(WSASetLastError),
        WS_ROW(gethostbyaddr),
        WS_ROW(getservbyname),
        WS_ROW(socket),
        WS_ROW(connect),
        WS_ROW(bind),
        WS_ROW(listen),
        WS_ROW(accept),
        WS_ROW(closesocket),
        WS_ROW(shutdown),
        WS_ROW(send),
        WS_ROW(recv),
        WS_ROW(sendto),
        WS_ROW(recvfrom),
        WS_ROW(select),
        WS_ROW(__WSAFDIsSet),
        WS_ROW(ioctlsocket),
        WS_ROW(setsockopt),
        WS_ROW(getsockopt),
        WS_ROW(getsockname),
        WS_ROW(htonl),
        WS_ROW(ntohl),
        WS_ROW(htons),
        WS_ROW(ntohs),
        WS_ROW(EnumProtocolsA),
        WS_ROW(GetAddressByNameA),
        WS_ROW(WSACreateEvent),
        WS_ROW(WSAEventSelect),
        WS_ROW(WSAWaitForMultipleEvents),
        WS_ROW(WSAEnumNetworkEvents),
        WS_ROW(WSALookupServiceBeginA),
        WS_ROW(WSALookupServiceNextA),
        WS_ROW(WSALookupServiceEnd),
        WS_ROW(IcmpCreateFile),
        WS_ROW(IcmpSendEcho),
        WS_ROW(IcmpCloseHandle),
    };
    return rows;
}

/* The stand-in library, with a recording stand-in for every entry point of the table. */
FARPROC WINAPI resolveToStubs(HMODULE module, LPCSTR name)
{
    for (const forward::Row &r : plainWrappers())
        if (strcmp(r.entry, name) == 0)
            return fakews::asProc((const void *)r.stub);
    return fakews::getProcAddress(module, name);
}

TEST(SocketBinding, EveryWrapperHandsItsArgumentsToItsOwnEntryAndItsAnswerBack)
{
    fakews::install();
    fakews::state().haveIcmp = true;
    l_sock_set_system_call("GetProcAddress", (CmnSysCallFn)&resolveToStubs);
    ASSERT_EQ(l_ws_library_kind(), 2);
    for (const forward::Row &r : plainWrappers())
        EXPECT_TRUE(r.check());
    EXPECT_EQ(fakews::state().inheritCleared, 1); /* the socket the stand-in made */
}

TEST(SocketBinding, CleanupStopsTheLibraryAndTheNextCallStartsItAgain)
{
    fakews::install();
    fakews::State &s = fakews::state();
    EXPECT_EQ(l_ws_WSACleanup(), 0); /* never started: nothing to stop */
    EXPECT_EQ(s.cleanups, 0);
    ASSERT_EQ(l_load_winsock(0), 1);
    EXPECT_EQ(s.startups, 1);

    EXPECT_EQ(l_ws_WSACleanup(), 0);
    EXPECT_EQ(l_ws_WSACleanup(), 0);
    EXPECT_EQ(s.cleanups, 1);

    EXPECT_EQ(l_ws_socket(AF_INET, SOCK_STREAM, 0), fakews::FAKE_SOCKET);
    EXPECT_EQ(s.startups, 2);

    /* The resolver's own start restarts a library stopped by a cleanup. */
    EXPECT_EQ(l_ws_WSACleanup(), 0);
    EXPECT_EQ(l_winsock_start(0), 1);
    EXPECT_EQ(s.startups, 3);
}

TEST(SocketBinding, ThreadsBindingAtOnceLoadAndStartTheLibraryOnce)
{
    fakews::install();
    fakews::State &s = fakews::state();
    s.haveIcmp = true;
    s.loadMilliseconds = 20;
    const int threads = 8;
    std::vector<int> kinds(threads, 0);
    RunTogether(threads, [&](int t) { kinds[t] = l_ws_library_kind(); });
    EXPECT_EQ(std::vector<int>(threads, 2), kinds);
    EXPECT_EQ(s.loads, 2); /* WS2_32.Dll and icmp.Dll */
    EXPECT_EQ(s.startups, 1);

    /* A cleanup and the calls after it meet as well: one of them starts the library again. */
    EXPECT_EQ(l_ws_WSACleanup(), 0);
    RunTogether(threads, [&](int t) {
        kinds[t] = l_ws_socket(AF_INET, SOCK_STREAM, 0) == fakews::FAKE_SOCKET ? 2 : 0;
        l_ws_WSACleanup();
    });
    EXPECT_EQ(std::vector<int>(threads, 2), kinds);
    /* Starts and cleanups alternate, and the last call of all was a cleanup. */
    EXPECT_EQ(s.startups, s.cleanups);
}

TEST(SocketBinding, NoNetworkSettingSwitchesTheBindingOffSilently)
{
    _putenv("KV_NO_NETWORK=0");
    fakews::install();
    EXPECT_EQ(l_ws_library_kind(), -1);
    expectUnavailableAnswers();
    EXPECT_EQ(fakews::state().loads, 0);
    EXPECT_EQ(fakews::state().boxes, 0);
    EXPECT_EQ(l_winsock_start(0), 1);
}

/* The machine-wide settings key, holding KV_NO_NETWORK as a value of 1024 bytes (1023
   characters and the terminator); a smaller buffer gets "more data", as from the system. */
const HKEY SETTINGS = (HKEY)(uintptr_t)0x4400;

LONG WINAPI openSettings(HKEY root, LPCSTR path, DWORD, REGSAM, PHKEY key)
{
    if (root != HKEY_LOCAL_MACHINE || strcmp(path, SETTINGS_KEY) != 0)
        return ERROR_FILE_NOT_FOUND;
    *key = SETTINGS;
    return ERROR_SUCCESS;
}

LONG WINAPI queryLongNoNetwork(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data,
                               LPDWORD size)
{
    if (key != SETTINGS || strcmp(name, "KV_NO_NETWORK") != 0)
        return ERROR_FILE_NOT_FOUND;
    const DWORD needed = 1024;
    if (type != NULL)
        *type = REG_SZ;
    if (data != NULL && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data != NULL) {
        memset(data, 'n', needed - 1);
        data[needed - 1] = '\0';
    }
    *size = needed;
    return ERROR_SUCCESS;
}

LONG WINAPI closeSettings(HKEY)
{
    return ERROR_SUCCESS;
}

TEST(SocketSeam, ReachesTheRowsOfEveryFileAndRefusesUnknownNames)
{
    for (const char *name :
         {"LoadLibraryA", "GetProcAddress", "SetErrorMode", "MessageBoxA", "GetActiveWindow",
          "SetHandleInformation", "getaddrinfo", "freeaddrinfo", "getnameinfo", "FormatMessageA",
          "inet_addr", "inet_ntoa"}) {
        EXPECT_EQ(l_sock_set_system_call(name, nullptr), 0) << name;
    }
    EXPECT_EQ(l_sock_set_system_call("gethostbyname", nullptr), CMN_ERR_NOT_FOUND);
    EXPECT_EQ(l_sock_set_system_call(nullptr, nullptr), 0);
}

TEST(SocketBinding, NoNetworkValueOf1024BytesUnderTheMachineKeySwitchesTheBindingOff)
{
    _putenv("KV_NO_NETWORK=");
    fakews::install();
    ASSERT_EQ(0, l_settings_set_system_call("RegOpenKeyExA", (CmnSysCallFn)openSettings));
    ASSERT_EQ(0, l_settings_set_system_call("RegQueryValueExA", (CmnSysCallFn)queryLongNoNetwork));
    ASSERT_EQ(0, l_settings_set_system_call("RegCloseKey", (CmnSysCallFn)closeSettings));
    EXPECT_EQ(l_ws_library_kind(), -1);
    EXPECT_EQ(fakews::state().loads, 0);
    EXPECT_EQ(fakews::state().boxes, 0);
    l_settings_set_system_call(nullptr, nullptr);
}

TEST(SocketBinding, HostNameComesBackInUtf8AndIsCutToTheBuffer)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "needs the Windows-1252 ANSI code page";
    fakews::install();
    fakews::state().hostName = "h\xe9te"; /* e acute in Windows-1252 */
    char name[16];
    ASSERT_EQ(l_ws_gethostname(name, sizeof name), 0);
    EXPECT_STREQ(name, "h\xc3\xa9te");
    ASSERT_EQ(l_gethostname(name, sizeof name), 0);
    EXPECT_STREQ(name, "h\xc3\xa9te");

    char small[5];
    ASSERT_EQ(l_ws_gethostname(small, sizeof small), 0);
    EXPECT_STREQ(small, "h\xc3\xa9t");
}

/* The names the stand-in gethostbyname was handed; it finds only g_knownHost. */
std::vector<std::string> g_lookedUp;
std::string g_knownHost;
hostent g_found;

hostent *WSAAPI lookUpHost(const char *name)
{
    g_lookedUp.push_back(name);
    return name == g_knownHost ? &g_found : NULL;
}

FARPROC WINAPI resolveHostLookup(HMODULE module, LPCSTR name)
{
    if (strcmp(name, "gethostbyname") == 0)
        return fakews::asProc((const void *)&lookUpHost);
    return fakews::getProcAddress(module, name);
}

TEST(SocketBinding, HostIsLookedUpInAnsiFirstThenAsGiven)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "needs the Windows-1252 ANSI code page";
    fakews::install();
    l_sock_set_system_call("GetProcAddress", (CmnSysCallFn)&resolveHostLookup);
    g_knownHost = "h\xe9te";
    EXPECT_EQ(l_ws_gethostbyname("h\xc3\xa9te"), &g_found);
    EXPECT_EQ(g_lookedUp, (std::vector<std::string>{"h\xe9te"}));

    g_lookedUp.clear();
    g_knownHost = "h\xc3\xa9te";
    EXPECT_EQ(l_ws_gethostbyname("h\xc3\xa9te"), &g_found);
    EXPECT_EQ(g_lookedUp, (std::vector<std::string>{"h\xe9te", "h\xc3\xa9te"}));
}

TEST(SocketBinding, RealLibraryUnderTheSystemIsWs2)
{
    EXPECT_EQ(l_ws_library_kind(), 2);
    char name[256];
    ASSERT_EQ(l_gethostname(name, sizeof name), 0);
    EXPECT_GT(strlen(name), 0u);
    EXPECT_EQ(l_ws_htonl(0x01020304), htonl(0x01020304));
    SOCKET s = l_ws_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(l_ws_bind(s, (sockaddr *)&address, sizeof address), 0);
    char text[48];
    EXPECT_EQ(l_socket_address_text(s, text), 1);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_EQ(l_ws_closesocket(s), 0);
}

} /* namespace */
