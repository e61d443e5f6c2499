/* Address patterns of INTERNET identifiers and the test of an address against one. A
   mismatch is forgiven for this machine's own addresses (loopback, the any-address, the
   address its name resolves to): the pattern is then held against the resolved address. */
#include <string.h>

#include "idlib/sock/l_sock.h"
#include "idlib/util/l_util.h"

enum {
    IPV4_MARKS_MAX = 12, /* digits and "*" of an IPv4 pattern */
    IPV6_GROUPS = 8,
    IPV6_COLONS = 7,
    IPV6_MARKS_MAX = 32,
    GROUP_CHARS = 4,
    PAIR_PART_MAX = ADDRESS_PAIR_PART_SIZE - 1
};

static const int16_t WILDCARD = -1;

/* A part above 255 is no octet: its value is held saturated within 16 bits, so that it
   never wraps back into 0..255 and never matches. */
static const int32_t PART_VALUE_MAX = 0x7FFF;

static int s_isDigit(char c)
{
    return c >= '0' && c <= '9';
}

static int s_isHex(char c)
{
    return l_is_xdigit((unsigned char)c) != 0;
}

/* The run read from a text, when out has room for it and its terminator. */
static void s_copyRun(char *out, int32_t size, const char *run, int32_t n)
{
    if (out != NULL && size > n) {
        memcpy(out, run, (size_t)n);
        out[n] = '\0';
    }
}

typedef int (*AddressReaderFn)(const char *text, char *out, int32_t size);

/* An address, in a text without blanks before it: the whole text, or the run of runChars
   at its start when other text follows; neither may hold a star. 1 when reader reads it, with
   its canonical text in out, so that an address names the same whatever follows it. */
static int s_isAddress(const char *text, const char *runChars, AddressReaderFn reader, char *out,
                       int32_t size)
{
    if (strchr(text, '*') == NULL && reader(text, out, size)) {
        return 1;
    }
    size_t n = strspn(text, runChars);
    char run[ADDRESS_PATTERN_SIZE];
    if (text[n] == '\0' || n >= sizeof(run) || memchr(text, '*', n) != NULL) {
        return 0;
    }
    memcpy(run, text, n);
    run[n] = '\0';
    return reader(run, out, size);
}

/* Blanks before a text are skipped before anything else, so that they never change what
   the text names. */
int l_ipv4_pattern_text(const char *text, char *out, int32_t size)
{
    if (text == NULL || strchr(text, ':') != NULL) {
        return 0;
    }
    text = l_skip_blanks(text);
    if (s_isAddress(text, "0123456789.*", l_is_ipv4_text, out, size)) {
        return 1;
    }
    if (strchr(text, '.') == NULL) {
        return 0;
    }
    int32_t dots = 0;
    int32_t marks = 0;
    int32_t n = 0;
    for (;; n++) {
        char c = text[n];
        if (c == '.') {
            dots++;
        } else if (s_isDigit(c) || c == '*') {
            marks++;
        } else {
            break;
        }
    }
    if (dots != 3 || marks > IPV4_MARKS_MAX) {
        return 0;
    }
    s_copyRun(out, size, text, n);
    return 1;
}

/* Rewrites text into out (ADDRESS_PATTERN_SIZE bytes) with its "::" standing for the
   missing groups: "0", then ":0" once per missing group, between the two colons. 0 when the
   rewritten text does not fit. */
static int s_expandGap(const char *text, const char *gap, int32_t missing, char *out)
{
    size_t head = (size_t)(gap - text) + 1;
    size_t tail = strlen(gap + 1);
    size_t fill = 1 + 2 * (size_t)(missing > 0 ? missing : 0);
    if (head + fill + tail >= ADDRESS_PATTERN_SIZE) {
        return 0;
    }
    memcpy(out, text, head);
    char *p = out + head;
    *p++ = '0';
    for (int32_t i = 0; i < missing; i++) {
        *p++ = ':';
        *p++ = '0';
    }
    memcpy(p, gap + 1, tail + 1);
    return 1;
}

