/*
 * Drives host-id retrieval end to end through lc_read_host_id_text and lc_host_ids_of_type, with
 * the clock, adapter list, VM attributes, resolver, settings calls and allocator replaced through
 * the component's named seams. The Retrieval fixture gives each test a fresh job with two fake
 * adapters and resets the ether collection counter. Read turns a request into either the list text
 * or "error <minor> buffer <contents>", so a failure that wrote into the buffer shows in the
 * string. The tests cover routing by type, the cache lifetime taken from KV_DEBUG_HOSTID, address
 * overrides, vendor hooks, text bounds, and the rule that every record is freed exactly once.
 */
#include "hostid_fixture.h"

#include "idlib/settings/l_settings.h"
#include "idlib/sock/l_sock.h"
#include "platform/net/cmn_net_int.h"
#include "support/fake_http_server.h"
#include "support/run_together.h"
#include "support/scripted_vm.h"

#include <stdlib.h>

#include <memory>
#include <set>

using namespace hostid_test;

namespace {

// The fixture installs these two fake adapters in this order, and the routing expectations quote
// them in the same order.
const char *const kTwoAdapters[] = {"0a1b2c3d4e5f", "0a1b2c3d4e60"};

class Retrieval : public ::testing::Test {
  protected:
    void SetUp() override
    {
        bare.reset(new BareJob());
        job = bare->get();
        // Each Retrieval test starts with the fake clock and exactly these two adapters.
        UseFakeClockAndAdapters({kTwoAdapters[0], kTwoAdapters[1]});
        // Reset so a test can count how many times the ether addresses were collected.
        EtherCollections() = 0;
    }

    std::string Read(int type)
    {
        char buffer[HOST_ID_LIST_SIZE];
        // Seeded so that a failed read shows whether the callee wrote into the buffer.
        strcpy(buffer, "untouched");
        int rc = lc_read_host_id_text(job, type, buffer);
        // On failure the job's minor error code and what is left in the buffer are folded into one
        // string, for example "error 520 buffer untouched".
        return rc == 0 ? std::string(buffer)
                       : "error " + std::to_string(job->error.minor) + " buffer " + buffer;
    }

    std::unique_ptr<BareJob> bare;
    Job *job = nullptr;
};

} /* namespace */

TEST_F(Retrieval, RequestsAreRoutedToTheirCollectors)
{
    ScriptedVm vm;
    // The scripted VMware answers include "u-1", which the VM_UUID case expects back.
    vm.answer(CMN_VM_FAMILY_VMWARE, {{0, "VMWARE"}, {0, "DESKTOP"}, {0, ""}, {0, "u-1"}});
    strcpy(job->options->hostName, "host1");
    strcpy(job->options->userName, "alice");
    struct Case {
        int type;
        const char *text;
    };
    // Adapter-style requests (number, default request, id string, VMware ether, HPV disk serial)
    // all give the bare quoted adapter list, and physical ether prefixes each entry. Unsupported,
    // container, cloud and undefined composite types fail and leave the buffer untouched.
    const Case cases[] = {
        {IDT_NUMBER, "\"0a1b2c3d4e5f 0a1b2c3d4e60\""},
        {IDT_DEFAULT_REQUEST, "\"0a1b2c3d4e5f 0a1b2c3d4e60\""},
        {IDT_ID_STRING, "\"0a1b2c3d4e5f 0a1b2c3d4e60\""},
        {IDT_VMW_ETHER, "\"0a1b2c3d4e5f 0a1b2c3d4e60\""},
        {IDT_HPV_DISK_SERIAL_NUM, "\"0a1b2c3d4e5f 0a1b2c3d4e60\""},
        {IDT_PHY_ETHER, "\"PHY_ETHER=0a1b2c3d4e5f PHY_ETHER=0a1b2c3d4e60\""},
        {IDT_HOSTNAME, "HOSTNAME=host1"},
        {IDT_USER, "USER=alice"},
        {IDT_DOMAIN, "DOMAIN="},
        {IDT_HWETHERNET, "HWETHERNET=010203040506"},
        {IDT_CPU, "CPU=0"},
        {IDT_DRIVE_GEOMETRY, "DRIVE_GEOMETRY=0"},
        {IDT_BIOS, "BIOS=0"},
        {IDT_HEXWORDS2, "error 520 buffer untouched"},
        {IDT_VM_UUID, "VM_UUID=u-1"},
        {IDT_CONTAINER_ID, "error 14828 buffer untouched"},
        {IDT_AMZN_AMI, "error 14811 buffer untouched"},
        {IDT_COMPOSITE, "error 618 buffer untouched"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, Read(c.type)) << "type " << c.type;
    }
    // A null buffer is rejected with ERR_BAD_ARGUMENT as the return value.
    EXPECT_EQ(ERR_BAD_ARGUMENT, lc_read_host_id_text(job, IDT_CPU, nullptr));
}

