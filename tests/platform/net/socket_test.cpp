/*
 * Tests the Windows network layer's address records, sockets, select wrapper and poll set,
 * swapping system calls through CmnNetSetSystemCall for the recording or failing doubles defined
 * first. The doubles write into file-level globals, and SocketTest::SetUp zeroes them after
 * starting WinSock itself, so the library's own start-up is never the only one keeping sockets
 * alive. TearDown hands the seam setter two NULLs before WSACleanup, the form test
 * SeamSetterAnswersUnknownNames shows is accepted. Peers on the far side of a connection are made
 * with raw WinSock, so only one end goes through the code under test. PollSetTest wraps made-up
 * handle numbers and puts INVALID_SOCKET back into each wrapper before closing it.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform.h"
#include "platform/net/cmn_net_int.h"
#include "support/collect_sink.h"

namespace {

/* ---- seam doubles ---- */

int g_startups;
// Counts freeaddrinfo calls; a record creation that fails after the lookup must still free the
// lookup result exactly once.
int g_addrinfoFrees;
// Each Sleep duration asked for, in order; the Sleep double returns at once, so tests that install
// it spend no wall time.
std::vector<DWORD> g_sleeps;
// A copy of each select time-out, so tests can check the millisecond conversion, e.g. 1500 ms
// becoming 1 s and 500000 µs.
std::vector<timeval> g_selectTimeouts;
// The read set's fd_count at each select call, used to show a handle listed twice is entered once.
std::vector<u_int> g_selectReadCounts;
// Lengths handed to the recv and send doubles, one recv then one send for each requested length.
std::vector<int> g_transferSizes;
// -1 lets every call through; 0 fails every call, because the counter then stays at 0. With 2, two
// calls succeed and the third fails.
int g_failingCallocAfter = -1; /* calloc fails once this many more calls have succeeded */

// Counts the attempt and still starts the real library, so a count of 1 shows how often the layer
// asks, not whether sockets work.
int WSAAPI countingStartup(WORD version, LPWSADATA data)
{
    g_startups++;
    return WSAStartup(version, data);
}
// Counts the attempt and refuses without starting anything; sockets keep working only because
// SetUp started WinSock already.
int WSAAPI refusingStartup(WORD, LPWSADATA)
{
    g_startups++;
    return WSASYSNOTREADY;
}
// Counts and then frees through the real call, so nothing leaks while the count is checked.
void WSAAPI countingFreeAddrInfo(addrinfo *list)
{
    g_addrinfoFrees++;
    freeaddrinfo(list);
}
// Records the duration and returns at once without sleeping.
VOID WINAPI recordingSleep(DWORD milliseconds)
{
    g_sleeps.push_back(milliseconds);
}
// Records the time-out and read-set size, then forwards to the real select so readiness results
// stay real. It reads *timeout, so it relies on each caller passing a time-out.
int WSAAPI recordingSelect(int n, fd_set *readSet, fd_set *writeSet, fd_set *exceptSet,
                           const PTIMEVAL timeout)
{
    g_selectTimeouts.push_back(*timeout);
    g_selectReadCounts.push_back(readSet->fd_count);
    return select(n, readSet, writeSet, exceptSet, timeout);
}
// Sets the WinSock last error and returns SOCKET_ERROR, so the caller sees WSAENOTSOCK through
// WSAGetLastError.
int WSAAPI failingSelect(int, fd_set *, fd_set *, fd_set *, const PTIMEVAL)
{
    WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
}
// Only the length matters; a result of 0 bytes reads as the peer closing, which the layer does not
// treat as an error.
int WSAAPI sizeRecordingRecv(SOCKET, char *, int length, int)
{
    g_transferSizes.push_back(length);
    return 0;
}
// Claims the whole length was sent, so a caller sees a complete send.
int WSAAPI sizeRecordingSend(SOCKET, const char *, int length, int)
{
    g_transferSizes.push_back(length);
    return length;
}
// Fails the way setsockopt does, with the reason left in the WinSock last error rather than errno.
int WSAAPI failingSetSockOpt(SOCKET, int, int, const char *, int)
{
    WSASetLastError(WSAENOPROTOOPT);
    return SOCKET_ERROR;
}
// Counts down successes: set to 1, the first call succeeds and the counter becomes 0, after which
// every call returns NULL.
void *countedCalloc(size_t count, size_t size)
{
    if (g_failingCallocAfter == 0)
        return NULL;
    if (g_failingCallocAfter > 0)
        g_failingCallocAfter--;
    return calloc(count, size);
}
// Fails each growth and leaves the old block alone, as realloc does when it fails.
void *failingRealloc(void *, size_t)
{
    return NULL;
}

/* ---- loopback peers, made with WinSock directly ---- */

sockaddr_in loopback(unsigned short port)
{
    // Zero-filled so the padding bytes are known, which lets records be compared whole with
    // memcmp.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks bind for any free port.
    address.sin_port = htons(port);
    return address;
}

/* A socket bound to a free loopback port; the port is written to *port. */
SOCKET boundSocket(unsigned short *port)
{
    // Binds to loopback port 0, then getsockname reads back the port the system chose.
    SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = loopback(0);
    // In/out length for getsockname.
    int size = sizeof address;
    ::bind(handle, (sockaddr *)&address, sizeof address);
    ::getsockname(handle, (sockaddr *)&address, &size);
    *port = ntohs(address.sin_port);
    // The caller owns the handle and closes it with closesocket.
    return handle;
}

/* A port nobody listens on: bound, then closed. */
unsigned short closedPort()
{
    // The port was just released and nothing listens on it, so a connection there is refused.
    unsigned short port = 0;
    ::closesocket(boundSocket(&port));
    return port;
}

// Wraps a loopback address in a library record the caller frees with CmnSockAddrFree. It uses
// EXPECT because gtest's ASSERT macros only work in functions returning void.
CmnSockAddr *addressOf(unsigned short port)
{
    CmnSockAddr *record = NULL;
    sockaddr_in raw = loopback(port);
    EXPECT_EQ(0, CmnSockAddrCreateFromRaw(&record, (sockaddr *)&raw, NULL));
    return record;
}

