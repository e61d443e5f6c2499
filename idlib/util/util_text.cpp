/* Bounded copies, numbers as text, name comparison, case folding and small text routines. */
#include <ctype.h>
#include <string.h>

#include "idlib/util/l_util.h"

/* Longest name l_names_equal compares; longer names never match. */
static const size_t NAME_LIMIT = 4096;

/* Copies at most count characters of src and zero-fills the rest of count bytes. */
static void s_copyCharacters(char *dst, const char *src, int32_t count)
{
    // A count of 0 or less copies nothing and writes nothing.
    if (count > 0) {
        CmnStrNCpy(dst, src, (uint64_t)count, NULL);
    }
}

// dst must hold n + 1 bytes: up to n characters are copied and dst[n] gets the terminator.
void l_copy_text(char *dst, const char *src, int32_t n)
{
    if (dst == NULL || n < 0) {
        return;
    }
    if (src == NULL || n == 0) {
        dst[0] = '\0';
        return;
    }
    s_copyCharacters(dst, src, n);
    dst[n] = '\0';
}

// Here n is the whole size of dst: at most n - 1 characters are copied and dst[n - 1] ends the
// text.
void l_copy_bounded(char *dst, const char *src, int32_t n)
{
    if (dst == NULL || n <= 0) {
        return;
    }
    if (src == NULL || src[0] == '\0') {
        dst[0] = '\0';
        return;
    }
    // Copying a text onto itself would change nothing, so it is left alone.
    if (src == dst) {
        return;
    }
    s_copyCharacters(dst, src, n - 1);
    dst[n - 1] = '\0';
}

void l_append_bounded(char *dst, const char *src, int32_t n)
{
    if (dst == NULL || n <= 0) {
        return;
    }
    int32_t length = (int32_t)strnlen(dst, (size_t)n);
    // Nothing is added when dst has no terminator within n bytes or is already full. Example: with
    // n = 8 and dst "abcdefg", length is 7 and 7 + 1 >= 8, so it returns.
    if (length + 1 >= n || src == NULL || src[0] == '\0') {
        return;
    }
    // The room left is n - length - 1 characters; dst[n - 1] is written in case the copy filled
    // it.
    s_copyCharacters(dst + length, src, n - length - 1);
    dst[n - 1] = '\0';
}

int32_t l_text_length_bounded(const char *text, int32_t n)
{
    if (text == NULL || n <= 0) {
        return 0;
    }
    // Counts up to n + 1 characters, so a result above n tells the caller the text is longer than
    // n. Example: n = 3 and "abcd" give 4.
    int64_t limit = (int64_t)n + 1;
    int64_t count = 0;
    while (count < limit && text[count] != '\0') {
        count++;
    }
    return (int32_t)count;
}

/* The common first steps of the join family: dst becomes a (cut to n characters); returns
 * where the second part starts, or -1 when there is no room for one. */
static int32_t s_joinFirst(char *dst, const char *a, int32_t n)
{
    int32_t start = l_text_length_bounded(a, n);
    if (a == NULL || a[0] == '\0') {
        dst[0] = '\0';
    } else if (a != dst) {
        // When a already is dst, its text stays in place.
        s_copyCharacters(dst, a, n);
    }
    // A first part of n or more characters leaves no room, so -1. Example: n = 8 and a = "abc"
    // give start 3, and the second part gets n - 3 = 5 bytes.
    return start < n ? start : -1;
}

void l_join_bounded(char *dst, const char *a, const char *b, int32_t n)
{
    if (dst == NULL || n <= 0) {
        return;
    }
    int32_t start = s_joinFirst(dst, a, n);
    if (start >= 0 && b != NULL && b[0] != '\0') {
        s_copyCharacters(dst + start, b, n - start);
    }
    // Cuts the joined text so that dst[n - 1] always ends it.
    dst[n - 1] = '\0';
}

void l_join_hex_bounded(char *dst, const char *text, uint32_t value, int32_t n)
{
    if (dst == NULL || n <= 0) {
        return;
    }
    int32_t start = s_joinFirst(dst, text, n);
    if (start >= 0) {
        // The number routine writes its own terminator within n - start bytes.
        l_uint_to_hex(dst + start, value, n - start);
    } else {
        dst[n - 1] = '\0';
    }
}

void l_join_decimal_bounded(char *dst, const char *text, int32_t value, int32_t n)
{
    if (dst == NULL || n <= 0) {
        return;
    }
    int32_t start = s_joinFirst(dst, text, n);
    if (start >= 0) {
        l_int_to_decimal(dst + start, value, n - start);
    } else {
        dst[n - 1] = '\0';
    }
}

