/*
 * Tests how adapter addresses are collected into a job's host-id records. The library's system
 * calls are swapped, through the ether seam table, for fakes that read and record the global g_m:
 * clock, adapter lists by filter flags, library loading, process mutex and transport enumeration.
 * Each collection goes through EtherTest::collect, which gives the job a fresh head of a chosen
 * type and turns the result into plain strings. The tests cover the physical-adapter choice,
 * record types, cache age and sharing, the 32-address limit, failure fallbacks, IP Helper loading,
 * the transport fallback, concurrent callers and, finally, the real machine. g_m is one global
 * that SetUp does not reset, so tests move its clock forward rather than relying on a fresh cache.
 */
#include "idlib.h"
#include "idlib/api/l_job_record.h"
#include "idlib/hostid/l_ether.h"
#include "idlib/hostid/l_hostid.h"

#include <lm.h>

#include <gtest/gtest.h>

#include "support/bare_job.h"
#include "support/run_together.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// ASSERT_EQ returns from the enclosing void function, so a refused seam stops the set-up right
// there.
#define SEAM(name, fn) ASSERT_EQ(0, l_ether_set_system_call(name, (CmnSysCallFn)(fn)))

typedef std::vector<unsigned char> Mac;

// Puts n's low 24 bits in the last three bytes, most significant first: mac(0x010203) is
// 020000010203 and mac(7) is 020000000007.
Mac mac(unsigned n)
{
    return {0x02, 0x00, 0x00, (unsigned char)(n >> 16), (unsigned char)(n >> 8), (unsigned char)n};
}

// Lowercase, two digits per byte: 12 characters plus the terminator fill the 13-byte buffer.
std::string hex(const unsigned char *b)
{
    char text[13];
    snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return text;
}
std::string hex(const Mac &m)
{
    return hex(m.data());
}

/* ---- the machine as the collector sees it ------------------------------------------------ */

struct FakeMachine {
    int64_t now = 1000000;
    std::vector<Mac> physical; /* the adapter list for flags 0x105 */
    std::vector<Mac> all;      /* the adapter list for flags 0x100 */
    // When non-zero, the fake list read fails with -1 and a null list.
    int listFails = 0;
    // Holds the flags of every list read; tests use its size as the number of reads.
    std::vector<uint32_t> listFlags;
    int ipHelper = 1; /* iphlpapi.dll with GetAdaptersAddresses */
    int netapi = 1;
    int enumEntryPoint = 1;
    // Returned by the enumeration even though a buffer is handed out, so tests can check that a
    // buffer is freed on failure too.
    NET_API_STATUS enumStatus = 0;
    std::vector<std::wstring> transports;
    // Goes up for each enumeration buffer and down for each free; it must be back to 0 after every
    // collection.
    int enumBuffersOut = 0;
    int mutexFails = 0;
    // Read back by the collector through fakeGetLastError after CreateMutexA.
    DWORD mutexLastError = 0;
    std::vector<std::string> mutexNames;
    int waits = 0, releases = 0, closes = 0;
    std::vector<std::string> loads;
    int frees = 0;
} g_m;

int64_t fakeNow(int64_t *)
{
    return g_m.now;
}

// Builds a null-terminated array of calloc'd entries, each with its index as name, a 6-byte
// address and kind 5. Flags 0x105 select the physical list; any other flags select the full list.
int fakeGetNetIfData(CmnNetIfData ***out, uint32_t flags, CmnErrSink *sink)
{
    EXPECT_EQ(nullptr, sink);
    g_m.listFlags.push_back(flags);
    *out = nullptr;
    if (g_m.listFails)
        return -1;
    const std::vector<Mac> &source = flags == 0x105 ? g_m.physical : g_m.all;
    // One extra slot keeps the array null-terminated.
    CmnNetIfData **list = (CmnNetIfData **)calloc(source.size() + 1, sizeof(CmnNetIfData *));
    for (size_t i = 0; i < source.size(); i++) {
        list[i] = (CmnNetIfData *)calloc(1, sizeof(CmnNetIfData));
        list[i]->name = (char *)calloc(1, 17);
        snprintf(list[i]->name, 17, "%u", (unsigned)i);
        list[i]->address = (unsigned char *)malloc(6);
        memcpy(list[i]->address, source[i].data(), 6);
        list[i]->kind = 5;
    }
    *out = list;
    return (int)source.size();
}