int l_ipv6_pattern_text(const char *text, char *out, int32_t size)
{
    if (text == NULL) {
        return 0;
    }
    text = l_skip_blanks(text);
    if (s_isAddress(text, "0123456789abcdefABCDEF:.*", l_is_ipv6_text, out, size)) {
        return 1;
    }
    if (strchr(text, '.') != NULL || strchr(text, ':') == NULL) {
        return 0;
    }
    int32_t colons = 0;
    for (const char *p = text; *p != '\0'; p++) {
        colons += *p == ':';
    }
    const char *gap = strstr(text, "::");
    if (gap != NULL && strstr(gap + 1, "::") != NULL) {
        return 0;
    }
    char expanded[ADDRESS_PATTERN_SIZE];
    const char *run = text;
    if (gap == NULL && colons < IPV6_COLONS) {
        return 0;
    }
    if (gap != NULL) {
        if (!s_expandGap(text, gap, IPV6_COLONS - colons, expanded)) {
            return 0;
        }
        run = expanded;
    }
    int32_t marks = 0;
    int32_t group = 0;
    int32_t n = 0;
    colons = 0;
    for (;; n++) {
        char c = run[n];
        if (c == ':') {
            colons++;
            group = 0;
        } else if (s_isHex(c) || c == '*') {
            marks++;
            if (++group > GROUP_CHARS) {
                return 0;
            }
        } else {
            break;
        }
    }
    if (colons != IPV6_COLONS || marks > IPV6_MARKS_MAX) {
        return 0;
    }
    s_copyRun(out, size, run, n);
    return 1;
}

int l_is_address_pattern(const char *text)
{
    return l_ipv6_pattern_text(text, NULL, 0) || l_ipv4_pattern_text(text, NULL, 0);
}

int l_ipv4_octets(const char *text, int16_t *octets)
{
    if (text == NULL || octets == NULL || strchr(text, ':') != NULL) {
        return 0;
    }
    unsigned char bytes[IPV4_OCTETS];
    if (!l_address_from_text(L_AF_INET, text, bytes)) {
        return 0;
    }
    if ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) == 0) {
        return 0;
    }
    for (int i = 0; i < IPV4_OCTETS; i++) {
        octets[i] = bytes[i];
    }
    return 1;
}

/* A part of a pattern: -1 for a part that begins with "*", else its leading digits read as
   the address reader reads a part (so "010" is 8 here as in an address), 0 when it has none.
   Digits the address reader cannot read, or more than a pattern holds, give no octet. */
static int32_t s_patternPart(const char *part)
{
    if (*part == '*') {
        return WILDCARD;
    }
    size_t n = strspn(part, "0123456789");
    if (n == 0) {
        return 0;
    }
    if (n > IPV4_MARKS_MAX) {
        return PART_VALUE_MAX;
    }
    char digits[IPV4_MARKS_MAX + 1];
    memcpy(digits, part, n);
    digits[n] = '\0';
    uint32_t value = 0;
    if (!l_ipv4_part_value(digits, &value) || value > (uint32_t)PART_VALUE_MAX) {
        return PART_VALUE_MAX;
    }
    return (int32_t)value;
}

int l_ipv4_pattern_octets(const char *text, int16_t *octets)
{
    if (text == NULL || octets == NULL) {
        return 0;
    }
    int32_t values[IPV4_OCTETS];
    int32_t parts = 0;
    const char *part = text;
    for (;;) {
        if (parts == IPV4_OCTETS) {
            return 0;
        }
        values[parts++] = s_patternPart(part);
        const char *dot = strchr(part, '.');
        if (dot == NULL) {
            break;
        }
        part = dot + 1;
    }
    /* Forms of two and three parts spread their last part over the octets left, as the
       short dotted forms of an address do; a single part gives four zeros. */
    int16_t result[IPV4_OCTETS] = {0, 0, 0, 0};
    int32_t last = values[parts - 1];
    if (parts == IPV4_OCTETS) {
        for (int i = 0; i < IPV4_OCTETS; i++) {
            result[i] = (int16_t)values[i];
        }
    } else if (parts > 1) {
        for (int i = 0; i < parts - 1; i++) {
            result[i] = (int16_t)values[i];
        }
        for (int i = parts - 1; i < IPV4_OCTETS; i++) {
            int shift = 8 * (IPV4_OCTETS - 1 - i);
            result[i] = last == WILDCARD ? WILDCARD : (int16_t)((last >> shift) & 0xFF);
        }
    }
    memcpy(octets, result, sizeof result);
    return 1;
}

