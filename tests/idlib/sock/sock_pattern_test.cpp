/* Address patterns: which texts are patterns and how they are kept, their octets and
   nibbles, and which addresses they match, with this machine's own addresses re-checked
   against its resolved address. */
#include <stdlib.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idlib/sock/l_sock.h"
#include "support/fake_resolver.h"
#include "support/guarded_text.h"

namespace {

struct TextCase {
    const char *text;
    int accepted;
    const char *kept; /* what out holds when accepted */
};

/* Runs a pattern reader on a text with an exact-size output between guard bytes. */
void CheckReader(int (*reader)(const char *, char *, int32_t), const TextCase &c)
{
    GuardedOut out(ADDRESS_PATTERN_SIZE);
    out.Fill(0);
    EXPECT_EQ(c.accepted, reader(c.text, out.Data(), ADDRESS_PATTERN_SIZE))
        << (c.text ? c.text : "(null)");
    if (c.accepted) {
        EXPECT_STREQ(c.kept, out.Data()) << c.text;
    } else {
        EXPECT_STREQ("", out.Data()) << c.text;
    }
    EXPECT_TRUE(out.Intact()) << c.text;
    EXPECT_EQ(c.accepted, reader(c.text, nullptr, 0)) << "without an output";
}

std::vector<int> Values(const int16_t *values, int count)
{
    return std::vector<int>(values, values + count);
}

struct MatchCase {
    const char *address;
    const char *pattern;
    int matches;
};

void ExpectMatches(std::initializer_list<MatchCase> cases)
{
    for (const MatchCase &c : cases) {
        EXPECT_EQ(c.matches, l_address_matches(0, c.address, c.pattern))
            << c.address << " / " << c.pattern;
    }
}

class Patterns : public ::testing::Test {
  protected:
    /* This machine resolves to these addresses, whatever its name. */
    void SetUp() override
    {
        fakeresolver::Install({{AF_INET, "192.0.2.7"}, {AF_INET6, "2001:db8::7"}});
    }
    void TearDown() override
    {
        EXPECT_EQ(0, fakeresolver::state().outstanding) << "an answer was not freed";
        l_sock_set_system_call(nullptr, nullptr);
    }
};

} /* namespace */

TEST(AddressPattern, Ipv4TextsAndPatterns)
{
    const TextCase cases[] = {
        {"10.*.*.*", 1, "10.*.*.*"},
        {"  10.1.*.7", 1, "10.1.*.7"},
        {"10.1.2.3", 1, "10.1.2.3"},
        {"10.1", 1, "10.0.0.1"}, /* an exact address takes its canonical form */
        {"10.1.2.300", 1, "10.1.2.300"},
        {"10.*.*.* and more", 1, "10.*.*.*"},
        /* Neither blanks before an address nor text after it change how it is kept. */
        {" 10.1", 1, "10.0.0.1"},
        {"  077.1.2.3", 1, "63.1.2.3"},
        {"077.1.2.3x", 1, "63.1.2.3"},
        {"077.1.2.*x", 1, "077.1.2.*"},
        {"10.1x", 1, "10.0.0.1"},
        {"*.*.*.*", 1, "*.*.*.*"},
        {"10.1.*", 0, ""},
        {"1.2.3.4.*", 0, ""},
        {"1234.5678.9012.3*", 0, ""}, /* thirteen digits and stars */
        {"fe80::1", 0, ""},
        {"::ffff:10.*.*.*", 0, ""},
        {"*", 0, ""},
        {"", 0, ""},
        {nullptr, 0, ""},
    };
    for (const TextCase &c : cases) {
        CheckReader(l_ipv4_pattern_text, c);
    }
}