// Distinct values that are only compared, never dereferenced.
const HMODULE IPHLPAPI = (HMODULE)(uintptr_t)0x7100;
const HMODULE NETAPI = (HMODULE)(uintptr_t)0x7200;
const HANDLE MUTEX = (HANDLE)(uintptr_t)0x7300;

// Checks that the collector asks for level 0, 4096 preferred bytes, the local machine and no
// resume handle. The returned entries point into g_m.transports, which outlives the call.
NET_API_STATUS NET_API_FUNCTION fakeTransportEnum(LMSTR server, DWORD level, LPBYTE *buffer,
                                                  DWORD preferred, LPDWORD read, LPDWORD total,
                                                  LPDWORD resume)
{
    EXPECT_EQ(nullptr, server);
    EXPECT_EQ(0u, level);
    EXPECT_EQ(4096u, preferred);
    EXPECT_EQ(nullptr, resume);
    size_t n = g_m.transports.size();
    WKSTA_TRANSPORT_INFO_0 *info = (WKSTA_TRANSPORT_INFO_0 *)calloc(n + 1, sizeof *info);
    for (size_t i = 0; i < n; i++)
        info[i].wkti0_transport_address = (LMSTR)g_m.transports[i].c_str();
    *buffer = (LPBYTE)info;
    g_m.enumBuffersOut++;
    *read = *total = (DWORD)n;
    return g_m.enumStatus;
}
NET_API_STATUS NET_API_FUNCTION fakeBufferFree(LPVOID buffer)
{
    free(buffer);
    g_m.enumBuffersOut--;
    return 0;
}
// Names are compared exactly, case included; anything else is not found.
HMODULE WINAPI fakeLoadLibraryA(LPCSTR name)
{
    g_m.loads.push_back(name);
    if (std::string(name) == "iphlpapi.dll")
        return g_m.ipHelper ? IPHLPAPI : nullptr;
    if (std::string(name) == "NETAPI32.Dll")
        return g_m.netapi ? NETAPI : nullptr;
    return nullptr;
}
// Only the address of GetAdaptersAddresses matters, so fakeNow stands in as a non-null pointer.
FARPROC WINAPI fakeGetProcAddress(HMODULE module, LPCSTR name)
{
    std::string n = name;
    if (module == IPHLPAPI && n == "GetAdaptersAddresses")
        return (FARPROC)(void (*)(void))fakeNow; /* only its presence counts */
    if (module == NETAPI && n == "NetWkstaTransportEnum" && g_m.enumEntryPoint)
        return (FARPROC)(void (*)(void))fakeTransportEnum;
    if (module == NETAPI && n == "NetApiBufferFree")
        return (FARPROC)(void (*)(void))fakeBufferFree;
    return nullptr;
}
BOOL WINAPI fakeFreeLibrary(HMODULE module)
{
    EXPECT_EQ(NETAPI, module); /* IP Helper stays loaded */
    g_m.frees++;
    return TRUE;
}
// The collector must ask for an initially owned mutex with default security; a failure returns
// null.
HANDLE WINAPI fakeCreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL owned, LPCSTR name)
{
    EXPECT_EQ(nullptr, security);
    EXPECT_TRUE(owned);
    g_m.mutexNames.push_back(name);
    return g_m.mutexFails ? nullptr : MUTEX;
}
DWORD WINAPI fakeGetLastError()
{
    return g_m.mutexLastError;
}
// An infinite wait is expected, and it always succeeds at once.
DWORD WINAPI fakeWaitForSingleObject(HANDLE h, DWORD ms)
{
    EXPECT_EQ(MUTEX, h);
    EXPECT_EQ(INFINITE, ms);
    g_m.waits++;
    return WAIT_OBJECT_0;
}
BOOL WINAPI fakeReleaseMutex(HANDLE h)
{
    EXPECT_EQ(MUTEX, h);
    g_m.releases++;
    return TRUE;
}
BOOL WINAPI fakeCloseHandle(HANDLE h)
{
    EXPECT_EQ(MUTEX, h);
    g_m.closes++;
    return TRUE;
}
// A fixed process id makes the mutex name predictable: IPHelperMutex_4242.
DWORD WINAPI fakeGetCurrentProcessId()
{
    return 4242;
}