static const char HEX_DIGITS[] = "0123456789abcdef";

/* Writes the first n-1 characters of a number's full text and returns the full length. */
static int32_t s_putNumber(char *dst, int32_t n, const char *text, int32_t length)
{
    if (dst == NULL || n <= 0) {
        return 0;
    }
    // Example: 12345 with n = 4 writes "123" and returns 5, so a result of n or more tells the
    // caller the number was cut.
    int32_t written = length < n - 1 ? length : n - 1;
    memcpy(dst, text, (size_t)written);
    dst[written] = '\0';
    return length;
}

int32_t l_int_to_decimal(char *dst, int32_t value, int32_t n)
{
    // Twelve bytes hold the longest result, "-2147483648", with room to spare; no terminator is
    // built here.
    char work[12];
    int pos = (int)sizeof(work);
    /* Work in the unsigned magnitude so that the most negative value has one. */
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    // Digits are written from the end backward, so work + pos is where the text starts. Example:
    // -407 gives magnitude 407, then digits 7, 0 and 4, then '-'.
    do {
        work[--pos] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        work[--pos] = '-';
    }
    return s_putNumber(dst, n, work + pos, (int32_t)sizeof(work) - pos);
}

int32_t l_uint_to_hex(char *dst, uint32_t value, int32_t n)
{
    // Eight hex digits cover every 32-bit value. Example: 255 gives "ff", length 2.
    char work[8];
    int pos = (int)sizeof(work);
    do {
        work[--pos] = HEX_DIGITS[value & 0xf];
        value >>= 4;
    } while (value != 0);
    return s_putNumber(dst, n, work + pos, (int32_t)sizeof(work) - pos);
}

/* Windows-1252 letter pairs outside the blocks that differ by 0x20. */
static const struct {
    unsigned char upper;
    unsigned char lower;
} CASE_PAIRS_1252[] = {
    {0x8A, 0x9A},
    {0x8C, 0x9C},
    {0x8E, 0x9E},
    {0x9F, 0xFF},
};

int l_upper_char_1252(int c)
{
    int b = c & 0xFF;
    // ASCII letters and the block 0xE0..0xFE, apart from 0xF7, move down by 0x20; 0xF7 keeps its
    // value.
    if (b >= 'a' && b <= 'z') {
        return b - 0x20;
    }
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7) {
        return b - 0x20;
    }
    // The table gives the remaining pairs, so 0xFF becomes 0x9F. Any other byte is returned
    // unchanged, always in 0..255.
    for (size_t i = 0; i < sizeof(CASE_PAIRS_1252) / sizeof(CASE_PAIRS_1252[0]); i++) {
        if (b == CASE_PAIRS_1252[i].lower) {
            return CASE_PAIRS_1252[i].upper;
        }
    }
    return b;
}

int l_lower_char_1252(int c)
{
    int b = c & 0xFF;
    if (b >= 'A' && b <= 'Z') {
        return b + 0x20;
    }
    // Mirrors l_upper_char_1252: 0xC0..0xDE rise by 0x20 except 0xD7, and the table gives the
    // rest, so 0x9F becomes 0xFF.
    if (b >= 0xC0 && b <= 0xDE && b != 0xD7) {
        return b + 0x20;
    }
    for (size_t i = 0; i < sizeof(CASE_PAIRS_1252) / sizeof(CASE_PAIRS_1252[0]); i++) {
        if (b == CASE_PAIRS_1252[i].upper) {
            return CASE_PAIRS_1252[i].lower;
        }
    }
    return b;
}

void l_uppercase_text(char *text)
{
    if (text == NULL) {
        return;
    }
    // Each byte is folded on its own as a Windows-1252 character, in place.
    for (; *text != '\0'; text++) {
        *text = (char)l_upper_char_1252((unsigned char)*text);
    }
}

void l_lowercase_text(char *text)
{
    if (text == NULL) {
        return;
    }
    for (; *text != '\0'; text++) {
        *text = (char)l_lower_char_1252((unsigned char)*text);
    }
}

/* The same letter pairs as code points, for folding decoded UTF-8. */
static const struct {
    uint32_t upper;
    uint32_t lower;
} CASE_PAIRS_UNICODE[] = {
    {0x0160, 0x0161},
    {0x0152, 0x0153},
    {0x017D, 0x017E},
    {0x0178, 0x00FF},
};

/* A byte that is no part of a valid UTF-8 sequence stands for itself, apart from every
 * code point. */
