/* Host-ID comparison: the rule of each type, the case rule, host names with and without
   OPT_CANONICAL_HOST, domains against this machine's canonical name, address patterns,
   vendor-defined types, and lists. */
#include "hostid_fixture.h"
#include "idlib/sock/l_sock.h"
#include "support/fake_resolver.h"

#include <functional>

using namespace hostid_test;

namespace {

// numberForm only records how the number was written; two forms of 42 still match below.
HostIdRecord *Number(int type, uint32_t value, int form = 0)
{
    HostIdRecord *r = Record(type);
    r->value.number = value;
    r->numberForm = (int16_t)form;
    return r;
}

// Copies without a bound, so the values used here stay shorter than the value area.
HostIdRecord *Text(int type, const char *value)
{
    HostIdRecord *r = Record(type);
    strcpy(r->value.text, value);
    return r;
}

// Arguments run from words[2] down, so the last one lands in words[0].
HostIdRecord *Words(int type, uint32_t w2, uint32_t w1, uint32_t w0)
{
    HostIdRecord *r = Record(type);
    r->value.words[2] = w2;
    r->value.words[1] = w1;
    r->value.words[0] = w0;
    return r;
}

// Unlike Slot, the text goes through l_set_host_id_address rather than straight into addressSlot.
HostIdRecord *Address(int type, const char *text)
{
    HostIdRecord *r = Record(type);
    l_set_host_id_address(r, text);
    return r;
}

/* An address slot as the INTERNET collector fills it, which may hold an IPv4 and an IPv6
   text joined by a comma. */
HostIdRecord *Slot(int type, const char *text)
{
    HostIdRecord *r = Record(type);
    strcpy(r->addressSlot, text);
    return r;
}

/* What this machine's name and canonical name are, for the domain rule. */
struct Machine {
    // False makes FakeHostName fail, so the domain rule cannot learn this machine's name.
    bool nameReadable = true;
    const char *canonical = "alpha.example.org"; /* null: the name does not resolve */
    // Counts resolver calls, so a test can show that no lookup was made.
    int resolutions = 0;
};

Machine &machine()
{
    // A function-local static, so the plain functions handed to the library can reach the same
    // settings as the tests.
    static Machine m;
    return m;
}

int FakeHostName(char *buffer, int size)
{
    if (!machine().nameReadable) {
        return -1;
    }
    // Reports the bare name alpha, cut to the buffer size, and returns 0 for success.
    l_copy_bounded(buffer, "alpha", size);
    return 0;
}

HostEntry *FakeResolveHost(uint32_t, const char *name)
{
    machine().resolutions++;
    if (machine().canonical == nullptr) {
        return nullptr;
    }
    return l_new_host_entry(L_AF_INET, name, machine().canonical, "192.0.2.7");
}

int &MatchHookCalls()
{
    static int calls = 0;
    return calls;
}

// Compares only the first byte of the two texts and counts each call.
int SameFirstLetter(const HostIdRecord *first, const HostIdRecord *second)
{
    MatchHookCalls()++;
    return first->value.text[0] == second->value.text[0];
}

class Compare : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(0, l_hostid_set_collaborator("l_host_name_utf8", (CmnSysCallFn)FakeHostName));
        ASSERT_EQ(0, l_hostid_set_collaborator("l_resolve_host", (CmnSysCallFn)FakeResolveHost));
        // The one IPv4 address installed here is what the loopback case below is matched against.
        fakeresolver::Install({{AF_INET, "192.0.2.7"}});
    }
    void TearDown() override
    {
        l_hostid_set_system_call(nullptr, nullptr);
        l_hostid_set_collaborator(nullptr, nullptr);
        l_sock_set_system_call(nullptr, nullptr);
    }
    /* Compares two fresh records and frees them. */
    int Match(HostIdRecord *first, HostIdRecord *second)
    {
        // Freeing both records here lets each case build its records inline.
        int result = l_host_ids_match(job, first, second);
        l_delete_host_id_record(first);
        l_delete_host_id_record(second);
        return result;
    }
    // Declared before job so that job is set from a live BareJob. Flags 0 leave OPT_CANONICAL_HOST
    // off until a test sets it.
    BareJob bare{0};
    Job *job = bare.get();
};

} /* namespace */