TEST(AddressPattern, Ipv6TextsAndPatterns)
{
    const TextCase cases[] = {
        {"2001:db8::1*", 1, "2001:db8:0:0:0:0:0:1*"},
        {"2001:DB8::1", 1, "2001:db8::1"},
        {"2001:db8::*", 1, "2001:db8:0:0:0:0:0:*"},
        {"::*", 1, ":0:0:0:0:0:0:*"},
        {"*::", 1, "*:0:0:0:0:0:0:"},
        {"*:*:*:*:*:*:*:*", 1, "*:*:*:*:*:*:*:*"},
        {" fe80:0:0:0:0:0:0:* tail", 1, "fe80:0:0:0:0:0:0:*"},
        /* Blanks before an address never change what it names, nor how it is kept. */
        {"  2001:db8::1", 1, "2001:db8::1"},
        {"::ffff:10.1.2.3", 1, "::ffff:10.1.2.3"},
        {" ::ffff:10.1.2.3", 1, "::ffff:10.1.2.3"},
        {"0:0:0:0:0:0:82:0", 1, "::0.130.0.0"},
        {"::ffff:10.1.2.3x", 1, "::ffff:10.1.2.3"},
        {"::7e92 tail", 1, "::7e92"},
        {"2001:db8::1/64", 1, "2001:db8::1"},
        {"1::2::*", 0, ""},
        {"1:2:3:4:5:6:7:8:*", 0, ""},
        {"1:2:3:4:5:6:7::*", 0, ""}, /* eight groups and a "::" */
        {"12345:*:0:0:0:0:0:0", 0, ""},
        {"1:2:*", 0, ""},
        {"::ffff:1.2.*.4", 0, ""},
        {"*", 0, ""},
        {nullptr, 0, ""},
    };
    for (const TextCase &c : cases) {
        CheckReader(l_ipv6_pattern_text, c);
    }
    EXPECT_TRUE(l_is_address_pattern("10.*.*.*"));
    EXPECT_TRUE(l_is_address_pattern("fe80::*"));
    EXPECT_FALSE(l_is_address_pattern("host.example.org"));
}

/* The expansion of "::" lands in a 48-byte buffer: a text that would not fit there is
   refused, never written past the buffer. */
TEST(AddressPattern, AGapExpansionThatDoesNotFitIsRefused)
{
    std::string fits = "1::*";
    std::string tooLong = "1::* " + std::string(60, 'z');
    GuardedOut out(ADDRESS_PATTERN_SIZE);
    EXPECT_EQ(1, l_ipv6_pattern_text(fits.c_str(), out.Data(), ADDRESS_PATTERN_SIZE));
    EXPECT_EQ(0, l_ipv6_pattern_text(tooLong.c_str(), out.Data(), ADDRESS_PATTERN_SIZE));
    EXPECT_EQ(0, l_ipv6_pattern_text(("::" + std::string(45, '*')).c_str(), out.Data(),
                                     ADDRESS_PATTERN_SIZE));
    EXPECT_TRUE(out.Intact());
}

TEST(AddressPattern, Ipv4Octets)
{
    int16_t octets[IPV4_OCTETS];
    ASSERT_EQ(1, l_ipv4_octets("10.1.2.3", octets));
    EXPECT_EQ((std::vector<int>{10, 1, 2, 3}), Values(octets, IPV4_OCTETS));
    EXPECT_EQ(0, l_ipv4_octets("0.0.0.0", octets));
    EXPECT_EQ(0, l_ipv4_octets("::1", octets));
    EXPECT_EQ(0, l_ipv4_octets("not.an.address.x", octets));
    EXPECT_EQ(0, l_ipv4_octets(nullptr, octets));

    struct Case {
        const char *text;
        std::vector<int> octets;
    };
    const Case cases[] = {
        {"10.1.*.7", {10, 1, -1, 7}}, {"10.1.2.300", {10, 1, 2, 300}},
        {"*9.1.2.3", {-1, 1, 2, 3}}, /* a part that begins with "*" */
        {"10.1.258", {10, 1, 1, 2}},  {"10.1.*", {10, 1, -1, -1}},
        {"10.258", {10, 0, 1, 2}},    {"10.*", {10, -1, -1, -1}},
        {"7", {0, 0, 0, 0}},          {"a.b.c.d", {0, 0, 0, 0}},
        {"010.1.2.*", {8, 1, 2, -1}}, {"0377.*.*.00", {255, -1, -1, 0}}, /* octal, as read */
        {"10.0402", {10, 0, 1, 2}},
    };
    for (const Case &c : cases) {
        GuardedOut out(sizeof(int16_t) * IPV4_OCTETS);
        ASSERT_EQ(1, l_ipv4_pattern_octets(c.text, out.Shorts())) << c.text;
        EXPECT_EQ(c.octets, Values(out.Shorts(), IPV4_OCTETS)) << c.text;
        EXPECT_TRUE(out.Intact()) << c.text;
    }
}

