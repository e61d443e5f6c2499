/* IP address texts and bytes. The library reads IPv6 texts with its own converter, which is
   more lenient than the system's (a group may carry extra leading zeros while it fits 16
   bits), so that identifiers written by older releases keep parsing. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "idlib/sock/l_sock.h"
#include "idlib/util/l_util.h"

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(inet_addr),
#define osInetAddr CMN_OS(s_syscalls, 0, inet_addr)
    CMN_SYSCALL_ROW(inet_ntoa),
#define osInetNtoa CMN_OS(s_syscalls, 1, inet_ntoa)
};

CMN_SYSCALL_SETTER(l_sock_text_set_system_call, s_syscalls)

enum { IPV4_SIZE = 4, IPV6_SIZE = 16, IPV6_WORDS = 8, IPV6_TEXT_SIZE = 46 };

/* Longest IPv6 text before a scope suffix that the library reads. */
enum { IPV6_TEXT_LIMIT = 1023 };

/* Canonical copies handed between the calls here: 48 characters and the terminator. */
enum { ADDRESS_COPY_SIZE = 49, HEX_OUT_SIZE = 48 };

/* Copies a ready text into out when it fits with its terminator, else fails with ENOSPC. */
static const char *s_deliver(const char *text, char *out, uint32_t size)
{
    size_t length = strlen(text);
    if (out == NULL || length + 1 > size) {
        errno = ENOSPC;
        return NULL;
    }
    memcpy(out, text, length + 1);
    return out;
}

const char *l_inet_ntop4(const unsigned char *address, char *out, uint32_t size)
{
    char text[sizeof "255.255.255.255"];
    snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return s_deliver(text, out, size);
}

const char *l_inet_ntop6(const unsigned char *address, char *out, uint32_t size)
{
    // Words are read big-endian: bytes 0x20 and 0x01 give 0x2001.
    unsigned words[IPV6_WORDS];
    for (int i = 0; i < IPV6_WORDS; i++)
        words[i] = ((unsigned)address[2 * i] << 8) | address[2 * i + 1];

    // Finds the longest run of zero words. Only a strictly longer run replaces the best, so of two
    // equal runs the first is compressed.
    int bestBase = -1, bestLength = 0, curBase = -1, curLength = 0;
    for (int i = 0; i < IPV6_WORDS; i++) {
        if (words[i] == 0) {
            if (curBase == -1) {
                curBase = i;
                curLength = 0;
            }
            curLength++;
            if (curLength > bestLength) {
                bestBase = curBase;
                bestLength = curLength;
            }
        } else {
            curBase = -1;
        }
    }
    // A single zero word is printed as 0, not compressed, as in 1:0:2:3:4:5:6:7.
    if (bestLength < 2)
        bestBase = -1;

    char text[IPV6_TEXT_SIZE];
    char *tp = text;
    char *end = text + sizeof text;
    for (int i = 0; i < IPV6_WORDS; i++) {
        // Words inside the run are skipped, and the first of them adds one colon; the separator
        // before the next word makes it "::". Example 2001:db8:0:0:0:0:0:1 has base 2 and length
        // 5, and prints 2001:db8::1.
        if (bestBase != -1 && i >= bestBase && i < bestBase + bestLength) {
            if (i == bestBase)
                *tp++ = ':';
            continue;
        }
        if (i != 0)
            *tp++ = ':';
        if (i == 6 && bestBase == 0 &&
            (bestLength == 6 || (bestLength == 5 && words[5] == 0xffff))) {
            tp += snprintf(tp, (size_t)(end - tp), "%u.%u.%u.%u", address[12], address[13],
                           address[14], address[15]);
            break;
        }
        tp += snprintf(tp, (size_t)(end - tp), "%x", words[i]);
    }
    // A run that reaches the end needs a closing colon, so fe80 followed by zeros gives "fe80::"
    // and all zeros give "::".
    if (bestBase != -1 && bestBase + bestLength == IPV6_WORDS)
        *tp++ = ':';
    *tp = '\0';
    return s_deliver(text, out, size);
}