// Every fake is installed for each EtherTest; EtherMachineTest skips this.
void installFakeMachine()
{
    SEAM("CmnTimeSeconds", fakeNow);
    SEAM("CmnGetNetIfData", fakeGetNetIfData);
    SEAM("LoadLibraryA", fakeLoadLibraryA);
    SEAM("GetProcAddress", fakeGetProcAddress);
    SEAM("FreeLibrary", fakeFreeLibrary);
    SEAM("CreateMutexA", fakeCreateMutexA);
    SEAM("GetLastError", fakeGetLastError);
    SEAM("WaitForSingleObject", fakeWaitForSingleObject);
    SEAM("ReleaseMutex", fakeReleaseMutex);
    SEAM("CloseHandle", fakeCloseHandle);
    SEAM("GetCurrentProcessId", fakeGetCurrentProcessId);
}

/* ---- a job with the parts the collector reads ---------------------------------------------- */

struct Collected {
    int result;
    int headType;
    std::vector<std::string> addresses;
    std::set<int> types;
};

// jobs_ owns every BareJob, so job pointers stay valid until the test ends.
class EtherTest : public testing::Test {
  protected:
    void SetUp() override { installFakeMachine(); }
    /* physical: 1 by attribute 203, 2 by attribute 529, 0 for neither; 3: attribute 529 on a
       job whose error record the attribute reader refuses. */
    Job *newJob(int physical)
    {
        BareJob *t = new BareJob();
        jobs_.emplace_back(t);
        t->options.physicalAdapters = physical == 1;
        t->state.vendor.physicalAdaptersFlag = physical >= 2;
        if (physical == 3)
            t->job.error.code = ERR_BAD_JOB;
        return &t->job;
    }
    /* One collection into a fresh head of the given type, as the retrieval makes it. */
    Collected collect(Job *job, int type = IDT_NUMBER)
    {
        // Deletes the chain left by an earlier collection, so the next collection starts from one
        // fresh head.
        HostIdRecord *r = job->hostIds;
        while (r) {
            HostIdRecord *next = r->next;
            l_delete_host_id_record(r);
            r = next;
        }
        job->hostIds = l_new_host_id_record();
        job->hostIds->type = (int16_t)type;
        Collected c;
        c.result = l_collect_ether_addresses(job);
        c.headType = job->hostIds->type;
        // A result of 0 must leave the head alone: no next record and an all-zero address.
        if (c.result == 0) {
            EXPECT_EQ(nullptr, job->hostIds->next);
            EXPECT_EQ(hex(Mac(6, 0)), hex(job->hostIds->value.ether)) << "head touched";
            return c;
        }
        // Otherwise every record, the head included, adds its address and type.
        for (HostIdRecord *p = job->hostIds; p; p = p->next) {
            c.addresses.push_back(hex(p->value.ether));
            c.types.insert(p->type);
        }
        return c;
    }
    std::vector<std::unique_ptr<BareJob>> jobs_;
};

std::vector<std::string> hexes(const std::vector<Mac> &macs)
{
    std::vector<std::string> out;
    for (const Mac &m : macs)
        out.push_back(hex(m));
    return out;
}

