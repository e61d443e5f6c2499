/*
 * Exercises the guarded wrappers around the C memory, string, token and number-conversion
 * routines. Each wrapper takes an error sink, and on refusal returns a neutral value and reports a
 * code that CollectSink gathers in call order. Most tests are tables of cases run in a loop with a
 * fresh sink per case, so one case's codes cannot leak into the next. Copy tests use an unreadable
 * page, GuardedText and GuardedOut so that a read past a bound or a write past n shows. The last
 * test drives the system-call table that lets a test swap a routine by name and restore it.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"
#include "platform/guarded/cmn_guarded_int.h"
#include "support/collect_sink.h"
#include "support/guarded_text.h"

namespace {

// The expected list for one refused null argument; the whole list is compared, so a missing or an
// extra report fails the case.
const std::vector<uint32_t> NULL_REFUSED{CMN_ERR_NULL_POINTER};
// An empty list: the call must report nothing at all.
const std::vector<uint32_t> NOTHING;

} /* namespace */

/* Every member refuses a null string or buffer with code 23 and its neutral value. */
TEST(GuardedRefusal, NullPointersGiveNeutralValues)
{
    // Cases that need a non-null side pass this text; the final string check shows that no refused
    // call wrote into it.
    char text[] = "abc";
    wchar_t wide[] = L"a,b";
    // When the separator refuses null delimiters, it must leave this cursor where it was.
    wchar_t *wideCursor = wide;
    // Starts non-null so the case can show that a refused tokenizer call writes null through the
    // cursor.
    char *cursor = text;
    struct Case {
        const char *what;
        std::function<bool(CmnErrSink *)> neutral;
    } cases[] = {
        {"MemChr", [](CmnErrSink *s) { return CmnMemChr(nullptr, 'a', 3, s) == nullptr; }},
        {"MemCpy dst", [&](CmnErrSink *s) { return CmnMemCpy(nullptr, text, 3, s) == nullptr; }},
        {"MemCpy src", [&](CmnErrSink *s) { return CmnMemCpy(text, nullptr, 3, s) == nullptr; }},
        {"MemMove", [&](CmnErrSink *s) { return CmnMemMove(text, nullptr, 3, s) == nullptr; }},
        {"MemSet", [](CmnErrSink *s) { return CmnMemSet(nullptr, 0, 3, s) == nullptr; }},
        {"StrCat", [&](CmnErrSink *s) { return CmnStrCat(text, nullptr, s) == nullptr; }},
        {"StrChr", [](CmnErrSink *s) { return CmnStrChr(nullptr, 'a', s) == nullptr; }},
        {"StrCpy", [&](CmnErrSink *s) { return CmnStrCpy(nullptr, text, s) == nullptr; }},
        {"StrCspn", [&](CmnErrSink *s) { return CmnStrCspn(text, nullptr, s) == 0; }},
        {"StrDup", [](CmnErrSink *s) { return CmnStrDup(nullptr, s) == nullptr; }},
        {"StrLen", [](CmnErrSink *s) { return CmnStrLen(nullptr, s) == 0; }},
        {"StrNCat", [&](CmnErrSink *s) { return CmnStrNCat(nullptr, text, 2, s) == nullptr; }},
        {"StrNCpy", [&](CmnErrSink *s) { return CmnStrNCpy(text, nullptr, 2, s) == nullptr; }},
        {"StrPbrk", [&](CmnErrSink *s) { return CmnStrPbrk(nullptr, text, s) == nullptr; }},
        {"StrRChr", [](CmnErrSink *s) { return CmnStrRChr(nullptr, 'a', s) == nullptr; }},
        {"StrSpn", [&](CmnErrSink *s) { return CmnStrSpn(nullptr, text, s) == 0; }},
        {"StrStr", [&](CmnErrSink *s) { return CmnStrStr(text, nullptr, s) == nullptr; }},
        {"StrTok", [&](CmnErrSink *s) { return CmnStrTok(text, nullptr, s) == nullptr; }},
        {"StrTokR cursor",
         [&](CmnErrSink *s) { return CmnStrTokR(text, ",", nullptr, s) == nullptr; }},
        {"StrTokR delimiters",
         [&](CmnErrSink *s) {
             // Text and delimiters are both null here, so the call has nothing to resume from;
             // besides returning null, it clears the cursor.
             return CmnStrTokR(nullptr, nullptr, &cursor, s) == nullptr && cursor == nullptr;
         }},
        {"WcsSep cursor", [](CmnErrSink *s) { return CmnWcsSep(nullptr, L",", s) == nullptr; }},
        {"WcsSep delimiters",
         [&](CmnErrSink *s) {
             // In contrast to the tokenizer, the refused separator leaves the cursor pointing at
             // the start of wide.
             return CmnWcsSep(&wideCursor, nullptr, s) == nullptr && wideCursor == wide;
         }},
        {"StrToL", [](CmnErrSink *s) { return CmnStrToL(nullptr, nullptr, 10, s) == 0; }},
        {"StrToULL", [](CmnErrSink *s) { return CmnStrToULL(nullptr, nullptr, 10, s) == 0; }},
    };
    // Each case runs twice: once with a collecting sink, which must hold exactly one null-pointer
    // code with an OS error of 0, and once with no sink, where the same neutral value must come
    // back with nowhere to report.
    for (const Case &c : cases) {
        CollectSink sink;
        EXPECT_TRUE(c.neutral(sink.get())) << c.what;
        EXPECT_EQ(NULL_REFUSED, sink.codes()) << c.what;
        EXPECT_EQ(0u, sink.newest()->osError) << c.what;
        EXPECT_TRUE(c.neutral(nullptr)) << c.what << " without a sink";
    }
    // None of the refused calls touched the caller's text.
    EXPECT_STREQ("abc", text);
}