const char *l_inet_ntop(int family, const void *address, char *out, uint32_t size)
{
    if (family == L_AF_INET)
        return l_inet_ntop4((const unsigned char *)address, out, size);
    if (family == L_AF_INET6)
        return l_inet_ntop6((const unsigned char *)address, out, size);
    errno = EAFNOSUPPORT;
    return NULL;
}

// Accepts only four decimal parts from 0 to 255 and returns 1 or 0. out may be NULL to only check
// the text, and it is written only on success.
int l_inet_pton4(const char *text, unsigned char *out)
{
    if (text == NULL || !l_is_digit(text[0]))
        return 0;
    unsigned char bytes[IPV4_SIZE];
    int parts = 0;
    const char *p = text;
    for (;;) {
        if (!l_is_digit(*p))
            return 0;
        /* Octal and hexadecimal forms are refused rather than read as something else. */
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X' || (p[1] >= '0' && p[1] <= '8')))
            return 0;
        unsigned value = 0;
        while (l_is_digit(*p)) {
            // Example: "256" gives 25 and then 256, which fails at its third digit.
            value = value * 10 + (unsigned)(*p - '0');
            /* Checked per digit, so a long run of digits can never wrap back into range. */
            if (value > 255)
                return 0;
            p++;
        }
        bytes[parts++] = (unsigned char)value;
        if (*p == '.') {
            // A dot after the fourth part fails, so "1.2.3.4.5" is refused and bytes never
            // receives a fifth part.
            if (parts == IPV4_SIZE)
                return 0;
            p++;
            continue;
        }
        if (*p == '\0' || l_is_space(*p))
            break;
        return 0;
    }
    if (parts != IPV4_SIZE)
        return 0;
    if (out != NULL)
        memcpy(out, bytes, IPV4_SIZE);
    return 1;
}

int l_inet_pton6(const char *text, unsigned char *out)
{
    if (text == NULL || *text == '\0')
        return 0;
    unsigned char work[IPV6_SIZE];
    memset(work, 0, sizeof work);
    int filled = 0, gapAt = -1, sawDigits = 0;
    unsigned value = 0;
    const char *p = text;
    // A leading colon must be part of "::". p then rests on the second colon, which the loop reads
    // as the gap. For "::1", the gap is at 0 and bytes 00 01 land at 0-1, then move to 14-15.
    if (*p == ':' && *++p != ':')
        return 0;
    const char *groupStart = p;
    char c;
    while ((c = *p++) != '\0') {
        int digit = l_hex_value(c);
        if (digit >= 0) {
            // The group's value is checked rather than its digit count, so "00012" reads as 0x12.
            value = (value << 4) | (unsigned)digit;
            if (value > 0xffff)
                return 0;
            sawDigits = 1;
            continue;
        }
        if (c == ':') {
            groupStart = p;
            // A colon with no digits before it marks the gap. A second gap fails, so "1::2::3" and
            // "1:::2" are refused.
            if (!sawDigits) {
                if (gapAt != -1)
                    return 0;
                gapAt = filled;
                continue;
            }
            // A colon just before the end, as in "1:2:", is refused, and so is a ninth group.
            if (*p == '\0' || filled + 2 > IPV6_SIZE)
                return 0;
            work[filled++] = (unsigned char)(value >> 8);
            work[filled++] = (unsigned char)value;
            sawDigits = 0;
            value = 0;
            continue;
        }
        if (c == '.' && filled + IPV4_SIZE <= IPV6_SIZE &&
            l_inet_pton4(groupStart, work + filled)) {
            filled += IPV4_SIZE;
            sawDigits = 0;
            break;
        }
        // Any other character fails, including a % scope suffix, which l_address_from_text strips
        // beforehand.
        return 0;
    }
    if (sawDigits) {
        if (filled + 2 > IPV6_SIZE)
            return 0;
        work[filled++] = (unsigned char)(value >> 8);
        work[filled++] = (unsigned char)value;
    }
    // "::" must stand for at least one zero group, so a gap with all 16 bytes filled fails.
    if (gapAt != -1) {
        if (filled == IPV6_SIZE)
            return 0;
        // The bytes after the gap move to the end and the gap is zeroed. For "1::2", the gap is at
        // 2 and filled is 4, so bytes 2-3 go to 14-15 and bytes 2-13 become zero.
        int tail = filled - gapAt;
        memmove(work + IPV6_SIZE - tail, work + gapAt, (size_t)tail);
        memset(work + gapAt, 0, (size_t)(IPV6_SIZE - tail - gapAt));
        filled = IPV6_SIZE;
    }
    if (filled != IPV6_SIZE)
        return 0;
    if (out != NULL)
        memcpy(out, work, IPV6_SIZE);
    return 1;
}