// Base fixture: each test starts with WinSock running, counters cleared and calloc passing
// through.
class SocketTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        WSADATA data;
        // The fixture's own start-up, made with the real call rather than a double, so it is never
        // counted.
        WSAStartup(MAKEWORD(2, 2), &data);
        g_startups = 0;
        g_addrinfoFrees = 0;
        g_sleeps.clear();
        g_selectTimeouts.clear();
        g_selectReadCounts.clear();
        g_transferSizes.clear();
        g_failingCallocAfter = -1;
    }
    void TearDown() override
    {
        CmnNetSetSystemCall(NULL, NULL);
        WSACleanup();
    }

    /* A client connected to a listener on loopback, and the listener's side of it. */
    void connectPair(CmnSocket **client, SOCKET *server)
    {
        // A blocking connect completes against a listening socket before accept runs, since the
        // backlog holds it. A failed ASSERT here returns only from this helper, not from the
        // calling test.
        unsigned short port = 0;
        SOCKET listener = boundSocket(&port);
        ASSERT_EQ(0, ::listen(listener, 1));
        ASSERT_EQ(0, CmnSocketCreate(client, AF_INET, SOCK_STREAM, 0, NULL));
        CmnSockAddr *address = addressOf(port);
        ASSERT_EQ(0, CmnSocketConnect(*client, address, NULL));
        CmnSockAddrFree(address);
        *server = ::accept(listener, NULL, NULL);
        // The listener is closed after accept; the accepted socket lives on independently.
        ASSERT_NE(INVALID_SOCKET, *server);
        ::closesocket(listener);
    }
};

/* ---- start-up ---- */

TEST_F(SocketTest, StartsTheLibraryOnceWhateverTheOutcome)
{
    // Address creation and socket creation both need WinSock; one count across the two shows the
    // layer starts it once.
    ASSERT_EQ(0, CmnNetSetSystemCall("WSAStartup", (CmnSysCallFn)countingStartup));
    CmnSockAddr *record = NULL;
    ASSERT_EQ(0, CmnSockAddrCreate(&record, "127.0.0.1", 80, NULL, NULL));
    CmnSocket *socket = NULL;
    ASSERT_EQ(0, CmnSocketCreate(&socket, AF_INET, SOCK_STREAM, 0, NULL));
    EXPECT_EQ(1, g_startups);
    CmnSocketClose(socket);
    CmnSockAddrFree(record);
}

TEST_F(SocketTest, FailedStartUpIsReportedOnceAndNotRetried)
{
    // Two socket creations after a refused start-up yield one attempt and one report.
    ASSERT_EQ(0, CmnNetSetSystemCall("WSAStartup", (CmnSysCallFn)refusingStartup));
    CollectSink sink;
    CmnSocket *socket = NULL;
    /* The process's own start-up (the fixture's) keeps the socket call working. */
    ASSERT_EQ(0, CmnSocketCreate(&socket, AF_INET, SOCK_STREAM, 0, sink.get()));
    CmnSocketClose(socket);
    ASSERT_EQ(0, CmnSocketCreate(&socket, AF_INET, SOCK_STREAM, 0, sink.get()));
    CmnSocketClose(socket);
    EXPECT_EQ(1, g_startups);
    // One code only: the second creation neither retried nor reported again.
    ASSERT_EQ(std::vector<uint32_t>{CMN_ERR_SOCKET}, sink.codes());
    // The report carries the refusal code from the start-up call as its OS error.
    EXPECT_EQ((uint32_t)WSASYSNOTREADY, sink.newest()->osError);
}

TEST_F(SocketTest, SeamSetterAnswersUnknownNames)
{
    // WSAIoctl is not a name the seam setter knows, while Sleep is.
    EXPECT_EQ(CMN_ERR_NOT_FOUND, CmnNetSetSystemCall("WSAIoctl", (CmnSysCallFn)recordingSleep));
    EXPECT_EQ(0, CmnNetSetSystemCall("Sleep", (CmnSysCallFn)recordingSleep));
    EXPECT_EQ(0, CmnNetSetSystemCall(NULL, NULL));
}

/* ---- address records ---- */

TEST_F(SocketTest, AddressRecordsFromHostAndPort)
{
    // length is 16 for a sockaddr_in and 28 for a sockaddr_in6. osError is checked only on
    // CMN_ERR_BAD_ARGUMENT rows, e.g. family 5 reports 5 and port 65536 reports 0.
    struct Case {
        const char *host;
        uint32_t port;
        int32_t family; /* -1: no hints */
        int32_t result;
        int32_t length;
        uint32_t osError;
    } cases[] = {
        {"127.0.0.1", 0, -1, 0, 16, 0},
        {"127.0.0.1", 65535, -1, 0, 16, 0},
        {"127.0.0.1", 65536, -1, CMN_ERR_BAD_ARGUMENT, 0, 0},
        {"127.0.0.1", 80, AF_INET, 0, 16, 0},
        {"::1", 443, AF_INET6, 0, 28, 0},
        {"::1", 443, 0, 0, 28, 0},
        {"127.0.0.1", 80, 5, CMN_ERR_BAD_ARGUMENT, 0, 5},
        {"127.0.0.1", 80, AF_INET6, CMN_ERR_SOCKET, 0, 0},
        {"not a number", 80, AF_INET, CMN_ERR_SOCKET, 0, 0},
        {NULL, 80, -1, CMN_ERR_BAD_ARGUMENT, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host != NULL ? c.host : "(null)") + " " +
                     std::to_string(c.port) + " family " + std::to_string(c.family));
        // AI_NUMERICHOST keeps lookups off name resolution, so "not a number" fails as
        // CMN_ERR_SOCKET. Family 0 leaves the family open, and "::1" still gives a 28-byte record.
        CmnSockAddrHints hints = {AI_NUMERICHOST, c.family, SOCK_STREAM, 0};
        CollectSink sink;
        CmnSockAddr *record = NULL;
        // The port parameter is 32 bits wide, so 65536 reaches the range check and is refused.
        EXPECT_EQ(c.result, CmnSockAddrCreate(&record, c.host, c.port, c.family < 0 ? NULL : &hints,
                                              sink.get()));
        // A failure leaves the output NULL and makes exactly one report carrying the returned
        // code.
        if (c.result != 0) {
            EXPECT_EQ(nullptr, record);
            ASSERT_EQ(std::vector<uint32_t>{(uint32_t)c.result}, sink.codes());
            if (c.result == CMN_ERR_BAD_ARGUMENT) {
                EXPECT_EQ(c.osError, sink.newest()->osError);
            }
            continue;
        }
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(c.length, record->length);
        // Reading through sockaddr_in works for IPv6 too, since sockaddr_in6 keeps the family and
        // port at the same offsets.
        const sockaddr_in *raw = (const sockaddr_in *)record->address;
        EXPECT_EQ(c.length == 16 ? AF_INET : AF_INET6, raw->sin_family);
        EXPECT_EQ(c.port, ntohs(raw->sin_port));
        EXPECT_TRUE(sink.codes().empty());
        CmnSockAddrFree(record);
    }
}