/* A part above 255 is no octet: it must not wrap around into one. */
TEST(AddressPattern, PartsAboveAnOctetNeverWrap)
{
    int16_t octets[IPV4_OCTETS];
    ASSERT_EQ(1, l_ipv4_pattern_octets("10.1.2.65546", octets));
    EXPECT_GT(octets[3], 255);
    ASSERT_EQ(1, l_ipv4_pattern_octets("10.1.2.999999999999", octets));
    EXPECT_GT(octets[3], 255);
    /* Neither is a part the address reader cannot read: 09 is no octal number. */
    ASSERT_EQ(1, l_ipv4_pattern_octets("09.1.2.*", octets));
    EXPECT_GT(octets[0], 255);
}

/* The octets are four: a fifth part is refused and nothing is written. */
TEST(AddressPattern, MoreThanFourPartsAreRefused)
{
    for (const char *text : {"1.2.3.4.5", "1.2.3.4.", "*.*.*.*.*.*.*.*"}) {
        GuardedOut out(sizeof(int16_t) * IPV4_OCTETS);
        out.Fill(0x11);
        EXPECT_EQ(0, l_ipv4_pattern_octets(text, out.Shorts())) << text;
        EXPECT_EQ((std::vector<int>{0x1111, 0x1111, 0x1111, 0x1111}),
                  Values(out.Shorts(), IPV4_OCTETS))
            << text;
        EXPECT_TRUE(out.Intact()) << text;
    }
}

TEST(AddressPattern, Ipv6Nibbles)
{
    int16_t nibbles[IPV6_NIBBLES];
    ASSERT_EQ(1, l_ipv6_nibbles("2001:db8::1", nibbles));
    EXPECT_EQ((std::vector<int>{2, 0, 0, 1, 0, 13, 11, 8}), Values(nibbles, 8));
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1}), Values(nibbles + 28, 4));
    EXPECT_EQ(0, l_ipv6_nibbles("2001:db8::x", nibbles));

    ASSERT_EQ(1, l_ipv6_pattern_nibbles("2001:db8:0:0:0:0:*:1*", nibbles));
    EXPECT_EQ((std::vector<int>{-1, -1, -1, -1, 0, 0, 1, -1}), Values(nibbles + 24, 8));
    ASSERT_EQ(1, l_ipv6_pattern_nibbles("2001:db8::1", nibbles)) << "no star: an address";
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1}), Values(nibbles + 28, 4));

    /* Nine groups, a group of five, or seven groups would place nibbles outside the 32 or
       leave some unset: refused, the nibbles untouched. */
    for (const char *text : {"1:2:3:4:5:6:7:8:*", "12345:0:0:0:0:0:0:*", "1:2:3:4:5:6:*"}) {
        GuardedOut out(sizeof(int16_t) * IPV6_NIBBLES);
        out.Fill(0x11);
        EXPECT_EQ(0, l_ipv6_pattern_nibbles(text, out.Shorts())) << text;
        EXPECT_EQ(0x1111, out.Shorts()[0]) << text;
        EXPECT_EQ(0x1111, out.Shorts()[IPV6_NIBBLES - 1]) << text;
        EXPECT_TRUE(out.Intact()) << text;
    }
}