int l_inet_pton(int family, const char *text, void *out)
{
    if (family == L_AF_INET)
        return l_inet_pton4(text, (unsigned char *)out);
    if (family == L_AF_INET6)
        return l_inet_pton6(text, (unsigned char *)out);
    errno = EAFNOSUPPORT;
    return -1;
}

/* Collects the dotted parts of a text for the hand check of l_ipv4_from_text; 1 when the
   reading met exactly three dots. */
static int s_dotted_parts(const char *text, char parts[IPV4_SIZE][4])
{
    memset(parts, 0, IPV4_SIZE * 4);
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (strchr(p, '.') == NULL)
        return 0;
    int dots = 0, inPart = 0;
    for (; *p != '\0'; p++) {
        if (*p == '.') {
            if (++dots > 3)
                return 0;
            inPart = 0;
            continue;
        }
        // Reading stops at the first non-digit or at a fourth digit in a part; the dots counted so
        // far decide the result.
        if (!l_is_digit(*p) || inPart == 3)
            break;
        parts[dots][inPart++] = *p;
    }
    // Zeros are padded so that 0, 00 and 000 compare alike. Any other value must be written in
    // full, such as 255.
    for (int i = 0; i < IPV4_SIZE; i++)
        if (strcmp(parts[i], "0") == 0 || strcmp(parts[i], "00") == 0)
            strcpy(parts[i], "000");
    return dots == 3;
}

int l_ipv4_from_text(const char *text, unsigned char *out)
{
    if (text == NULL)
        return 0;
    // inet_addr gives the address in network byte order, and its bytes reach out as they lie in
    // memory. out is written before the checks, so read it only after a 1.
    unsigned long value = osInetAddr(text);
    uint32_t value32 = (uint32_t)value;
    if (out != NULL)
        memcpy(out, &value32, IPV4_SIZE);
    // Any other value counts as read, so the short, octal and hexadecimal forms that inet_addr
    // takes pass here, unlike in l_inet_pton4.
    if (value32 != 0 && value32 != 0xffffffffu)
        return 1;
    /* inet_addr gives these two values for texts it cannot read as well, so they are only
       believed when written out in full. */
    char parts[IPV4_SIZE][4];
    if (!s_dotted_parts(text, parts))
        return 0;
    const char *expected = value32 == 0 ? "000" : "255";
    for (int i = 0; i < IPV4_SIZE; i++)
        if (strcmp(parts[i], expected) != 0)
            return 0;
    return 1;
}

int l_ipv4_part_value(const char *digits, uint32_t *value)
{
    if (digits == NULL || value == NULL)
        return 0;
    /* One part alone is a whole address to inet_addr, so its value is the address's. */
    uint32_t address = (uint32_t)osInetAddr(digits);
    // All ones is inet_addr's failure value, so "4294967295" is refused along with unreadable
    // text.
    if (address == 0xffffffffu)
        return 0;
    const unsigned char *bytes = (const unsigned char *)&address;
    *value = ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) |
             bytes[3];
    return 1;
}

int l_address_from_text(int family, const char *text, unsigned char *out)
{
    int size = family == L_AF_INET6 ? IPV6_SIZE : IPV4_SIZE;
    unsigned char work[IPV6_SIZE];
    memset(work, 0, sizeof work);
    // Any family other than L_AF_INET6 is read as IPv4. out is cleared first, so a failure leaves
    // it all zeros.
    if (out != NULL)
        memset(out, 0, (size_t)size);
    l_winsock_start(0);
    if (text == NULL)
        return 0;
    int result;
    if (family == L_AF_INET6) {
        // A scope suffix is cut off before parsing: "fe80::1%4" is read as "fe80::1".
        const char *scope = strchr(text, '%');
        size_t length = scope ? (size_t)(scope - text) : strlen(text);
        if (length > IPV6_TEXT_LIMIT)
            return 0;
        char copy[IPV6_TEXT_LIMIT + 1];
        memcpy(copy, text, length);
        copy[length] = '\0';
        result = l_inet_pton(L_AF_INET6, copy, work);
    } else {
        result = l_ipv4_from_text(text, work);
    }
    if (result != 1)
        return 0;
    if (out != NULL)
        memcpy(out, work, (size_t)size);
    return 1;
}