TEST_F(Retrieval, AdapterRequestsGiveEtherRecordsOrFfffffffWithoutAddresses)
{
    HostIdRecord *records = lc_host_ids_of_type(job, IDT_NUMBER);
    EXPECT_EQ((std::vector<int>{IDT_ETHER, IDT_ETHER}), Types(records));
    // With no adapters and the clock moved past the lifetime, a number or default request falls
    // back to ffffffff rather than failing.
    FakeAddresses() = {};
    FakeNow() += 1000;
    EXPECT_EQ("ffffffff", Read(IDT_NUMBER));
    EXPECT_EQ("ffffffff", Read(IDT_DEFAULT_REQUEST));
}

TEST_F(Retrieval, NonVolatileRecordsAreReusedWhateverTheClockUntilAnotherTypeIsAsked)
{
    strcpy(job->options->hostName, "host1");
    HostIdRecord *first = lc_host_ids_of_type(job, IDT_HOSTNAME);
    strcpy(job->options->hostName, "renamed");
    // 100000 seconds is far past any lifetime, yet the hostname record is reused: non-volatile
    // records ignore the clock.
    FakeNow() += 100000;
    EXPECT_EQ(first, lc_host_ids_of_type(job, IDT_HOSTNAME));
    EXPECT_EQ("HOSTNAME=host1", Read(IDT_HOSTNAME));
    // Asking for another type replaces the cached chain, so the next hostname read collects afresh
    // and sees the new name.
    EXPECT_EQ("USER=", Read(IDT_USER).substr(0, 5));
    EXPECT_EQ("HOSTNAME=renamed", Read(IDT_HOSTNAME));
}

TEST_F(Retrieval, VolatileRecordsLiveExactlyTheLifetime)
{
    HostIdRecord *first = lc_host_ids_of_type(job, IDT_ETHER);
    ASSERT_EQ(1, EtherCollections());
    // With the default lifetime of 30 seconds, the ether records are still reused at exactly 30
    // seconds and collected again at 31.
    FakeNow() += 30;
    EXPECT_EQ(first, lc_host_ids_of_type(job, IDT_ETHER));
    EXPECT_EQ(1, EtherCollections());
    FakeNow() += 1;
    lc_host_ids_of_type(job, IDT_ETHER);
    EXPECT_EQ(2, EtherCollections());
}

TEST_F(Retrieval, LifetimeIsTheSettingAsItWasAtTheFirstRequest)
{
    _putenv("KV_DEBUG_HOSTID=5");
    lc_host_ids_of_type(job, IDT_ETHER);
    // This new value is ignored: the lifetime stays at the 5 seconds in force at the first
    // request.
    _putenv("KV_DEBUG_HOSTID=20");
    FakeNow() += 6;
    lc_host_ids_of_type(job, IDT_ETHER);
    EXPECT_EQ(2, EtherCollections()) << "a 5-second lifetime is over after 6 seconds";
}