// Records copied from system structures take their length from the family and refuse families they
// do not know.
TEST_F(SocketTest, AddressRecordsFromSystemAddresses)
{
    sockaddr_in6 six = {};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(8080);
    // A last byte of 1 in an otherwise zero IPv6 address makes ::1.
    six.sin6_addr.s6_addr[15] = 1;
    sockaddr_in four = loopback(80);
    sockaddr_in unspecified = loopback(81);
    // Family 0 is still accepted and stored as 16 bytes.
    unspecified.sin_family = 0;
    sockaddr other = {};
    // AF_UNIX is refused by both creation and replacement.
    other.sa_family = AF_UNIX;

    CmnSockAddr *record = NULL;
    ASSERT_EQ(0, CmnSockAddrCreateFromRaw(&record, (sockaddr *)&six, NULL));
    EXPECT_EQ(28, record->length);
    EXPECT_EQ(0, memcmp(record->address, &six, sizeof six));
    // SetRaw reuses an existing record, its length going from 28 to 16 here.
    ASSERT_EQ(0, CmnSockAddrSetRaw(record, (sockaddr *)&four, NULL));
    EXPECT_EQ(16, record->length);
    EXPECT_EQ(0, memcmp(record->address, &four, sizeof four));
    ASSERT_EQ(0, CmnSockAddrSetRaw(record, (sockaddr *)&unspecified, NULL));
    EXPECT_EQ(16, record->length);

    CollectSink sink;
    EXPECT_EQ(CMN_ERR_BAD_ARGUMENT, CmnSockAddrSetRaw(record, &other, sink.get()));
    // A refused replacement leaves the record as it was.
    EXPECT_EQ(16, record->length);
    CmnSockAddr *refused = NULL;
    EXPECT_EQ(CMN_ERR_BAD_ARGUMENT, CmnSockAddrCreateFromRaw(&refused, &other, sink.get()));
    EXPECT_EQ(nullptr, refused);
    EXPECT_EQ(CMN_ERR_BAD_ARGUMENT, CmnSockAddrCreateFromRaw(&refused, NULL, sink.get()));
    // codes() lists reports oldest first, while newest() walks back through next: the NULL input
    // reports 0, and the AF_UNIX one before it carries the family.
    ASSERT_EQ((std::vector<uint32_t>{1, 1, 1}), sink.codes());
    EXPECT_EQ(0u, sink.newest()->osError);
    EXPECT_EQ((uint32_t)AF_UNIX, sink.newest()->next->osError);
    // Freeing returns 0, and NULL is accepted too.
    EXPECT_EQ(0, CmnSockAddrFree(record));
    EXPECT_EQ(0, CmnSockAddrFree(NULL));
}

// Each creation that cannot allocate hands back NULL and reports; the later sections show a poll
// set unchanged by failed growth.
TEST_F(SocketTest, FailedAllocationsHandNothingBackAndLeakNothing)
{
    ASSERT_EQ(0, CmnNetSetSystemCall("freeaddrinfo", (CmnSysCallFn)countingFreeAddrInfo));
    ASSERT_EQ(0, CmnNetSetSystemCall("calloc", (CmnSysCallFn)countedCalloc));
    // With 0, the first calloc fails; address creation has already done its lookup, so the free
    // count shows the lookup result released.
    g_failingCallocAfter = 0;
    CollectSink sink;
    CmnSockAddr *record = NULL;
    EXPECT_EQ(CMN_ERR_NO_MEMORY, CmnSockAddrCreate(&record, "127.0.0.1", 80, NULL, sink.get()));
    EXPECT_EQ(nullptr, record);
    EXPECT_EQ(1, g_addrinfoFrees);
    CmnSocket *socket = NULL;
    EXPECT_EQ(CMN_ERR_NO_MEMORY, CmnSocketCreate(&socket, AF_INET, SOCK_STREAM, 0, sink.get()));
    EXPECT_EQ(nullptr, socket);
    CmnPollSet *set = NULL;
    EXPECT_EQ(CMN_ERR_NO_MEMORY, CmnPollSetCreate(&set, sink.get()));
    EXPECT_EQ(nullptr, set);
    // Three calls, three reports, each with code 3.
    EXPECT_EQ((std::vector<uint32_t>{3, 3, 3}), sink.codes());

    /* A set that cannot grow, or cannot make an entry, stays as it was. */
    g_failingCallocAfter = -1;
    ASSERT_EQ(0, CmnPollSetCreate(&set, NULL));
    CmnSocket *first = NULL;
    CmnSocket *second = NULL;
    // Made-up handles, never used with the system; the wrappers get INVALID_SOCKET before closing
    // further down.
    CmnSocketWrap(&first, 10, NULL);
    CmnSocketWrap(&second, 20, NULL);
    ASSERT_EQ(0, CmnPollSetAdd(set, first));
    // The first entry filled capacity 1, so the next add must grow through realloc, which now
    // fails.
    ASSERT_EQ(0, CmnNetSetSystemCall("realloc", (CmnSysCallFn)failingRealloc));
    EXPECT_EQ(CMN_ERR_NO_MEMORY, CmnPollSetAdd(set, second));
    g_failingCallocAfter = 0;
    EXPECT_EQ(CMN_ERR_NO_MEMORY, CmnPollSetAdd(set, second));
    // Both failed adds leave one entry, unchanged capacity and no trace of the second socket.
    EXPECT_EQ(1u, set->count);
    EXPECT_EQ(1u, set->capacity);
    EXPECT_EQ(-1, CmnPollSetIndexOf(set, second));

    /* A wait whose list cannot be made reports 3 and waits for nothing. */
    CmnPollSetTimer(set, first, 0, NULL);
    int64_t milliseconds = 5;
    sink.clear();
    EXPECT_EQ(CMN_ERR_NO_MEMORY, CmnPollSetWait(set, &milliseconds, sink.get()));
    EXPECT_EQ(std::vector<uint32_t>{3}, sink.codes());
    // A failed wait leaves the caller's time-out as it was.
    EXPECT_EQ(5, milliseconds);
    g_failingCallocAfter = -1;
    CmnPollSetFree(set, NULL);
    // As in PollSetTest, the made-up handles are replaced before closing.
    first->handle = INVALID_SOCKET;
    second->handle = INVALID_SOCKET;
    CmnSocketClose(first);
    CmnSocketClose(second);
}

/* ---- sockets ---- */