TEST(AddressPattern, HexGroupsAreRightAligned)
{
    struct Case {
        const char *group;
        int count;
        std::vector<int> nibbles;
    };
    const Case cases[] = {
        {"*", 1, {-1, -1, -1, -1}},    {"1*", 2, {0, 0, 1, -1}}, {"", 0, {0, 0, 0, 0}},
        {"ab*C", 4, {10, 11, -1, 12}}, {"0f", 2, {0, 0, 0, 15}}, {"**", 2, {0, 0, -1, -1}},
    };
    for (const Case &c : cases) {
        int16_t nibbles[4];
        ASSERT_EQ(1, l_hex_group_nibbles(c.group, c.count, nibbles)) << c.group;
        EXPECT_EQ(c.nibbles, Values(nibbles, 4)) << c.group;
    }
    int16_t nibbles[4] = {7, 7, 7, 7};
    EXPECT_EQ(0, l_hex_group_nibbles("12345", 5, nibbles));
    EXPECT_EQ((std::vector<int>{7, 7, 7, 7}), Values(nibbles, 4));
}

TEST(AddressPattern, PartsMatchAndEntryOctets)
{
    const int16_t values[4] = {10, 1, 2, 3};
    const int16_t fits[4] = {10, -1, 2, -1};
    const int16_t misses[4] = {10, 1, 2, 4};
    EXPECT_EQ(1, l_parts_match(values, fits, 4));
    EXPECT_EQ(0, l_parts_match(values, misses, 4));
    EXPECT_EQ(1, l_parts_match(values, misses, 3));

    HostEntry *entry = l_new_host_entry(L_AF_INET, "host", nullptr, "10.1.2.3");
    const int16_t wide[4] = {10, 1, 2, 259}; /* low bytes only */
    EXPECT_EQ(1, l_host_entry_ipv4_equals(entry, values));
    EXPECT_EQ(1, l_host_entry_ipv4_equals(entry, wide));
    EXPECT_EQ(0, l_host_entry_ipv4_equals(entry, misses));
    EXPECT_EQ(0, l_host_entry_ipv4_equals(nullptr, values));
    l_free_host_entry(entry);
}

TEST_F(Patterns, AddressesMatchPatternsOfTheirFamily)
{
    ExpectMatches({
        {"10.1.2.3", "10.*.*.*", 1},
        {"10.1.2.3", "10.1.2.3", 1},
        {"10.1.2.3", "*.*.*.*", 1},
        {"10.1.2.3", "10.1.2.4", 0},
        {"10.1.2.44", "10.1.2.300", 0},
        {"10.1.2.10", "10.1.2.65546", 0},
        {"::ffff:10.1.2.3", "10.1.*.*", 1}, /* a mapped address is its IPv4 address */
        {"10.1.2.3", "not a pattern", 0},
        {"10.1.2.3,fe80::1", "10.1.*.*", 1},
        {"10.1.2.3,fe80::1", "fe80::*", 1},
        {"10.1.2.3,fe80::1", "fe80::2", 0},
        {"10.1.2.3,fe80::1", "10.9.*.*", 0},
        {"10.1.2.3,fe80::1", "*", 0},
        {"2001:db8::1", "2001:db8:*:*:*:*:*:1", 1},
        {"2001:db8::1", "2001:db8::*", 1},
        {"2001:db8::1", "2001:db8:0:0:0:0:0:1", 1},
        {"2001:db8::1", "2001:db8::1", 1},
        {"2001:db8::1", "2001:db9::1", 0},
        {"2001:db8::10", "2001:db8::1*", 1},
        {"2001:db8::1f", "2001:db8::1*", 1},
        {"2001:db8::20", "2001:db8::1*", 0},
        {"2001:db8::1", "2001:db8::1*", 0},
        {"2001:db8::1", "10.*.*.*", 0},
        {"2001:db8::1", "2001::db8::*", 0},
        {"2001:db8::1", "2001:db8:0:0:0:0:0:0:*", 0},
        {"2001:db8::1", "2001:db8:0:0:0:0:0:0001*", 0},
        {"not an address", "*.*.*.*", 0},
        {"", "*.*.*.*", 0},
    });
    EXPECT_EQ(0, l_address_matches(0, nullptr, "*.*.*.*"));
    EXPECT_EQ(0, l_address_matches(0, "10.1.2.3", nullptr));
}

