/* A deterministic fuzzer for the readers of host-ID texts: the example texts of the text form
   and of address patterns, and seeded mutations of them (bit flips, truncations, repeats,
   quotes and separators, lengths around 12, 1024, 1033 and 4096), are fed to the single and
   list parsers and to the pattern readers. Every text ends against a page the process may
   not touch and every output lies between guard bytes, so a stray read or write faults or
   shows; every allocation made through the library's seams must be freed again, and now and
   then one of them fails. Generated address texts, with octal parts and dotted IPv4 tails
   among them, must each name one address as an identifier and as a pattern. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idlib/api/l_job_record.h"
#include "idlib/error/l_error.h"
#include "idlib/hostid/l_hostid.h"
#include "idlib/sock/l_sock.h"
#include "idlib/util/l_util.h"
#include "support/bare_job.h"
#include "support/fake_resolver.h"
#include "support/guarded_text.h"
#include "support/xorshift.h"

namespace {

const int MUTATIONS = 24000;
const size_t TEXT_MAX = 8192;
const uint64_t SEED = 0x5EEDF00DCAFEBEEFull;

/* ---- the texts ---- */

const char *const EXAMPLES[] = {
    "user=bob",
    "USER=bob",
    "0123456789",
    "12345678",
    "#42",
    "#4294967295",
    "abc",
    "1a2b3c4d5e6f",
    "1a2b3c4d5e6g",
    "ID=2345678901",
    "ID=2445678901",
    "ID=12345678901",
    "ID=12-34",
    "PHY_ETHER=00aa11bb22cc",
    "PHY_ETHER=00aa11bb22",
    "HWETHERNET=010203040506",
    "1234-5678",
    "0000-0001-0000-00AB",
    "DEAD-BEEF-0000-0000-0000-0000",
    "X1234",
    "XPHY_ETHER=001a2b0c4d5e",
    "SITE=abc",
    "site=abc",
    "hook=abc",
    "=abc",
    "a=b=c",
    "qrs",
    "",
    "INTERNET=10.1.*.*",
    "INTERNET=127.0.0.1",
    "VMW_INTERNET=2001:db8::1*",
    "DOMAIN=example.org",
    "HOSTNAME=*.example.org",
    "\"1a2b3c4d5e6f #42\tUSER=bob\"",
    "\"001a2b0c4d5e 0aad4efdebfb\"",
    "a1 b2 ",
    " a1",
    "\"",
    "10.*.*.*",
    "10.1.2.3",
    "*.*.*.*",
    "10.1.2.300",
    "10.1.2.65546",
    "10.1.*",
    "1.2.3.4.5",
    "10.1.2.3,fe80::1",
    "2001:db8::1",
    "2001:db8:*:*:*:*:*:1",
    "2001:db8::*",
    "2001:db8:0:0:0:0:0:1",
    "2001:db8::1*",
    "1::2::3",
    "1:2:3:4:5:6:7:8:9",
    "12345::1",
    "::*",
    "::1",
    "::ffff:10.0.0.1",
};

const char *const PATTERNS[] = {
    "10.*.*.*", "*.*.*.*", "192.0.2.*", "2001:db8::*", "*:*:*:*:*:*:*:*", "fe80::1*",
};

const char *const ADDRESSES[] = {
    "10.1.2.3", "127.0.0.1", "0.0.0.0", "2001:db8::10", "::1", "10.1.2.3,fe80::1",
};

/* One written text per keyword of the type table, besides the examples. */
std::vector<std::string> Corpus()
{
    std::vector<std::string> corpus(std::begin(EXAMPLES), std::end(EXAMPLES));
    int32_t count = 0;
    const HostIdTypeInfo *rows = l_host_id_types(&count);
    for (int32_t i = 0; i < count; i++) {
        for (const char *keyword : {rows[i].longKeyword, rows[i].shortKeyword}) {
            if (keyword == nullptr) {
                continue;
            }
            const char *value = "value";
            switch (rows[i].form) {
            case VALUE_NUMBER: value = "1a2b"; break;
            case VALUE_ETHER: value = "00aa11bb22cc"; break;
            case VALUE_ADDRESS: value = "10.1.*.7"; break;
            default: break;
            }
            corpus.push_back(std::string(keyword) + value);
        }
    }
    return corpus;
}

