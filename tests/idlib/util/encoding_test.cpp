/* Conversions between UTF-8, UTF-16 and the ANSI code page. */
#include <gtest/gtest.h>

#include <string.h>
#include <wchar.h>

#include "idlib/util/l_util.h"

namespace {

TEST(Utf8ToWide, ByteOrderMarkIsDroppedOnlyInFrontOfText)
{
    // count includes the terminator. A byte order mark followed by text is dropped, but a mark
    // standing alone is kept as U+FEFF, giving 2. For the emoji case, x, the two units of the pair
    // and the terminator make 4.
    const struct {
        const char *text;
        const wchar_t *expect;
        int32_t count;
    } cases[] = {
        {"\xef\xbb\xbf"
         "abc",
         L"abc", 4},
        {"\xef\xbb\xbf", L"\xfeff", 2},
        {"abc", L"abc", 4},
        {"", L"", 1},
        /* U+1F600 becomes a surrogate pair. */
        {"x\xf0\x9f\x98\x80", L"x\xd83d\xde00", 4},
        {"\xc3\xa9t\xc3\xa9", L"\x00e9t\x00e9", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t count = -1;
        wchar_t *wide = l_utf8_to_wide(c.text, &count);
        ASSERT_NE(nullptr, wide);
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(0, wcscmp(c.expect, wide));
        // Results allocated on the heap go back through l_release.
        l_release(wide);

        wchar_t into[16];
        EXPECT_EQ(c.count, l_utf8_to_wide_into(c.text, into, 16));
        EXPECT_EQ(0, wcscmp(c.expect, into));
        // A null destination with size 0 returns the count a real conversion needs.
        EXPECT_EQ(c.count, l_utf8_to_wide_into(c.text, NULL, 0));
    }
}

TEST(WideToUtf8, RoundTripsAndCountsTheTerminator)
{
    // length counts the terminator. ü takes two UTF-8 bytes, so übere becomes 2 + 3 + 1 = 6. The
    // surrogate pair becomes one four-byte sequence, which makes 5 with the terminator.
    const struct {
        const wchar_t *wide;
        const char *expect;
        int32_t length;
    } cases[] = {
        {L"", "", 1},
        {L"host", "host", 5},
        {L"\x00fc"
         L"ber",
         "\xc3\xbc"
         "ber",
         6},
        {L"\xd83d\xde00", "\xf0\x9f\x98\x80", 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expect);
        int32_t length = -1;
        char *text = l_wide_to_utf8(c.wide, &length);
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(c.length, length);
        EXPECT_STREQ(c.expect, text);
        l_release(text);

        char sized[16];
        memset(sized, 'z', sizeof(sized));
        // The sized form writes into the caller's buffer and returns that same pointer.
        EXPECT_EQ(sized, l_wide_to_utf8_sized(c.wide, &length, sized));
        EXPECT_EQ(c.length, length);
        EXPECT_STREQ(c.expect, sized);
    }
}

TEST(Conversion, TooSmallDestinationFailsWithoutOverrun)
{
    wchar_t wide[4];
    wmemset(wide, L'#', 4);
    // abcdef needs 7 units with its terminator, so a size of 3 is refused with 0 and the unit past
    // the size stays untouched.
    EXPECT_EQ(0, l_utf8_to_wide_into("abcdef", wide, 3));
    EXPECT_EQ(L'#', wide[3]);

    char narrow[6];
    memset(narrow, '#', sizeof(narrow));
    EXPECT_EQ(0, l_wide_to_utf8_into(L"abcdef", narrow, 4));
    EXPECT_EQ('#', narrow[4]);
    EXPECT_EQ(0, l_wide_to_ansi_into(L"abcdef", narrow, 4));
    EXPECT_EQ('#', narrow[4]);
}

TEST(Conversion, NullArgumentsGiveNothing)
{
    int32_t length = 7;
    // A null source sets the length to 0 and returns null. A null length pointer also gives null,
    // even for valid text.
    EXPECT_EQ(nullptr, l_utf8_to_wide(NULL, &length));
    EXPECT_EQ(0, length);
    EXPECT_EQ(nullptr, l_utf8_to_wide("abc", NULL));
    length = 7;
    EXPECT_EQ(nullptr, l_wide_to_utf8(NULL, &length));
    EXPECT_EQ(0, length);
    EXPECT_EQ(nullptr, l_ansi_to_utf8("abc", NULL));
    EXPECT_EQ(nullptr, l_utf8_to_ansi(NULL, &length));
    EXPECT_EQ(0, l_utf8_to_wide_into(NULL, NULL, 0));
    EXPECT_EQ(0, l_ansi_to_wide_into(NULL, NULL, 0));
    EXPECT_EQ(0, l_wide_to_utf8_into(NULL, NULL, 0));
    EXPECT_EQ(0, l_wide_to_ansi_into(NULL, NULL, 0));
}

TEST(AnsiConversion, AsciiPassesBothWays)
{
    int32_t length = 0;
    char *utf8 = l_ansi_to_utf8("Plain 123", &length);
    ASSERT_NE(nullptr, utf8);
    EXPECT_STREQ("Plain 123", utf8);
    EXPECT_EQ(10, length);
    l_release(utf8);

    // The byte order mark is dropped before conversion, so Plain gives 5 bytes plus the
    // terminator, 6.
    char *ansi = l_utf8_to_ansi("\xef\xbb\xbf"
                                "Plain",
                                &length);
    ASSERT_NE(nullptr, ansi);
    EXPECT_STREQ("Plain", ansi);
    EXPECT_EQ(6, length);
    l_release(ansi);

    char into[16];
    // The _into forms write into the given buffer, return it, and set length with the terminator
    // counted.
    EXPECT_EQ(into, l_ansi_to_utf8_into("abc", &length, into));
    EXPECT_STREQ("abc", into);
    EXPECT_EQ(4, length);
    EXPECT_EQ(into, l_utf8_to_ansi_into("xyz", &length, into));
    EXPECT_STREQ("xyz", into);
    EXPECT_EQ(4, length);
}

/* An ANSI code page in which every byte from 0x80 up is undefined. */
int WINAPI strictAnsiMultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int length,
                                         LPWSTR wide, int count)
{
    // Refuses only when the ANSI code page is read with MB_ERR_INVALID_CHARS; every other call
    // goes to the real MultiByteToWideChar. The scan stops at the first zero byte.
    if (codePage == CP_ACP && (flags & MB_ERR_INVALID_CHARS) != 0) {
        for (const unsigned char *p = (const unsigned char *)text; *p != 0; p++) {
            if (*p >= 0x80) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
        }
    }
    return MultiByteToWideChar(codePage, flags, text, length, wide, count);
}

TEST(AnsiConversion, UndefinedCharacterIsRefused)
{
    // The replacement affects every later conversion until the NULL reset at the end. Only EXPECT
    // checks come before that reset, so it is always reached.
    l_util_set_system_call("MultiByteToWideChar", (CmnSysCallFn)strictAnsiMultiByteToWideChar);
    int32_t length = 9;
    // The byte 0x81 is undefined in the strict page, so the result is null and length is set to 0.
    EXPECT_EQ(nullptr, l_ansi_to_utf8("ok\x81", &length));
    EXPECT_EQ(0, length);
    char into[8];
    length = 9;
    EXPECT_EQ(nullptr, l_ansi_to_utf8_into("ok\x81", &length, into));
    EXPECT_EQ(0, length);
    EXPECT_EQ(0, l_ansi_to_wide_into("ok\x81", NULL, 0));
    /* UTF-8 input is never checked against the ANSI table. */
    wchar_t *wide = l_utf8_to_wide("\xc3\xa9", &length);
    EXPECT_NE(nullptr, wide);
    l_release(wide);
    l_util_set_system_call("MultiByteToWideChar", NULL);
}

// Every call fails, standing in for a failure of the wide-to-narrow step.
int WINAPI failingWideCharToMultiByte(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL)
{
    return 0;
}

TEST(Conversion, FailedSecondStepReleasesAndReportsNothing)
{
    // Both directions pass through WideCharToMultiByte after the first step, so here each returns
    // null and sets length to 0.
    l_util_set_system_call("WideCharToMultiByte", (CmnSysCallFn)failingWideCharToMultiByte);
    int32_t length = 5;
    EXPECT_EQ(nullptr, l_ansi_to_utf8("abc", &length));
    EXPECT_EQ(0, length);
    length = 5;
    EXPECT_EQ(nullptr, l_utf8_to_ansi("abc", &length));
    EXPECT_EQ(0, length);
    char into[8];
    length = 5;
    EXPECT_EQ(nullptr, l_utf8_to_ansi_into("abc", &length, into));
    EXPECT_EQ(0, length);
    l_util_set_system_call("WideCharToMultiByte", NULL);
}

} /* namespace */