/* The socket library's last error is read and dropped after a failed print, so that it does
   not linger for an unrelated caller. */
static int s_print_failed(void)
{
    (void)l_ws_WSAGetLastError();
    return 0;
}

/* Prints 16 bytes as IPv6 text into out, clearing no more of out than its size holds. */
static int s_print_ipv6(const unsigned char *address, char *out, int32_t size)
{
    // Clearing the start of out leaves it as empty text if the print fails.
    memset(out, 0, (size_t)(size < 4 ? size : 4));
    if (l_inet_ntop(L_AF_INET6, address, out, (uint32_t)size) == NULL)
        return s_print_failed();
    return 1;
}

static int s_print_ipv4(const unsigned char *address, char *out, int32_t size)
{
    struct in_addr in;
    memcpy(&in, address, IPV4_SIZE);
    const char *text = osInetNtoa(in);
    if (text == NULL)
        return s_print_failed();
    l_copy_bounded(out, text, size);
    return 1;
}

int l_address_to_text(int family, const unsigned char *address, char *out, int32_t size)
{
    if (size <= 0 || out == NULL || address == NULL)
        return 0;
    if (family == L_AF_INET6)
        return s_print_ipv6(address, out, size);
    return s_print_ipv4(address, out, size);
}

int l_is_ipv4_text(const char *text, char *out, int32_t size)
{
    if (text == NULL || strchr(text, '.') == NULL)
        return 0;
    l_winsock_start(0);
    unsigned char address[IPV6_SIZE];
    unsigned char v4[IPV4_SIZE];
    if (l_address_from_text(L_AF_INET6, text, address)) {
        static const unsigned char zeros[12] = {0};
        int mapped = memcmp(address, zeros, 10) == 0 && address[10] == 0xff && address[11] == 0xff;
        uint32_t tail = ((uint32_t)address[12] << 24) | ((uint32_t)address[13] << 16) |
                        ((uint32_t)address[14] << 8) | address[15];
        int compatible = memcmp(address, zeros, 12) == 0 && tail > 1;
        if (!mapped && !compatible)
            return 0;
        memcpy(v4, address + 12, IPV4_SIZE);
    } else if (!l_address_from_text(L_AF_INET, text, v4)) {
        return 0;
    }
    if (out != NULL && size > 0) {
        struct in_addr in;
        memcpy(&in, v4, IPV4_SIZE);
        const char *dotted = osInetNtoa(in);
        if (dotted != NULL)
            l_copy_bounded(out, dotted, size);
        else
            (void)l_ws_WSAGetLastError();
    }
    return 1;
}

int l_is_ipv6_text(const char *text, char *out, int32_t size)
{
    if (text == NULL || strchr(text, ':') == NULL)
        return 0;
    l_winsock_start(0);
    unsigned char address[IPV6_SIZE];
    if (!l_address_from_text(L_AF_INET6, text, address))
        return 0;
    // A NULL out or a size of 0 only checks the text, while a negative size fails even for a valid
    // text.
    if (out == NULL || size == 0)
        return 1;
    if (size < 0)
        return 0;
    return s_print_ipv6(address, out, size);
}

int l_is_address_text(const char *text)
{
    return l_is_ipv6_text(text, NULL, 0) || l_is_ipv4_text(text, NULL, 0);
}

int l_same_address(const char *a, const char *b)
{
    l_winsock_start(0);
    if (a == NULL || b == NULL)
        return 0;
    int aIs6 = strchr(a, ':') != NULL;
    int bIs6 = strchr(b, ':') != NULL;
    char mapped[1025];
    if (aIs6 != bIs6) {
        l_join_bounded(mapped, "::ffff:", aIs6 ? b : a, (int32_t)sizeof mapped);
        if (aIs6)
            b = mapped;
        else
            a = mapped;
    }
    int family = (aIs6 || bIs6) ? L_AF_INET6 : L_AF_INET;
    unsigned char x[IPV6_SIZE], y[IPV6_SIZE];
    // Scope suffixes are dropped while reading, so "fe80::1%1" and "fe80::1%2" compare equal.
    if (!l_address_from_text(family, a, x) || !l_address_from_text(family, b, y))
        return 0;
    return memcmp(x, y, family == L_AF_INET6 ? IPV6_SIZE : IPV4_SIZE) == 0;
}

