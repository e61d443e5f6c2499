/* Bounded copies and numbers as text: every destination lies between guard bytes that
 * must survive. */
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include "idlib/util/l_util.h"

namespace {

// Any byte other than this one in a guard zone means something was written outside the
// destination.
const char GUARD = '\x5A';
const int AREA = 32;

/* A destination of `room` bytes, pre-filled with '#', with guard bytes in front of it and
 * behind it: a write at a negative index lands in the front guard. */
struct Guarded {
    enum { FRONT = 16 };
    // The area is a 16-byte front guard, up to AREA bytes of destination and a 16-byte back guard.
    // A room above AREA would run into the back guard.
    char area[FRONT + AREA + 16];
    char *bytes;
    int room;
    explicit Guarded(int r) : bytes(area + FRONT), room(r)
    {
        // A zero or negative room fills nothing, so every byte stays a guard and any write fails
        // the check.
        const size_t inside = (size_t)(r > 0 ? r : 0);
        memset(area, GUARD, sizeof(area));
        memset(bytes, '#', inside);
    }
    bool guardIntact() const
    {
        const size_t inside = (size_t)(room > 0 ? room : 0);
        for (size_t i = 0; i < sizeof(area); i++) {
            // Only the bytes outside [FRONT, FRONT + room) must still hold GUARD; the destination
            // itself may end up holding anything.
            if ((i < FRONT || i >= FRONT + inside) && area[i] != GUARD) {
                return false;
            }
        }
        return true;
    }
};

// run wraps one library call with fixed sources. n is the size handed to that call, and room is
// the number of bytes actually provided, which may differ from n.
struct CopyCase {
    const char *name;
    void (*run)(char *dst, int32_t n);
    int32_t n;
    int room;           /* bytes the destination holds */
    const char *expect; /* null: nothing written (room 0, all guard) */
};

void copyTextAbcdef(char *d, int32_t n)
{
    l_copy_text(d, "abcdef", n);
}
void copyTextNull(char *d, int32_t n)
{
    l_copy_text(d, NULL, n);
}
void copyBoundedAbcdef(char *d, int32_t n)
{
    l_copy_bounded(d, "abcdef", n);
}
void copyBoundedEmpty(char *d, int32_t n)
{
    l_copy_bounded(d, "", n);
}
void copyBoundedNull(char *d, int32_t n)
{
    l_copy_bounded(d, NULL, n);
}
void appendToAbc(char *d, int32_t n)
{
    // l_append_bounded extends this existing text, so strcpy writes it first; its length must stay
    // under room.
    strcpy(d, "abc");
    l_append_bounded(d, "xyz", n);
}
void appendToAb(char *d, int32_t n)
{
    strcpy(d, "ab");
    l_append_bounded(d, "xyz", n);
}
/* Only for sizes that leave no room: the destination is never read then. */
void appendXyz(char *d, int32_t n)
{
    l_append_bounded(d, "xyz", n);
}
void joinAbCdef(char *d, int32_t n)
{
    l_join_bounded(d, "ab", "cdef", n);
}
void joinNullCdef(char *d, int32_t n)
{
    l_join_bounded(d, NULL, "cdefgh", n);
}
void joinLongFirst(char *d, int32_t n)
{
    l_join_bounded(d, "abcdefgh", "xyz", n);
}
void joinHex(char *d, int32_t n)
{
    l_join_hex_bounded(d, "id=", 0xBEEFu, n);
}
void joinDecimal(char *d, int32_t n)
{
    l_join_decimal_bounded(d, "n=", -1234, n);
}

TEST(BoundedCopy, StaysInsideDestinationAndTerminates)
{
    // l_copy_text takes n as a character count and writes n+1 bytes, so n=3 needs room 4. The
    // other calls take the full size including the terminator, so room equals n. Results are cut
    // to size minus one: joining ab and cdef in 5 bytes gives abcd. A null source or null first
    // part counts as empty. Sizes of zero or below, down to INT_MIN, write nothing.
    const CopyCase cases[] = {
        {"copy_text n=3 ends at index 3", copyTextAbcdef, 3, 4, "abc"},
        {"copy_text longer room", copyTextAbcdef, 10, 11, "abcdef"},
        {"copy_text null source", copyTextNull, 5, 6, ""},
        {"copy_text n=0", copyTextAbcdef, 0, 1, ""},
        {"copy_text negative size", copyTextAbcdef, -1, 0, NULL},
        {"copy_text most negative size", copyTextAbcdef, INT_MIN, 0, NULL},
        {"copy_bounded size 4", copyBoundedAbcdef, 4, 4, "abc"},
        {"copy_bounded size 1", copyBoundedAbcdef, 1, 1, ""},
        {"copy_bounded longer room", copyBoundedAbcdef, 8, 8, "abcdef"},
        {"copy_bounded empty source", copyBoundedEmpty, 4, 4, ""},
        {"copy_bounded null source", copyBoundedNull, 8, 8, ""},
        {"copy_bounded size 0", copyBoundedAbcdef, 0, 0, NULL},
        {"copy_bounded negative size", copyBoundedAbcdef, -5, 0, NULL},
        {"append full", appendToAbc, 4, 4, "abc"},
        {"append fits", appendToAb, 6, 6, "abxyz"},
        {"append cut", appendToAb, 4, 4, "abx"},
        {"join cut", joinAbCdef, 5, 5, "abcd"},
        {"join null first", joinNullCdef, 5, 5, "cdef"},
        {"join first fills", joinLongFirst, 5, 5, "abcd"},
        {"join hex", joinHex, 16, 16, "id=beef"},
        {"join hex cut", joinHex, 6, 6, "id=be"},
        {"join decimal", joinDecimal, 16, 16, "n=-1234"},
        {"join decimal cut", joinDecimal, 5, 5, "n=-1"},
        {"append negative size", appendXyz, -1, 0, NULL},
        {"join negative size", joinAbCdef, -1, 0, NULL},
        {"join hex negative size", joinHex, -2, 0, NULL},
        {"join decimal negative size", joinDecimal, INT_MIN, 0, NULL},
    };
    for (const CopyCase &c : cases) {
        SCOPED_TRACE(c.name);
        Guarded g(c.room);
        // bytes starts the destination inside the guarded area, so a write before it or past room
        // lands in a guard.
        c.run(g.bytes, c.n);
        EXPECT_TRUE(g.guardIntact());
        if (c.expect != NULL) {
            EXPECT_STREQ(c.expect, g.bytes);
        }
    }
}

TEST(BoundedCopy, CopyTextZeroFillsUpToTheSize)
{
    Guarded g(9);
    // Every byte from index 2 through 8 must become zero, not only the terminator.
    l_copy_text(g.bytes, "ab", 8);
    for (int i = 2; i <= 8; i++) {
        EXPECT_EQ('\0', g.bytes[i]) << i;
    }
    EXPECT_TRUE(g.guardIntact());
}

TEST(BoundedCopy, CopyOntoItselfChangesNothing)
{
    char text[8] = "abcdef";
    // Source and destination are the same buffer, and the text is expected to stay whole rather
    // than be cut to size 4.
    l_copy_bounded(text, text, 4);
    EXPECT_STREQ("abcdef", text);
}

TEST(BoundedCopy, NullDestinationsAreIgnored)
{
    // Each call only has to return without writing anything; l_int_to_decimal also reports a
    // length of 0.
    l_copy_text(NULL, "abc", 3);
    l_copy_bounded(NULL, "abc", 3);
    l_append_bounded(NULL, "abc", 3);
    l_join_bounded(NULL, "a", "b", 3);
    EXPECT_EQ(0, l_int_to_decimal(NULL, 5, 3));
}

TEST(BoundedLength, CountsAtMostOnePastTheLimit)
{
    // Counting stops at limit+1, so a result above the limit means the text is longer: abcdef with
    // a limit of 3 gives 4. Limits of zero or below give 0, and INT_MAX gives the plain length.
    EXPECT_EQ(4, l_text_length_bounded("abcdef", 3));
    EXPECT_EQ(2, l_text_length_bounded("ab", 3));
    EXPECT_EQ(0, l_text_length_bounded(NULL, 3));
    EXPECT_EQ(0, l_text_length_bounded("abc", 0));
    EXPECT_EQ(0, l_text_length_bounded("abc", -2));
    EXPECT_EQ(3, l_text_length_bounded("abc", INT_MAX));
}

// length is the value the call returns, which is the full text length even when the text was cut.
struct NumberCase {
    bool hex;
    int64_t value;
    int room;
    const char *expect; /* null: nothing written */
    int32_t length;
};

TEST(NumberText, WritesAtMostSizeMinusOneAndReturnsFullLength)
{
    // As with snprintf, the text is cut to room minus one while the return stays the full length:
    // INT32_MIN in 4 bytes writes -21 and still returns 11. A room of 0 or less writes nothing and
    // returns 0. Hex digits come out in lowercase.
    const NumberCase cases[] = {
        {false, INT32_MIN, 12, "-2147483648", 11},
        {false, INT32_MIN, 4, "-21", 11},
        {false, INT32_MAX, 11, "2147483647", 10},
        {false, 0, 2, "0", 1},
        {false, -7, 1, "", 2},
        {false, 42, 0, NULL, 0},
        {false, 42, -3, NULL, 0},
        {true, 0, 4, "0", 1},
        {true, 0xFFFFFFFF, 9, "ffffffff", 8},
        {true, 0x1A2B, 3, "1a", 4},
        {true, 0x10, -1, NULL, 0},
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.hex ? "hex " : "dec ") << c.value << " room " << c.room);
        Guarded g(c.room);
        // value is held as int64 so that one table serves both calls; it is narrowed to uint32 for
        // hex and to int32 for decimal.
        int32_t length = c.hex ? l_uint_to_hex(g.bytes, (uint32_t)c.value, c.room)
                               : l_int_to_decimal(g.bytes, (int32_t)c.value, c.room);
        EXPECT_EQ(c.length, length);
        EXPECT_TRUE(g.guardIntact());
        if (c.expect != NULL) {
            EXPECT_STREQ(c.expect, g.bytes);
        }
    }
}

} /* namespace */