TEST_F(EtherTest, PhysicalChoiceSelectsTheAdapterFilter)
{
    g_m.physical = {mac(1)};
    g_m.all = {mac(1), mac(2)};
    struct Case {
        int physical;
        uint32_t flags;
        std::vector<std::string> addresses;
    } cases[] = {
        {0, 0x100, hexes({mac(1), mac(2)})},
        {1, 0x105, hexes({mac(1)})},
        {2, 0x105, hexes({mac(1)})},
        {3, 0x100, hexes({mac(1), mac(2)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.physical);
        // Moving a whole cache age forward makes each case read the list once more.
        g_m.now += ETHER_CACHE_SECONDS; /* every case collects afresh */
        g_m.listFlags.clear();
        Collected got = collect(newJob(c.physical));
        EXPECT_EQ(1, got.result);
        EXPECT_EQ(std::vector<uint32_t>{c.flags}, g_m.listFlags);
        EXPECT_EQ(c.addresses, got.addresses);
    }
}

TEST_F(EtherTest, RecordTypesFollowTheRequestedType)
{
    g_m.all = {mac(1), mac(2), mac(3)};
    struct Case {
        int requested;
        int recordType;
    } cases[] = {
        {IDT_PHY_ETHER, IDT_PHY_ETHER}, {IDT_NUMBER, IDT_ETHER}, {IDT_ETHER, IDT_ETHER},
        {IDT_VMW_ETHER, IDT_ETHER},     {-1, IDT_ETHER},
    };
    Job *job = newJob(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        Collected got = collect(job, c.requested); /* the second and later from the cache */
        EXPECT_EQ(1, got.result);
        EXPECT_EQ(3u, got.addresses.size());
        EXPECT_EQ(std::set<int>{c.recordType}, got.types);
    }
    // Only the first case read the list; the four others were answered from the cache.
    EXPECT_EQ(1u, g_m.listFlags.size());
}

TEST_F(EtherTest, CacheAnswersFor119SecondsAndRefillsAt120)
{
    struct Case {
        int64_t later;
        bool refilled;
    } cases[] = {{0, false}, {119, false}, {120, true}, {500, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.later);
        // The 1000-second step leaves the previous case's fill stale before this case's first
        // collection.
        g_m.now += 1000; /* cases start apart from each other */
        g_m.all = {mac(1)};
        Job *job = newJob(0);
        ASSERT_EQ(hexes({mac(1)}), collect(job).addresses);
        // Changing the list after the fill shows whether the second answer came from the cache or
        // a new read.
        g_m.all = {mac(2)};
        g_m.now += c.later;
        g_m.listFlags.clear();
        Collected got = collect(job);
        EXPECT_EQ(c.refilled ? 1u : 0u, g_m.listFlags.size());
        EXPECT_EQ(hexes({c.refilled ? mac(2) : mac(1)}), got.addresses);
    }
}

TEST_F(EtherTest, FirstThirtyTwoDistinctAddressesInListOrder)
{
    for (unsigned i = 0; i < 40; i++)
        g_m.all.push_back(mac(100 + i));
    std::vector<Mac> first32(g_m.all.begin(), g_m.all.begin() + 32);
    EXPECT_EQ(hexes(first32), collect(newJob(0)).addresses);
    /* The cache keeps the same 32. */
    EXPECT_EQ(hexes(first32), collect(newJob(0)).addresses);

    /* Duplicates keep the place of their first occurrence and do not use up places. */
    g_m.now += ETHER_CACHE_SECONDS;
    // The expected order is 3, 1, 2, 4: the repeats, including the forty extra copies of mac(1),
    // take no places, so mac(4) still fits.
    g_m.all = {mac(3), mac(1), mac(3), mac(2), mac(1)};
    for (unsigned i = 0; i < 40; i++)
        g_m.all.push_back(mac(1));
    g_m.all.push_back(mac(4));
    EXPECT_EQ(hexes({mac(3), mac(1), mac(2), mac(4)}), collect(newJob(0)).addresses);
}

TEST_F(EtherTest, NoAddressLeavesTheHeadAndCollectsAgainAtOnce)
{
    Job *job = newJob(1);
    Collected got = collect(job, IDT_NUMBER);
    EXPECT_EQ(0, got.result);
    EXPECT_EQ(IDT_NUMBER, got.headType);
    g_m.physical = {mac(7)};
    // One second later a new read happens, because an empty result is not kept in the cache.
    g_m.now += 1;
    got = collect(job);
    EXPECT_EQ(1, got.result);
    EXPECT_EQ(hexes({mac(7)}), got.addresses);
    EXPECT_EQ(2u, g_m.listFlags.size());
}

TEST_F(EtherTest, EachChoiceHasItsOwnSetAndTheAgeIsShared)
{
    g_m.physical = {mac(1)};
    g_m.all = {mac(1), mac(2)};
    Job *general = newJob(0);
    Job *physical = newJob(1);
    EXPECT_EQ(hexes({mac(1), mac(2)}), collect(general).addresses);
    // The physical fill comes 100 s after the general one.
    g_m.now += 100;
    EXPECT_EQ(hexes({mac(1)}), collect(physical).addresses);
    /* The physical refill renewed the age of the general set: 200 s after its own fill it
       is still answered from the cache. */
    g_m.all = {mac(9)};
    // The general set is now 200 s old; since the physical fill renewed its age, the old addresses
    // still answer and mac(9) is never read.
    g_m.now += 100;
    EXPECT_EQ(hexes({mac(1), mac(2)}), collect(general).addresses);
    EXPECT_EQ(2u, g_m.listFlags.size());
}

TEST_F(EtherTest, UnreadableListFallsBackToTheLastReadOfTheSameChoice)
{
    g_m.all = {mac(1), mac(2)};
    g_m.physical = {mac(1)};
    Job *general = newJob(0);
    Job *physical = newJob(1);
    /* Only the all-adapters read has succeeded so far: a physical-only job must not get
       those addresses when its own read fails. */
    EXPECT_EQ(hexes({mac(1), mac(2)}), collect(general).addresses);
    // The physical choice has never read successfully, so it falls back to nothing rather than to
    // the full list.
    g_m.listFails = 1;
    g_m.now += ETHER_CACHE_SECONDS;
    EXPECT_EQ(0, collect(physical).result);

    g_m.listFails = 0;
    g_m.now += ETHER_CACHE_SECONDS;
    EXPECT_EQ(hexes({mac(1)}), collect(physical).addresses);
    g_m.listFails = 1;
    g_m.now += ETHER_CACHE_SECONDS;
    // A failed read after a good one returns the last physical read.
    EXPECT_EQ(hexes({mac(1)}), collect(physical).addresses);
    g_m.now += ETHER_CACHE_SECONDS;
    // listFails is still set; the general choice falls back to its own earlier read of mac(1) and
    // mac(2).
    EXPECT_EQ(hexes({mac(1), mac(2)}), collect(general).addresses);
}

TEST_F(EtherTest, IpHelperIsLoadedOnceUnderTheProcessMutex)
{
    g_m.all = {mac(1)};
    Job *job = newJob(0);
    collect(job);
    g_m.now += ETHER_CACHE_SECONDS;
    collect(job);
    // Two collections create one mutex and load the library once; since the last error is not
    // ERROR_ALREADY_EXISTS there is no wait, and the mutex is released and closed once.
    EXPECT_EQ(std::vector<std::string>{"IPHelperMutex_4242"}, g_m.mutexNames);
    EXPECT_EQ(std::vector<std::string>{"iphlpapi.dll"}, g_m.loads);
    EXPECT_EQ(0, g_m.waits);
    EXPECT_EQ(1, g_m.releases);
    EXPECT_EQ(1, g_m.closes);
}

TEST_F(EtherTest, IpHelperLoadWaitsForAnExistingMutexAndRetriesWithoutOne)
{
    g_m.all = {mac(1)};
    // A failed mutex creation loads nothing; the next call tries again.
    g_m.mutexFails = 1;
    l_load_adapter_address_api();
    EXPECT_TRUE(g_m.loads.empty());
    g_m.mutexFails = 0;
    // ERROR_ALREADY_EXISTS after creation makes the loader wait on the mutex before loading.
    g_m.mutexLastError = ERROR_ALREADY_EXISTS;
    l_load_adapter_address_api();
    EXPECT_EQ(1, g_m.waits);
    EXPECT_EQ(std::vector<std::string>{"iphlpapi.dll"}, g_m.loads);
    l_load_adapter_address_api();
    // Once the library is loaded, a third call creates no further mutex.
    EXPECT_EQ(2u, g_m.mutexNames.size());
}

TEST_F(EtherTest, MissingIpHelperIsNotLookedForAgain)
{
    // iphlpapi.dll is tried only once, while NETAPI32.Dll is tried on each collection; no adapter
    // list is ever read.
    g_m.ipHelper = 0;
    g_m.netapi = 0;
    Job *job = newJob(0);
    collect(job);
    g_m.now += ETHER_CACHE_SECONDS;
    collect(job);
    EXPECT_EQ(std::vector<std::string>({"iphlpapi.dll", "NETAPI32.Dll", "NETAPI32.Dll"}),
              g_m.loads);
    EXPECT_TRUE(g_m.listFlags.empty());
}

TEST_F(EtherTest, TransportFallbackConvertsAndSkips)
{
    g_m.ipHelper = 0;
    g_m.transports = {
        L"0A1B2C3D4E5F",
        L"0A1B2C000000", /* last three bytes zero */
        L"000000000000",
        L"444553540102", /* starts with the bytes "DEST" */
        L"204C4F4F5020", /* the loopback */
        L"0A1B2C3D4E5F", /* duplicate */
        L"aabbccddeeff", /* lower-case digits */
        L"A1B2",         /* too short */
        L"0102030405060708",
    };
    Collected got = collect(newJob(1));
    EXPECT_EQ(1, got.result);
    // The 16-digit address keeps its first 12 digits; every address noted as skipped above is
    // dropped.
    std::vector<std::string> expected = {"0a1b2c3d4e5f", "aabbccddeeff", "010203040506"};
    EXPECT_EQ(expected, got.addresses);
    // The enumeration buffer is freed, and NETAPI is freed once.
    EXPECT_EQ(0, g_m.enumBuffersOut);
    EXPECT_EQ(1, g_m.frees);
    EXPECT_TRUE(g_m.listFlags.empty());
}

TEST_F(EtherTest, TransportFallbackKeepsTheFirst32)
{
    g_m.ipHelper = 0;
    std::vector<std::string> expected;
    for (unsigned i = 0; i < 40; i++) {
        wchar_t text[13];
        // Builds 0A0B0C000100 onward; the expected text is the lowercase form of the first 32.
        swprintf(text, 13, L"0A0B0C%06X", 0x100 + i);
        g_m.transports.push_back(text);
        char bytes[13];
        snprintf(bytes, sizeof bytes, "0a0b0c%06x", 0x100 + i);
        if (i < 32)
            expected.push_back(bytes);
    }
    Collected got = collect(newJob(0));
    EXPECT_EQ(1, got.result);
    EXPECT_EQ(expected, got.addresses);
    EXPECT_EQ(0, g_m.enumBuffersOut);
}

TEST_F(EtherTest, TransportFallbackFailuresGiveNoAddress)
{
    g_m.ipHelper = 0;
    g_m.transports = {L"0A1B2C3D4E5F"};
    struct Case {
        const char *what;
        void (*setup)();
        int frees;
    } cases[] = {
        {"library missing", [] { g_m.netapi = 0; }, 0},
        {"entry point missing", [] { g_m.enumEntryPoint = 0; }, 1},
        {"list does not fit", [] { g_m.enumStatus = ERROR_MORE_DATA; }, 1},
        {"enumeration fails", [] { g_m.enumStatus = ERROR_ACCESS_DENIED; }, 1},
    };
    Job *job = newJob(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a working fallback and breaks just one part of it.
        g_m.netapi = g_m.enumEntryPoint = 1;
        g_m.enumStatus = 0;
        g_m.frees = 0;
        g_m.now += ETHER_CACHE_SECONDS;
        c.setup();
        EXPECT_EQ(0, collect(job).result);
        EXPECT_EQ(c.frees, g_m.frees);
        EXPECT_EQ(0, g_m.enumBuffersOut);
    }
}

/* ---- callers on several threads ------------------------------------------------------------ */

std::atomic<int64_t> g_sharedNow{5000000};
std::atomic<int> g_sharedReads{0};
std::atomic<unsigned> g_sharedAdapters{3};

int64_t sharedNow(int64_t *)
{
    return g_sharedNow.load();
}

/* A slow adapter list, so that callers meet while one of them reads it. */
int slowGetNetIfData(CmnNetIfData ***out, uint32_t flags, CmnErrSink *sink)
{
    (void)flags;
    (void)sink;
    g_sharedReads++;
    // The 5 ms pause holds one reader inside the read so that the other threads arrive during it.
    Sleep(5);
    unsigned n = g_sharedAdapters;
    CmnNetIfData **list = (CmnNetIfData **)calloc(n + 1, sizeof(CmnNetIfData *));
    for (unsigned i = 0; i < n; i++) {
        list[i] = (CmnNetIfData *)calloc(1, sizeof(CmnNetIfData));
        list[i]->name = (char *)calloc(1, 17);
        // Names stay empty here, unlike the other fakes.
        list[i]->address = (unsigned char *)malloc(6);
        memcpy(list[i]->address, mac(500 + i).data(), 6);
        list[i]->kind = 5;
    }
    *out = list;
    return (int)n;
}

TEST_F(EtherTest, ThreadsMeetingAtARefillEachGetTheAdapterListOnce)
{
    SEAM("CmnTimeSeconds", sharedNow);
    SEAM("CmnGetNetIfData", slowGetNetIfData);
    const int threads = 8;
    std::vector<Job *> jobs;
    // All eight jobs use the physical choice, so they share one cache set.
    for (int t = 0; t < threads; t++)
        jobs.push_back(newJob(1)); /* the report's choice: one cache set for all */
    /* 3 adapters as on the machine the fault was seen on; 20, so that eight callers adding
       their addresses would pass the 32 places of a set. */
    for (unsigned adapters : {3u, 20u}) {
        SCOPED_TRACE(adapters);
        g_sharedAdapters = adapters;
        std::vector<std::string> expected;
        for (unsigned i = 0; i < adapters; i++)
            expected.push_back(hex(mac(500 + i)));
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE(round);
            // Each round expires the cache, so the threads meet at a refill.
            g_sharedNow += ETHER_CACHE_SECONDS; /* every round starts with a refill */
            int readsBefore = g_sharedReads;
            std::vector<Collected> got(threads);
            RunTogether(threads, [&](int t) { got[t] = collect(jobs[t]); });
            for (int t = 0; t < threads; t++)
                EXPECT_EQ(expected, got[t].addresses) << "thread " << t;
            /* One read: the other callers are answered from the cache. */
            EXPECT_EQ(1, g_sharedReads - readsBefore);
            /* What the cache keeps afterwards is the list once. */
            EXPECT_EQ(expected, collect(jobs[0]).addresses);
            // Later single-thread collections see each address once, not once per concurrent
            // caller.
            EXPECT_EQ(expected, collect(jobs[1]).addresses);
        }
    }
}

TEST(EtherSeam, UnknownNamesAreRefused)
{
    // An unknown name is refused; a null name restores every row, and a null function for a known
    // name is accepted.
    EXPECT_EQ(CMN_ERR_NOT_FOUND, l_ether_set_system_call("NoSuchCall", nullptr));
    EXPECT_EQ(0, l_ether_set_system_call(nullptr, nullptr)); /* restores every row */
    EXPECT_EQ(0, l_ether_set_system_call("CmnTimeSeconds", nullptr));
}

/* ---- the real machine ------------------------------------------------------------------------ */

class EtherMachineTest : public EtherTest {
  protected:
    // Overrides SetUp so the fake machine is not installed.
    void SetUp() override {}
};

TEST_F(EtherMachineTest, DistinctAddressesAndTheSameAnswerTwice)
{
    std::set<std::string> everyAdapter;
    // Only checks that hold whatever adapters the machine has: repeatable, distinct, at most 32,
    // 12 digits and never all zero.
    for (int physical : {0, 1}) {
        SCOPED_TRACE(physical);
        Job *job = newJob(physical);
        Collected first = collect(job, IDT_NUMBER);
        Collected again = collect(job, IDT_NUMBER);
        EXPECT_EQ(first.addresses, again.addresses);
        std::set<std::string> distinct(first.addresses.begin(), first.addresses.end());
        EXPECT_EQ(distinct.size(), first.addresses.size());
        EXPECT_LE(first.addresses.size(), 32u);
        for (const std::string &a : first.addresses) {
            EXPECT_EQ(12u, a.size());
            EXPECT_NE("000000000000", a);
        }
        // On success, an IDT_NUMBER request gives only IDT_ETHER records.
        if (first.result) {
            EXPECT_EQ(std::set<int>{IDT_ETHER}, first.types);
        }
        /* Physical adapters on a bus are some of all the adapters. */
        if (physical == 0) {
            // The full-list answer is kept, so every physical address can be checked against it.
            everyAdapter = distinct;
        } else {
            for (const std::string &a : first.addresses)
                EXPECT_EQ(1u, everyAdapter.count(a)) << a;
        }
    }
}

} /* namespace */