// When a call has nothing to do, such as a zero length or a copy onto itself, arguments that would
// be refused elsewhere pass silently. The returns differ: a zero-length MemCpy gives its
// destination even when that is null, while a zero-length MemSet gives null. StrNCpy and StrNCat
// with n 0 give the buffer but report a bad argument.
TEST(GuardedRefusal, ZeroLengthsAndSamePointers)
{
    // Seven characters and the terminator fill all 8 bytes, so buffer + 7 is an empty string
    // sitting at the text's own end.
    char buffer[8] = "abcdefg";
    struct Case {
        const char *what;
        std::function<bool(CmnErrSink *)> holds;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"MemCpy 0 of nulls gives the destination",
         [](CmnErrSink *s) { return CmnMemCpy(nullptr, nullptr, 0, s) == nullptr; }, NOTHING},
        {"MemCpy 0 gives the destination",
         [&](CmnErrSink *s) { return CmnMemCpy(buffer, nullptr, 0, s) == buffer; }, NOTHING},
        {"MemCpy onto itself",
         [&](CmnErrSink *s) { return CmnMemCpy(buffer, buffer, 4, s) == buffer; }, NOTHING},
        {"MemMove 0", [&](CmnErrSink *s) { return CmnMemMove(buffer, nullptr, 0, s) == buffer; },
         NOTHING},
        {"MemSet 0 gives null",
         [&](CmnErrSink *s) { return CmnMemSet(buffer, 'z', 0, s) == nullptr; }, NOTHING},
        {"MemChr 0 of null", [](CmnErrSink *s) { return CmnMemChr(nullptr, 'a', 0, s) == nullptr; },
         NOTHING},
        {"MemCmp 0 of nulls", [](CmnErrSink *s) { return CmnMemCmp(nullptr, nullptr, 0, s) == 0; },
         NOTHING},
        {"StrNCmp 0 of nulls",
         [](CmnErrSink *s) { return CmnStrNCmp(nullptr, nullptr, 0, s) == 0; }, NOTHING},
        {"StrCpy onto itself",
         [&](CmnErrSink *s) { return CmnStrCpy(buffer, buffer, s) == buffer; }, NOTHING},
        {"StrCpy of two nulls",
         [](CmnErrSink *s) { return CmnStrCpy(nullptr, nullptr, s) == nullptr; }, NOTHING},
        {"StrNCpy n 0",
         [&](CmnErrSink *s) { return CmnStrNCpy(buffer, "xyz", 0, s) == buffer; },
         {CMN_ERR_BAD_ARGUMENT}},
        {"StrNCat n 0",
         [&](CmnErrSink *s) { return CmnStrNCat(buffer, "xyz", 0, s) == buffer; },
         {CMN_ERR_BAD_ARGUMENT}},
        {"StrCat of its own end",
         [&](CmnErrSink *s) { return CmnStrCat(buffer, buffer + 7, s) == buffer; }, NOTHING},
    };
    for (const Case &c : cases) {
        CollectSink sink;
        EXPECT_TRUE(c.holds(sink.get())) << c.what;
        EXPECT_EQ(c.codes, sink.codes()) << c.what;
    }
    // No case changed the buffer, the self-copies included.
    EXPECT_STREQ("abcdefg", buffer);
}