/* A part without a star is read as the address reader reads it (a leading zero makes it
   octal), so a pattern matches the address it spells, whatever blanks precede it and
   whatever follows it. */
TEST_F(Patterns, APatternMatchesTheAddressItSpells)
{
    ExpectMatches({
        {"8.1.2.3", "010.001.002.003", 1},
        {"10.1.2.3", "010.001.002.003", 0},
        {"8.1.2.9", "010.001.002.*", 1},
        {"10.1.2.9", "010.001.002.*", 0},
        {"63.1.2.3", "077.1.2.3x", 1},
        {"77.1.2.3", "077.1.2.3x", 0},
        {"63.1.2.3", "  077.1.2.3", 1},
        {"77.1.2.3", "  077.1.2.3", 0},
        {"63.1.9.3", " 077.1.*.3x", 1},
        {"77.1.9.3", " 077.1.*.3x", 0},
        {"255.0.0.1", "0377.*.*.01", 1},
        {"10.0.0.1", " 10.1", 1},
        {"9.1.2.3", "09.1.2.3", 0},
        {"9.1.2.3", "09.1.2.*", 0}, /* no octal number */
        {"010.001.002.003", "8.1.2.*", 1},
        {"010.001.002.003", "10.1.2.*", 0},
        {"::7e92", "::7e92 tail", 1},
        {"1::", "1:: tail", 1},
    });
}

/* An IPv6 address written with a dotted IPv4 tail is an IPv6 address to an IPv6 pattern, so
   it matches itself; to an IPv4 pattern a mapped or compatible address is its IPv4 address. */
TEST_F(Patterns, Ipv6AddressesWithADottedTailMatchIpv6Patterns)
{
    ExpectMatches({
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3", 1},
        {"::10.1.2.3", "::10.1.2.3", 1},
        {"::0.130.0.0", "::0.130.0.0", 1},
        {"::0.130.0.0", "0:0:0:0:0:0:82:0", 1},
        {"0:0:0:0:0:0:82:0", "::0.130.0.0", 1},
        {"::ffff:10.1.2.3", "::ffff:a01:203", 1},
        {"::ffff:10.1.2.3", "::ffff:*:*", 1},
        {"::ffff:10.1.2.3", " ::ffff:10.1.2.3", 1},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3x", 1},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.4", 0},
        {"::ffff:10.1.2.3", "::10.1.2.3", 0},
        {"::10.1.2.3", "::ffff:10.1.2.3", 0},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.*", 0},
        {"::ffff:10.1.2.3", "10.1.2.*", 1},
        {"::10.1.2.3", "10.1.2.3", 1},
    });
}

/* One reading of a pair for the address override and the pattern test: each part is the run
   of its characters, the IPv6 run read only after a comma that ends the IPv4 run, and a run
   longer than a part holds not read at all. */
