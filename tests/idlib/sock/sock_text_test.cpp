/* Address text conversion: the library's own converters and the hexadecimal form. */
#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include "idlib/sock/l_sock.h"

namespace {

// The address is given as eight 16-bit groups, which are split into bytes below, together with the
// text l_inet_ntop must produce.
struct Ntop6Case {
    unsigned short words[8];
    const char *text;
};

TEST(InetNtop6, CompressesTheFirstLongestZeroRunAndEmbedsIpv4)
{
    static const Ntop6Case cases[] = {
        {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},
        {{0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}, "2001:db8:0:1:1:1:1:1"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}, "::ffff:1.2.3.4"},
        {{0, 0, 0, 0, 0, 0, 0x0102, 0x0304}, "::1.2.3.4"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
        {{0xfe80, 0, 0, 0, 0xabcd, 0, 0, 0}, "fe80::abcd:0:0:0"},
        {{0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const Ntop6Case &c : cases) {
        unsigned char bytes[16];
        // The high byte comes first, as in network order: 0x2001 becomes 0x20, 0x01.
        for (int i = 0; i < 8; i++) {
            bytes[2 * i] = (unsigned char)(c.words[i] >> 8);
            bytes[2 * i + 1] = (unsigned char)c.words[i];
        }
        char out[64];
        ASSERT_NE(l_inet_ntop(L_AF_INET6, bytes, out, sizeof out), nullptr) << c.text;
        EXPECT_STREQ(out, c.text);
        /* The text reads back to the same bytes. */
        unsigned char back[16];
        ASSERT_EQ(l_inet_pton(L_AF_INET6, out, back), 1) << c.text;
        EXPECT_EQ(memcmp(back, bytes, 16), 0) << c.text;
    }
}

TEST(InetNtop, RefusesAShortBufferAndAnUnknownFamily)
{
    unsigned char v4[4] = {10, 0, 0, 1};
    char out[16];
    memset(out, 'x', sizeof out);
    errno = 0;
    EXPECT_EQ(l_inet_ntop(L_AF_INET, v4, out, 8), nullptr); /* "10.0.0.1" needs 9 bytes */
    EXPECT_EQ(errno, ENOSPC);
    // A refused call writes nothing, not even a terminator.
    EXPECT_EQ(out[0], 'x');
    EXPECT_NE(l_inet_ntop(L_AF_INET, v4, out, 9), nullptr);
    EXPECT_STREQ(out, "10.0.0.1");

    unsigned char v6[16] = {0};
    v6[15] = 1;
    errno = 0;
    // ::1 needs 4 bytes with its terminator, so a size of 3 is refused.
    EXPECT_EQ(l_inet_ntop(L_AF_INET6, v6, out, 3), nullptr);
    EXPECT_EQ(errno, ENOSPC);

    errno = 0;
    // 7 serves as a family the library does not know. Both directions report EAFNOSUPPORT, with
    // l_inet_pton returning -1 rather than 0.
    EXPECT_EQ(l_inet_ntop(7, v4, out, sizeof out), nullptr);
    EXPECT_EQ(errno, EAFNOSUPPORT);
    errno = 0;
    EXPECT_EQ(l_inet_pton(7, "1.2.3.4", out), -1);
    EXPECT_EQ(errno, EAFNOSUPPORT);
}

struct PtonCase {
    const char *text;
    int result;
};

TEST(InetPton6, AcceptsTheLenientFormsAndRefusesMalformedTexts)
{
    // A group may have more than four digits when its value fits 16 bits, as in 00000000001. A
    // trailing dotted IPv4 part counts as two groups: six groups plus it make eight, and seven
    // plus it are refused. :: must stand for at least one group, so eight groups with :: are
    // refused.
    static const PtonCase cases[] = {
        {"::", 1},
        {"::1", 1},
        {"1::", 1},
        {"::ffff:1.2.3.4", 1},
        {"0ffff::1", 1}, /* five digits whose value fits 16 bits */
        {"00000000001::", 1},
        {"1:2:3:4:5:6:7:8", 1},
        {"1:2:3:4:5:6:1.2.3.4", 1},
        {"", 0},
        {":1", 0},
        {"1:", 0},
        {"1::2::3", 0},
        {"10000::1", 0}, /* above ffff */
        {"1:2:3:4:5:6:7:8:9", 0},
        {"1:2:3:4::5:6:7:8", 0},
        {"1:2:3:4:5:6:7", 0},
        {":::", 0},
        {"fe80::1%12", 0}, /* the scope suffix is for l_address_from_text to drop */
        {"::g", 0},
        {"1:2:3:4:5:6:7:1.2.3.4", 0},
        {"::1.2.3", 0},
    };
    for (const PtonCase &c : cases) {
        unsigned char out[16];
        EXPECT_EQ(l_inet_pton6(c.text, out), c.result) << c.text;
    }
    unsigned char out[16];
    // 0ffff reads as 0xffff, so both bytes of the first group are 0xff, and ::1 puts 1 in the last
    // byte.
    ASSERT_EQ(l_inet_pton6("0ffff::1", out), 1);
    EXPECT_EQ(out[0], 0xff);
    EXPECT_EQ(out[1], 0xff);
    EXPECT_EQ(out[15], 1);
}

TEST(InetPton4, IsStrictDottedDecimal)
{
    static const PtonCase cases[] = {
        {"1.2.3.4", 1},
        {"0.0.0.0", 1},
        {"09.1.1.1", 1},
        {"1.2.3.4 trailing text", 1},
        {"255.255.255.255", 1},
        {"1.2.3", 0},
        {"01.2.3.4", 0},
        {"0x1.2.3.4", 0},
        {"1.2.3.256", 0},
        {"1.2.3.4.5", 0},
        {"1..2.3", 0},
        {"1.2.3.4x", 0},
        {".1.2.3", 0},
        /* A part far beyond 32 bits must not wrap back into range (4294967297 = 2^32 + 1). */
        {"4294967297.1.1.1", 0},
        {"1.1.1.99999999999999999999", 0},
    };
    for (const PtonCase &c : cases) {
        unsigned char out[4] = {0};
        EXPECT_EQ(l_inet_pton4(c.text, out), c.result) << c.text;
    }
    unsigned char out[4];
    // 09 reads as decimal 9.
    ASSERT_EQ(l_inet_pton(L_AF_INET, "09.1.1.1", out), 1);
    EXPECT_EQ(out[0], 9);
}

TEST(Ipv4FromText, BelievesZeroAndAllOnesOnlyWhenWrittenInFull)
{
    static const PtonCase cases[] = {
        {"0.0.0.0", 1},         {"000.000.000.000", 1}, {"255.255.255.255", 1},
        {"0.0.0.0000", 1},      {"0.0.0", 0},           {"garbage", 0},
        {"256.255.255.255", 0}, {"255.255.255", 1}, /* inet_addr reads three parts as 255.255.0.255 */
        {"10.1.2.3", 1},
    };
    for (const PtonCase &c : cases) {
        unsigned char out[4];
        EXPECT_EQ(l_ipv4_from_text(c.text, out), c.result) << c.text;
    }
}

TEST(AddressFromText, DropsTheScopeAndZeroesTheOutputOnFailure)
{
    unsigned char out[16];
    // The %12 scope suffix is cut off before parsing, so the bytes of fe80::1 are stored.
    ASSERT_EQ(l_address_from_text(L_AF_INET6, "fe80::1%12", out), 1);
    EXPECT_EQ(out[0], 0xfe);
    EXPECT_EQ(out[15], 1);

    // The buffer is prefilled with 0xaa so that the clearing on failure can be seen.
    memset(out, 0xaa, sizeof out);
    EXPECT_EQ(l_address_from_text(L_AF_INET6, "not an address", out), 0);
    for (unsigned char b : out)
        EXPECT_EQ(b, 0);
    memset(out, 0xaa, sizeof out);
    EXPECT_EQ(l_address_from_text(L_AF_INET, NULL, out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[4], 0xaa); /* an IPv4 output is 4 bytes */

    // Every group of this text would fit 16 bits, yet l_address_from_text is expected to refuse
    // it.
    std::string longText(2000, '0');
    EXPECT_EQ(l_address_from_text(L_AF_INET6, (longText + "::1").c_str(), out), 0);
}

struct CanonicalCase {
    const char *text;
    int result;
    const char *canonical;
};

TEST(IsIpv4Text, TakesMappedAndCompatibleIpv6FormsOnly)
{
    static const CanonicalCase cases[] = {
        {"10.0.0.1", 1, "10.0.0.1"},
        {"::ffff:10.0.0.1", 1, "10.0.0.1"},
        {"::10.0.0.1", 1, "10.0.0.1"},
        {"::1", 0, ""},
        {"::0.0.0.1", 0, ""},
        {"::1:0:0:10.0.0.1", 0, ""}, /* bytes 8-11 neither zero nor 0000ffff */
        {"no dots", 0, ""},
        {"1.2.3.999", 0, ""},
    };
    for (const CanonicalCase &c : cases) {
        char out[49] = "";
        EXPECT_EQ(l_is_ipv4_text(c.text, out, sizeof out), c.result) << c.text;
        EXPECT_STREQ(out, c.canonical) << c.text;
    }
    EXPECT_EQ(l_is_ipv4_text(NULL, NULL, 0), 0);
}

TEST(IsIpv6Text, WritesTheCanonicalTextAndNeverClearsBeyondTheSize)
{
    char out[64];
    // Upper case and leading zeros are rewritten in the lowercase, compressed form.
    ASSERT_EQ(l_is_ipv6_text("2001:0DB8:0000:0000:0000:0000:0000:0001", out, sizeof out), 1);
    EXPECT_STREQ(out, "2001:db8::1");
    EXPECT_EQ(l_is_ipv6_text("1.2.3.4", out, sizeof out), 0);
    // A null output with size 0 only validates the text. A negative size is refused.
    EXPECT_EQ(l_is_ipv6_text("::1", NULL, 0), 1);
    EXPECT_EQ(l_is_ipv6_text("::1", out, -1), 0);

    /* Two bytes of room: the text does not fit, and nothing past them is touched. */
    char guarded[8];
    memset(guarded, 'x', sizeof guarded);
    EXPECT_EQ(l_is_ipv6_text("::1", guarded, 2), 0);
    EXPECT_EQ(guarded[2], 'x');
    EXPECT_EQ(guarded[3], 'x');

    memset(guarded, 'x', sizeof guarded);
    unsigned char v6[16] = {0};
    // The all-zero address prints as ::, which needs 3 bytes. With 1 byte the call fails and the
    // byte after is untouched.
    EXPECT_EQ(l_address_to_text(L_AF_INET6, v6, guarded, 1), 0);
    EXPECT_EQ(guarded[1], 'x');
}

TEST(AddressToText, PrintsBothFamiliesWithinTheSize)
{
    unsigned char v4[4] = {192, 168, 1, 20};
    char out[48];
    ASSERT_EQ(l_address_to_text(L_AF_INET, v4, out, sizeof out), 1);
    EXPECT_STREQ(out, "192.168.1.20");
    char small[8];
    // IPv4 output is cut to fit and still reports 1, unlike the IPv6 calls above, which fail when
    // the text does not fit.
    ASSERT_EQ(l_address_to_text(L_AF_INET, v4, small, sizeof small), 1);
    EXPECT_STREQ(small, "192.168"); /* cut and terminated inside the buffer */
    EXPECT_EQ(l_address_to_text(L_AF_INET, v4, out, 0), 0);
}

TEST(SameAddress, ComparesBytesAcrossFamilies)
{
    // An IPv4 text and its IPv4-mapped IPv6 form compare equal in either order. Texts that do not
    // parse never compare equal, even to themselves.
    struct {
        const char *a, *b;
        int same;
    } cases[] = {
        {"10.0.0.1", "::ffff:10.0.0.1", 1},
        {"::ffff:10.0.0.1", "10.0.0.1", 1},
        {"127.1", "::ffff:127.0.0.1", 0}, /* the short form does not read inside IPv6 */
        {"::1", "0:0:0:0:0:0:0:1", 1},
        {"10.0.0.1", "10.0.0.2", 0},
        {"10.0.0.1", NULL, 0},
        {"bogus", "bogus", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(l_same_address(c.a, c.b), c.same) << c.a << " / " << (c.b ? c.b : "null");
}

TEST(Ipv4Value, HoldsTheBytesInNetworkOrder)
{
    // The value's bytes in memory are the address bytes in order, so 1 comes first whatever the
    // host byte order.
    uint32_t value = l_ipv4_value("1.2.3.4");
    const unsigned char *bytes = (const unsigned char *)&value;
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
    // Anything that is not IPv4 text gives 0, including IPv6 text, a null pointer and non-numeric
    // text.
    EXPECT_EQ(l_ipv4_value("::1"), 0u);
    EXPECT_EQ(l_ipv4_value(NULL), 0u);
    EXPECT_EQ(l_ipv4_value("x.y"), 0u);
}

TEST(AddressHexText, RoundTripsBothFamilies)
{
    // The 32 hex digits form four groups of 8. Each group is the little-endian 32-bit value of
    // four address bytes, so 2001:0db8 gives b80d0120. An IPv4 address, mapped or not, goes into
    // the last group with the rest zero. The mapped prefix is therefore not kept, and the text
    // comes back as plain 10.0.0.1.
    struct {
        const char *address;
        const char *hex;
        const char *back;
    } cases[] = {
        {"1.2.3.4", "00000000000000000000000004030201", "1.2.3.4"},
        {"::ffff:10.0.0.1", "0000000000000000000000000100000a", "10.0.0.1"},
        {"2001:db8::1", "b80d0120000000000000000001000000", "2001:db8::1"},
    };
    for (const auto &c : cases) {
        // Room for 32 digits and a terminator.
        char hex[33];
        ASSERT_EQ(l_address_hex_text(c.address, hex), 1) << c.address;
        EXPECT_STREQ(hex, c.hex);
        char back[48];
        ASSERT_EQ(l_address_from_hex_text(hex, back), 1) << c.address;
        EXPECT_STREQ(back, c.back);
    }
    char hex[33];
    EXPECT_EQ(l_address_hex_text("not an address", hex), 0);
    // A null output buffer is refused.
    EXPECT_EQ(l_address_from_hex_text("00000000000000000000000004030201", NULL), 0);
}

TEST(AddressFromHexText, ReadsAShortTextOnlyAsFarAsItGoes)
{
    /* A text cut inside the first group: the rest counts as zero digits, and nothing past
       the terminator is read (the source lives at the very end of its buffer). */
    static const char shortText[] = "b80d0120";
    char *tail = new char[sizeof shortText];
    memcpy(tail, shortText, sizeof shortText);
    char out[48];
    // Missing digits count as zero, so only the first group, 2001:0db8, is set.
    ASSERT_EQ(l_address_from_hex_text(tail, out), 1);
    EXPECT_STREQ(out, "2001:db8::");
    delete[] tail;

    // A short text is padded on the right with zero digits, so 1 becomes the top digit of
    // 0x10000000. Upper case digits are accepted.
    EXPECT_EQ(l_hex8_value("1"), 0x10000000u);
    EXPECT_EQ(l_hex8_value("ABCDEF01"), 0xabcdef01u);
}

TEST(HexDigits, MapBothWays)
{
    // Anything that is not a hex digit maps to 0. A value outside 0 to 15 also turns back into the
    // character 0. Letters come out in lowercase.
    struct {
        int c;
        int value;
    } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', 0}, {' ', 0}};
    for (const auto &d : digits)
        EXPECT_EQ(l_hex_digit_value(d.c), d.value) << (char)d.c;
    EXPECT_EQ(l_hex_digit_char(0), '0');
    EXPECT_EQ(l_hex_digit_char(9), '9');
    EXPECT_EQ(l_hex_digit_char(15), 'f');
    EXPECT_EQ(l_hex_digit_char(16), '0');
}

} /* namespace */