TEST_F(SocketTest, RefusesMissingArgumentsAndHandles)
{
    // Each of the nine refused calls reports code 1 once.
    CollectSink sink;
    CmnSocket *none = NULL;
    CmnSocket *invalid = NULL;
    ASSERT_EQ(0, CmnSocketCreate(&invalid, AF_INET, SOCK_STREAM, 0, NULL));
    ::closesocket(invalid->handle);
    invalid->handle = INVALID_SOCKET;
    char buffer[4];
    uint64_t length = sizeof buffer;
    int32_t value = 1;
    EXPECT_EQ(1, CmnSocketCreate(NULL, AF_INET, SOCK_STREAM, 0, sink.get()));
    // Wrapping INVALID_SOCKET is refused and leaves the output NULL.
    EXPECT_EQ(1, CmnSocketWrap(&none, INVALID_SOCKET, sink.get()));
    EXPECT_EQ(1, CmnSocketRecv(invalid, buffer, &length, sink.get()));
    EXPECT_EQ(1, CmnSocketSend(invalid, buffer, &length, sink.get()));
    EXPECT_EQ(1, CmnSocketRecv(NULL, buffer, &length, sink.get()));
    EXPECT_EQ(1, CmnSocketSetOption(invalid, CMN_SOCKOPT_KEEP_ALIVE, &value, sink.get()));
    EXPECT_EQ(1, CmnSocketGetOption(invalid, CMN_SOCKOPT_KEEP_ALIVE, &value, sink.get()));
    EXPECT_EQ(1, CmnSocketConnect(invalid, NULL, sink.get()));
    // A NULL socket gives INVALID_SOCKET and still makes a report.
    EXPECT_EQ(INVALID_SOCKET, CmnSocketHandle(NULL, sink.get()));
    EXPECT_EQ(std::vector<uint32_t>(9, 1), sink.codes());
    EXPECT_EQ(nullptr, none);
    // Closing accepts an invalid handle and NULL, returning 0 for both.
    EXPECT_EQ(0, CmnSocketClose(invalid));
    EXPECT_EQ(0, CmnSocketClose(NULL));
}