// A null side is treated like an empty text but still reported. Null against "" gives 0, and null
// against "a" gives -1. Results are exactly -1, 0 or 1, and bytes compare as unsigned, so "\xff"
// sorts above "a". A bounded compare with n 3 of identical three-byte prefixes gives 0.
TEST(GuardedCompare, NullSidesAreOrderedAndResultsAreExact)
{
    struct Case {
        const char *what;
        std::function<int32_t(CmnErrSink *)> call;
        int32_t expected;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"MemCmp null, text", [](CmnErrSink *s) { return CmnMemCmp(nullptr, "a", 1, s); }, -1,
         NULL_REFUSED},
        {"MemCmp text, null", [](CmnErrSink *s) { return CmnMemCmp("a", nullptr, 1, s); }, 1,
         NULL_REFUSED},
        {"MemCmp null, null", [](CmnErrSink *s) { return CmnMemCmp(nullptr, nullptr, 1, s); }, 0,
         NULL_REFUSED},
        {"StrCmp null, empty", [](CmnErrSink *s) { return CmnStrCmp(nullptr, "", s); }, 0,
         NULL_REFUSED},
        {"StrCmp null, a", [](CmnErrSink *s) { return CmnStrCmp(nullptr, "a", s); }, -1,
         NULL_REFUSED},
        {"StrCmp a, null", [](CmnErrSink *s) { return CmnStrCmp("a", nullptr, s); }, 1,
         NULL_REFUSED},
        {"StrCmp empty, null", [](CmnErrSink *s) { return CmnStrCmp("", nullptr, s); }, 0,
         NULL_REFUSED},
        {"StrCmp null, null", [](CmnErrSink *s) { return CmnStrCmp(nullptr, nullptr, s); }, 0,
         NULL_REFUSED},
        {"StrCmp a, z", [](CmnErrSink *s) { return CmnStrCmp("a", "z", s); }, -1, NOTHING},
        {"StrCmp high byte is greater", [](CmnErrSink *s) { return CmnStrCmp("\xff", "a", s); }, 1,
         NOTHING},
        {"StrCmp prefix", [](CmnErrSink *s) { return CmnStrCmp("ab", "abc", s); }, -1, NOTHING},
        {"StrCmp same", [](CmnErrSink *s) { return CmnStrCmp("ab", "ab", s); }, 0, NOTHING},
        {"StrNCmp null over n", [](CmnErrSink *s) { return CmnStrNCmp(nullptr, "a", 3, s); }, -1,
         NULL_REFUSED},
        {"StrNCmp both null", [](CmnErrSink *s) { return CmnStrNCmp(nullptr, nullptr, 3, s); }, 0,
         NULL_REFUSED},
        {"StrNCmp equal prefix", [](CmnErrSink *s) { return CmnStrNCmp("abcX", "abcY", 3, s); }, 0,
         NOTHING},
    };
    // Each call's return value is compared exactly, so a result of any other sign or size fails.
    for (const Case &c : cases) {
        CollectSink sink;
        EXPECT_EQ(c.expected, c.call(sink.get())) << c.what;
        EXPECT_EQ(c.codes, sink.codes()) << c.what;
    }
}

TEST(GuardedCopy, OverlapIsRefusedByCopiesAndHandledByMove)
{
    char buffer[] = "0123456789";
    CollectSink sink;
    // Source bytes [0,5) and destination bytes [2,7) share bytes 2 to 4, so the copy is refused
    // with null and the buffer is left alone.
    EXPECT_EQ(nullptr, CmnMemCpy(buffer + 2, buffer, 5, sink.get()));
    // The source [4,9) overlaps the destination [0,5) on byte 4, so overlap is refused in either
    // direction.
    EXPECT_EQ(nullptr, CmnMemCpy(buffer, buffer + 4, 5, sink.get()));
    EXPECT_STREQ("0123456789", buffer);
    EXPECT_EQ((std::vector<uint32_t>{CMN_ERR_OVERLAP, CMN_ERR_OVERLAP}), sink.codes());

    /* Adjacent ranges share no byte. */
    sink.clear();
    // [0,5) and [5,10) touch but do not share a byte, so the copy runs, and "01234" replaces
    // "56789".
    EXPECT_EQ(buffer + 5, CmnMemCpy(buffer + 5, buffer, 5, sink.get()));
    EXPECT_STREQ("0123401234", buffer);
    EXPECT_EQ(NOTHING, sink.codes());

    char moved[] = "0123456789";
    // The move copies as if through a temporary: "01234" lands on bytes 2 to 6 and gives
    // "0101234789".
    EXPECT_EQ(moved + 2, CmnMemMove(moved + 2, moved, 5, sink.get()));
    EXPECT_STREQ("0101234789", moved);
    // The sink was not cleared after the adjacent copy, so this also shows that neither that copy
    // nor the move reported anything.
    EXPECT_EQ(NOTHING, sink.codes());
}

/* Overlap is measured over exactly what a copy reads: the source's text with its terminator,
   or for the bounded copy at most n bytes. One byte more or less turns a legal copy into a
   refusal or lets a copy clobber its own source. */