const char INTERESTING[] = " \t\"=*:.-,#Xx0fF9";
const size_t LENGTHS[] = {12, 1024, 1033, 4096};

/* One change to text. */
void Mutate(Xorshift &rng, std::string &text, const std::vector<std::string> &corpus)
{
    size_t at = text.empty() ? 0 : rng.Below((uint32_t)text.size());
    switch (rng.Below(8)) {
    case 0:
        if (!text.empty()) {
            text[at] = (char)(text[at] ^ (1 << rng.Below(8)));
        }
        break;
    case 1:
        if (!text.empty()) {
            text[at] = INTERESTING[rng.Below(sizeof(INTERESTING) - 1)];
        }
        break;
    case 2: text.resize(at); break;
    case 3: {
        size_t length = 1 + rng.Below(8);
        std::string slice = text.substr(at, length);
        for (uint32_t n = 1 + rng.Below(6); n > 0; n--) {
            text.insert(at, slice);
        }
        break;
    }
    case 4: text.insert(at, 1, "\" \t"[rng.Below(3)]); break;
    case 5: {
        const std::string &other = corpus[rng.Below((uint32_t)corpus.size())];
        text.insert(at, rng.Below(2) ? " " + other : other);
        break;
    }
    case 6: text.erase(at, 1 + rng.Below(4)); break;
    default: {
        /* The text, or its value after the first "=", near one of the limits. */
        size_t equals = text.find('=');
        size_t offset = equals == std::string::npos || rng.Below(2) ? 0 : equals + 1;
        size_t target = offset + LENGTHS[rng.Below(4)] + rng.Below(3) - 1;
        std::string fill = text.empty() ? std::string("a") : text;
        while (text.size() < target) {
            text += rng.Below(4) ? fill.substr(rng.Below((uint32_t)fill.size()), 16)
                                 : std::string(1, "0aF*"[rng.Below(4)]);
        }
        text.resize(target);
        break;
    }
    }
    if (text.size() > TEXT_MAX) {
        text.resize(TEXT_MAX);
    }
}

/* Texts the fuzzer feeds: the corpus first, then mutations of corpus texts and of earlier
   mutants. */
class Texts {
  public:
    explicit Texts(uint64_t seed) : rng_{seed}, corpus_(Corpus()) {}
    size_t CorpusSize() const { return corpus_.size(); }
    const std::string &Next()
    {
        if (served_ < corpus_.size()) {
            current_ = corpus_[served_++];
            return current_;
        }
        if (rng_.Below(10) < 7 || current_.empty()) {
            current_ = corpus_[rng_.Below((uint32_t)corpus_.size())];
        }
        for (uint32_t n = 1 + rng_.Below(3); n > 0; n--) {
            Mutate(rng_, current_, corpus_);
        }
        mutations_++;
        return current_;
    }
    int Mutations() const { return mutations_; }
    Xorshift &Rng() { return rng_; }

  private:
    Xorshift rng_;
    std::vector<std::string> corpus_;
    size_t served_ = 0;
    std::string current_;
    int mutations_ = 0;
};

/* ---- address texts and the address each spells ---- */

const int ADDRESS_TEXTS = 20000;

/* An address text as an identifier or a pattern holds it, and what it spells. */
struct AddressText {
    std::string text;   /* blanks, the address or pattern, now and then other text after it */
    std::string filled; /* the address or pattern alone, each "*" replaced by a value */
    int family;         /* of filled: L_AF_INET or L_AF_INET6 */
    uint32_t starBytes; /* bit i: byte i of the address lies under a "*" */
};