TEST_F(SocketTest, OptionsSetAndReadBack)
{
    CmnSocket *socket = NULL;
    ASSERT_EQ(0, CmnSocketCreate(&socket, AF_INET, SOCK_STREAM, 0, NULL));
    // read is what the get returns after set: linger keeps only the low 16 bits, so 0x10007 reads
    // 7, and non-blocking reads any non-zero as 1.
    struct Case {
        int32_t option;
        int32_t set;
        int32_t read;
    } cases[] = {
        {CMN_SOCKOPT_LINGER, 0x10007, 7}, /* the low 16 bits are the seconds */
        {CMN_SOCKOPT_REUSE_ADDRESS, 1, 1}, {CMN_SOCKOPT_REUSE_ADDRESS, 0, 0},
        {CMN_SOCKOPT_NON_BLOCKING, 5, 1},  {CMN_SOCKOPT_NON_BLOCKING, 0, 0},
        {CMN_SOCKOPT_KEEP_ALIVE, 1, 1},    {CMN_SOCKOPT_KEEP_ALIVE, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("option " + std::to_string(c.option) + " = " + std::to_string(c.set));
        CollectSink sink;
        // -5 is not a value any row expects, so a passing check shows the get wrote the value.
        int32_t value = -5;
        EXPECT_EQ(0, CmnSocketSetOption(socket, c.option, &c.set, sink.get()));
        EXPECT_EQ(0, CmnSocketGetOption(socket, c.option, &value, sink.get()));
        EXPECT_EQ(c.read, value);
        EXPECT_TRUE(sink.codes().empty());
    }
    // The last non-blocking row set 0, and the socket's flag follows it.
    EXPECT_EQ(0u, socket->nonBlocking);

    CmnSocket *fresh = NULL;
    ASSERT_EQ(0, CmnSocketCreate(&fresh, AF_INET, SOCK_STREAM, 0, NULL));
    int32_t value = 0;
    // A socket whose linger was never set reads -1.
    EXPECT_EQ(0, CmnSocketGetOption(fresh, CMN_SOCKOPT_LINGER, &value, NULL));
    EXPECT_EQ(-1, value);

    CollectSink sink;
    int32_t one = 1;
    // 4 and 9 are refused with code 1 and the option number as the OS error; newest first, so 9
    // and then 4.
    EXPECT_EQ(1, CmnSocketSetOption(socket, 4, &one, sink.get()));
    EXPECT_EQ(1, CmnSocketGetOption(socket, 9, &value, sink.get()));
    ASSERT_EQ((std::vector<uint32_t>{1, 1}), sink.codes());
    EXPECT_EQ(9u, sink.newest()->osError);
    EXPECT_EQ(4u, sink.newest()->next->osError);

    /* A failing option call carries WinSock's error: the runtime's errno is never set. */
    sink.clear();
    ASSERT_EQ(0, CmnNetSetSystemCall("setsockopt", (CmnSysCallFn)failingSetSockOpt));
    // Both linger and address reuse go through setsockopt and carry its WinSock error.
    EXPECT_EQ(2, CmnSocketSetOption(socket, CMN_SOCKOPT_LINGER, &one, sink.get()));
    EXPECT_EQ(2, CmnSocketSetOption(socket, CMN_SOCKOPT_REUSE_ADDRESS, &one, sink.get()));
    ASSERT_EQ((std::vector<uint32_t>{2, 2}), sink.codes());
    EXPECT_EQ((uint32_t)WSAENOPROTOOPT, sink.newest()->osError);
    EXPECT_EQ((uint32_t)WSAENOPROTOOPT, sink.newest()->next->osError);
    CmnSocketClose(socket);
    CmnSocketClose(fresh);
}

TEST_F(SocketTest, ConnectsSendsAndReceivesOverLoopback)
{
    unsigned short port = 0;
    SOCKET listener = boundSocket(&port);
    ASSERT_EQ(0, ::listen(listener, 1));
    CollectSink sink;
    CmnSocket *client = NULL;
    ASSERT_EQ(0, CmnSocketCreate(&client, AF_INET, SOCK_STREAM, 0, sink.get()));
    int32_t on = 1;
    // Non-blocking first, so the connect returns CMN_ERR_WOULD_BLOCK instead of waiting.
    ASSERT_EQ(0, CmnSocketSetOption(client, CMN_SOCKOPT_NON_BLOCKING, &on, sink.get()));
    CmnSockAddr *address = addressOf(port);
    EXPECT_EQ(CMN_ERR_WOULD_BLOCK, CmnSocketConnect(client, address, sink.get()));
    CmnPollFd item = {client->handle, CMN_POLL_OUT | CMN_POLL_ERR, 0};
    ASSERT_EQ(1, CmnSocketSelect(&item, 1, 2000));
    // Writable with no error bit means the connection completed.
    EXPECT_EQ(CMN_POLL_OUT, item.revents);
    // After a successful connect, confirming it returns 0 and reports nothing.
    EXPECT_EQ(0, s_socketConfirmConnect(client, sink.get()));
    SOCKET server = ::accept(listener, NULL, NULL);
    ASSERT_NE(INVALID_SOCKET, server);

    char buffer[16] = "";
    uint64_t length = sizeof buffer;
    // Nothing has arrived yet: a would-block result, with length left at the 16 asked for.
    EXPECT_EQ(CMN_ERR_WOULD_BLOCK, CmnSocketRecv(client, buffer, &length, sink.get()));
    EXPECT_EQ(sizeof buffer, length);
    length = 5;
    // length is in/out: bytes to send, then bytes sent.
    ASSERT_EQ(0, CmnSocketSend(client, "hello", &length, sink.get()));
    EXPECT_EQ(5u, length);
    char received[8] = "";
    EXPECT_EQ(5, ::recv(server, received, sizeof received, 0));
    EXPECT_EQ(std::string("hello"), std::string(received, 5));

    ::send(server, "world", 5, 0);
    item = {client->handle, CMN_POLL_IN, 0};
    ASSERT_EQ(1, CmnSocketSelect(&item, 1, 2000));
    length = sizeof buffer;
    ASSERT_EQ(0, CmnSocketRecv(client, buffer, &length, sink.get()));
    EXPECT_EQ(std::string("world"), std::string(buffer, (size_t)length));

    /* The peer's close is a receive of 0 bytes, not an error. */
    ::closesocket(server);
    // The peer's close makes the socket readable, so the wait ends.
    ASSERT_EQ(1, CmnSocketSelect(&item, 1, 2000));
    length = sizeof buffer;
    EXPECT_EQ(0, CmnSocketRecv(client, buffer, &length, sink.get()));
    EXPECT_EQ(0u, length);
    EXPECT_TRUE(sink.codes().empty());

    sockaddr_in name = {};
    int32_t nameLength = sizeof name;
    // The name length is in/out and comes back as 16 for IPv4.
    EXPECT_EQ(0, CmnSocketGetPeerName(client, (sockaddr *)&name, &nameLength, sink.get()));
    EXPECT_EQ(16, nameLength);
    EXPECT_EQ(port, ntohs(name.sin_port));
    CmnSockAddrFree(address);
    CmnSocketClose(client);
    ::closesocket(listener);
}

TEST_F(SocketTest, RefusedConnectionIsAFailureNotConnected)
{
    CollectSink sink;
    CmnSocket *client = NULL;
    ASSERT_EQ(0, CmnSocketCreate(&client, AF_INET, SOCK_STREAM, 0, NULL));
    int32_t on = 1;
    ASSERT_EQ(0, CmnSocketSetOption(client, CMN_SOCKOPT_NON_BLOCKING, &on, NULL));
    CmnSockAddr *address = addressOf(closedPort());
    EXPECT_EQ(CMN_ERR_WOULD_BLOCK, CmnSocketConnect(client, address, sink.get()));

    /* Windows shows the failure in the exception set only; the poll set asks for both. */
    CmnPollSet *set = NULL;
    ASSERT_EQ(0, CmnPollSetCreate(&set, NULL));
    ASSERT_EQ(0, CmnPollSetAdd(set, client));
    // Only writability is asked for, yet the result must show an error or writable bit; the layer
    // watches the exception set as well.
    ASSERT_EQ(0, CmnPollSetWatch(set, client, CMN_POLL_WANT_WRITE, NULL));
    // -1 leaves no deadline, so only the socket can end the wait and the expired-timer bit must
    // stay clear.
    ASSERT_EQ(0, CmnPollSetTimer(set, client, -1, NULL));
    int64_t milliseconds = 2000;
    ASSERT_EQ(0, CmnPollSetWait(set, &milliseconds, sink.get()));
    int32_t result = 0;
    ASSERT_EQ(0, CmnPollSetResult(set, client, &result, NULL));
    EXPECT_NE(0, result & (CMN_POLL_ERROR | CMN_POLL_WRITABLE));
    EXPECT_EQ(0, result & CMN_POLL_TIMER_EXPIRED);

    // Confirming reports WinSock's refusal as CMN_ERR_SOCKET.
    EXPECT_EQ(CMN_ERR_SOCKET, s_socketConfirmConnect(client, sink.get()));
    ASSERT_EQ(std::vector<uint32_t>{CMN_ERR_SOCKET}, sink.codes());
    EXPECT_EQ((uint32_t)WSAECONNREFUSED, sink.newest()->osError);
    CmnPollSetFree(set, NULL);
    CmnSockAddrFree(address);
    CmnSocketClose(client);
}

TEST_F(SocketTest, TransferLengthsAreClampedToAnInt)
{
    ASSERT_EQ(0, CmnNetSetSystemCall("recv", (CmnSysCallFn)sizeRecordingRecv));
    ASSERT_EQ(0, CmnNetSetSystemCall("send", (CmnSysCallFn)sizeRecordingSend));
    CmnSocket *socket = NULL;
    ASSERT_EQ(0, CmnSocketWrap(&socket, 42, NULL));
    char byte = 0;
    // INT_MAX is 0x7FFFFFFF; 0x80000000 and 0xFFFFFFFF exceed it, and 0x100000005 would become 5
    // if cut to 32 bits, yet each is expected to pass INT_MAX.
    const uint64_t lengths[] = {5, 0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFFull, 0x100000005ull};
    const int expected[] = {5, INT_MAX, INT_MAX, INT_MAX, INT_MAX};
    // Each length goes to recv and then send, so entries 2i and 2i+1 belong to lengths[i].
    for (uint64_t requested : lengths) {
        uint64_t length = requested;
        // The buffer holds one byte, but the doubles never touch it.
        CmnSocketRecv(socket, &byte, &length, NULL);
        length = requested;
        CmnSocketSend(socket, &byte, &length, NULL);
    }
    ASSERT_EQ(10u, g_transferSizes.size());
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(expected[i], g_transferSizes[2 * i]) << "recv of " << lengths[i];
        EXPECT_EQ(expected[i], g_transferSizes[2 * i + 1]) << "send of " << lengths[i];
    }
    // Handle 42 is made up, so it is replaced before closing.
    socket->handle = INVALID_SOCKET;
    CmnSocketClose(socket);
}