TEST_F(Retrieval, CloudRequestsFailByWhatTheMachineIsKnownToBe)
{
    /* A job that knows nothing yet detects the platform, and finds a physical machine; the
       metadata service (the closed local port) answers no cloud machine at once. */
    ScriptedVm vm;
    // A physical machine with no scripted answers; the sleep collaborator is replaced so metadata
    // probing does not wait.
    vm.answer(CMN_VM_FAMILY_PHYSICAL, {});
    ASSERT_EQ(0, CmnNetSetCollaborator("CmnSleep", (CmnSysCallFn)fakehttp::noSleep));
    struct Case {
        int family;
        int type;
        int minor;
    };
    // Each case sets the family the job already knows. Known non-Amazon families share one minor
    // code and the Amazon family gets another, for named and raw type numbers alike.
    const Case cases[] = {
        {CMN_VM_FAMILY_NONE, IDT_AMZN_AMI, 14811}, {CMN_VM_FAMILY_PHYSICAL, IDT_AMZN_EIP, 14811},
        {CMN_VM_FAMILY_VMWARE, 515, 14811},        {CMN_VM_FAMILY_AMAZON, IDT_AMZN_IID, 14809},
        {CMN_VM_FAMILY_AMAZON, 520, 14809},
    };
    for (const Case &c : cases) {
        job->state->vmAttr.family = c.family;
        EXPECT_EQ("error " + std::to_string(c.minor) + " buffer untouched", Read(c.type))
            << "family " << c.family << " type " << c.type;
        EXPECT_EQ(ERR_CLOUD_ID_UNAVAILABLE, job->error.code);
    }
    EXPECT_EQ(1u, vm.flags.size()) << "only the job that knew nothing detected";
    CmnNetSetCollaborator("CmnSleep", NULL);
}

TEST(RetrievalLifetime, SettingIsReadOncePerProcess)
{
    _putenv("KV_DEBUG_HOSTID=5");
    BareJob bare;
    Job *job = bare.get();
    // The second value is never seen, because the lifetime is read once and then kept.
    EXPECT_EQ(5, l_host_id_cache_lifetime(job));
    _putenv("KV_DEBUG_HOSTID=7");
    EXPECT_EQ(5, l_host_id_cache_lifetime(job));
}