static const uint32_t RAW_BYTE_MARK = 0x80000000u;

static uint32_t s_upperCodePoint(uint32_t cp)
{
    // Code points U+00E0..U+00FE have the same layout as the 1252 block, so the same offset of
    // 0x20 applies; the table covers letters outside it, with 0xFF going to 0x0178.
    if ((cp >= 'a' && cp <= 'z') || (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)) {
        return cp - 0x20;
    }
    for (size_t i = 0; i < sizeof(CASE_PAIRS_UNICODE) / sizeof(CASE_PAIRS_UNICODE[0]); i++) {
        if (cp == CASE_PAIRS_UNICODE[i].lower) {
            return CASE_PAIRS_UNICODE[i].upper;
        }
    }
    return cp;
}

/* Decodes one character of text[pos..end) and returns it folded to upper case, advancing
 * pos; a byte that does not begin a well-formed sequence is returned raw, one byte on. */
static uint32_t s_nextFolded(const unsigned char *text, size_t end, size_t *pos)
{
    size_t at = *pos;
    unsigned lead = text[at];
    size_t extra = 0;
    uint32_t cp = 0;
    unsigned low = 0x80, high = 0xBF;
    // ASCII is one byte and needs no further check.
    if (lead < 0x80) {
        *pos = at + 1;
        return s_upperCodePoint(lead);
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
        // These bounds on the second byte shut out overlong forms (0xE0, 0xF0), the surrogate
        // range (0xED) and code points above U+10FFFF (0xF4).
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        *pos = at + 1;
        return RAW_BYTE_MARK | lead;
    }
    // A sequence that would run past end is not decoded; only its lead byte is consumed, as a raw
    // byte.
    if (at + extra >= end) {
        *pos = at + 1;
        return RAW_BYTE_MARK | lead;
    }
    for (size_t k = 1; k <= extra; k++) {
        unsigned next = text[at + k];
        unsigned lo = k == 1 ? low : 0x80;
        unsigned hi = k == 1 ? high : 0xBF;
        // On a bad continuation byte only the lead is consumed, so the next call starts at that
        // continuation byte.
        if (next < lo || next > hi) {
            *pos = at + 1;
            return RAW_BYTE_MARK | lead;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    *pos = at + extra + 1;
    // Example: C3 A9 decodes to (0x03 << 6) | 0x29 = 0xE9 and folds to 0xC9, which is also what C3
    // 89 gives, so the two compare equal.
    return s_upperCodePoint(cp);
}

/* Compares a[0..lengthA) and b[0..lengthB) character by character without regard to case. */
static int s_foldedEqual(const char *a, size_t lengthA, const char *b, size_t lengthB)
{
    const unsigned char *ua = (const unsigned char *)a;
    const unsigned char *ub = (const unsigned char *)b;
    size_t pa = 0, pb = 0;
    while (pa < lengthA && pb < lengthB) {
        // Each side advances by its own sequence length, so the two positions can differ while the
        // characters still match.
        if (s_nextFolded(ua, lengthA, &pa) != s_nextFolded(ub, lengthB, &pb)) {
            return 0;
        }
    }
    // Both texts must end together; a leftover tail on either side means they differ.
    return pa == lengthA && pb == lengthB;
}

int l_names_equal(int caseSensitive, const char *a, const char *b)
{
    if (a == NULL || b == NULL) {
        return a == b;
    }
    size_t lengthA = strlen(a);
    size_t lengthB = strlen(b);
    // Names of different byte lengths never match, even when their folded characters would.
    if (lengthA != lengthB || lengthA >= NAME_LIMIT) {
        return 0;
    }
    if (caseSensitive) {
        return strcmp(a, b) == 0;
    }
    return s_foldedEqual(a, lengthA, b, lengthB);
}

int l_names_equal_n(int caseSensitive, const char *a, const char *b, int32_t n)
{
    if (a == NULL || b == NULL) {
        return a == b;
    }
    // A count of 0 or less compares nothing and reports equal.
    if (n <= 0) {
        return 1;
    }
    if (caseSensitive) {
        return strncmp(a, b, (size_t)n) == 0;
    }
    /* Compared in place over the first n characters: no copy area to outgrow. */
    return s_foldedEqual(a, strnlen(a, (size_t)n), b, strnlen(b, (size_t)n));
}

int l_names_compare(int caseSensitive, const char *a, const char *b)
{
    if (caseSensitive) {
        // Case-sensitive mode reports only equal (0) or unequal (1), treats a null on either side
        // as unequal, and gives no order.
        return (a != NULL && b != NULL && strcmp(a, b) == 0) ? 0 : 1;
    }
    // In the other mode a null gives -1, and _stricmp orders the rest.
    if (a == NULL || b == NULL) {
        return -1;
    }
    return _stricmp(a, b);
}

int l_is_alnum(int c)
{
    // Masking to 0..255 keeps negative char values inside the range the ctype functions accept.
    return isalnum(c & 0xFF);
}
int l_is_alpha(int c)
{
    return isalpha(c & 0xFF);
}
int l_is_ascii(int c)
{
    return (c & 0x80) == 0;
}
int l_is_cntrl(int c)
{
    return iscntrl(c & 0xFF);
}
int l_is_digit(int c)
{
    return isdigit(c & 0xFF);
}
int l_is_graph(int c)
{
    return isgraph(c & 0xFF);
}
int l_is_lower(int c)
{
    return islower(c & 0xFF);
}
int l_is_print(int c)
{
    return isprint(c & 0xFF);
}
int l_is_punct(int c)
{
    return ispunct(c & 0xFF);
}
int l_is_upper(int c)
{
    return isupper(c & 0xFF);
}
int l_is_xdigit(int c)
{
    return isxdigit(c & 0xFF);
}

int l_is_space(int c)
{
    // Tab, line feed, vertical tab, form feed, carriage return and blank; l_skip_blanks skips
    // fewer characters, leaving out vertical tab and form feed.
    return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32;
}

char *l_skip_blanks(const char *text)
{
    if (text == NULL) {
        return NULL;
    }
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') {
        text++;
    }
    return (char *)text;
}

int l_hex_value(int c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

char *l_parse_hex_field(const char *text, int width, uint32_t *value)
{
    if (value == NULL) {
        return NULL;
    }
    *value = 0;
    if (text == NULL || text[0] == '\0') {
        return NULL;
    }
    // A width of 0 means 8, and blanks and a 0x prefix count against the width. Example: "  0x1F"
    // with width 6 leaves 6 - 2 - 2 = 2 digits, reads 0x1F = 31 and returns a pointer past the F.
    int left = width != 0 ? width : 8;
    while (*text == ' ' || *text == '\t') {
        text++;
        left--;
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
        left -= 2;
    }
    if (left <= 0) {
        return NULL;
    }
    int most = left < 8 ? left : 8;
    uint32_t number = 0;
    int digits = 0;
    while (digits < most && l_hex_value(text[digits]) >= 0) {
        number = (number << 4) | (uint32_t)l_hex_value(text[digits]);
        digits++;
    }
    // With no digit, the value stays 0 and null tells the caller nothing was read.
    if (digits == 0) {
        return NULL;
    }
    *value = number;
    return (char *)text + digits;
}

int l_remove_all(char *text, const char *pattern)
{
    if (text == NULL || pattern == NULL || pattern[0] == '\0') {
        return 0;
    }
    // The part before each hit is cut to PART_LIMIT bytes, and the joined text to PART_LIMIT
    // characters, which fits the scratch area.
    enum { PART_LIMIT = 2048, SCRATCH_SIZE = 2064 };
    size_t patternLength = strlen(pattern);
    char *hit;
    // Each pass removes the first occurrence and searches again from the start, so occurrences
    // formed by a removal go too: "aabb" without "ab" becomes "ab" and then "".
    while ((hit = strstr(text, pattern)) != NULL) {
        char scratch[SCRATCH_SIZE];
        size_t before = (size_t)(hit - text);
        if (before > PART_LIMIT) {
            before = PART_LIMIT;
        }
        memcpy(scratch, text, before);
        scratch[before] = '\0';
        l_append_bounded(scratch, hit + patternLength, PART_LIMIT + 1);
        /* The joined text is never longer than the text it came from. */
        memcpy(text, scratch, strlen(scratch) + 1);
    }
    // Always 0, whatever was removed.
    return 0;
}

int l_always_zero(void)
{
    return 0;
}

int l_is_positive(int32_t value)
{
    return value > 0;
}

int l_compare_version_pairs(const uint16_t *p, const uint16_t *q)
{
    // A null on either side counts as equal.
    if (p == NULL || q == NULL) {
        return 0;
    }
    for (int i = 0; i < 2; i++) {
        if (p[i] != q[i]) {
            // Returns -1 when p is greater and 1 when q is greater, comparing the first pair
            // first. Example: p = {2, 1} and q = {2, 3} differ at index 1 and give 1.
            return q[i] < p[i] ? -1 : 1;
        }
    }
    return 0;
}