/* One dotted part of at most three digits, so that a pattern of four stays within its 12
   digits and stars: decimal, decimal with leading zeros (octal to the address reader, or no
   number when it holds an 8 or 9), or octal as the address reader has it. */
std::string Ipv4Part(Xorshift &rng, unsigned octet)
{
    char part[16];
    switch (rng.Below(3)) {
    case 0: snprintf(part, sizeof(part), "%u", octet); break;
    case 1: snprintf(part, sizeof(part), "%0*u", (int)(2 + rng.Below(2)), octet % 100); break;
    default: snprintf(part, sizeof(part), "0%o", octet % 64); break;
    }
    return part;
}

/* Sixteen bytes that print, more often than not, with a dotted IPv4 tail. */
void Ipv6Bytes(Xorshift &rng, unsigned char *bytes)
{
    for (int i = 0; i < 16; i++) {
        bytes[i] = (unsigned char)rng.Below(256);
    }
    uint32_t form = rng.Below(4);
    if (form < 3) {
        memset(bytes, 0, form == 0 ? 10 : 12);
    }
    if (form == 0) {
        bytes[10] = bytes[11] = 0xff;
    }
    if (form == 1 && rng.Below(2)) {
        bytes[12] = 0;
    }
}

AddressText GenerateAddressText(Xorshift &rng)
{
    AddressText a{std::string(rng.Below(3), " \t"[rng.Below(2)]), "", L_AF_INET, 0};
    std::string body;
    switch (rng.Below(3)) {
    case 0:
        for (int i = 0; i < 4; i++) {
            std::string part = Ipv4Part(rng, rng.Below(256));
            bool star = rng.Below(4) == 0;
            body += (i ? "." : "") + (star ? std::string("*") : part);
            a.filled += (i ? "." : "") + part;
            a.starBytes |= star ? 1u << i : 0;
        }
        break;
    case 1: {
        unsigned char bytes[16];
        char printed[64];
        Ipv6Bytes(rng, bytes);
        body = a.filled = l_inet_ntop6(bytes, printed, sizeof(printed));
        a.family = L_AF_INET6;
        break;
    }
    default:
        for (int i = 0; i < 8; i++) {
            char group[8];
            snprintf(group, sizeof(group), "%x", (unsigned)rng.Below(0x10000));
            bool star = rng.Below(4) == 0;
            body += (i ? ":" : "") + std::string(star ? "*" : group);
            a.filled += (i ? ":" : "") + std::string(group);
            a.starBytes |= star ? 3u << (2 * i) : 0;
        }
        a.family = L_AF_INET6;
        break;
    }
    const char *const after[] = {"", "", "", "", " tail", "x", "/8"};
    a.text += body + after[rng.Below(7)];
    return a;
}

/* The address that differs from address in one bit of a byte under no "*"; false when every
   byte lies under one. */
bool Neighbour(Xorshift &rng, const AddressText &a, const char *address, std::string &out)
{
    unsigned char bytes[16];
    int size = a.family == L_AF_INET6 ? 16 : 4;
    if (!l_address_from_text(a.family, address, bytes)) {
        return false;
    }
    std::vector<int> unstarred;
    for (int i = 0; i < size; i++) {
        if (!(a.starBytes & (1u << i))) {
            unstarred.push_back(i);
        }
    }
    if (unstarred.empty()) {
        return false;
    }
    bytes[unstarred[rng.Below((uint32_t)unstarred.size())]] ^= (unsigned char)(1u << rng.Below(8));
    char printed[64];
    out = l_inet_ntop(a.family, bytes, printed, sizeof(printed));
    return true;
}

/* ---- the fed text, shown when the process faults ---- */

std::string g_fed;
int g_step = -1;

std::string Shown(const std::string &text)
{
    std::string shown;
    for (size_t i = 0; i < text.size() && i < 300; i++) {
        unsigned char c = (unsigned char)text[i];
        char escaped[8];
        snprintf(escaped, sizeof(escaped), c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02x",
                 c);
        shown += escaped;
    }
    return shown + (text.size() > 300 ? "..." : "") + " (" + std::to_string(text.size()) +
           " characters)";
}