namespace {

/* A settings key that takes its time to open and holds KV_DEBUG_HOSTID = 5. */
const HKEY SLOW_KEY = (HKEY)(uintptr_t)0x4500;

// Stands in for opening the settings key. It sleeps 20 ms so that concurrent callers overlap, then
// hands back SLOW_KEY.
LONG WINAPI SlowSettingsKey(HKEY, LPCSTR, DWORD, REGSAM, PHKEY key)
{
    Sleep(20);
    *key = SLOW_KEY;
    return ERROR_SUCCESS;
}

// Answers only KV_DEBUG_HOSTID under SLOW_KEY, as the REG_SZ text "5" with its terminator, which
// is 4 bytes. A null data pointer gets only the size, as a size query would.
LONG WINAPI LifetimeOfFive(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (key != SLOW_KEY || name == nullptr || wcscmp(name, L"KV_DEBUG_HOSTID") != 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    *type = REG_SZ;
    if (data != nullptr) {
        memcpy(data, L"5", 2 * sizeof(wchar_t));
    }
    *size = 2 * sizeof(wchar_t);
    return ERROR_SUCCESS;
}

LONG WINAPI CloseSlowKey(HKEY)
{
    return ERROR_SUCCESS;
}

} /* namespace */

TEST(RetrievalLifetime, ThreadsAskingAtOnceAllGetTheLifetimeReadOnce)
{
    // Both variables are emptied so the value has to come from the faked settings calls.
    _putenv("KV_DEBUG_HOSTID=");
    _putenv("KV_APP_DISABLE_CACHE_READ=");
    ASSERT_EQ(0, l_settings_set_system_call("RegOpenKeyExA", (CmnSysCallFn)SlowSettingsKey));
    ASSERT_EQ(0, l_settings_set_system_call("RegQueryValueExW", (CmnSysCallFn)LifetimeOfFive));
    ASSERT_EQ(0, l_settings_set_system_call("RegCloseKey", (CmnSysCallFn)CloseSlowKey));
    const int threads = 8;
    std::vector<std::unique_ptr<BareJob>> jobs;
    for (int t = 0; t < threads; t++) {
        jobs.emplace_back(new BareJob());
    }
    std::vector<int> lifetimes(threads, -1);
    // All threads ask at once; each thread writes only its own slot of lifetimes.
    RunTogether(threads, [&](int t) { lifetimes[t] = l_host_id_cache_lifetime(jobs[t]->get()); });
    /* Those that came while the first was still reading the setting wait for its value. */
    EXPECT_EQ(std::vector<int>(threads, 5), lifetimes);
    l_settings_set_system_call(nullptr, nullptr);
}

class RetrievalLifetimeValue : public ::testing::TestWithParam<const char *> {};

TEST_P(RetrievalLifetimeValue, OutOfRangeOrNonNumericGivesThirty)
{
    std::string setting = std::string("KV_DEBUG_HOSTID=") + GetParam();
    _putenv(setting.c_str());
    BareJob bare;
    Job *job = bare.get();
    EXPECT_EQ(30, l_host_id_cache_lifetime(job));
}

// 0 and 31 are the nearest rejected values on either side; negative, non-numeric and empty values
// also fall back to 30.
INSTANTIATE_TEST_SUITE_P(Values, RetrievalLifetimeValue,
                         ::testing::Values("0", "31", "-3", "abc", ""));

namespace {

int g_resolves;
int g_localLookups;
int g_hostNameResult;

// Writes a fixed name and returns g_hostNameResult, so a test can make the host-name lookup fail
// by setting it to -1.
int FakeHostName(char *buffer, int size)
{
    snprintf(buffer, (size_t)size, "testhost");
    return g_hostNameResult;
}

HostEntry *FakeResolve(uint32_t, const char *name)
{
    g_resolves++;
    return l_new_host_entry(2, name, nullptr, "10.1.2.3");
}

HostEntry *FakeResolveFull(uint32_t, const char *name, int32_t)
{
    g_resolves++;
    return l_new_host_entry(2, name, nullptr, "10.4.5.6");
}

// Returns 1 with a fixed IPv4 text. The IPv6 counterpart returns 0 and writes nothing, which
// stands for having no local IPv6 address.
int FakeLocalIpv4(const char *, char *out, int32_t size)
{
    g_localLookups++;
    snprintf(out, (size_t)size, "192.168.7.7");
    return 1;
}

int FakeLocalIpv6(const char *, char *, int32_t)
{
    g_localLookups++;
    return 0;
}

// Resets the counters and routes the five lookups to the fakes above by name.
void UseFakeResolver()
{
    g_resolves = 0;
    g_localLookups = 0;
    g_hostNameResult = 0;
    l_hostid_set_collaborator("l_host_name_utf8", (CmnSysCallFn)FakeHostName);
    l_hostid_set_collaborator("l_resolve_host", (CmnSysCallFn)FakeResolve);
    l_hostid_set_collaborator("l_resolve_host_full", (CmnSysCallFn)FakeResolveFull);
    l_hostid_set_collaborator("l_local_ipv4_text", (CmnSysCallFn)FakeLocalIpv4);
    l_hostid_set_collaborator("l_local_ipv6_text", (CmnSysCallFn)FakeLocalIpv6);
}

} /* namespace */

TEST_F(Retrieval, InternetIsCollectedAfreshEveryTimeButPhyInternetIsCached)
{
    UseFakeResolver();
    EXPECT_EQ("INTERNET=10.1.2.3", Read(IDT_INTERNET));
    EXPECT_EQ("INTERNET=10.1.2.3", Read(IDT_INTERNET));
    // Two reads make two resolves, because plain INTERNET records are not cached.
    EXPECT_EQ(2, g_resolves);
    EXPECT_EQ("PHY_INTERNET=10.1.2.3", Read(IDT_PHY_INTERNET));
    EXPECT_EQ("PHY_INTERNET=10.1.2.3", Read(IDT_PHY_INTERNET));
    // Two PHY_INTERNET reads add only one resolve, because the physical variant is cached.
    EXPECT_EQ(3, g_resolves);
}

TEST_F(Retrieval, AddressRequestCodesAskForTheLocalAddressOnce)
{
    UseFakeResolver();
    // The V4 request code uses the local-address lookup, and only once. The plain INTERNET request
    // after it goes back to resolving the host name.
    EXPECT_EQ("INTERNET=192.168.7.7", Read(IDT_INTERNET_V4));
    EXPECT_EQ(1, g_localLookups);
    EXPECT_EQ("INTERNET=10.1.2.3", Read(IDT_INTERNET)) << "the request flag was cleared";
    EXPECT_EQ(1, g_resolves);
}

TEST_F(Retrieval, InternetFailuresRecordAnErrorAndLeaveTheBufferAlone)
{
    UseFakeResolver();
    /* No local IPv6 address: the request code 33 finds nothing. */
    EXPECT_EQ("error 525 buffer untouched", Read(IDT_INTERNET_V6));
    EXPECT_EQ(ERR_BAD_ADDRESS, job->error.code);
    g_hostNameResult = -1;
    // A failing host-name lookup fails with the same minor code and leaves no records in the job's
    // chain.
    EXPECT_EQ("error 525 buffer untouched", Read(IDT_INTERNET));
    EXPECT_EQ(nullptr, job->hostIds);
}

TEST_F(Retrieval, AddressOverrideIsSplitByTheRequestedFamily)
{
    struct Case {
        const char *override;
        int type;
        const char *text;
    };
    // With a comma-separated override, a V4 request takes the part before the comma, while V6 and
    // plain requests take the part after it; a single address serves all three. A leading comma, a
    // stray character in the IPv4 part, or uppercase hex gives V6 an empty address, whereas a
    // trailing " x" is simply dropped.
    const Case cases[] = {
        {"10.1.2.3,fe80::1", IDT_INTERNET_V4, "INTERNET=10.1.2.3"},
        {"10.1.2.3,fe80::1", IDT_INTERNET_V6, "INTERNET=fe80::1"},
        {"10.1.2.3,fe80::1", IDT_INTERNET, "INTERNET=fe80::1"},
        {"10.9.8.7", IDT_INTERNET_V4, "INTERNET=10.9.8.7"},
        {"10.9.8.7", IDT_INTERNET_V6, "INTERNET=10.9.8.7"},
        {"10.9.8.7", IDT_INTERNET, "INTERNET=10.9.8.7"},
        /* Each part is the run of its characters; nothing else is read. */
        {",fe80::1", IDT_INTERNET_V6, "INTERNET="},
        {"10.1.2.3x,fe80::1", IDT_INTERNET_V4, "INTERNET=10.1.2.3"},
        {"10.1.2.3x,fe80::1", IDT_INTERNET_V6, "INTERNET="},
        {"10.1.2.3,FE80::1", IDT_INTERNET_V6, "INTERNET="},
        {"10.1.2.3,fe80::1 x", IDT_INTERNET_V6, "INTERNET=fe80::1"},
    };
    for (const Case &c : cases) {
        strcpy(job->options->hostAddress, c.override);
        EXPECT_EQ(c.text, Read(c.type)) << c.override << " " << c.type;
    }
}

TEST_F(Retrieval, LongestAddressOverrideIsCutToTheAddressSlot)
{
    /* 60 characters; the IPv6 part alone is longer than the 47 characters a slot holds. */
    const char *override = "1.2.3.4,aaaa:bbbb:cccc:dddd:eeee:ffff:aaaa:bbbb:cccc:dddd:ee";
    ASSERT_EQ(60u, strlen(override));
    strcpy(job->options->hostAddress, override);
    HostIdRecord *r = lc_host_ids_of_type(job, IDT_INTERNET);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(std::string(override + 8, 47), r->addressSlot);
    strcpy(job->options->hostAddress, "1.2.3.4,fe80::1");
    // A different request type reads the override again, so V4 now gets the part before the comma.
    r = lc_host_ids_of_type(job, IDT_INTERNET_V4);
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("1.2.3.4", r->addressSlot);
}

namespace {

int g_vendorCalls;
HostIdRecord *(*g_vendorMake)();

// Counts its calls and returns whatever g_vendorMake builds, or no record when g_vendorMake is
// null.
HostIdRecord *VendorCollect(uint16_t, VendorSettings *)
{
    g_vendorCalls++;
    return g_vendorMake != nullptr ? g_vendorMake() : nullptr;
}

HostIdRecord *VendorText(int type, const char *text)
{
    HostIdRecord *r = Record(type);
    strcpy(r->value.text, text);
    return r;
}

} /* namespace */

TEST_F(Retrieval, VendorHookValuesAreUpperCasedUnlessTheTypeKeepsCase)
{
    VendorHostIdType site = {"SITE", 2000, 0, VendorCollect, nullptr};
    // kept links to site through its last field, forming the registered type list. The third field
    // is 1 for KEPT, the type whose value keeps its case, and 0 for SITE, whose value is
    // upper-cased.
    VendorHostIdType kept = {"KEPT", 2001, 1, VendorCollect, &site};
    job->state->vendor.vendorTypes = &kept;
    job->state->vendor.vendorCollectHook = VendorCollect;
    g_vendorMake = [] { return VendorText(2000, "mixed Case"); };
    EXPECT_EQ("SITE=MIXED CASE", Read(2000));
    g_vendorMake = [] { return VendorText(2001, "mixed Case"); };
    EXPECT_EQ("KEPT=mixed Case", Read(2001));
    g_vendorMake = nullptr;
    EXPECT_NE("untouched", Read(2002)) << "a hook with no record is an error, not success";
    EXPECT_NE(0, job->error.code);
    job->state->vendor.vendorTypes = nullptr;
}

namespace {

std::string g_hookText;

const char *LongFormat(const HostIdRecord *)
{
    return g_hookText.c_str();
}

} /* namespace */

TEST_F(Retrieval, OneLongIdentifierKeepsEveryCharacterTheListHasRoomFor)
{
    /* A registered type with a 1500-character name and a 1000-character value. */
    std::string name(1500, 'N');
    VendorHostIdType site = {name.c_str(), 2000, 0, VendorCollect, nullptr};
    job->state->vendor.vendorTypes = &site;
    job->state->vendor.vendorCollectHook = VendorCollect;
    g_vendorMake = [] { return VendorText(2000, std::string(1000, 'V').c_str()); };
    std::string text = Read(2000);
    // 1500 name characters, plus "=", plus 1000 value characters make 2501, which is under the
    // 4095 the list text holds.
    EXPECT_EQ(2501u, text.size());
    EXPECT_TRUE(text == name + "=" + std::string(1000, 'V'));

    /* An unregistered type printed by a format hook that returns 3000 characters. */
    g_hookText = std::string(3000, 'h');
    // Type 2001 is not registered in this part, so its whole text comes from the format hook.
    job->options->vendorFormatHook = LongFormat;
    g_vendorMake = [] { return VendorText(2001, "V"); };
    text = Read(2001);
    EXPECT_EQ(3000u, text.size());
    EXPECT_TRUE(text == g_hookText);

    /* The list text still ends at its own bound: 4095 characters. */
    g_hookText = std::string(5000, 'h');
    text = Read(2001);
    // A 5000-character hook result is cut to HOST_ID_LIST_SIZE - 1 characters, leaving room for
    // the terminator.
    EXPECT_EQ((size_t)HOST_ID_LIST_SIZE - 1, text.size());
    EXPECT_TRUE(text == g_hookText.substr(0, HOST_ID_LIST_SIZE - 1));
    job->state->vendor.vendorTypes = nullptr;
}

TEST_F(Retrieval, VendorHookNumbersAddressesAndWordsKeepTheirBytes)
{
    job->state->vendor.vendorCollectHook = VendorCollect;
    struct Case {
        HostIdRecord *(*make)();
        const char *text;
    };
    // Numbers, ether addresses, hex words and disk serials are printed from their bytes unchanged,
    // high bytes included; only text values are upper-cased. In the hex-words case only words[0]
    // is set, and it appears as the last two groups.
    const Case cases[] = {
        {[] {
             HostIdRecord *r = Record(IDT_NUMBER);
             r->value.number = 0xFFFFFFFFu;
             return r;
         },
         "ffffffff"},
        {[] { return EtherRecord("ffe9616263e0"); }, "ffe9616263e0"},
        {[] {
             HostIdRecord *r = Record(IDT_HEXWORDS3);
             r->value.words[0] = 0x00616263;
             return r;
         },
         "0000-0000-0000-0000-0061-6263"},
        {[] {
             HostIdRecord *r = Record(IDT_DISK_SERIAL_NUM);
             r->value.number = 0x6162e9ff;
             return r;
         },
         "DISK_SERIAL_NUM=6162e9ff"},
        /* A text still is upper-cased. */
        {[] { return VendorText(IDT_USER, "alice"); }, "USER=ALICE"},
    };
    for (const Case &c : cases) {
        g_vendorMake = c.make;
        EXPECT_EQ(c.text, Read(2000));
    }
}

TEST_F(Retrieval, ReturnedSubChainHoldsOnlyTheRequestedTypeForAMixedVendorChain)
{
    job->state->vendor.vendorCollectHook = VendorCollect;
    g_vendorCalls = 0;
    g_vendorMake = [] {
        return Chain({VendorText(2000, "A"), VendorText(IDT_USER, "U"), VendorText(2000, "B")});
    };
    // The hook runs only once. The cached chain is reordered so the two 2000 records follow the
    // USER record, and the second request returns that tail, which holds only 2000s.
    ASSERT_NE(nullptr, lc_host_ids_of_type(job, 2000));
    HostIdRecord *again = lc_host_ids_of_type(job, 2000);
    EXPECT_EQ(1, g_vendorCalls);
    EXPECT_EQ((std::vector<int>{2000, 2000}), Types(again));
    EXPECT_EQ((std::vector<int>{IDT_USER, 2000, 2000}), Types(job->hostIds));
}

TEST(RetrievalRelease, ReleaseFreesEveryRecordAndToleratesNull)
{
    lc_release_host_id_list(nullptr, nullptr);
    HostIdRecord *chain = Chain({Record(2000), Record(2001), Record(IDT_USER)});
    chain->typeName = strdup("SITE");
    chain->next->typeName = strdup("OTHER");
    lc_release_host_id_list(nullptr, chain);
}

namespace {

/* Record memory under watch: every record the component allocates, and frees of anything else. */
std::set<void *> g_liveRecords;
int g_strayFrees;

// Records every block the component allocates, so each free can be matched against it.
void *WatchedCalloc(size_t count, size_t size)
{
    void *block = calloc(count, size);
    if (block != nullptr) {
        g_liveRecords.insert(block);
    }
    return block;
}

// Frees only tracked blocks; any other free is counted and skipped, so a double free shows up as a
// count instead of corrupting the heap.
void WatchedFree(void *block)
{
    if (g_liveRecords.erase(block) == 0) {
        g_strayFrees++; /* a second free, or a block that is no record: never freed here */
        return;
    }
    free(block);
}

void *NoMemory(size_t, size_t)
{
    return nullptr;
}

size_t ChainLength(const HostIdRecord *r)
{
    size_t n = 0;
    for (; r != nullptr; r = r->next) {
        n++;
    }
    return n;
}

} /* namespace */

TEST_F(Retrieval, EveryRecordIsFreedExactlyOnceWhateverTheCollectionYields)
{
    ASSERT_EQ(0, l_hostid_set_system_call("calloc", (CmnSysCallFn)WatchedCalloc));
    ASSERT_EQ(0, l_hostid_set_system_call("free", (CmnSysCallFn)WatchedFree));
    UseFakeResolver();
    g_hostNameResult = -1;
    ScriptedVm vm;
    vm.answer(CMN_VM_FAMILY_PHYSICAL, {});
    strcpy(job->options->hostName, "host1");
    job->state->vendor.vendorCollectHook = VendorCollect;
    g_vendorMake = nullptr;
    // twice names ether twice and fails after its types are read; report defines a composite that
    // succeeds.
    static const int twice[] = {IDT_ETHER, IDT_HOSTNAME, IDT_ETHER};
    static const int report[] = {IDT_HOSTNAME, IDT_ETHER};
    struct Case {
        const int *composite; /* definition made before the request, if any */
        int count;
        int type;
        bool yields;
    };
    const Case cases[] = {
        {nullptr, 0, IDT_INTERNET, false},  /* no host name */
        {nullptr, 0, IDT_AMZN_AMI, false},  /* not a cloud machine */
        {nullptr, 0, 2000, false},          /* the vendor hook has no record */
        {nullptr, 0, IDT_HEXWORDS1, false}, /* unsupported */
        {nullptr, 0, IDT_COMPOSITE, false}, /* not defined */
        {twice, 3, IDT_COMPOSITE, false},   /* fails after reading its types */
        {report, 2, IDT_COMPOSITE, true},   {nullptr, 0, IDT_ETHER, true},
    };
    for (const Case &c : cases) {
        if (c.composite != nullptr) {
            // The composite is defined before the request reads it.
            ASSERT_EQ(0, lc_define_composite_id(job, c.composite, c.count));
        }
        char buffer[HOST_ID_LIST_SIZE];
        EXPECT_EQ(c.yields, lc_read_host_id_text(job, c.type, buffer) == 0) << c.type;
        EXPECT_EQ(0, g_strayFrees) << "type " << c.type;
        // After each request, the live allocations must equal the job's cached chain, so every
        // record from a failed collection has been freed.
        EXPECT_EQ(ChainLength(job->hostIds), g_liveRecords.size()) << "type " << c.type;
    }
    // Destroying the job must free its cached chain and leave nothing allocated.
    bare.reset();
    job = nullptr;
    EXPECT_EQ(0u, g_liveRecords.size());
    EXPECT_EQ(0, g_strayFrees);
}

TEST_F(Retrieval, RecordThatCannotBeAllocatedIsAnErrorNotAnEmptySuccess)
{
    // Every allocation fails, so the hostname record cannot be created.
    ASSERT_EQ(0, l_hostid_set_system_call("calloc", (CmnSysCallFn)NoMemory));
    EXPECT_EQ("error 526 buffer untouched", Read(IDT_HOSTNAME));
    EXPECT_EQ(ERR_OUT_OF_MEMORY, job->error.code);
}

TEST(HostIdSeams, ReachTheRowsOfEveryFileAndRefuseUnknownNames)
{
    for (const char *name : {"calloc", "free", "GetDriveTypeA", "GetVolumeInformationA",
                             "CmnTimeSeconds", "CmnVmGetAttributes"}) {
        // Every system-call name listed is found in the system-call table, and a null function is
        // accepted.
        EXPECT_EQ(0, l_hostid_set_system_call(name, nullptr)) << name;
    }
    for (const char *name : {"l_collect_ether_addresses", "l_host_name_utf8", "l_resolve_host",
                             "l_resolve_host_full", "l_local_ipv4_text", "l_local_ipv6_text"}) {
        EXPECT_EQ(0, l_hostid_set_collaborator(name, nullptr)) << name;
        // Collaborator names are a separate table: the system-call setter refuses them, and the
        // collaborator setter likewise refuses calloc.
        EXPECT_EQ(CMN_ERR_NOT_FOUND, l_hostid_set_system_call(name, nullptr)) << name;
    }
    EXPECT_EQ(CMN_ERR_NOT_FOUND, l_hostid_set_collaborator("calloc", nullptr));
    // Both setters accept a null name.
    EXPECT_EQ(0, l_hostid_set_system_call(nullptr, nullptr));
    EXPECT_EQ(0, l_hostid_set_collaborator(nullptr, nullptr));
}