TEST(GuardedCopy, OverlapIsMeasuredOverWhatIsRead)
{
    // Every image is exactly 24 bytes, and the whole image is compared after each call, so stray
    // writes into the trailing zeros show too.
    const size_t SIZE = 24;
    // "abcdefgh" with its terminator at offset 8, then zeros.
    const std::string EIGHT = std::string("abcdefgh", 8) + std::string(SIZE - 8, '\0');
    // The image after the 9 bytes of text and terminator are copied to offset 9: the source at 0
    // to 8 is untouched and the copy sits at 9 to 17.
    const std::string COPIED_AFTER =
        std::string("abcdefgh\0abcdefgh", 17) + std::string(SIZE - 17, '\0');
    // Examples: StrCpy to b + 9 reads [0,9) and writes [9,18), which are disjoint. To b + 8 its
    // first write would land on the source's terminator, so it is refused. StrNCpy(b + 3, b, 3)
    // reads only [0,3), which is adjacent to [3,6), but n 4 reads byte 3. With n 12 the read stops
    // after the terminator, 9 bytes, so b + 9 is legal, and it writes 12 bytes, [9,21).
    struct Case {
        const char *what;
        std::string before;
        std::function<char *(char *, CmnErrSink *)> call;
        // Offsets are from the buffer start; the StrCat cases expect 0 because an append returns
        // its destination.
        int result; /* offset of the returned pointer, -1 for null */
        std::vector<uint32_t> codes;
        // Appends: in "abc" at 0 with "xy" at 6, StrCat writes "xy" and a terminator to [3,6),
        // which ends just before the source. With "xy" at 5, byte 5 is both written and read, so
        // the call is refused. StrNCat with "xyz" at 7 and n 4 reads [7,11) and writes [3,7).
        std::string after;
    } cases[] = {
        {"StrCpy right after the terminator", EIGHT,
         [](char *b, CmnErrSink *s) { return CmnStrCpy(b + 9, b, s); }, 9, NOTHING, COPIED_AFTER},
        {"StrCpy onto the terminator",
         EIGHT,
         [](char *b, CmnErrSink *s) { return CmnStrCpy(b + 8, b, s); },
         -1,
         {CMN_ERR_OVERLAP},
         EIGHT},
        {"StrNCpy reads only n bytes", EIGHT,
         [](char *b, CmnErrSink *s) { return CmnStrNCpy(b + 3, b, 3, s); }, 3, NOTHING,
         std::string("abcabcgh", 8) + std::string(SIZE - 8, '\0')},
        {"StrNCpy one byte into the source",
         EIGHT,
         [](char *b, CmnErrSink *s) { return CmnStrNCpy(b + 3, b, 4, s); },
         -1,
         {CMN_ERR_OVERLAP},
         EIGHT},
        {"StrNCpy with n beyond the terminator", EIGHT,
         [](char *b, CmnErrSink *s) { return CmnStrNCpy(b + 9, b, 12, s); }, 9, NOTHING,
         COPIED_AFTER},
        {"StrCat from just past the copy",
         std::string("abc\0\0\0xy", 8) + std::string(SIZE - 8, '\0'),
         [](char *b, CmnErrSink *s) { return CmnStrCat(b, b + 6, s); }, 0, NOTHING,
         std::string("abcxy\0xy", 8) + std::string(SIZE - 8, '\0')},
        {"StrCat onto its source",
         std::string("abc\0\0xy", 7) + std::string(SIZE - 7, '\0'),
         [](char *b, CmnErrSink *s) { return CmnStrCat(b, b + 5, s); },
         -1,
         {CMN_ERR_OVERLAP},
         std::string("abc\0\0xy", 7) + std::string(SIZE - 7, '\0')},
        {"StrNCat from just past the copy",
         std::string("abc\0\0\0\0xyz", 10) + std::string(SIZE - 10, '\0'),
         [](char *b, CmnErrSink *s) { return CmnStrNCat(b, b + 7, 4, s); }, 0, NOTHING,
         std::string("abcxyz\0xyz", 10) + std::string(SIZE - 10, '\0')},
    };
    for (const Case &c : cases) {
        char buffer[SIZE];
        // A fresh buffer per case; every before image is SIZE bytes long, so the copy reads only
        // its own data.
        memcpy(buffer, c.before.data(), SIZE);
        CollectSink sink;
        char *got = c.call(buffer, sink.get());
        // A result of -1 stands for an expected null return.
        EXPECT_EQ(c.result < 0 ? nullptr : buffer + c.result, got) << c.what;
        EXPECT_EQ(c.codes, sink.codes()) << c.what;
        EXPECT_EQ(c.after, std::string(buffer, SIZE)) << c.what;
    }
}

/* A refusal point is told apart by its line; the appending routines refuse overlap with
   the line of the copy they reuse, and a null argument with their own. */