uint32_t l_ipv4_value(const char *text)
{
    if (text == NULL || strchr(text, ':') != NULL)
        return 0;
    unsigned char bytes[IPV4_SIZE];
    if (!l_address_from_text(L_AF_INET, text, bytes))
        return 0;
    uint32_t value;
    // The bytes keep network order, the layout inet_addr returns. 0 stands both for failure and
    // for 0.0.0.0.
    memcpy(&value, bytes, sizeof value);
    return value;
}

static uint32_t s_le32(const unsigned char *bytes)
{
    // Reads four bytes low first, so the hex text does not depend on the host's byte order.
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
           ((uint32_t)bytes[3] << 24);
}

int l_address_hex_text(const char *text, char *out)
{
    // out must hold 33 bytes: 32 hex digits and the terminator.
    if (out == NULL)
        return 0;
    unsigned char area[IPV6_SIZE];
    memset(area, 0, sizeof area);
    char canonical[ADDRESS_COPY_SIZE];
    memset(canonical, 0, sizeof canonical);
    if (l_is_ipv4_text(text, canonical, ADDRESS_COPY_SIZE)) {
        if (!l_address_from_text(L_AF_INET, canonical, area + 12))
            return 0;
    } else if (l_is_ipv6_text(text, canonical, ADDRESS_COPY_SIZE)) {
        if (!l_address_from_text(L_AF_INET6, canonical, area))
            return 0;
    } else {
        return 0;
    }
    snprintf(out, 33, "%08lx%08lx%08lx%08lx", (unsigned long)s_le32(area),
             (unsigned long)s_le32(area + 4), (unsigned long)s_le32(area + 8),
             (unsigned long)s_le32(area + 12));
    return 1;
}

int l_address_from_hex_text(const char *hexText, char *out)
{
    if (hexText == NULL || out == NULL)
        return 0;
    unsigned char area[IPV6_SIZE];
    const char *p = hexText;
    // Each group of eight hex digits is stored low byte first, which undoes s_le32 in
    // l_address_hex_text.
    for (int group = 0; group < 4; group++) {
        char digits[9];
        memset(digits, 0, sizeof digits);
        /* A short text ends the reading at its terminator; the missing digits count as zero. */
        for (int i = 0; i < 8 && *p != '\0'; i++)
            digits[i] = *p++;
        uint32_t value = l_hex8_value(digits);
        for (int i = 0; i < 4; i++)
            area[group * 4 + i] = (unsigned char)(value >> (8 * i));
    }
    static const unsigned char zeros[12] = {0};
    // Twelve leading zero bytes are printed as IPv4, anything else as IPv6; out must hold 48
    // bytes.
    if (memcmp(area, zeros, 12) == 0)
        return s_print_ipv4(area + 12, out, HEX_OUT_SIZE);
    return s_print_ipv6(area, out, HEX_OUT_SIZE);
}

uint32_t l_hex8_value(const char *text)
{
    uint32_t value = 0;
    int ended = text == NULL;
    // Exactly eight positions are read, and each one after the terminator counts as 0, so "ff"
    // gives 0xff000000. Non-hex characters count as 0, and NULL gives 0.
    for (int i = 0; i < 8; i++) {
        if (!ended && text[i] == '\0')
            ended = 1;
        value = value * 16 + (uint32_t)(ended ? 0 : l_hex_digit_value(text[i]));
    }
    return value;
}

int l_hex_digit_value(int c)
{
    int value = l_hex_value((char)c);
    return value < 0 ? 0 : value;
}

char l_hex_digit_char(uint16_t value)
{
    static const char HEX_DIGITS[] = "0123456789abcdef";
    // Values above 15 give '0'.
    return value > 15 ? '0' : HEX_DIGITS[value];
}
