/*
 * Drives the adapter module's listing, hardware-address and IP lookups against the fakes, and in
 * the last test against the real machine. Each test first installs the fakes it needs, because the
 * seam tables keep whatever was installed last, then sets the shared fake state (g_wmi, g_reg,
 * g_res) and calls the module. The module keeps a cache between calls. A call with the refresh bit
 * rebuilds it from the registry or WMI, and a call without it answers from the cache as it stands,
 * so the cache tests rely on an earlier refresh in the same test. Lists come back last entry first
 * and null-terminated, and the tests check that every failure leaves the caller's pointer null.
 */
#include "adapter_fakes.h"
#include "platform/guarded/cmn_guarded_int.h"

#include <gtest/gtest.h>
#include <algorithm>

namespace {

// Asks for a freshly refreshed list built from WMI; tests add filter bits to it.
const uint32_t WMI_REFRESH = CMN_NETIF_USE_WMI | CMN_NETIF_REFRESH;

// Builds a WMI object without IP addresses. A physical value of -1 means true, as the fake's bool
// read reports it.
FakeWmiObject nic(int index, const char *mac, const char *pnp, int physicalKnown, int physical)
{
    return FakeWmiObject{index, mac, pnp, physicalKnown, physical, {}};
}

/* One adapter per (physical, bus) pair, all with readable addresses. */
void fourKindsOfAdapters()
{
    g_wmi.objects = {
        nic(1, "00:00:00:00:00:01", "ROOT\\NET\\0000", 1, 0), /* virtual, no bus */
        nic(2, "00:00:00:00:00:02", "PCI\\VEN_1", 1, 0),      /* virtual, on a bus */
        nic(3, "00:00:00:00:00:03", "USB\\VID_1", 1, -1),     /* physical, no bus */
        nic(4, "00:00:00:00:00:04", "PCI\\VEN_2", 1, -1),     /* physical, on a bus */
    };
}

// Compares by name only, ignoring order and address.
std::set<std::string> names(const std::vector<Listed> &listed)
{
    std::set<std::string> out;
    for (const Listed &l : listed)
        out.insert(l.name);
    return out;
}

TEST(AdapterFilter, FlagsSelectByPhysicalAndBus)
{
    installFakeWmi();
    fourKindsOfAdapters();
    // Each case gives the filter bits and the names the listing must keep. 0x1 keeps physical 3
    // and 4, and 0x2 keeps virtual 1 and 2. 0x4 narrows the physical ones to those on a bus (4)
    // and 0x8 to those off a bus (3), but either alone keeps nothing.
    struct Case {
        uint32_t flags;
        std::set<std::string> kept;
    } cases[] = {
        {0x0, {"1", "2", "3", "4"}},
        {0x1, {"3", "4"}},
        {0x2, {"1", "2"}},
        {0x3, {"1", "2", "3", "4"}},
        {0x5, {"4"}},
        {0x9, {"3"}},
        {0xD, {"3", "4"}},
        {0x4, {}},
        {0x8, {}},
        {0xC, {}},
        {0x6, {"1", "2"}},
        {0xB, {"1", "2", "3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        // Every call refreshes, so each case lists the same four objects afresh.
        EXPECT_EQ(c.kept, names(listAdapters(WMI_REFRESH | c.flags)));
    }
    /* Kinds: the "virtual on a bus" adapter is still only virtual. */
    std::vector<Listed> all = listAdapters(WMI_REFRESH);
    // The list is the reverse of the WMI order. Kinds 5 and 9 mark the physical adapters on and
    // off a bus, and both virtual ones get 2 whatever their device id.
    std::vector<Listed> expected = {{"4", "000000000004", 5},
                                    {"3", "000000000003", 9},
                                    {"2", "000000000002", 2},
                                    {"1", "000000000001", 2}};
    EXPECT_EQ(expected, all);
}

TEST(AdapterFilter, ReportFlagsKeepOnlyPhysicalBusAdapters)
{
    installFakeWmi();
    fourKindsOfAdapters();
    // 0x5 selects physical adapters on a bus, and only adapter 4 is both.
    EXPECT_EQ(std::set<std::string>{"4"}, names(listAdapters(WMI_REFRESH | 0x5)));
}

TEST(AdapterMacText, ParserAcceptsSixHexFieldsOnly)
{
    installFakeWmi();
    // bytes is the address the entry must show, as twelve lowercase hex digits.
    struct Case {
        const char *text;
        const char *bytes; /* null: not listed */
    } cases[] = {
        {"00:1a:2B:3c:4d:5e", "001a2b3c4d5e"},
        {"ff:ff:ff:ff:ff:ff", "ffffffffffff"},
        {"0x1:0x2:3:4:5:0X6", "010203040506"},
        {" 1:  2:\t3:4:5:6", "010203040506"},
        {"1:2:3:4:5:6 ", nullptr},      /* trailing text after the last field */
        {"00:00:00:00:00:00", nullptr}, /* all zero */
        {"1:2:3:4:5", nullptr},         /* five fields */
        {"1:2:3:4:5:", nullptr},        /* sixth field empty */
        {"1:2:3:4:5:6:7", nullptr},     /* seven fields */
        {"1-2-3-4-5-6", nullptr},       /* other separator */
        {"1:2:3:4:5.6", nullptr},
        {"100:2:3:4:5:6", nullptr}, /* field above 255 */
        {"1:2::4:5:6", nullptr},    /* field without digits */
        {"0x:1:2:3:4:5", nullptr},  /* prefix without digits */
        {"g1:2:3:4:5:6", nullptr},
        {"", nullptr},
        {nullptr, nullptr}, /* property missing */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // One physical PCI adapter per case, so only the address text decides whether an entry
        // appears. Leading blanks and 0x prefixes in either case pass, trailing text does not.
        g_wmi.objects = {nic(7, c.text, "PCI\\VEN_1", 1, -1)};
        std::vector<Listed> listed = listAdapters(WMI_REFRESH);
        if (c.bytes == nullptr) {
            EXPECT_TRUE(listed.empty());
        } else {
            ASSERT_EQ(1u, listed.size());
            EXPECT_EQ(c.bytes, listed[0].mac);
        }
    }
}

TEST(AdapterWmi, ClassificationByDeviceIdAndPhysicalProperty)
{
    installFakeWmi();
    // physicalKnown and physical feed the "PhysicalAdapter" read, and kind is the value the single
    // entry must carry.
    struct Case {
        const char *pnp;
        int physicalKnown, physical;
        int kind;
    } cases[] = {
        /* Device-id prefixes decide physical only when the property is missing. */
        {"PCI\\VEN_1", 0, 0, 5},
        {"B06BDRV\\L2ND", 0, 0, 5},
        {"EBDRV\\L2ND", 0, 0, 5},
        {"VMBUS\\{1}", 0, 0, 2},
        {"USB\\VID_1", 0, 0, 2},
        {nullptr, 0, 0, 2},
        /* Bus prefixes and near misses, with the adapter declared physical. */
        {"PCI\\VEN_1", 1, -1, 5},
        {"B06BDRV\\X", 1, -1, 5},
        {"EBDRV\\X", 1, -1, 5},
        {"VMBUS\\X", 1, -1, 5},
        {"XENVIF\\X", 1, -1, 5},
        {"XEN\\VIF\\X", 1, -1, 5},
        {"PCI", 1, -1, 9},
        {"PCI/VEN_1", 1, -1, 9},
        {"pci\\ven_1", 1, -1, 9},
        {"VMBUS", 1, -1, 9},
        {"XEN\\VI", 1, -1, 9},
        {"XENVIF", 1, -1, 9},
        {"EBDRV", 1, -1, 9},
        {"B06BDRV", 1, -1, 9},
        {nullptr, 1, -1, 9},
        /* Declared virtual on a bus: kind 2, so the report's flags drop it. */
        {"PCI\\VEN_1", 1, 0, 2},
        /* Software devices are neither physical nor on a bus, whatever they declare. */
        {"ROOT\\NET\\0000", 1, -1, 2},
        {"SW\\{1}", 1, -1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.pnp ? c.pnp : "(null)") << " known "
                                        << c.physicalKnown << " physical " << c.physical);
        // A fixed, valid address keeps the address parser out of the outcome.
        g_wmi.objects = {nic(9, "02:00:00:00:00:09", c.pnp, c.physicalKnown, c.physical)};
        std::vector<Listed> listed = listAdapters(WMI_REFRESH);
        ASSERT_EQ(1u, listed.size());
        EXPECT_EQ(c.kind, listed[0].kind);
        // With 0x105 the adapter must be kept exactly when its kind is 5, which ties the filter to
        // the classification.
        EXPECT_EQ(c.kind == 5 ? 1u : 0u, listAdapters(WMI_REFRESH | 0x105).size());
    }
}

TEST(AdapterCache, ListsInReverseCacheOrderAndEmptyCacheGivesOnlyTerminator)
{
    installFakeWmi();
    g_wmi.objects = {nic(1, "0:0:0:0:0:1", "PCI\\A", 1, -1), nic(2, "0:0:0:0:0:2", "PCI\\B", 1, -1),
                     nic(3, "0:0:0:0:0:3", "PCI\\C", 1, -1)};
    // Each refresh rebuilds the cache from WMI, and the list comes out last object first.
    std::vector<Listed> listed = listAdapters(WMI_REFRESH);
    ASSERT_EQ(3u, listed.size());
    EXPECT_EQ("3", listed[0].name);
    EXPECT_EQ("2", listed[1].name);
    EXPECT_EQ("1", listed[2].name);

    /* Without the refresh bit the cache answers as it stands, without asking WMI again. */
    int creates = g_wmi.creates;
    EXPECT_EQ(3u, listAdapters(CMN_NETIF_USE_WMI).size());
    // An unchanged create count shows that no WMI session was opened.
    EXPECT_EQ(creates, g_wmi.creates);

    // A refresh that finds nothing still succeeds. It returns 0 and an array holding only the null
    // terminator, which must still be freed.
    g_wmi.objects.clear();
    CmnNetIfData **list = nullptr;
    EXPECT_EQ(0, CmnGetNetIfData(&list, WMI_REFRESH, nullptr));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(nullptr, list[0]);
    CmnFreeNetIfData(&list, nullptr);
}

TEST(AdapterWmi, FailedRefreshGivesMinusOneNullListAndEmptiesTheCache)
{
    installFakeWmi();
    g_wmi.objects = {nic(1, "0:0:0:0:0:1", "PCI\\A", 1, -1)};
    EXPECT_EQ(1u, listAdapters(WMI_REFRESH).size());

    // The first pass fails at create (createFails 1) and the second at the query (queryFails 1),
    // so both failure points are covered.
    for (int queryFails : {0, 1}) {
        g_wmi.createFails = !queryFails;
        g_wmi.queryFails = queryFails;
        int result = 0;
        listAdapters(WMI_REFRESH, &result); /* checks that the caller's pointer became null */
        EXPECT_EQ(-1, result);
        g_wmi.createFails = g_wmi.queryFails = 0;
        // The follow-up call without the refresh bit lists nothing, which shows that the failed
        // refresh also emptied the cache.
        EXPECT_EQ(0u, listAdapters(CMN_NETIF_USE_WMI).size());
    }
}

/* The list's array comes first, then three blocks per entry: the fifth call is the second
   entry's name. */
int g_callocsLeft = 0;
// The post-decrement lets exactly g_callocsLeft calls succeed. With 4, the fifth and every later
// call return null, and the counter keeps falling below zero.
void *callocUntilExhausted(size_t count, size_t size)
{
    return g_callocsLeft-- > 0 ? calloc(count, size) : nullptr;
}

TEST(AdapterCache, NoMemoryForAnEntryHandsOutNoListRatherThanAShortOne)
{
    installFakeWmi();
    g_wmi.objects = {nic(1, "0:0:0:0:0:1", "PCI\\A", 1, -1), nic(2, "0:0:0:0:0:2", "PCI\\B", 1, -1),
                     nic(3, "0:0:0:0:0:3", "PCI\\C", 1, -1)};
    // A refresh first fills the cache, so the failing call below builds its list from the three
    // cached entries without asking WMI.
    ASSERT_EQ(3u, listAdapters(WMI_REFRESH).size());

    // Four allocations cover the array and the first entry's three blocks, so the second entry
    // fails partway.
    g_callocsLeft = 4;
    SEAM("calloc", callocUntilExhausted);
    CmnCollectSink *sink = CmnErrSinkCreate(1, 0);
    CmnNetIfData **list = (CmnNetIfData **)(uintptr_t)0x1;
    // The call fails as a whole: -1, a null list and a no-memory error, not a list holding the one
    // entry already built.
    EXPECT_EQ(-1, CmnGetNetIfData(&list, CMN_NETIF_USE_WMI, &sink->base));
    EXPECT_EQ(nullptr, list);
    ASSERT_NE(nullptr, sink->errors);
    EXPECT_EQ((uint32_t)CMN_ERR_NO_MEMORY, sink->errors->code);
    CmnErrSinkFree(sink);

    // Restoring calloc and listing from the cache again shows that the failed build left all three
    // cached entries in place.
    ASSERT_EQ(0, CmnAdapterSetSystemCall("calloc", nullptr));
    EXPECT_EQ(3u, listAdapters(CMN_NETIF_USE_WMI).size());
}

/* ---- registry path ----------------------------------------------------------------------- */

const unsigned char MAC_0[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const unsigned char MAC_1[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
const unsigned char MAC_4[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x88};
const unsigned char MAC_7[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x77};

// Six adapter subkeys and a "Properties" subkey. Only those with a NetCfgInstanceId and a readable
// permanent address should be listed, each named by its subkey number without leading zeros.
void registryAdapters()
{
    g_reg.adapters = {
        {"0000", "{G0}", "PCI\\VEN_1", "5", MAC_0, 0},
        {"0001", "{G1}", "ROOT\\NET\\0001", "5", MAC_1, 0}, /* physical by bus type, no bus */
        {"0002", nullptr, "PCI\\VEN_2", "5", MAC_0, 0},     /* no NetCfgInstanceId: no adapter */
        {"0003", "{G3}", "PCI\\VEN_3", "5", nullptr, 0},    /* address unreadable */
        {"0004", "{G4}", "USB\\VID_1", "15", MAC_4, 0},     /* bus type too high: virtual */
        {"0007", "{G7}", "PCI\\VEN_7", nullptr, MAC_7, 1},  /* needs a DOS device defined */
        {"Properties", nullptr, nullptr, nullptr, nullptr, 0},
    };
}

TEST(AdapterRegistry, ClassKeyWalkWithPermanentAddresses)
{
    installFakeWmi();
    installFakeRegistry();
    registryAdapters();
    // Listed last subkey first, without 0002, 0003 and Properties. 0001 is kind 9 because its
    // device id names no bus.
    std::vector<Listed> expected = {{"7", "001122334477", 5},
                                    {"4", "001122334488", 2},
                                    {"1", "001122334466", 9},
                                    {"0", "001122334455", 5}};
    EXPECT_EQ(expected, listAdapters(CMN_NETIF_REFRESH));
    // Zero creates shows that the registry path answered without WMI.
    EXPECT_EQ(0, g_wmi.creates);
    // Every key and every device handle opened during the walk was closed again.
    EXPECT_EQ(0, g_reg.openKeys);
    EXPECT_EQ(0, g_reg.openHandles);
    /* The missing DOS device is defined for the query and removed afterwards. */
    std::vector<DWORD> defines = {1, 7};
    // Only 0007 lacks a DOS device, so exactly two DefineDosDeviceA calls occur, first with flags
    // 1 and then with 7.
    EXPECT_EQ(defines, g_reg.defineFlags);

    std::set<std::string> physicalBus = {"0", "7"};
    // 0x105 applies to the registry path's kinds as well: adapters 0 and 7 are kind 5.
    EXPECT_EQ(physicalBus, names(listAdapters(0x105)));

    unsigned char address[6] = {0};
    // The address is looked up by the listed name "7", not by the subkey text.
    EXPECT_EQ(0, CmnGetNetIfHwAddress("7", address, nullptr));
    EXPECT_EQ(0, memcmp(address, MAC_7, 6));
    // Adapter 3 was never listed because its address query failed. The subkey text "0007" is not
    // an adapter name.
    EXPECT_EQ(-1, CmnGetNetIfHwAddress("3", address, nullptr));
    EXPECT_EQ(-1, CmnGetNetIfHwAddress("0007", address, nullptr));
}

TEST(AdapterRegistry, FailingRegistryFallsBackToWmi)
{
    installFakeWmi();
    installFakeRegistry();
    g_wmi.objects = {nic(5, "0:0:0:0:0:5", "PCI\\A", 1, -1)};
    struct Case {
        const char *what;
        void (*setup)();
    } cases[] = {
        {"class key unopenable", [] { g_reg.classKeyFails = 1; }},
        {"no adapter with an instance id",
         [] {
             g_reg.adapters = {{"0000", nullptr, "PCI\\A", "5", MAC_0, 0}};
         }},
        {"no address readable",
         [] {
             g_reg.adapters = {{"0000", "{G0}", "PCI\\A", "5", nullptr, 0}};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting g_reg per case makes each setup the only registry state, and every case must
        // end with the single WMI adapter.
        g_reg = FakeReg();
        c.setup();
        std::vector<Listed> expected = {{"5", "000000000005", 5}};
        EXPECT_EQ(expected, listAdapters(CMN_NETIF_REFRESH));
    }
    /* Both refreshes failing: -1 and no list. */
    g_wmi.createFails = 1;
    int result = 0;
    listAdapters(CMN_NETIF_REFRESH, &result);
    EXPECT_EQ(-1, result);
}

TEST(AdapterRegistry, ValuesWithoutTerminatorAreTerminated)
{
    installFakeWmi();
    installFakeRegistry();
    /* A value that fills the buffer but for the terminator, stored without one. */
    std::string longGuid(259, 'g');
    /* A value too long to read counts as empty, not as the bytes the failed read left: the
       device id no longer names a bus. */
    std::string longDeviceId = "PCI\\" + std::string(300, 'X');
    // Adapter 0 has a 259-character GUID. Adapter 1 has a 304-character device id, which the fake
    // refuses with ERROR_MORE_DATA.
    g_reg.adapters = {{"0000", longGuid.c_str(), "PCI\\VEN_1", "5", MAC_0, 0},
                      {"0001", "{G1}", longDeviceId.c_str(), "5", MAC_1, 0}};
    // Adapter 1 is kind 9, physical without a bus, because its device id read as empty.
    std::vector<Listed> expected = {{"1", "001122334466", 9}, {"0", "001122334455", 5}};
    EXPECT_EQ(expected, listAdapters(CMN_NETIF_REFRESH));
    ASSERT_FALSE(g_reg.queriedDevices.empty());
    // The device queried is exactly the GUID, not the GUID followed by the fake's 'Z' padding.
    EXPECT_EQ(longGuid, g_reg.queriedDevices[0]);
}

TEST(AdapterRegistry, DeviceFailuresReportIoWithTheSystemError)
{
    installFakeWmi();
    installFakeRegistry();
    struct Case {
        DWORD queryError;
        int defineFails;
        std::vector<DWORD> osErrors; /* newest first */
    } cases[] = {
        {ERROR_ACCESS_DENIED, 0, {ERROR_ACCESS_DENIED}},
        {0, 1, {ERROR_ACCESS_DENIED}},
    };
    // Each case has one adapter that needs a DOS device. The first fails at QueryDosDeviceA with
    // ERROR_ACCESS_DENIED, and the second at DefineDosDeviceA, which the fake pairs with the same
    // error.
    for (const Case &c : cases) {
        g_reg = FakeReg();
        g_reg.adapters = {{"0000", "{G0}", "PCI\\VEN_1", "5", MAC_0, 1}};
        g_reg.queryDosError = c.queryError;
        g_reg.defineFails = c.defineFails;
        CmnCollectSink *sink = CmnErrSinkCreate(1, 0);
        CmnNetIfData **list = nullptr;
        // The return value is not checked; only the reported errors are.
        CmnGetNetIfData(&list, CMN_NETIF_REFRESH, &sink->base);
        CmnFreeNetIfData(&list, nullptr);
        std::vector<DWORD> osErrors;
        for (CmnErrorRecord *r = sink->errors; r; r = r->next) {
            // Each record carries code 10 with the system error beside it, and exactly one record
            // is expected per case.
            EXPECT_EQ(10u, r->code);
            osErrors.push_back(r->osError);
        }
        EXPECT_EQ(c.osErrors, osErrors);
        CmnErrSinkFree(sink);
    }
}

/* ---- IP addresses -------------------------------------------------------------------------- */

TEST(AdapterIp, AddressesOfAnInterfaceComeFromWmiByIndex)
{
    installFakeWmi();
    // Neither object has an address or device-id property, and only the second carries IP
    // addresses.
    g_wmi.objects = {nic(2, nullptr, nullptr, 0, 0), nic(3, nullptr, nullptr, 0, 0)};
    g_wmi.objects[1].ipAddresses = {"10.0.0.3", "fe80::3"};
    char **list = nullptr;
    // The interface name "3" selects the object whose Index is 3.
    ASSERT_EQ(0, CmnGetNetIfIpAddresses("3", &list, nullptr));
    ASSERT_NE(nullptr, list);
    EXPECT_STREQ("10.0.0.3", list[0]);
    EXPECT_STREQ("fe80::3", list[1]);
    EXPECT_EQ(nullptr, list[2]);
    CmnFreeNetIpAddressList(list);
    // The addresses came from a single query over every configuration object.
    EXPECT_EQ("SELECT * FROM Win32_NetworkAdapterConfiguration", g_wmi.queries.back());

    for (const char *name : {"2", "4"}) { /* no addresses; no such adapter */
        list = (char **)(uintptr_t)0x1;
        // Both names give 3 and leave a null list.
        EXPECT_EQ(3, CmnGetNetIfIpAddresses(name, &list, nullptr));
        EXPECT_EQ(nullptr, list);
    }
    g_wmi.createFails = 1;
    list = (char **)(uintptr_t)0x1;
    // A failed WMI session gives the same 3 and a null list.
    EXPECT_EQ(3, CmnGetNetIfIpAddresses("3", &list, nullptr));
    EXPECT_EQ(nullptr, list);
    // Freeing a null list must be accepted.
    CmnFreeNetIpAddressList(nullptr);
}

// Resolver state shared by the fake Winsock calls; tests reset it by assigning FakeResolver().
struct FakeResolver {
    int hostnameFails = 0;
    int lookupFails = 0;
    int ntopFails = 0;
    std::vector<std::pair<int, std::string>> results; /* family, address text */
    // Host and family of the last getaddrinfo call, recorded before any failure check.
    std::string askedHost;
    int askedFamily = -1;
    std::vector<addrinfo *> made;
} g_res;

int WSAAPI fakeGethostname(char *name, int size)
{
    if (g_res.hostnameFails)
        return SOCKET_ERROR;
    // Writes a fixed host name, truncated to the caller's size.
    snprintf(name, (size_t)size, "fakehost");
    return 0;
}
INT WSAAPI fakeGetaddrinfo(PCSTR host, PCSTR, const ADDRINFOA *hints, PADDRINFOA *out)
{
    g_res.askedHost = host;
    g_res.askedFamily = hints->ai_family;
    if (g_res.lookupFails)
        return WSAHOST_NOT_FOUND;
    // The tail pointer keeps the nodes in the listed order.
    addrinfo *head = nullptr, **tail = &head;
    for (const auto &r : g_res.results) {
        // Each node gets room for a sockaddr_in6 right after it, enough for either family, so one
        // free per node in fakeFreeaddrinfo releases both.
        addrinfo *ai = (addrinfo *)calloc(1, sizeof(addrinfo) + sizeof(sockaddr_in6));
        ai->ai_family = r.first;
        ai->ai_addr = (sockaddr *)(ai + 1);
        // Only the family is filled in and the address bytes stay zero, since fakeInetNtop
        // supplies the text by call order instead.
        ai->ai_addr->sa_family = (u_short)r.first;
        *tail = ai;
        tail = &ai->ai_next;
    }
    *out = head;
    return 0;
}
VOID WSAAPI fakeFreeaddrinfo(PADDRINFOA ai)
{
    while (ai) {
        addrinfo *next = ai->ai_next;
        free(ai);
        ai = next;
    }
}
/* Gives each result the text the fake listed for it, in order of the calls. */
size_t g_ntopCalls;
PCSTR WSAAPI fakeInetNtop(INT family, const VOID *, PSTR buffer, size_t size)
{
    if (g_res.ntopFails)
        return nullptr;
    // at() throws once calls outnumber results, so g_ntopCalls must be reset to 0 before each
    // lookup.
    const auto &r = g_res.results.at(g_ntopCalls++);
    // Checks that each result is converted with its own family.
    EXPECT_EQ(r.first, family);
    snprintf(buffer, size, "%s", r.second.c_str());
    return buffer;
}

void installFakeResolver()
{
    // Installs into the adapter module's system call table.
    SEAM("gethostname", fakeGethostname);
    SEAM("getaddrinfo", fakeGetaddrinfo);
    SEAM("freeaddrinfo", fakeFreeaddrinfo);
    SEAM("inet_ntop", fakeInetNtop);
}

TEST(AdapterIp, HostAddressListIsDistinctAndInOrder)
{
    installFakeResolver();
    g_res.results = {{AF_INET, "10.0.0.1"}, {AF_INET, "10.0.0.2"}, {AF_INET, "10.0.0.1"},
                     {AF_INET, ""},         {AF_INET, "10.0.0.3"}, {AF_INET, "10.0.0.2"}};
    char **list = nullptr;
    // A null host falls back to gethostname, so the lookup asks for "fakehost".
    ASSERT_EQ(0, CmnGetNetIpv4AddressList(nullptr, &list, nullptr));
    EXPECT_EQ("fakehost", g_res.askedHost);
    EXPECT_EQ(AF_INET, g_res.askedFamily);
    ASSERT_NE(nullptr, list);
    std::vector<std::string> got;
    for (char **p = list; *p; p++)
        got.push_back(*p);
    // First occurrences, in resolver order.
    std::vector<std::string> expected = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    EXPECT_EQ(expected, got);
    CmnFreeNetIpAddressList(list);

    // The counter must restart because the first lookup used six conversions.
    g_ntopCalls = 0;
    g_res.results = {{AF_INET6, "fe80::1"}};
    ASSERT_EQ(0, CmnGetNetIpv6AddressList("otherhost", &list, nullptr));
    EXPECT_EQ("otherhost", g_res.askedHost);
    EXPECT_EQ(AF_INET6, g_res.askedFamily);
    ASSERT_NE(nullptr, list);
    EXPECT_STREQ("fe80::1", list[0]);
    EXPECT_EQ(nullptr, list[1]);
    CmnFreeNetIpAddressList(list);
}

void *noMemory(size_t, size_t)
{
    return nullptr;
}
void *noMalloc(size_t)
{
    return nullptr;
}

TEST(AdapterIp, FailuresHandOutNoList)
{
    installFakeResolver();
    // result is what the call must return, and reported is the first error code the sink must
    // hold. A host name, list or copy failure gives 3, and a resolution or conversion failure
    // gives 2. Finding no usable text gives 0 with no error.
    struct Case {
        const char *what;
        void (*setup)();
        int result;
        uint32_t reported; /* 0: nothing */
    } cases[] = {
        {"host name", [] { g_res.hostnameFails = 1; }, 3, 3},
        {"resolution", [] { g_res.lookupFails = 1; }, 2, 2},
        {"conversion", [] { g_res.ntopFails = 1; }, 2, 2},
        {"nothing found",
         [] {
             g_res.results = {{AF_INET, ""}};
         },
         0, 0},
        {"no result", [] { g_res.results.clear(); }, 0, 0},
        {"no memory for the list", [] { SEAM("calloc", noMemory); }, 3, 3},
        {"no memory for a copy",
         [] { ASSERT_EQ(0, CmnGuardedSetSystemCall("malloc", (CmnSysCallFn)noMalloc)); }, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Undo the previous case's allocation failures first, since both seams persist between
        // cases.
        ASSERT_EQ(0, CmnAdapterSetSystemCall("calloc", nullptr));
        ASSERT_EQ(0, CmnGuardedSetSystemCall("malloc", nullptr));
        g_res = FakeResolver();
        g_res.results = {{AF_INET, "10.0.0.1"}};
        // Each case starts from one good IPv4 result before its setup changes something.
        g_ntopCalls = 0;
        c.setup();
        CmnCollectSink *sink = CmnErrSinkCreate(1, 0);
        char **list = (char **)(uintptr_t)0x1;
        EXPECT_EQ(c.result, CmnGetNetIpv4AddressList(nullptr, &list, &sink->base));
        // Even the zero result of an empty outcome hands back a null list rather than an empty
        // array.
        EXPECT_EQ(nullptr, list);
        if (c.reported) {
            ASSERT_NE(nullptr, sink->errors);
            EXPECT_EQ(c.reported, sink->errors->code);
        } else {
            EXPECT_EQ(nullptr, sink->errors);
        }
        CmnErrSinkFree(sink);
    }
}

/* A sink whose error callback answers 0 must not turn a failure into success. */
int32_t answerZero(void *, uint32_t, uint32_t, uint32_t)
{
    return 0;
}

TEST(AdapterSink, FailuresStayFailuresWhenTheSinkAnswersZero)
{
    installFakeWmi();
    installFakeResolver();
    CmnErrSink sink = {nullptr, answerZero, nullptr};
    g_wmi.createFails = 1;
    g_res.lookupFails = 1;
    // A null list pointer still gives -1.
    EXPECT_EQ(-1, CmnGetNetIfData(nullptr, WMI_REFRESH, &sink));
    CmnNetIfData **list = nullptr;
    EXPECT_EQ(-1, CmnGetNetIfData(&list, WMI_REFRESH, &sink));
    char **texts = nullptr;
    EXPECT_EQ(3, CmnGetNetIfIpAddresses("1", &texts, &sink));
    EXPECT_EQ(2, CmnGetNetIpv4AddressList(nullptr, &texts, &sink));
    // The IPv6 lookup with a null output also stays at 3.
    EXPECT_EQ(3, CmnGetNetIpv6AddressList(nullptr, nullptr, &sink));
}

TEST(AdapterSink, TracesGoToTheMessageCallbackAtLevelZero)
{
    installFakeWmi();
    g_wmi.objects = {nic(1, "0:0:0:0:0:1", "PCI\\A", 1, -1)};
    CmnCollectSink *sink = CmnErrSinkCreate(1, 1);
    CmnNetIfData **list = nullptr;
    EXPECT_EQ(1, CmnGetNetIfData(&list, WMI_REFRESH, &sink->base));
    CmnFreeNetIfData(&list, nullptr);
    std::vector<std::string> texts;
    // Messages are linked newest first, so inserting each one at the front restores call order.
    for (CmnMessageRecord *m = sink->messages; m; m = m->next) {
        EXPECT_EQ(0u, m->level);
        texts.insert(texts.begin(), m->text ? m->text : "");
    }
    ASSERT_FALSE(texts.empty());
    // The listing's trace opens with its entry message and ends with its exit message.
    EXPECT_EQ("->Entering 's_getNetIfData()'", texts.front());
    EXPECT_EQ("<-Leaving 's_getNetIfData()'", texts.back());
    EXPECT_NE(texts.end(),
              std::find(texts.begin(), texts.end(), "Net properties appended to cache"));
    // Tracing records messages only; a successful listing reports no error.
    EXPECT_EQ(nullptr, sink->errors);
    CmnErrSinkFree(sink);
}

TEST(AdapterSeam, SystemCallsAndCollaboratorsAreSeparateTables)
{
    // 32 answers a name absent from the table asked. So CmnWmiCreate lives only among the
    // collaborators and RegOpenKeyExA only among the system calls.
    EXPECT_EQ(32, CmnAdapterSetSystemCall("NoSuchCall", nullptr));
    EXPECT_EQ(32, CmnAdapterSetSystemCall("CmnWmiCreate", nullptr));
    EXPECT_EQ(32, CmnAdapterSetCollaborator("RegOpenKeyExA", nullptr));
    EXPECT_EQ(0, CmnAdapterSetCollaborator("CmnWmiCreate", nullptr));
    EXPECT_EQ(0, CmnAdapterSetSystemCall(nullptr, nullptr)); /* restores every row */
    // A null name does the same for the collaborator table, and afterwards the module uses its
    // real calls again.
    EXPECT_EQ(0, CmnAdapterSetCollaborator(nullptr, nullptr));
}

/* ---- the real machine ------------------------------------------------------------------------ */

TEST(AdapterMachine, ListsWellFormedEntriesTheSameWayTwice)
{
    // Runs against the real system, so only the shape is checked: two refreshes in a row must
    // agree, and every entry must be well formed.
    std::vector<Listed> first = listAdapters(CMN_NETIF_REFRESH);
    std::vector<Listed> second = listAdapters(CMN_NETIF_REFRESH);
    EXPECT_EQ(first, second);
    std::set<std::string> seen;
    for (const Listed &l : first) {
        EXPECT_TRUE(l.kind == 2 || l.kind == 5 || l.kind == 9) << l;
        EXPECT_NE("000000000000", l.mac);
        EXPECT_FALSE(l.name.empty());
        // Names consist only of digits and '-'.
        EXPECT_EQ(std::string::npos, l.name.find_first_not_of("-0123456789")) << l;
    }
    // 0x105 must keep only kind 5 entries here too.
    for (const Listed &l : listAdapters(CMN_NETIF_REFRESH | 0x105))
        EXPECT_EQ(5, l.kind) << l;
}

} /* namespace */