TEST(GuardedCopy, AppendsShareTheCopyRefusalLines)
{
    // One sink collects all eight reports, so their order in codes and lines is the call order
    // below.
    CollectSink sink;
    char a[16] = "abc\0def";
    EXPECT_EQ(nullptr, CmnStrCat(a, a + 4, sink.get())); /* "def" would be overwritten */
    EXPECT_EQ(0, memcmp(a, "abc\0def", 8));
    char b[16] = "abc\0def";
    // The same destination and source that the append above works out (end of "abc" and "def" at
    // offset 4), given directly to StrCpy.
    EXPECT_EQ(nullptr, CmnStrCpy(b + 3, b + 4, sink.get()));
    // Null destinations for the copy and then the append, so that each routine's own null check
    // reports.
    EXPECT_EQ(nullptr, CmnStrCpy(nullptr, b, sink.get()));
    EXPECT_EQ(nullptr, CmnStrCat(nullptr, b, sink.get()));

    char c[16] = "abc\0def";
    // The bounded pair repeats the shape with n 8, large enough to cover "def" and its terminator.
    EXPECT_EQ(nullptr, CmnStrNCat(c, c + 4, 8, sink.get()));
    EXPECT_EQ(nullptr, CmnStrNCpy(c + 3, c + 4, 8, sink.get()));
    EXPECT_EQ(nullptr, CmnStrNCpy(nullptr, c, 8, sink.get()));
    EXPECT_EQ(nullptr, CmnStrNCat(nullptr, c, 8, sink.get()));
    EXPECT_EQ(0, memcmp(c, "abc\0def", 8));

    // Codes 24 mark overlap and 23 mark a null argument, as the expected list shows in order.
    std::vector<uint32_t> codes = sink.codes();
    std::vector<uint32_t> lines = sink.lines();
    ASSERT_EQ(8u, lines.size());
    EXPECT_EQ((std::vector<uint32_t>{24, 24, 23, 23, 24, 24, 23, 23}), codes);
    EXPECT_EQ(lines[0], lines[1]); /* StrCat overlap == StrCpy overlap */
    EXPECT_NE(lines[2], lines[3]); /* but its null check is its own */
    // Overlap and null refusals come from different points.
    EXPECT_NE(lines[1], lines[2]);
    EXPECT_EQ(lines[4], lines[5]); /* StrNCat overlap == StrNCpy overlap */
    EXPECT_NE(lines[5], lines[6]);
    EXPECT_NE(lines[6], lines[7]);
    // The bounded and unbounded copies refuse overlap at different points.
    EXPECT_NE(lines[0], lines[4]);
}

TEST(GuardedCopy, BoundedCopyWritesExactlyN)
{
    CollectSink sink;
    char twelve[16];
    memset(twelve, '#', sizeof(twelve));
    // The source is longer than n 12, so exactly 12 bytes are copied and no terminator follows;
    // bytes 12 to 15 keep their '#'.
    EXPECT_EQ(twelve, CmnStrNCpy(twelve, "0123456789abXYZ", 12, sink.get()));
    EXPECT_EQ(0, memcmp(twelve, "0123456789ab####", 16)); /* no terminator */

    char padded[12];
    memset(padded, '#', sizeof(padded));
    // The source is shorter than n 8, so "abc" is followed by five zeros up to n, and bytes 8 to
    // 11 stay '#'.
    EXPECT_EQ(padded, CmnStrNCpy(padded, "abc", 8, sink.get()));
    EXPECT_EQ(0, memcmp(padded, "abc\0\0\0\0\0####", 12));

    /* Appending to an empty text writes 12 characters and nothing after them. */
    char appended[16] = {0};
    // A marker right after the 12 appended characters; the expected image keeps it, so no
    // terminator is written past them.
    appended[12] = 'X';
    EXPECT_EQ(appended, CmnStrNCat(appended, "0123456789abcdef", 12, sink.get()));
    EXPECT_EQ(0, memcmp(appended, "0123456789abX", 13));

    char joined[16] = "ab";
    // The bytes after "ab" were already zero from initialization, so this shows only that "cd"
    // lands after "ab" and is followed by a terminator.
    EXPECT_EQ(joined, CmnStrNCat(joined, "cd", 4, sink.get()));
    EXPECT_EQ(0, memcmp(joined, "abcd\0\0", 6));
    EXPECT_EQ(NOTHING, sink.codes());
}

/* A source that is not terminated within n sits right before a page that cannot be read:
   any look past n characters faults. */
TEST(GuardedCopy, BoundedCopyNeverReadsPastN)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // Two committed pages: the first holds the source, and the second is made unreadable below.
    char *pages = (char *)VirtualAlloc(nullptr, info.dwPageSize * 2, MEM_RESERVE | MEM_COMMIT,
                                       PAGE_READWRITE);
    ASSERT_NE(nullptr, pages);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old));
    // The six characters end on the last readable byte, so the source has no terminator that can
    // be reached without a fault.
    char *source = pages + info.dwPageSize - 6;
    memcpy(source, "abcdef", 6);

    CollectSink sink;
    char out[8];
    memset(out, '#', sizeof(out));
    // n equals the readable length, so the copy must stop after six bytes; out[6] and out[7] keep
    // their '#'.
    EXPECT_EQ(out, CmnStrNCpy(out, source, 6, sink.get()));
    EXPECT_EQ(0, memcmp(out, "abcdef##", 8));

    char tail[16] = "xy";
    // StrNCat must append the six characters without looking for a terminator past them; only the
    // first 8 bytes are compared.
    EXPECT_EQ(tail, CmnStrNCat(tail, source, 6, sink.get()));
    EXPECT_EQ(0, memcmp(tail, "xyabcdef", 8));
    EXPECT_EQ(NOTHING, sink.codes());
    VirtualFree(pages, 0, MEM_RELEASE);
}