TEST_F(Compare, EachTypeByItsRule)
{
    struct Case {
        const char *what;
        std::function<HostIdRecord *()> first;
        std::function<HostIdRecord *()> second;
        int matches;
    };
    // Numbers compare by value whatever their form. Adapter addresses ignore hex case, but the
    // types must agree. Each HEXWORDS type reads only as many words as its number, from words[0]
    // up. IDT_ID always matches, while VM generation ids, VM names, IDT_NONE and codes without a
    // type never do, even when equal. An address meets the second side as a pattern: either half
    // of a comma-joined pair may match, loopback stands for this machine's address, and an empty
    // slot matches nothing.
    const Case cases[] = {
        {"numbers in other forms", [] { return Number(IDT_NUMBER, 42, 0); },
         [] { return Number(IDT_NUMBER, 42, 1); }, 1},
        {"other numbers", [] { return Number(IDT_NUMBER, 42); },
         [] { return Number(IDT_NUMBER, 43); }, 0},
        {"serial numbers", [] { return Number(IDT_HPV_DISK_SERIAL_NUM, 7); },
         [] { return Number(IDT_HPV_DISK_SERIAL_NUM, 7); }, 1},
        {"BIOS values", [] { return Number(IDT_BIOS, 7); }, [] { return Number(IDT_BIOS, 8); }, 0},
        {"adapters", [] { return EtherRecord("001a2b0c4d5e"); },
         [] { return EtherRecord("001A2B0C4D5E"); }, 1},
        {"other adapters", [] { return EtherRecord("001a2b0c4d5e"); },
         [] { return EtherRecord("001a2b0c4d5f"); }, 0},
        {"adapter types differ", [] { return EtherRecord("001a2b0c4d5e"); },
         [] { return EtherRecord("001a2b0c4d5e", IDT_PHY_ETHER); }, 0},
        {"KVB adapters", [] { return EtherRecord("001a2b0c4d5e", IDT_KVB_ETHER); },
         [] { return EtherRecord("001a2b0c4d5e", IDT_KVB_ETHER); }, 1},
        {"two words", [] { return Words(IDT_HEXWORDS2, 0, 1, 171); },
         [] { return Words(IDT_HEXWORDS2, 0, 1, 171); }, 1},
        {"two words, the first differs", [] { return Words(IDT_HEXWORDS2, 0, 1, 171); },
         [] { return Words(IDT_HEXWORDS2, 0, 2, 171); }, 0},
        {"one word, beyond it unread", [] { return Words(IDT_HEXWORDS1, 5, 6, 171); },
         [] { return Words(IDT_HEXWORDS1, 0, 0, 171); }, 1},
        {"three words", [] { return Words(IDT_HEXWORDS3, 5, 6, 7); },
         [] { return Words(IDT_HEXWORDS3, 4, 6, 7); }, 0},
        {"IDs always", [] { return Text(IDT_ID, "12"); }, [] { return Text(IDT_ID, "34"); }, 1},
        {"users, any case", [] { return Text(IDT_USER, "ALICE"); },
         [] { return Text(IDT_USER, "alice"); }, 1},
        {"other users", [] { return Text(IDT_USER, "alice"); },
         [] { return Text(IDT_USER, "bob"); }, 0},
        {"ID strings", [] { return Text(IDT_ID_STRING, "x1"); },
         [] { return Text(IDT_ID_STRING, "X1"); }, 1},
        {"composites", [] { return Text(IDT_COMPOSITE, "74B9F59DB2EB"); },
         [] { return Text(IDT_COMPOSITE, "74B9F59DB2EB"); }, 1},
        {"VM UUIDs", [] { return Text(IDT_VM_UUID, "u1"); }, [] { return Text(IDT_VM_UUID, "u1"); },
         1},
        {"VM generation ids never", [] { return Text(IDT_VM_GENID, "g"); },
         [] { return Text(IDT_VM_GENID, "g"); }, 0},
        {"VM names never", [] { return Text(IDT_VM_NAME, "n"); },
         [] { return Text(IDT_VM_NAME, "n"); }, 0},
        {"marked records never", [] { return Record(IDT_NONE); }, [] { return Record(IDT_NONE); },
         0},
        {"codes without a type never", [] { return Record(504); }, [] { return Record(504); }, 0},
        {"addresses against a pattern", [] { return Address(IDT_INTERNET, "10.1.2.3"); },
         [] { return Address(IDT_INTERNET, "10.*.*.*"); }, 1},
        {"addresses against another", [] { return Address(IDT_INTERNET, "10.1.2.3"); },
         [] { return Address(IDT_INTERNET, "10.1.2.4"); }, 0},
        {"cloud addresses", [] { return Address(IDT_AMZN_EIP, "2001:db8::10"); },
         [] { return Address(IDT_AMZN_EIP, "2001:db8::1*"); }, 1},
        {"an address pair", [] { return Slot(IDT_VMW_INTERNET, "10.1.2.3,fe80::1"); },
         [] { return Address(IDT_VMW_INTERNET, "fe80::*"); }, 1},
        {"loopback against this machine", [] { return Address(IDT_INTERNET, "127.0.0.1"); },
         [] { return Address(IDT_INTERNET, "192.0.2.*"); }, 1},
        {"no address", [] { return Slot(IDT_INTERNET, ""); },
         [] { return Address(IDT_INTERNET, "*.*.*.*"); }, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.matches, Match(c.first(), c.second())) << c.what;
    }
    // Two null records count as a match; one null against a record does not.
    EXPECT_EQ(1, l_host_ids_match(job, nullptr, nullptr));
    HostIdRecord *r = Record(IDT_USER);
    EXPECT_EQ(0, l_host_ids_match(job, r, nullptr));
    EXPECT_EQ(0, l_host_ids_match(job, nullptr, r));
    l_delete_host_id_record(r);
}