TEST_F(SocketTest, SocketNamesAndShortBuffers)
{
    unsigned short port = 0;
    SOCKET bound = boundSocket(&port);
    CmnSocket *socket = NULL;
    ASSERT_EQ(0, CmnSocketWrap(&socket, bound, NULL));
    CollectSink sink;
    sockaddr_in name = {};
    int32_t length = sizeof name;
    ASSERT_EQ(0, CmnSocketGetName(socket, (sockaddr *)&name, &length, sink.get()));
    EXPECT_EQ(16, length);
    EXPECT_EQ(port, ntohs(name.sin_port));

    // 8 bytes is too short for a 16-byte IPv4 name: CMN_ERR_BUFFER, length left at 8, and the
    // report carries the 16 needed.
    length = 8;
    EXPECT_EQ(CMN_ERR_BUFFER, CmnSocketGetName(socket, (sockaddr *)&name, &length, sink.get()));
    EXPECT_EQ(8, length);
    length = sizeof name;
    // The bound socket never connected, so asking for its peer fails with WSAENOTCONN.
    EXPECT_EQ(CMN_ERR_SOCKET_NAME,
              CmnSocketGetPeerName(socket, (sockaddr *)&name, &length, sink.get()));
    // Oldest first: the short-buffer report and then the peer-name report.
    ASSERT_EQ((std::vector<uint32_t>{21, 28}), sink.codes());
    EXPECT_EQ(16u, sink.newest()->next->osError);
    EXPECT_EQ((uint32_t)WSAENOTCONN, sink.newest()->osError);
    CmnSocketClose(socket);
}

/* ---- the poll-style wait ---- */

TEST_F(SocketTest, SelectWithNothingToWatchSleepsTheTimeOut)
{
    // Sleep and select are both recorded, so this shows which path each call takes without any
    // real waiting.
    ASSERT_EQ(0, CmnNetSetSystemCall("Sleep", (CmnSysCallFn)recordingSleep));
    ASSERT_EQ(0, CmnNetSetSystemCall("select", (CmnSysCallFn)recordingSelect));
    // Neither entry's events count as something to watch, so the call sleeps; the revents of 7
    // stay untouched.
    CmnPollFd quiet[2] = {{1, 0, 7}, {2, 0x40, 7}};
    EXPECT_EQ(0, CmnSocketSelect(NULL, 0, 1500));
    EXPECT_EQ(0, CmnSocketSelect(quiet, 2, 250));
    // A negative time-out sleeps 0 ms.
    EXPECT_EQ(0, CmnSocketSelect(NULL, 0, -20));
    EXPECT_EQ((std::vector<DWORD>{1500, 250, 0}), g_sleeps);
    // select was never reached in any of the three calls.
    EXPECT_TRUE(g_selectTimeouts.empty());
    EXPECT_EQ(7, quiet[0].revents);
}

TEST_F(SocketTest, SelectTimeOutsAndDuplicateHandles)
{
    ASSERT_EQ(0, CmnNetSetSystemCall("select", (CmnSysCallFn)recordingSelect));
    CmnSocket *client = NULL;
    SOCKET server = INVALID_SOCKET;
    connectPair(&client, &server);

    CmnPollFd idle = {client->handle, CMN_POLL_IN, 5};
    // A time-out of 0 polls once; the time-out leaves revents at 5.
    EXPECT_EQ(0, CmnSocketSelect(&idle, 1, 0));
    EXPECT_EQ(5, idle.revents); /* a time-out leaves the elements as they were */
    EXPECT_EQ(0, CmnSocketSelect(&idle, 1, -1));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, CmnSocketSelect(&idle, 1, 50));
    // A 50 ms time-out really blocks; 10 ms of slack covers timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    ::send(server, "x", 1, 0);
    // The same handle twice: both entries get CMN_POLL_IN, and the call returns 1.
    CmnPollFd twice[2] = {{client->handle, CMN_POLL_IN, 0}, {client->handle, CMN_POLL_IN, 0}};
    EXPECT_EQ(1, CmnSocketSelect(twice, 2, 1500));
    EXPECT_EQ(CMN_POLL_IN, twice[0].revents);
    EXPECT_EQ(CMN_POLL_IN, twice[1].revents);

    // Four selects, for time-outs 0, -1, 50 and 1500; 1500 ms splits into 1 s and 500000 µs.
    ASSERT_EQ(4u, g_selectTimeouts.size());
    EXPECT_EQ(0, g_selectTimeouts[0].tv_sec);
    EXPECT_EQ(0, g_selectTimeouts[0].tv_usec);
    EXPECT_EQ(0, g_selectTimeouts[1].tv_sec); /* a negative time-out polls */
    EXPECT_EQ(0, g_selectTimeouts[1].tv_usec);
    EXPECT_EQ(0, g_selectTimeouts[2].tv_sec);
    EXPECT_EQ(50000, g_selectTimeouts[2].tv_usec);
    EXPECT_EQ(1, g_selectTimeouts[3].tv_sec);
    EXPECT_EQ(500000, g_selectTimeouts[3].tv_usec);
    EXPECT_EQ(1u, g_selectReadCounts[3]); /* the duplicate entered the read set once */
    CmnSocketClose(client);
    ::closesocket(server);
}

/* ---- the poll set ---- */

/* Sockets over made-up handles: the set never calls the system for them. */
class PollSetTest : public SocketTest {
  protected:
    // The set is freed before the sockets it holds; each made-up handle is replaced by
    // INVALID_SOCKET before close.
    void TearDown() override
    {
        CmnPollSetFree(set, NULL);
        for (CmnSocket *socket : sockets) {
            socket->handle = INVALID_SOCKET;
            CmnSocketClose(socket);
        }
        SocketTest::TearDown();
    }
    // Each wrapper is kept in sockets, in creation order, for cleanup and for lookup by index.
    CmnSocket *fake(SOCKET handle)
    {
        CmnSocket *socket = NULL;
        EXPECT_EQ(0, CmnSocketWrap(&socket, handle, NULL));
        sockets.push_back(socket);
        return socket;
    }
    // Reads sockets back by index through the public accessors, giving the set's handle order.
    std::vector<SOCKET> order()
    {
        std::vector<SOCKET> handles;
        uint64_t count = 0;
        CmnPollSetCount(set, &count, NULL);
        for (uint64_t i = 0; i < count; i++) {
            CmnSocket *socket = NULL;
            CmnPollSetSocketAt(set, i, &socket, NULL);
            handles.push_back(socket->handle);
        }
        return handles;
    }
    CmnPollSet *set = NULL;
    std::vector<CmnSocket *> sockets;
};