/* Around the source's length: n below it (no terminator inside the bound), one short of it,
   exactly it (no terminator written), one more (the terminator only) and far beyond (a long
   run of zeros). The source ends flush against a page that cannot be read and the output has
   guard bytes on both sides, so a look past the terminator or a write past n shows. */
TEST(GuardedCopy, BoundedCopyAroundTheSourceLength)
{
    // The sources are empty, one character, eight characters, and 103 characters, which is longer
    // than the 12-character label cut.
    const std::string sources[] = {"", "a", "abcdefgh", std::string(100, 'q') + "xyz"};
    GuardedText text;
    for (const std::string &source : sources) {
        const size_t length = source.size();
        // Bounds around the length; the guards keep short sources from giving 0 or wrapping, so
        // for "" they give 1, 1, 1, 1, 2, 4096 and for "abcdefgh" 1, 7, 8, 9, 10, 4096.
        const size_t bounds[] = {
            1, length > 1 ? length - 1 : 1, length > 0 ? length : 1, length + 1, length + 2, 4096};
        for (size_t n : bounds) {
            const std::string what = "\"" + source.substr(0, 12) + "\" n " + std::to_string(n);
            // The expected output is the first min(length, n) characters padded with zeros to n;
            // for "a" and n 3 that is "a\0\0", and for "abcdefgh" and n 7 it is "abcdefg" with no
            // terminator.
            size_t copied = length < n ? length : n;
            const std::string expected = source.substr(0, copied) + std::string(n - copied, '\0');

            // The comment above the test says Place leaves the source flush against an unreadable
            // page, so reading one byte past its terminator faults.
            char *from = text.Place(source);
            GuardedOut out(n);
            out.Fill('#');
            CollectSink sink;
            EXPECT_EQ(out.Data(), CmnStrNCpy(out.Data(), from, n, sink.get())) << what;
            EXPECT_EQ(expected, std::string(out.Data(), n)) << what;
            EXPECT_TRUE(out.Intact()) << what;

            GuardedOut joined(2 + n);
            joined.Fill('#');
            // Copies "xy" and its terminator, so the append must find the end of the text at
            // offset 2; the remaining n - 1 bytes stay '#' until written.
            memcpy(joined.Data(), "xy", 3);
            EXPECT_EQ(joined.Data(), CmnStrNCat(joined.Data(), from, n, sink.get())) << what;
            // The append is expected to fill the same n bytes after "xy" that the bounded copy
            // filled.
            EXPECT_EQ("xy" + expected, std::string(joined.Data(), 2 + n)) << what;
            EXPECT_TRUE(joined.Intact()) << what;

            EXPECT_TRUE(text.Intact()) << what;
            // Both calls used one sink, so neither may have reported.
            EXPECT_EQ(NOTHING, sink.codes()) << what;
        }
    }
}

TEST(GuardedDup, CopyIsOwnedAndOutOfMemoryIsReported)
{
    CollectSink sink;
    char original[] = "host";
    // The duplicate is taken before the original is changed; changing the first character
    // afterwards must not show in the copy.
    char *copy = CmnStrDup(original, sink.get());
    ASSERT_NE(nullptr, copy);
    original[0] = 'X';
    EXPECT_STREQ("host", copy);
    CmnFree(copy);
    // Freeing null is accepted.
    CmnFree(nullptr);

    // A lambda without captures converts to a plain function pointer, which is installed as the
    // malloc row of the guarded table.
    auto failingMalloc = [](size_t) -> void * { return nullptr; };
    void *(*fn)(size_t) = failingMalloc;
    ASSERT_EQ(0, CmnGuardedSetSystemCall("malloc", (CmnSysCallFn)fn));
    // With allocation failing, duplication gives null and reports the no-memory code.
    EXPECT_EQ(nullptr, CmnStrDup("host", sink.get()));
    EXPECT_EQ(std::vector<uint32_t>{CMN_ERR_NO_MEMORY}, sink.codes());
    // A null function restores the real malloc.
    ASSERT_EQ(0, CmnGuardedSetSystemCall("malloc", nullptr));
    // calloc has no row in this table, so the name is refused.
    EXPECT_EQ(CMN_ERR_NOT_FOUND, CmnGuardedSetSystemCall("calloc", nullptr));

    // After the restore, duplication works again.
    copy = CmnStrDup("again", sink.get());
    EXPECT_STREQ("again", copy);
    CmnFree(copy);
}

