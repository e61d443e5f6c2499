/* Case folding and name comparison under a case rule. */
#include <gtest/gtest.h>

#include <string>

#include "idlib/util/l_util.h"

namespace {

TEST(CaseFold1252, LetterPairsFoldAndEverythingElseStays)
{
    struct Pair {
        int upper;
        int lower;
    };
    // Each pair must map both ways, and each side must map to itself under its own case.
    const Pair letters[] = {
        {'A', 'a'},   {'Z', 'z'},   {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E},
        {0x9F, 0xFF}, {0xC0, 0xE0}, {0xD6, 0xF6}, {0xD8, 0xF8}, {0xDE, 0xFE},
    };
    for (const Pair &p : letters) {
        SCOPED_TRACE(p.upper);
        EXPECT_EQ(p.upper, l_upper_char_1252(p.lower));
        EXPECT_EQ(p.lower, l_lower_char_1252(p.upper));
        EXPECT_EQ(p.upper, l_upper_char_1252(p.upper));
        EXPECT_EQ(p.lower, l_lower_char_1252(p.lower));
    }
    // ASCII neighbours of the letter ranges ('@', '[', '`', '{') and high bytes without a partner
    // must not move.
    const int unchanged[] = {'0',  '@',  '[',  '`',  '{',  0x80, 0x83, 0x9B,
                             0xAA, 0xB5, 0xBA, 0xD7, 0xDF, 0xF7, 0x00};
    for (int c : unchanged) {
        SCOPED_TRACE(c);
        EXPECT_EQ(c, l_upper_char_1252(c));
        EXPECT_EQ(c, l_lower_char_1252(c));
    }
    /* Only the low byte counts. */
    EXPECT_EQ('A', l_upper_char_1252(0x100 + 'a'));
    // -97 is 0xFF9F as 32 bits; its low byte 0x9F lowers to 0xFF.
    EXPECT_EQ(0xFF, l_lower_char_1252(-97)); /* low byte 0x9F */
}

TEST(CaseFold1252, TextsAreRewrittenInPlace)
{
    // Per the pair table, 0x9A rises to 0x8A, 0xE9 to 0xC9 and 0xDF stays. Lowering reverses all
    // but Z, which becomes z.
    char text[] = "ab\x9a\xe9Z\xdf";
    l_uppercase_text(text);
    EXPECT_STREQ("AB\x8a\xc9Z\xdf", text);
    l_lowercase_text(text);
    EXPECT_STREQ("ab\x9a\xe9z\xdf", text);
}

// One row: a label for the trace, two texts and the expected l_names_equal result.
struct NameCase {
    const char *name;
    const char *a;
    const char *b;
    int equal;
};

TEST(NamesEqual, FoldsCharactersOfTheUtf8Text)
{
    const NameCase cases[] = {
        {"ascii", "Host-One", "hOST-oNE", 1},
        {"u umlaut", "m\xc3\xbcller", "M\xc3\x9cLLER", 1},
        {"s caron", "\xc5\xa1", "\xc5\xa0", 1},
        {"oe", "\xc5\x93", "\xc5\x92", 1},
        {"z caron", "\xc5\xbe", "\xc5\xbd", 1},
        {"y diaeresis", "\xc3\xbf", "\xc5\xb8", 1},
        /* U+00DA and U+00CA differ only in a byte that 1252 folds (0x9A / 0x8A). */
        {"U acute vs E circumflex", "\xc3\x9a", "\xc3\x8a", 0},
        {"sharp s never folds",
         "stra\xc3\x9f"
         "e",
         "STRA\xc3\x9f"
         "E",
         1},
        {"sharp s vs ss", "\xc3\x9f", "ss", 0},
        {"multiplication sign", "\xc3\x97", "\xc3\xb7", 0},
        /* Bytes outside well-formed sequences compare exactly. */
        {"raw 1252 bytes", "\xfc", "\xdc", 0},
        {"raw byte equal", "a\xfc", "A\xfc", 1},
        {"truncated sequence", "\xc3", "\xc3", 1},
        {"different lengths", "abc", "abcd", 0},
        {"both null", NULL, NULL, 1},
        {"one null", "a", NULL, 0},
        {"null and empty", NULL, "", 0},
        {"both empty", "", "", 1},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Case rule 0 folds; null and empty are distinct texts.
        EXPECT_EQ(c.equal, l_names_equal(0, c.a, c.b));
    }
}

TEST(NamesEqual, CaseRuleOfTheCaller)
{
    EXPECT_EQ(1, l_names_equal(0, "Name", "nAME"));
    // Rule 1 compares exactly. With l_names_equal_n it still stops after n bytes, so "Name1" and
    // "Name2" match over 4.
    EXPECT_EQ(0, l_names_equal(1, "Name", "nAME"));
    EXPECT_EQ(1, l_names_equal(1, "Name", "Name"));
    EXPECT_EQ(0, l_names_equal_n(1, "Name", "nAME", 4));
    EXPECT_EQ(1, l_names_equal_n(1, "Name1", "Name2", 4));
}

TEST(NamesEqual, TextsOf4096CharactersNeverMatch)
{
    std::string a(4095, 'x');
    // 4095 bytes still match. The 4096th makes even identical texts unequal.
    EXPECT_EQ(1, l_names_equal(0, a.c_str(), a.c_str()));
    a += 'x';
    EXPECT_EQ(0, l_names_equal(0, a.c_str(), a.c_str()));
}

TEST(NamesEqualN, ComparesThePrefix)
{
    // n counts bytes. "HOSTabc" and "hostXYZ" match over 4, but byte 5 pairs 'a' with 'X'. "ab"
    // against "abc" over 3 pairs the terminator with 'c'. "ab" and "AB" end before 10 and match.
    const struct {
        const char *a;
        const char *b;
        int32_t n;
        int equal;
    } cases[] = {
        {"HOSTabc", "hostXYZ", 4, 1},
        {"HOSTabc", "hostXYZ", 5, 0},
        {"ab", "abc", 3, 0},
        {"ab", "AB", 10, 1},
        {"\xc3\x9a", "\xc3\x8a", 2, 0},
        {"x", "y", 0, 1},
        {NULL, NULL, 3, 1},
        {"a", NULL, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(null)") << " n=" << c.n);
        EXPECT_EQ(c.equal, l_names_equal_n(0, c.a, c.b, c.n));
    }
}

TEST(NamesEqualN, LongPrefixesAreComparedWhole)
{
    /* Beyond a 4096-byte copy area: a difference at 5000 must still count. */
    std::string a(6000, 'q');
    std::string b = a;
    b[5000] = 'r';
    // 5000 bytes cover indexes 0 to 4999, leaving the difference at 5000 outside. 5001 and
    // INT32_MAX include it.
    EXPECT_EQ(1, l_names_equal_n(0, a.c_str(), b.c_str(), 5000));
    EXPECT_EQ(0, l_names_equal_n(0, a.c_str(), b.c_str(), 5001));
    EXPECT_EQ(0, l_names_equal_n(0, a.c_str(), b.c_str(), INT32_MAX));
}

TEST(NamesCompare, OrderWithoutCaseAndSameness)
{
    EXPECT_EQ(0, l_names_compare(0, "abc", "ABC"));
    EXPECT_LT(l_names_compare(0, "abc", "abd"), 0);
    EXPECT_GT(l_names_compare(0, "b", "A"), 0);
    // A null on either side gives -1 under rule 0.
    EXPECT_EQ(-1, l_names_compare(0, NULL, "a"));
    EXPECT_EQ(-1, l_names_compare(0, "a", NULL));
    /* Only ASCII letters fold here. */
    EXPECT_NE(0, l_names_compare(0, "\xfc", "\xdc"));

    // Rule 1 gives no order: 0 when identical, 1 for any difference, and 1 when both are null.
    EXPECT_EQ(0, l_names_compare(1, "abc", "abc"));
    EXPECT_EQ(1, l_names_compare(1, "abc", "abd"));
    EXPECT_EQ(1, l_names_compare(1, "abc", "ABC"));
    EXPECT_EQ(1, l_names_compare(1, NULL, NULL));
}

} /* namespace */