TEST_F(Compare, TextsFollowTheCaseRule)
{
    // NAME_CASE_SENSITIVE in the vendor options makes user and host names compare exactly.
    job->state->vendor.nameOptions |= NAME_CASE_SENSITIVE;
    EXPECT_EQ(0, Match(Text(IDT_USER, "ALICE"), Text(IDT_USER, "alice")));
    EXPECT_EQ(1, Match(Text(IDT_USER, "alice"), Text(IDT_USER, "alice")));
    EXPECT_EQ(0, Match(Text(IDT_HOSTNAME, "Alpha"), Text(IDT_HOSTNAME, "alpha")));
}

TEST_F(Compare, HostNamesMeetADomainPatternOnlyUnderTheCanonicalOption)
{
    struct Case {
        const char *name;
        const char *pattern;
        int withoutOption;
        int withOption;
    };
    // Without OPT_CANONICAL_HOST, only whole names meet, ignoring case. With it, a *.domain
    // pattern also meets names in that domain, still ignoring case, but a name with no domain part
    // never does.
    const Case cases[] = {
        {"alpha.example.org", "*.example.org", 0, 1},
        {"alpha.example.org", "*.EXAMPLE.org", 0, 1},
        {"alpha.example.org", "*.other.org", 0, 0},
        {"alpha", "*.example.org", 0, 0},
        {"ALPHA.example.org", "alpha.example.org", 1, 1},
        {"alpha.example.org", "beta.example.org", 0, 0},
    };
    for (int type : {IDT_HOSTNAME, IDT_PHY_HOSTNAME}) {
        for (const Case &c : cases) {
            // The flag is set afresh before each call because both settings are tried for every
            // case.
            job->options->flags &= ~OPT_CANONICAL_HOST;
            EXPECT_EQ(c.withoutOption, Match(Text(type, c.name), Text(type, c.pattern)))
                << c.name << " / " << c.pattern;
            job->options->flags |= OPT_CANONICAL_HOST;
            EXPECT_EQ(c.withOption, Match(Text(type, c.name), Text(type, c.pattern)))
                << c.name << " / " << c.pattern;
        }
    }
    /* The second side carries the pattern, not the first. */
    EXPECT_EQ(0,
              Match(Text(IDT_HOSTNAME, "*.example.org"), Text(IDT_HOSTNAME, "alpha.example.org")));
}

/* This machine is alpha, canonically alpha.example.org, unless a case says otherwise. */
TEST_F(Compare, DomainsEndTheValueAndHoldThisMachine)
{
    struct Case {
        const char *value;
        const char *domain;
        bool nameReadable;
        const char *canonical;
        int matches;
    };
    // The value must end with the domain, byte for byte, and this machine's canonical name must
    // end with a dot followed by the domain. An unreadable name, an unresolvable one or a
    // canonical name without a dot skips that second check, so the value test alone decides.
    const Case cases[] = {
        {"example.org", "example.org", true, "alpha.example.org", 1},
        {"example.org", "org", true, "alpha.example.org", 1},
        {"sub.example.org", "example.org", true, "alpha.example.org", 1},
        {"example.org", "other.org", true, "alpha.example.org", 0},
        {"example.org", "Example.org", true, "alpha.example.org", 0}, /* byte for byte */
        {"example.org", "example.org", true, "alpha.other.net", 0},
        {"example.org", "example.org", true, "example.org.", 0}, /* not after a dot */
        {"alpha.example.org", "alpha.example.org", true, "alpha.example.org", 0},
        {"example.org", "example.org", false, "alpha.other.net", 1},
        {"example.org", "example.org", true, nullptr, 1},
        {"example.org", "example.org", true, "alpha", 1},
        {"other.org", "example.org", false, nullptr, 0},
    };
    for (const Case &c : cases) {
        machine().nameReadable = c.nameReadable;
        machine().canonical = c.canonical;
        EXPECT_EQ(c.matches, l_domain_matches(job, c.value, c.domain))
            << c.value << " / " << c.domain << " on " << (c.canonical ? c.canonical : "(none)");
        // Comparing two IDT_DOMAIN records gives the same answer, with the second record holding
        // the domain.
        EXPECT_EQ(c.matches, Match(Text(IDT_DOMAIN, c.value), Text(IDT_DOMAIN, c.domain)));
    }
    machine().resolutions = 0;
    // The value does not end with the domain, so the canonical name is never looked up.
    EXPECT_EQ(0, l_domain_matches(job, "example.org", "other.org"));
    EXPECT_EQ(0, machine().resolutions) << "no domain of the value: nothing to resolve";
}