TEST(GuardedSearch, MembersBehaveAsTheStandardOperations)
{
    const char *text = "a,b;c";
    CollectSink sink;
    EXPECT_EQ(text + 2, CmnMemChr(text, 'b', 5, sink.get()));
    // 'c' sits at index 4, outside the 4-byte range, so the search finds nothing.
    EXPECT_EQ(nullptr, CmnMemChr(text, 'c', 4, sink.get()));
    EXPECT_EQ(text + 1, CmnStrChr(text, ',', sink.get()));
    EXPECT_EQ(text + 3, CmnStrPbrk(text, ";", sink.get()));
    EXPECT_EQ(text + 4, CmnStrRChr(text, 'c', sink.get()));
    EXPECT_EQ(text + 2, CmnStrStr(text, "b;", sink.get()));
    // "a" is followed by ',', so the run of bytes outside ",;" is 1.
    EXPECT_EQ(1u, CmnStrCspn(text, ",;", sink.get()));
    // "a,b" are all in the set, and ';' ends the run at 3.
    EXPECT_EQ(3u, CmnStrSpn(text, "a,b", sink.get()));
    EXPECT_EQ(5u, CmnStrLen(text, sink.get()));
    char set[8];
    EXPECT_EQ(set, CmnMemSet(set, 'q', 8, sink.get()));
    EXPECT_EQ(0, memcmp(set, "qqqqqqqq", 8));
    EXPECT_EQ(NOTHING, sink.codes());
}

TEST(GuardedTokens, ReentrantTokenizerSkipsDelimiterRuns)
{
    // Leading spaces, a ",," run and a trailing space are all skipped, leaving just two tokens.
    char text[] = "  a,,b ";
    // A non-null sentinel; a call given text does not resume from it.
    char *cursor = reinterpret_cast<char *>(1);
    CollectSink sink;
    EXPECT_STREQ("a", CmnStrTokR(text, " ,", &cursor, sink.get()));
    EXPECT_STREQ("b", CmnStrTokR(nullptr, " ,", &cursor, sink.get()));
    // After "b" only a space remains, so the third call ends the walk and sets the cursor to null.
    EXPECT_EQ(nullptr, CmnStrTokR(nullptr, " ,", &cursor, sink.get()));
    EXPECT_EQ(nullptr, cursor);

    char last[] = ",x";
    EXPECT_STREQ("x", CmnStrTokR(last, ",", &cursor, sink.get()));
    EXPECT_EQ(nullptr, cursor); /* no delimiter after the token: the next call ends */
    EXPECT_EQ(nullptr, CmnStrTokR(nullptr, ",", &cursor, sink.get()));

    char only[] = ",,,";
    // Text made only of delimiters yields no token on the first call.
    EXPECT_EQ(nullptr, CmnStrTokR(only, ",", &cursor, sink.get()));
    // The sink is checked before the plain tokenizer calls below, so their reports are not
    // covered.
    EXPECT_EQ(NOTHING, sink.codes());

    char plain[] = "p q";
    // StrTok keeps its position between calls, so the second call passes null to go on in plain.
    EXPECT_STREQ("p", CmnStrTok(plain, " ", sink.get()));
    EXPECT_STREQ("q", CmnStrTok(nullptr, " ", sink.get()));
}

TEST(GuardedTokens, WideSeparatorKeepsEmptyTokens)
{
    wchar_t text[] = L"a,,b";
    wchar_t *cursor = text;
    CollectSink sink;
    std::vector<std::wstring> tokens;
    // Each call returns the current token and moves the cursor past it; the ",," run gives an
    // empty token, and after "b" the cursor becomes null, which ends the loop.
    for (wchar_t *t = CmnWcsSep(&cursor, L",", sink.get()); t != nullptr;
         t = CmnWcsSep(&cursor, L",", sink.get()))
        tokens.push_back(t);
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"", L"b"}), tokens);
    EXPECT_EQ(nullptr, cursor);
    EXPECT_EQ(NOTHING, sink.codes());
}