int l_ipv6_nibbles(const char *text, int16_t *nibbles)
{
    unsigned char bytes[IPV6_NIBBLES / 2];
    if (nibbles == NULL || !l_address_from_text(L_AF_INET6, text, bytes)) {
        return 0;
    }
    for (int i = 0; i < IPV6_NIBBLES / 2; i++) {
        nibbles[2 * i] = (int16_t)(bytes[i] >> 4);
        nibbles[2 * i + 1] = (int16_t)(bytes[i] & 0xF);
    }
    return 1;
}

int l_ipv6_pattern_nibbles(const char *text, int16_t *nibbles)
{
    if (text == NULL || nibbles == NULL) {
        return 0;
    }
    if (strchr(text, '*') == NULL) {
        return l_ipv6_nibbles(text, nibbles);
    }
    int16_t work[IPV6_NIBBLES];
    int32_t groups = 0;
    const char *start = text;
    for (const char *p = text;; p++) {
        int more = *p == ':';
        if (!more && (s_isHex(*p) || *p == '*')) {
            continue;
        }
        if (groups == IPV6_GROUPS ||
            !l_hex_group_nibbles(start, (int32_t)(p - start), work + GROUP_CHARS * groups)) {
            return 0;
        }
        groups++;
        if (!more) {
            break;
        }
        start = p + 1;
    }
    if (groups != IPV6_GROUPS) {
        return 0;
    }
    memcpy(nibbles, work, sizeof work);
    return 1;
}

static int16_t s_nibble(char c)
{
    return c == '*' ? WILDCARD : (int16_t)l_hex_digit_value((unsigned char)c);
}

int l_hex_group_nibbles(const char *group, int32_t count, int16_t *nibbles)
{
    if (nibbles == NULL || count < 0 || count > GROUP_CHARS || (count > 0 && group == NULL)) {
        return 0;
    }
    if (count == 1 && group[0] == '*') {
        for (int i = 0; i < GROUP_CHARS; i++) {
            nibbles[i] = WILDCARD;
        }
        return 1;
    }
    int32_t empty = GROUP_CHARS - count;
    for (int32_t i = 0; i < GROUP_CHARS; i++) {
        nibbles[i] = i < empty ? 0 : s_nibble(group[i - empty]);
    }
    return 1;
}

int l_parts_match(const int16_t *values, const int16_t *patternValues, int32_t count)
{
    if (values == NULL || patternValues == NULL) {
        return 0;
    }
    for (int32_t i = 0; i < count; i++) {
        if (patternValues[i] != WILDCARD && patternValues[i] != values[i]) {
            return 0;
        }
    }
    return 1;
}

int l_host_entry_ipv4_equals(const HostEntry *entry, const int16_t *octets)
{
    int16_t own[IPV4_OCTETS];
    if (entry == NULL || octets == NULL || !l_ipv4_octets(entry->addressText, own)) {
        return 0;
    }
    for (int i = 0; i < IPV4_OCTETS; i++) {
        if ((own[i] & 0xFF) != (octets[i] & 0xFF)) {
            return 0;
        }
    }
    return 1;
}

/* Copies the run of text made of characters of set into out (ADDRESS_PAIR_PART_SIZE bytes)
   unless it is longer than that; the length of the run. */
static size_t s_pairPart(const char *text, const char *set, char *out)
{
    size_t n = strspn(text, set);
    if (n <= PAIR_PART_MAX) {
        memcpy(out, text, n);
        out[n] = '\0';
    }
    return n;
}

void l_split_address_pair(const char *pair, char *ipv4, char *ipv6)
{
    ipv4[0] = '\0';
    ipv6[0] = '\0';
    size_t n = s_pairPart(pair, "0123456789.", ipv4);
    if (n == 0 || n > PAIR_PART_MAX) {
        return;
    }
    if (pair[n] == ',') {
        s_pairPart(pair + n + 1, "0123456789abcdef:", ipv6);
    }
}