TEST_F(PollSetTest, GrowsByDoublingAndKeepsTheFullHandleOrder)
{
    ASSERT_EQ(0, CmnPollSetCreate(&set, NULL));
    // A new set starts with room for one.
    EXPECT_EQ(1u, set->capacity);
    /* Handles that share their low halves, and low halves whose 32-bit difference overflows. */
    const SOCKET handles[] = {0x200000005ull, 0x5, 0x80000000ull,
                              0x100000005ull, 0x1, 0x7FFFFFFFull};
    // Full sets double: the second add grows 1 to 2, the third 2 to 4, the fifth 4 to 8; the
    // others fit.
    const uint32_t capacities[] = {1, 2, 4, 4, 8, 8};
    for (size_t i = 0; i < 6; i++) {
        ASSERT_EQ(0, CmnPollSetAdd(set, fake(handles[i])));
        EXPECT_EQ(capacities[i], set->capacity);
    }
    // Strictly ascending by the full 64-bit handle, however the low halves compare.
    const std::vector<SOCKET> sorted = {
        0x1, 0x5, 0x7FFFFFFFull, 0x80000000ull, 0x100000005ull, 0x200000005ull};
    EXPECT_EQ(sorted, order());
    for (size_t i = 0; i < sorted.size(); i++) {
        EXPECT_EQ((int32_t)i, CmnPollSetIndexOfHandle(set, sorted[i]));
        CmnPollEntry *entry =
            CmnPollSetFind(set, sockets[std::find(handles, handles + 6, sorted[i]) - handles]);
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(sorted[i], entry->handle);
    }
    // A handle sharing the low half 5 with present entries is still not found.
    EXPECT_EQ(-1, CmnPollSetIndexOfHandle(set, 0x300000005ull));

    CmnSocket *again = fake(0x100000005ull);
    // A different wrapper over a handle already present is refused, and the count stays 6.
    EXPECT_EQ(CMN_ERR_DUPLICATE_KEY, CmnPollSetAdd(set, again));
    EXPECT_EQ(6u, set->count);
    EXPECT_EQ(1, CmnPollSetAdd(set, NULL));
    CmnSocket *invalid = fake(0x9);
    invalid->handle = INVALID_SOCKET;
    // NULL and a wrapper holding INVALID_SOCKET are both refused with 1.
    EXPECT_EQ(1, CmnPollSetAdd(set, invalid));

    // sockets[0] and sockets[2] hold handles[0] and handles[2].
    ASSERT_EQ(0, CmnPollSetRemove(set, sockets[0], NULL)); /* 0x200000005 */
    ASSERT_EQ(0, CmnPollSetRemove(set, sockets[2], NULL)); /* 0x80000000 */
    EXPECT_EQ((std::vector<SOCKET>{0x1, 0x5, 0x7FFFFFFFull, 0x100000005ull}), order());
    // Removing again finds nothing, and removal never shrinks the capacity.
    EXPECT_EQ(CMN_ERR_NOT_FOUND, CmnPollSetRemove(set, sockets[0], NULL));
    EXPECT_EQ(8u, set->capacity);
}

TEST_F(PollSetTest, EntryAccessorsAndTheirRefusals)
{
    ASSERT_EQ(0, CmnPollSetCreate(&set, NULL));
    CmnSocket *present = fake(30);
    CmnSocket *absent = fake(31);
    ASSERT_EQ(0, CmnPollSetAdd(set, present));
    CollectSink sink;
    uint32_t interest = 9;
    int32_t result = 9;
    int64_t left = 9;
    CmnSocket *at = NULL;
    EXPECT_EQ(0, CmnPollSetInterest(set, present, &interest, sink.get()));
    // A new entry starts with interest 0 and result 0.
    EXPECT_EQ(0u, interest);
    EXPECT_EQ(0, CmnPollSetWatch(set, present, 3, sink.get()));
    EXPECT_EQ(0, CmnPollSetInterest(set, present, &interest, sink.get()));
    EXPECT_EQ(3u, interest);
    EXPECT_EQ(0, CmnPollSetResult(set, present, &result, sink.get()));
    EXPECT_EQ(0, result);
    EXPECT_TRUE(sink.codes().empty());

    /* Absent sockets answer 32 without a report, except for the time left. */
    EXPECT_EQ(32, CmnPollSetWatch(set, absent, 1, sink.get()));
    EXPECT_EQ(32, CmnPollSetInterest(set, absent, &interest, sink.get()));
    EXPECT_EQ(32, CmnPollSetResult(set, absent, &result, sink.get()));
    EXPECT_EQ(32, CmnPollSetTimer(set, absent, 10, sink.get()));
    EXPECT_TRUE(sink.codes().empty());
    // This one reports, which puts 32 first in the list below.
    EXPECT_EQ(32, CmnPollSetTimeLeft(set, absent, &left, sink.get()));

    // Interest 4 is refused, as are NULL outputs, each with code 1.
    EXPECT_EQ(1, CmnPollSetWatch(set, present, 4, sink.get()));
    EXPECT_EQ(1, CmnPollSetInterest(set, present, NULL, sink.get()));
    EXPECT_EQ(1, CmnPollSetResult(set, present, NULL, sink.get()));
    EXPECT_EQ(1, CmnPollSetTimeLeft(set, present, NULL, sink.get()));
    // No timer was set, so this returns 3, reports it and leaves left at 9.
    EXPECT_EQ(3, CmnPollSetTimeLeft(set, present, &left, sink.get())); /* no deadline */
    // Index 1 is past the only entry.
    EXPECT_EQ(12, CmnPollSetSocketAt(set, 1, &at, sink.get()));
    EXPECT_EQ(1, CmnPollSetCount(NULL, NULL, sink.get()));
    EXPECT_EQ(1, CmnPollSetCreate(NULL, sink.get()));
    EXPECT_EQ((std::vector<uint32_t>{32, 1, 1, 1, 1, 3, 12, 1, 1}), sink.codes());
    EXPECT_EQ(9, left);

    // A 60 s timer counts down, so time left sits just under 60000.
    ASSERT_EQ(0, CmnPollSetTimer(set, present, 60000, sink.get()));
    ASSERT_EQ(0, CmnPollSetTimeLeft(set, present, &left, sink.get()));
    EXPECT_GT(left, 59000);
    EXPECT_LE(left, 60000);

    /* The only entry gone, the set is empty and keeps its room. */
    ASSERT_EQ(0, CmnPollSetRemove(set, present, sink.get()));
    EXPECT_EQ(0u, set->count);
    EXPECT_EQ(1u, set->capacity);
    EXPECT_EQ(nullptr, CmnPollSetFind(set, present));
    EXPECT_EQ(-1, CmnPollSetIndexOf(set, present));
    // Freeing NULL returns 0.
    EXPECT_EQ(0, CmnPollSetFree(NULL, NULL));
}