TEST(GuardedConvert, ValidatesWholeTextAndRange)
{
    // The kind selects which of the four conversions a row calls.
    enum Kind { L, LL, UL, ULL };
    // Expected when a range failure leaves the end position null.
    const int64_t NULL_END = -1;
    const int64_t ANY_END = -2; /* the runtime library decides what an invalid base leaves */
    struct Case {
        Kind kind;
        const char *text;
        int base;
        // Every result is widened to 64 bits so that one column holds signed and unsigned values;
        // -17 is stored as its two's-complement bits.
        uint64_t value; /* the bits of the result */
        std::vector<uint32_t> codes;
        // Rows show the rules: trailing text after the number ("42a" or "7 ") is reported but
        // still gives the value and the end. Empty text gives 0 silently. Out-of-range input gives
        // the type's limit, a range code and a null end. The L rows expect the 32-bit limits,
        // 2147483647 and INT32_MIN.
        int64_t end; /* offset of the end position, or NULL_END */
    } cases[] = {
        {L, "42", 10, 42, NOTHING, 2},
        {L, "42a", 10, 42, {CMN_ERR_BAD_ARGUMENT}, 2},
        {L, "", 10, 0, NOTHING, 0},
        {L, " -17", 10, (uint64_t)(int64_t)-17, NOTHING, 4},
        {L, "0x1f", 16, 31, NOTHING, 4},
        {L, "0x1f", 0, 31, NOTHING, 4},
        {L, "12", 1, 0, {CMN_ERR_BAD_ARGUMENT}, ANY_END},
        {L, "2147483647", 10, 2147483647, NOTHING, 10},
        {L, "99999999999", 10, 2147483647, {CMN_ERR_RANGE}, NULL_END},
        {L, "-99999999999", 10, (uint64_t)(int64_t)INT32_MIN, {CMN_ERR_RANGE}, NULL_END},
        {UL, "4294967295", 10, 4294967295u, NOTHING, 10},
        {UL, "4294967296", 10, 4294967295u, {CMN_ERR_RANGE}, NULL_END},
        {UL, "7 ", 10, 7, {CMN_ERR_BAD_ARGUMENT}, 1},
        {LL, "-9223372036854775808", 10, (uint64_t)INT64_MIN, NOTHING, 20},
        {LL, "9223372036854775808", 10, (uint64_t)INT64_MAX, {CMN_ERR_RANGE}, NULL_END},
        {ULL, "18446744073709551616", 10, UINT64_MAX, {CMN_ERR_RANGE}, NULL_END},
        {ULL, "ff", 16, 255, NOTHING, 2},
    };
    for (const Case &c : cases) {
        CollectSink sink;
        // A non-null sentinel, so every row shows that the end is written, either with a position
        // or with null.
        char *end = reinterpret_cast<char *>(1);
        uint64_t got = 0;
        switch (c.kind) {
        case L: got = (uint64_t)(int64_t)CmnStrToL(c.text, &end, c.base, sink.get()); break;
        case LL: got = (uint64_t)CmnStrToLL(c.text, &end, c.base, sink.get()); break;
        case UL: got = CmnStrToUL(c.text, &end, c.base, sink.get()); break;
        case ULL: got = CmnStrToULL(c.text, &end, c.base, sink.get()); break;
        }
        EXPECT_EQ(c.value, got) << c.text << " base " << c.base;
        EXPECT_EQ(c.codes, sink.codes()) << c.text << " base " << c.base;
        if (c.end == NULL_END) {
            EXPECT_EQ(nullptr, end) << c.text;
        } else if (c.end != ANY_END) {
            EXPECT_EQ(c.text + c.end, end) << c.text << " base " << c.base;
        }
    }
    /* Without an end reference the result is the same. */
    EXPECT_EQ(42, CmnStrToL("42", nullptr, 10, nullptr));
    char *end = reinterpret_cast<char *>(1);
    // Null text gives 0 and still writes null through the end reference.
    EXPECT_EQ(0, CmnStrToLL(nullptr, &end, 10, nullptr));
    EXPECT_EQ(nullptr, end);
}

/* The seam shape every module's table shares: rows by name, a null call restores one row,
   a null name restores them all, an unknown name is refused with 32. */
static int s_seamRealA()
{
    return 1;
}
static int s_seamRealB()
{
    return 2;
}
static int s_seamFake()
{
    return 9;
}

TEST(SysCallTable, RowsAreReplacedAndRestoredByName)
{
    // The first row takes its name from the function; the second has the name "b".
    CmnSysCall table[] = {
        CMN_SYSCALL_ROW(s_seamRealA),
        CMN_SYSCALL_NAMED_ROW("b", s_seamRealB),
    };
    const size_t count = CMN_SYSCALL_COUNT(table);
    // Each call goes through the table row, so it shows whichever function is installed at that
    // moment.
    auto callA = [&] { return CMN_OS(table, 0, s_seamRealA)(); };
    auto callB = [&] { return CMN_OS(table, 1, s_seamRealB)(); };

    // Rows are found by name, both the function-derived one and the explicit one.
    EXPECT_EQ(0, CmnSysCallSet(table, count, "s_seamRealA", (CmnSysCallFn)s_seamFake));
    EXPECT_EQ(0, CmnSysCallSet(table, count, "b", (CmnSysCallFn)s_seamFake));
    EXPECT_EQ(9, callA());
    EXPECT_EQ(9, callB());
    // An unknown name is refused, and the rows stay as they were.
    EXPECT_EQ(CMN_ERR_NOT_FOUND, CmnSysCallSet(table, count, "c", (CmnSysCallFn)s_seamFake));

    // A null function restores only the named row; A keeps its fake.
    EXPECT_EQ(0, CmnSysCallSet(table, count, "b", nullptr));
    EXPECT_EQ(9, callA());
    EXPECT_EQ(2, callB());

    EXPECT_EQ(0, CmnSysCallSet(table, count, "b", (CmnSysCallFn)s_seamFake));
    // A null name with a null function restores every row.
    EXPECT_EQ(0, CmnSysCallSet(table, count, nullptr, nullptr));
    EXPECT_EQ(1, callA());
    EXPECT_EQ(2, callB());
}