TEST_F(Compare, VendorTypesByRegistrationOrTheMatchHook)
{
    VendorHostIdType site;
    // Zeroed so only name and type are set in the registration.
    memset(&site, 0, sizeof(site));
    site.name = "SITE";
    site.type = 1200;
    job->state->vendor.vendorTypes = &site;

    // A registered vendor type compares its texts ignoring case. Without the hook, an unregistered
    // type matches nothing, and records of different types never match.
    EXPECT_EQ(1, Match(Text(1200, "abc"), Text(1200, "ABC")));
    EXPECT_EQ(0, Match(Text(1200, "abc"), Text(1200, "abd")));
    EXPECT_EQ(0, Match(Text(1300, "abc"), Text(1300, "abc"))) << "unregistered, no hook";
    EXPECT_EQ(0, Match(Text(1200, "abc"), Text(1300, "abc")));

    // Once the hook is set, it alone decides unregistered types. Registered types keep their own
    // rule, which NAME_CASE_SENSITIVE then makes exact.
    job->options->vendorMatchHook = SameFirstLetter;
    EXPECT_EQ(1, Match(Text(1300, "abc"), Text(1300, "axe")));
    EXPECT_EQ(0, Match(Text(1300, "abc"), Text(1300, "bc")));
    MatchHookCalls() = 0;
    EXPECT_EQ(1, Match(Text(1200, "abc"), Text(1200, "ABC")));
    EXPECT_EQ(0, MatchHookCalls()) << "a registered type never asks the hook";
    job->state->vendor.nameOptions |= NAME_CASE_SENSITIVE;
    EXPECT_EQ(0, Match(Text(1200, "abc"), Text(1200, "ABC")));
}

TEST_F(Compare, ListsMatchOnAnyPairAndAreEqualPairByPair)
{
    HostIdRecord *first = Chain({Text(IDT_USER, "alice"), EtherRecord("001a2b0c4d5e")});
    HostIdRecord *second = Chain({Text(IDT_USER, "bob"), EtherRecord("001a2b0c4d5e")});
    HostIdRecord *other = Chain({Text(IDT_USER, "carol"), EtherRecord("001a2b0c4d5f")});
    // Lists match when some pair of their records matches, here the two equal adapters; a null
    // list matches only another null list.
    EXPECT_EQ(1, l_host_id_lists_match(job, first, second));
    EXPECT_EQ(0, l_host_id_lists_match(job, first, other));
    EXPECT_EQ(0, l_host_id_lists_match(job, first, nullptr));
    EXPECT_EQ(0, l_host_id_lists_match(job, nullptr, first));
    EXPECT_EQ(1, l_host_id_lists_match(job, nullptr, nullptr));

    HostIdRecord *same = Chain({Text(IDT_USER, "alice"), EtherRecord("001a2b0c4d5e")});
    // Equality needs the same length and every record equal in turn.
    EXPECT_EQ(1, l_host_id_lists_equal(job, first, same));
    EXPECT_EQ(0, l_host_id_lists_equal(job, first, second));
    EXPECT_EQ(0, l_host_id_lists_equal(job, first, first->next)) << "lengths differ";
    EXPECT_EQ(1, l_host_id_lists_equal(job, nullptr, nullptr));
    EXPECT_EQ(0, l_host_id_lists_equal(job, first, nullptr));
    /* Equal means equal: ALICE is not alice here, whatever the case rule. */
    strcpy(same->value.text, "ALICE");
    EXPECT_EQ(0, l_host_id_lists_equal(job, first, same));
    /* The whole value area counts, beyond the terminator too. */
    strcpy(same->value.text, "alice");
    same->value.text[HOST_ID_VALUE_SIZE - 1] = 1;
    EXPECT_EQ(0, l_host_id_lists_equal(job, first, same));

    for (HostIdRecord *chain : {first, second, other, same}) {
        // Only the heads are released; first->next belongs to first's chain.
        lc_release_host_id_list(job, chain);
    }
}