TEST(AddressPair, EachPartIsTheRunOfItsCharacters)
{
    const std::string digits61(61, '1');
    const std::string hex61(61, 'a');
    const std::string hex60(60, 'a');
    struct Case {
        std::string pair;
        const char *ipv4;
        std::string ipv6;
    } cases[] = {
        {"10.1.2.3,fe80::1", "10.1.2.3", "fe80::1"},
        {"10.1.2.3,fe80::1 tail", "10.1.2.3", "fe80::1"},
        {"10.1.2.3,", "10.1.2.3", ""},
        {"10.1.2.3", "10.1.2.3", ""},
        {"10.1.2.3x,fe80::1", "10.1.2.3", ""},
        {"10.1.2.3,FE80::1", "10.1.2.3", ""},
        {",fe80::1", "", ""},
        {digits61 + ",fe80::1", "", ""},
        {"10.1.2.3," + hex61, "10.1.2.3", ""},
        {"10.1.2.3," + hex60, "10.1.2.3", hex60},
    };
    for (const Case &c : cases) {
        char ipv4[ADDRESS_PAIR_PART_SIZE];
        char ipv6[ADDRESS_PAIR_PART_SIZE];
        l_split_address_pair(c.pair.c_str(), ipv4, ipv6);
        EXPECT_STREQ(c.ipv4, ipv4) << c.pair;
        EXPECT_EQ(c.ipv6, ipv6) << c.pair;
    }
}

/* Each text of a pair holds at most 60 characters: a longer one matches nothing and is
   never copied whole. */
TEST_F(Patterns, PairTextsBeyondTheirLimitMatchNothing)
{
    std::string longIpv4 = std::string(100, '1') + ",fe80::1";
    /* Leading zeros may lengthen a group while its value fits 16 bits. */
    std::string ipv6At60 = "0:0:0:0:0:0:0:" + std::string(45, '0') + "1";
    std::string ipv6At61 = "0:0:0:0:0:0:0:" + std::string(46, '0') + "1";
    ASSERT_EQ(60u, ipv6At60.size());
    EXPECT_EQ(0, l_address_matches(0, longIpv4.c_str(), "fe80::*"));
    EXPECT_EQ(0, l_address_matches(0, longIpv4.c_str(), "1.*.*.*"));
    EXPECT_EQ(1, l_address_matches(0, ("10.1.2.3," + ipv6At60).c_str(), "*::1"));
    EXPECT_EQ(0, l_address_matches(0, ("10.1.2.3," + ipv6At61).c_str(), "*::1"));
    EXPECT_EQ(1, l_address_matches(0, ("10.1.2.3," + ipv6At61).c_str(), "10.1.*.*"));
}

/* Loopback and the any-address stand for this machine: a pattern that misses them is held
   against the address this machine resolves to (192.0.2.7 here). */
TEST_F(Patterns, ThisMachinesOwnAddressesAreCheckedAgainstItsResolvedAddress)
{
    ExpectMatches({
        {"127.0.0.1", "192.0.2.*", 1},
        {"0.0.0.0", "192.0.*.7", 1},
        {"127.0.0.1", "10.*.*.*", 0},
        {"10.9.9.9", "192.0.2.*", 0},
        {"192.0.2.7", "192.0.2.7", 1},
        {"127.0.0.1", "127.0.0.*", 1},
        {"::1", "2001:db8::*", 0}, /* this machine resolves to IPv4 first */
    });
    int lookups = fakeresolver::state().lookups;
    EXPECT_EQ(1, l_address_matches(0, "10.1.2.3", "10.*.*.*"));
    EXPECT_EQ(lookups, fakeresolver::state().lookups) << "a match needs no resolution";

    _putenv("QVR_IP_PRIORITY=6");
    EXPECT_EQ(1, l_address_matches(0, "::1", "2001:db8::*"));
    EXPECT_EQ(0, l_address_matches(0, "::1", "2001:db9::*"));
    EXPECT_EQ(0, l_address_matches(0, "127.0.0.1", "192.0.2.*")) << "resolved to IPv6 now";

    fakeresolver::state().addresses.clear();
    EXPECT_EQ(0, l_address_matches(0, "127.0.0.1", "192.0.2.*")) << "this machine unresolved";
    EXPECT_EQ(0, l_address_matches(0, "::1", "2001:db8::*"));
}