/* Timers in each state over a connected socket that has nothing to read. */
TEST_F(SocketTest, TimersShapeEachWait)
{
    CmnSocket *client = NULL;
    SOCKET server = INVALID_SOCKET;
    connectPair(&client, &server);
    CmnPollSet *set = NULL;
    ASSERT_EQ(0, CmnPollSetCreate(&set, NULL));
    ASSERT_EQ(0, CmnPollSetAdd(set, client));
    ASSERT_EQ(0, CmnPollSetWatch(set, client, CMN_POLL_WANT_READ, NULL));

    // stateAfter is the timer state once the wait returns; result is the entry's readiness bits.
    // Rows whose timer fires during the wait expect 32 with the timer inactive, e.g. timer 50 with
    // time-out 1000 ends near 50 ms with about 950 ms left.
    struct Case {
        const char *name;
        int64_t timer; /* INT64_MIN: left inactive */
        int64_t timeout;
        int64_t minMs, maxMs; /* how long the wait took */
        int32_t result;
        int32_t stateAfter;
    } cases[] = {
        {"inactive entry sits the time-out out", INT64_MIN, 60, 40, 1000, 0, CMN_TIMER_INACTIVE},
        {"no deadline waits the time-out", -1, 100, 80, 1000, 32, CMN_TIMER_INACTIVE},
        {"deadline ends a longer wait", 50, 1000, 40, 500, 32, CMN_TIMER_INACTIVE},
        {"immediate does not block", 0, 1000, 0, 200, 32, CMN_TIMER_INACTIVE},
        {"time-out 0 does not block", 5000, 0, 0, 200, 0, CMN_TIMER_DEADLINE},
        {"negative time-out ends at the deadline", 50, -1, 40, 500, 32, CMN_TIMER_INACTIVE},
        {"negative time-out without deadline polls", -1, -1, 0, 200, 32, CMN_TIMER_INACTIVE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.timer != INT64_MIN) {
            ASSERT_EQ(0, CmnPollSetTimer(set, client, c.timer, NULL));
        }
        CollectSink sink;
        int64_t milliseconds = c.timeout;
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(0, CmnPollSetWait(set, &milliseconds, sink.get()));
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
        EXPECT_GE(spent, c.minMs);
        EXPECT_LE(spent, c.maxMs);
        // Left is the time-out minus time spent, never below 0, so negative time-outs expect 0; 30
        // ms absorbs scheduling.
        int64_t expectedLeft = c.timeout > spent ? c.timeout - spent : 0;
        EXPECT_NEAR((double)expectedLeft, (double)milliseconds, 30.0);
        const CmnPollEntry *entry = CmnPollSetFind(set, client);
        // The row with time-out 0 and a 5000 ms deadline returns before the deadline, so its
        // result stays 0 and the deadline stays armed.
        EXPECT_EQ(c.result, entry->result);
        EXPECT_EQ(c.stateAfter, entry->timerState);
        EXPECT_TRUE(sink.codes().empty());
        // -1 drops any deadline, 0 arms an immediate one, and a zero wait fires it, leaving the
        // timer inactive, which the first row requires.
        CmnPollSetTimer(set, client, -1, NULL);
        CmnPollSetTimer(set, client, 0, NULL);
        int64_t none = 0;
        CmnPollSetWait(set, &none, NULL); /* disarms the timer for the next case */
    }

    /* Data to read: the readable flag, and the timer is spent. */
    ::send(server, "x", 1, 0);
    // A 5000 ms deadline that data beats: the readable flag is set and the timer still ends up
    // inactive.
    ASSERT_EQ(0, CmnPollSetTimer(set, client, 5000, NULL));
    int64_t milliseconds = 2000;
    ASSERT_EQ(0, CmnPollSetWait(set, &milliseconds, NULL));
    EXPECT_EQ(CMN_POLL_READABLE, CmnPollSetFind(set, client)->result);
    EXPECT_EQ(CMN_TIMER_INACTIVE, CmnPollSetFind(set, client)->timerState);
    // The wait ended on data, so most of the 2000 ms remains.
    EXPECT_GT(milliseconds, 1000);

    CmnPollSetFree(set, NULL);
    CmnSocketClose(client);
    ::closesocket(server);
}

TEST_F(SocketTest, FailedSelectIsAnIoFailureWithTheWinSockError)
{
    ASSERT_EQ(0, CmnNetSetSystemCall("select", (CmnSysCallFn)failingSelect));
    CmnSocket *socket = NULL;
    ASSERT_EQ(0, CmnSocketWrap(&socket, 77, NULL));
    CmnPollSet *set = NULL;
    ASSERT_EQ(0, CmnPollSetCreate(&set, NULL));
    ASSERT_EQ(0, CmnPollSetAdd(set, socket));
    ASSERT_EQ(0, CmnPollSetWatch(set, socket, CMN_POLL_WANT_READ, NULL));
    ASSERT_EQ(0, CmnPollSetTimer(set, socket, -1, NULL));
    CollectSink sink;
    int64_t milliseconds = 300;
    // A select failure comes back as CMN_ERR_IO carrying WSAENOTSOCK.
    EXPECT_EQ(CMN_ERR_IO, CmnPollSetWait(set, &milliseconds, sink.get()));
    // The failed wait changes neither the time-out nor the timer, which keeps its no-deadline
    // state.
    EXPECT_EQ(300, milliseconds);
    ASSERT_EQ(std::vector<uint32_t>{CMN_ERR_IO}, sink.codes());
    EXPECT_EQ((uint32_t)WSAENOTSOCK, sink.newest()->osError);
    EXPECT_EQ(CMN_TIMER_NO_DEADLINE, CmnPollSetFind(set, socket)->timerState);
    // A NULL set is refused with 1.
    EXPECT_EQ(1, CmnPollSetWait(NULL, &milliseconds, sink.get()));
    CmnPollSetFree(set, NULL);
    // Handle 77 is made up, so it is replaced before closing.
    socket->handle = INVALID_SOCKET;
    CmnSocketClose(socket);
}

} /* namespace */