LONG WINAPI ShowFedText(EXCEPTION_POINTERS *exception)
{
    fprintf(stderr, "fault 0x%08lx at step %d on: %s\n",
            (unsigned long)exception->ExceptionRecord->ExceptionCode, g_step, Shown(g_fed).c_str());
    fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

/* ---- allocations through the seams ---- */

struct Allocations {
    std::set<void *> live;
    long made = 0;
    long failAt = 0; /* the allocation, counted from made, that fails; 0: none */
};

Allocations &allocations()
{
    static Allocations a;
    return a;
}

void *Take(void *block)
{
    if (block != nullptr) {
        allocations().live.insert(block);
    }
    return block;
}

bool FailsNow()
{
    Allocations &a = allocations();
    return ++a.made == a.failAt;
}

void *TrackedCalloc(size_t count, size_t size)
{
    return FailsNow() ? nullptr : Take(calloc(count, size));
}

void *TrackedRealloc(void *block, size_t size)
{
    if (FailsNow()) {
        return nullptr;
    }
    void *resized = realloc(block, size);
    if (resized != nullptr) {
        allocations().live.erase(block);
    }
    return Take(resized);
}

void TrackedFree(void *block)
{
    allocations().live.erase(block);
    free(block);
}

/* ---- the library around the readers ---- */

int FakeHostName(char *buffer, int size)
{
    l_copy_bounded(buffer, "alpha", size);
    return 0;
}

HostEntry *FakeResolveHost(uint32_t, const char *name)
{
    return l_new_host_entry(L_AF_INET, name, "alpha.example.org", "192.0.2.7");
}

int ParseHook(HostIdRecord *record, const char *text)
{
    if (strncmp(text, "hook", 4) != 0) {
        return 1;
    }
    record->type = 1300;
    l_copy_bounded(record->value.text, text, HOST_ID_TEXT_MAX + 1);
    return 0;
}

int MatchHook(const HostIdRecord *first, const HostIdRecord *second)
{
    return first->value.text[0] == second->value.text[0];
}

/* Jobs of three kinds, taken in turn: the defaults; exact names with registered vendor
   types; the caller's hooks and the canonical host-name option. */
class Jobs {
  public:
    Jobs()
    {
        vendor_[0] = {"SITE", 1200, 0, nullptr, nullptr};
        vendor_[1] = {"CPU", 1201, 1, nullptr, &vendor_[0]};
        vendor_[2] = {"site2", 1202, 1, nullptr, &vendor_[1]};
        jobs_[1].state.vendor.nameOptions |= NAME_CASE_SENSITIVE;
        jobs_[1].state.vendor.vendorTypes = &vendor_[2];
        jobs_[2].state.vendor.vendorTypes = &vendor_[0];
        jobs_[2].state.vendor.vendorParseHook = ParseHook;
        jobs_[2].options.vendorMatchHook = MatchHook;
        jobs_[2].options.flags |= OPT_CANONICAL_HOST;
    }
    Job *For(int step) { return jobs_[step % 3].get(); }

  private:
    VendorHostIdType vendor_[3];
    BareJob jobs_[3];
};

class Fuzz : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SetUnhandledExceptionFilter(ShowFedText);
        fakeresolver::Install({{AF_INET, "192.0.2.7"}, {AF_INET6, "2001:db8::7"}});
        ASSERT_EQ(0, l_hostid_set_collaborator("l_host_name_utf8", (CmnSysCallFn)FakeHostName));
        ASSERT_EQ(0, l_hostid_set_collaborator("l_resolve_host", (CmnSysCallFn)FakeResolveHost));
        ASSERT_EQ(0, l_hostid_set_system_call("calloc", (CmnSysCallFn)TrackedCalloc));
        ASSERT_EQ(0, l_hostid_set_system_call("free", (CmnSysCallFn)TrackedFree));
        ASSERT_EQ(0, l_util_set_system_call("calloc", (CmnSysCallFn)TrackedCalloc));
        ASSERT_EQ(0, l_util_set_system_call("realloc", (CmnSysCallFn)TrackedRealloc));
        ASSERT_EQ(0, l_util_set_system_call("free", (CmnSysCallFn)TrackedFree));
    }
    void TearDown() override
    {
        l_util_set_system_call(nullptr, nullptr);
        l_hostid_set_system_call(nullptr, nullptr);
        l_hostid_set_collaborator(nullptr, nullptr);
        l_sock_set_system_call(nullptr, nullptr);
    }

    /* Now and then one of the next few allocations fails. */
    void MaybeFailAnAllocation()
    {
        Allocations &a = allocations();
        a.failAt = texts.Rng().Below(8) == 0 ? a.made + 1 + texts.Rng().Below(4) : 0;
    }

    /* Every allocation of the step was freed and every guard is whole. */
    ::testing::AssertionResult Clean(Job *job, std::initializer_list<bool> guardsIntact)
    {
        l_reset_error(job);
        allocations().failAt = 0;
        if (!allocations().live.empty()) {
            return ::testing::AssertionFailure()
                   << allocations().live.size() << " allocation(s) left at step " << g_step
                   << " on " << Shown(g_fed);
        }
        int i = 0;
        for (bool intact : guardsIntact) {
            if (!intact) {
                return ::testing::AssertionFailure() << "guard " << i << " overwritten at step "
                                                     << g_step << " on " << Shown(g_fed);
            }
            i++;
        }
        return ::testing::AssertionSuccess();
    }

    Texts texts{SEED};
    Jobs jobs;
};

} /* namespace */

