/* Small text routines: blanks, hexadecimal fields, pattern removal, character classes. */
#include <gtest/gtest.h>

#include <string>
#include <string.h>

#include "idlib/util/l_util.h"

namespace {

// Width counts the blanks and the 0x prefix as well as digits, and 0 means no width limit. "
// \tab" with width 4 reads only 'a'. "0xab" with width 2 has no digit left. Eight digits at most
// are read, so "123456789" leaves "9". Where no field is found, value is still set to 0, not left
// at 0xDEADBEEF.
TEST(ParseHexField, ReadsOneFieldWithinItsWidth)
{
    const struct {
        const char *text;
        int width;
        const char *rest; /* null: no field */
        uint32_t value;
    } cases[] = {
        {"1a2B rest", 0, " rest", 0x1A2B},
        {"0x00ff", 0, "", 0xFF},
        {"0XfF", 0, "", 0xFF},
        {"123456789", 0, "9", 0x12345678},
        {"abcdef", 3, "def", 0xABC},
        {"  \tab", 4, "b", 0xA},
        {"  ab", 2, NULL, 0},
        {"0xab", 2, NULL, 0},
        {"0xab", 3, "b", 0xA},
        {"xyz", 0, NULL, 0},
        {"", 0, NULL, 0},
        {NULL, 0, NULL, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.text ? c.text : "(null)") << " width " << c.width);
        uint32_t value = 0xDEADBEEF;
        char *rest = l_parse_hex_field(c.text, c.width, &value);
        EXPECT_EQ(c.value, value);
        if (c.rest == NULL) {
            EXPECT_EQ(nullptr, rest);
        } else {
            ASSERT_NE(nullptr, rest);
            EXPECT_STREQ(c.rest, rest);
        }
    }
    // A null output pointer gives null.
    EXPECT_EQ(nullptr, l_parse_hex_field("12", 0, NULL));
}

TEST(SkipBlanks, StopsAtTheFirstOtherCharacter)
{
    // Space, tab, CR and LF are skipped, but \v is not.
    EXPECT_STREQ("x y", l_skip_blanks(" \t\r\nx y"));
    EXPECT_STREQ("", l_skip_blanks(" \t "));
    EXPECT_STREQ("\vx", l_skip_blanks("\vx"));
    EXPECT_EQ(nullptr, l_skip_blanks(NULL));
}

TEST(RemoveAll, RemovesEveryOccurrence)
{
    const struct {
        const char *text;
        const char *pattern;
        const char *expect;
    } cases[] = {
        {"a-b-c-", "-", "abc"}, {"xxabxx", "xx", "ab"},
        {"aabb", "ab", ""}, /* removal joins a new occurrence */
        {"none", "zz", "none"}, {"keep", "", "keep"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char text[32];
        strcpy(text, c.text);
        EXPECT_EQ(0, l_remove_all(text, c.pattern));
        EXPECT_STREQ(c.expect, text);
    }
}

TEST(RemoveAll, LongTextsAreCutNotOverrun)
{
    // The 3102-byte text loses "--" and is cut to 2048 bytes: 100 a and 1948 b.
    std::string text = std::string(100, 'a') + "--" + std::string(3000, 'b');
    std::string buffer = text;
    l_remove_all(&buffer[0], "--");
    EXPECT_EQ(2048u, strlen(buffer.c_str()));
    EXPECT_EQ(std::string(100, 'a') + std::string(1948, 'b'), std::string(buffer.c_str()));
}

/* The address readers, the identifier text reader and the field reader all take their digit
 * values from here, so the edges of each digit range matter. */
TEST(HexValue, DigitsOfEitherCaseAndNothingElse)
{
    // '/' and ':', '`' and 'g', '@' and 'G' bracket each digit range. (char)0xC1 reaches the call
    // as a negative int where char is signed.
    const struct {
        int c;
        int value;
    } cases[] = {
        {'0', 0},  {'9', 9},  {'a', 10},  {'f', 15},        {'A', 10}, {'F', 15},
        {'/', -1}, {':', -1}, {'`', -1},  {'g', -1},        {'@', -1}, {'G', -1},
        {'x', -1}, {' ', -1}, {'\0', -1}, {(char)0xC1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.value, l_hex_value(c.c)) << "character " << c.c;
    }
}

// Only the low byte is classified, so 0x107 is a digit and 0x100 is ASCII. Space is the exception:
// 0x109 is not a space though its low byte is a tab.
TEST(CharacterClasses, LowByteExceptForSpace)
{
    EXPECT_NE(0, l_is_space(' '));
    EXPECT_NE(0, l_is_space('\t'));
    EXPECT_EQ(0, l_is_space(0x109));
    EXPECT_NE(0, l_is_digit(0x100 + '7'));
    EXPECT_NE(0, l_is_xdigit('F'));
    EXPECT_EQ(0, l_is_xdigit('g'));
    EXPECT_NE(0, l_is_ascii(0x7F));
    EXPECT_EQ(0, l_is_ascii(0x80));
    EXPECT_NE(0, l_is_ascii(0x100));
    EXPECT_NE(0, l_is_upper('Q'));
    EXPECT_EQ(0, l_is_lower('Q'));
    EXPECT_NE(0, l_is_punct('!'));
    EXPECT_NE(0, l_is_cntrl(0x1F));
    EXPECT_EQ(0, l_is_graph(' '));
    EXPECT_NE(0, l_is_print(' '));
    EXPECT_NE(0, l_is_alnum('z'));
    EXPECT_EQ(0, l_is_alpha('5'));
}

TEST(SmallRoutines, VersionPairsAndSigns)
{
    const uint16_t v1_2[2] = {1, 2};
    const uint16_t v1_3[2] = {1, 3};
    const uint16_t v2_0[2] = {2, 0};
    EXPECT_EQ(0, l_compare_version_pairs(v1_2, v1_2));
    // The result is 1 when the first pair is older and -1 when newer. The major number decides
    // first, so 2.0 against 1.3 gives -1.
    EXPECT_EQ(1, l_compare_version_pairs(v1_2, v1_3));
    EXPECT_EQ(-1, l_compare_version_pairs(v1_3, v1_2));
    EXPECT_EQ(-1, l_compare_version_pairs(v2_0, v1_3));
    EXPECT_EQ(1, l_is_positive(1));
    EXPECT_EQ(0, l_is_positive(0));
    EXPECT_EQ(0, l_is_positive(INT32_MIN));
    EXPECT_EQ(0, l_always_zero());
}

} /* namespace */