/* The address of a pair that has the pattern's family: the IPv6 text for a pattern with ":",
   the IPv4 text for one with "."; empty for any other pattern. */
static void s_pairAddress(const char *pair, const char *pattern, char *out)
{
    char ipv4[ADDRESS_PAIR_PART_SIZE];
    char ipv6[ADDRESS_PAIR_PART_SIZE];
    l_split_address_pair(pair, ipv4, ipv6);
    out[0] = '\0';
    if (strchr(pattern, ':') != NULL) {
        memcpy(out, ipv6, sizeof ipv6);
    } else if (strchr(pattern, '.') != NULL) {
        memcpy(out, ipv4, sizeof ipv4);
    }
}

/* The local re-check: when address names this machine, the pattern's values held against
   the values of the address this machine resolves to. */
typedef int (*AddressValuesFn)(const char *text, int16_t *values);

static int s_localMatches(uint32_t flags, const char *address, const int16_t *pattern,
                          int32_t count, AddressValuesFn values)
{
    if (!l_is_local_address(flags, address)) {
        return 0;
    }
    HostEntry *self = l_resolve_this_host(flags);
    if (self == NULL) {
        return 0;
    }
    int16_t own[IPV6_NIBBLES];
    int match = values(self->addressText, own) && l_parts_match(own, pattern, count);
    l_free_host_entry(self);
    return match;
}

static int s_ipv4Matches(uint32_t flags, const char *address, const char *pattern)
{
    int16_t have[IPV4_OCTETS] = {0, 0, 0, 0};
    int16_t want[IPV4_OCTETS];
    char copy[ADDRESS_PATTERN_SIZE] = "";
    /* The any-address gives no octets from l_ipv4_octets; it is four zeros. */
    l_ipv4_octets(address, have);
    if (!l_ipv4_pattern_text(pattern, copy, ADDRESS_PATTERN_SIZE) ||
        !l_ipv4_pattern_octets(copy, want)) {
        return 0;
    }
    return l_parts_match(have, want, IPV4_OCTETS) ||
           s_localMatches(flags, address, want, IPV4_OCTETS, l_ipv4_octets);
}

static int s_ipv6Matches(uint32_t flags, const char *address, const char *pattern)
{
    int16_t have[IPV6_NIBBLES];
    int16_t want[IPV6_NIBBLES];
    char copy[ADDRESS_PATTERN_SIZE] = "";
    if (!l_ipv6_pattern_text(pattern, copy, ADDRESS_PATTERN_SIZE) ||
        !l_ipv6_nibbles(address, have) || !l_ipv6_pattern_nibbles(copy, want)) {
        return 0;
    }
    return l_parts_match(have, want, IPV6_NIBBLES) ||
           s_localMatches(flags, address, want, IPV6_NIBBLES, l_ipv6_nibbles);
}

int l_address_matches(uint32_t flags, const char *address, const char *pattern)
{
    if (address == NULL || pattern == NULL) {
        return 0;
    }
    char pairAddress[ADDRESS_PAIR_PART_SIZE];
    if (address[0] != '\0' && strchr(address, ',') != NULL) {
        s_pairAddress(address, pattern, pairAddress);
        address = pairAddress;
    }
    char canonical[ADDRESS_PATTERN_SIZE] = "";
    /* An IPv6 text with a dotted tail carries an IPv4 address, but against an IPv6 pattern it
       is the IPv6 address that it spells, as it is when it is the pattern. */
    if (strchr(pattern, ':') == NULL && l_is_ipv4_text(address, canonical, ADDRESS_PATTERN_SIZE)) {
        return s_ipv4Matches(flags, canonical, pattern);
    }
    unsigned char bytes[IPV6_NIBBLES / 2];
    if (strchr(address, ':') != NULL && l_address_from_text(L_AF_INET6, address, bytes)) {
        if (l_inet_ntop(L_AF_INET6, bytes, canonical, ADDRESS_PATTERN_SIZE) == NULL) {
            return 0;
        }
        return s_ipv6Matches(flags, canonical, pattern);
    }
    return 0;
}