TEST_F(Fuzz, ParsersSurviveEveryText)
{
    GuardedText single;
    GuardedText list;
    GuardedOut formatted(HOST_ID_FORMAT_SIZE);
    for (g_step = 0; texts.Mutations() < MUTATIONS; g_step++) {
        g_fed = texts.Next();
        Job *job = jobs.For(g_step);
        MaybeFailAnAllocation();

        HostIdRecord *record = l_parse_host_id(job, single.Place(g_fed));
        if (record != nullptr) {
            l_format_host_id(job, record, g_step % 2, formatted.Data(), HOST_ID_FORMAT_SIZE);
            l_host_ids_match(job, record, record);
        }
        lc_release_host_id_list(job, record);

        HostIdRecord *chain = nullptr;
        int rc = l_parse_host_id_list(job, &chain, list.Place(g_fed));
        if (rc != 0 && rc != ERR_BAD_HOST_ID && rc != ERR_OUT_OF_MEMORY) {
            FAIL() << "list answered " << rc << " on " << Shown(g_fed);
        }
        HostIdRecord *copy = nullptr;
        l_parse_record_host_id_list(job, &copy, chain);
        l_host_id_lists_match(job, chain, copy);
        lc_release_host_id_list(job, copy);
        lc_release_host_id_list(job, chain);

        ASSERT_TRUE(Clean(job, {single.Intact(), list.Intact(), formatted.Intact()}));
    }
    printf("%d mutations of %zu texts fed to the parsers\n", texts.Mutations(), texts.CorpusSize());
}

TEST_F(Fuzz, PatternReadersSurviveEveryText)
{
    GuardedText text;
    GuardedOut out(ADDRESS_PATTERN_SIZE);
    GuardedOut small(8);
    GuardedOut octets(sizeof(int16_t) * IPV4_OCTETS);
    GuardedOut nibbles(sizeof(int16_t) * IPV6_NIBBLES);
    BareJob job;
    for (g_step = 0; texts.Mutations() < MUTATIONS; g_step++) {
        g_fed = texts.Next();
        const char *fed = text.Place(g_fed);
        l_ipv4_pattern_text(fed, out.Data(), ADDRESS_PATTERN_SIZE);
        l_ipv6_pattern_text(fed, out.Data(), ADDRESS_PATTERN_SIZE);
        l_ipv4_pattern_text(fed, small.Data(), 8);
        l_ipv6_pattern_text(fed, small.Data(), 8);
        l_is_address_pattern(fed);
        l_ipv4_pattern_octets(fed, octets.Shorts());
        l_ipv6_pattern_nibbles(fed, nibbles.Shorts());
        l_hex_group_nibbles(fed, (int32_t)(g_fed.size() % 6), nibbles.Shorts());
        l_address_matches(0, fed, PATTERNS[g_step % 6]);
        l_address_matches(0, ADDRESSES[g_step % 6], fed);

        HostIdRecord record;
        memset(&record, 0, sizeof(record));
        l_set_host_id_address(&record, fed);
        if (memchr(record.addressSlot, '\0', HOST_ID_ADDRESS_SIZE) == nullptr) {
            FAIL() << "unterminated address slot on " << Shown(g_fed);
        }

        ASSERT_TRUE(Clean(job.get(), {text.Intact(), out.Intact(), small.Intact(), octets.Intact(),
                                      nibbles.Intact()}));
    }
    printf("%d mutations of %zu texts fed to the pattern readers\n", texts.Mutations(),
           texts.CorpusSize());
}

/* An address text names one address: as an identifier it matches itself and its copy read
   back from what was written, and as a pattern it matches the address it spells (each "*"
   filled in), as the address reader reads that, and no address one bit away outside the
   stars, whatever blanks precede it. */
TEST_F(Fuzz, AnAddressTextNamesOneAddress)
{
    fakeresolver::Install({}); /* no address is this machine's */
    Xorshift &rng = texts.Rng();
    Job *job = jobs.For(0);
    char written[HOST_ID_FORMAT_SIZE];
    int spelled = 0;
    for (g_step = 0; g_step < ADDRESS_TEXTS; g_step++) {
        AddressText a = GenerateAddressText(rng);
        g_fed = a.text;

        HostIdRecord *read = l_parse_host_id(job, ("INTERNET=" + a.text).c_str());
        ASSERT_NE(nullptr, read) << Shown(g_fed);
        HostIdRecord *back =
            l_parse_host_id(job, l_format_host_id(job, read, 0, written, HOST_ID_FORMAT_SIZE));
        ASSERT_NE(nullptr, back) << written;
        EXPECT_STREQ(read->addressSlot, back->addressSlot) << Shown(g_fed);
        EXPECT_EQ(1, l_host_id_lists_equal(job, read, back)) << Shown(g_fed);
        if (strchr(read->addressSlot, '*') == nullptr && l_is_address_text(read->addressSlot)) {
            EXPECT_EQ(1, l_host_ids_match(job, read, read)) << Shown(g_fed);
            EXPECT_EQ(1, l_host_ids_match(job, back, read)) << Shown(g_fed);
        }
        lc_release_host_id_list(job, back);
        lc_release_host_id_list(job, read);

        char named[ADDRESS_PATTERN_SIZE] = "";
        int reads = a.family == L_AF_INET6
                        ? l_is_ipv6_text(a.filled.c_str(), named, ADDRESS_PATTERN_SIZE)
                        : l_is_ipv4_text(a.filled.c_str(), named, ADDRESS_PATTERN_SIZE);
        std::string other;
        if (reads) {
            spelled++;
            EXPECT_EQ(1, l_address_matches(0, named, a.text.c_str()))
                << named << " / " << Shown(g_fed);
            if (Neighbour(rng, a, named, other)) {
                EXPECT_EQ(0, l_address_matches(0, other.c_str(), a.text.c_str()))
                    << other << " / " << Shown(g_fed);
            }
        }
        ASSERT_TRUE(Clean(job, {}));
        if (HasFailure()) {
            break;
        }
    }
    printf("%d address texts, %d of them spelling an address\n", g_step, spelled);
}
