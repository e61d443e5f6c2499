/*
 * Checks the library's SHA-1 against fixed digests and against a plain reference written here.
 * Whole inputs go through the one-call wrapper l_sha1_of_text, and the same inputs go through a
 * begin, update, end context in pieces of many sizes and at several alignments. The context tests
 * also fix the call order the wrapper requires. Update and end are refused until begin has run,
 * and again after end or after a failed call. Each misuse has its own status. Every digest is
 * turned into lower-case hex, so all comparisons are plain string comparisons.
 */
#include "hostid_fixture.h"

#include <stdio.h>

#include <vector>

using namespace hostid_test;

namespace {

// Writes two lower-case hex digits per byte. The pair buffer holds both digits and the terminator,
// so snprintf never cuts a byte short.
std::string Hex(const unsigned char *bytes, size_t n)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Digests through the wrapper with no prefix, using a new job for each call. The wrapper's 1 for
// success is only an expectation, so a failure also shows up as a digest mismatch at the caller.
std::string Digest(const std::string &data)
{
    BareJob bare;
    Job *job = bare.get();
    unsigned char out[SHA1_DIGEST_LENGTH];
    EXPECT_EQ(
        1, l_sha1_of_text(job, data.data(), (uint32_t)data.size(), out, sizeof(out), nullptr, 0));
    return Hex(out, sizeof(out));
}

// Holds bytes 0, 1, 2 and so on, wrapping every 256 through the char cast. Sequence(64) is one
// whole block of 64 distinct bytes.
std::string Sequence(size_t n)
{
    std::string data;
    for (size_t i = 0; i < n; i++) {
        data += (char)i;
    }
    return data;
}

/* The textbook SHA-1 over the whole padded message, for comparison only. */
std::string ReferenceDigest(const std::string &data)
{
    std::vector<unsigned char> message(data.begin(), data.end());
    // The message length in bits, appended big-endian after the padding. For "abc" this is 24.
    uint64_t bits = (uint64_t)data.size() * 8;
    message.push_back(0x80);
    // Zero bytes go in until the message is 8 bytes short of a block boundary, leaving room for
    // the length. With 55 data bytes, the 0x80 brings the size to 56, so no zeros are added and
    // one block results. With 56 data bytes, the length spills into a second block.
    while (message.size() % 64 != 56) {
        message.push_back(0);
    }
    for (int i = 7; i >= 0; i--) {
        message.push_back((unsigned char)(bits >> (8 * i)));
    }
    auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    for (size_t at = 0; at < message.size(); at += 64) {
        uint32_t w[80];
        // Each 64-byte block is read as 16 big-endian words and then expanded to 80.
        for (int i = 0; i < 16; i++) {
            const unsigned char *p = &message[at + 4 * i];
            w[i] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        }
        for (int i = 16; i < 80; i++) {
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        // Four rounds of 20 steps, each round with its own mixing function and constant.
        for (int i = 0; i < 80; i++) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999u;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1u;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDCu;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6u;
            }
            uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    unsigned char out[20];
    for (int i = 0; i < 20; i++) {
        // The digest is the five state words, each written most significant byte first.
        out[i] = (unsigned char)(h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return Hex(out, 20);
}

/* The digest of data fed to one context in pieces of the given size (the last one shorter). */
std::string PiecewiseDigest(const std::string &data, size_t piece)
{
    Sha1Context context;
    EXPECT_EQ(SHA1_OK, l_sha1_begin(&context));
    // The last piece is whatever is left: 130 bytes in pieces of 64 go in as 64, 64 and 2. An
    // empty input makes no update call at all, so begin followed directly by end must give the
    // empty-input digest.
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = data.size() - at < piece ? data.size() - at : piece;
        EXPECT_EQ(SHA1_OK, l_sha1_update((uint32_t)n, data.data() + at, &context));
    }
    Sha1Digest digest;
    EXPECT_EQ(SHA1_OK, l_sha1_end(&context, &digest));
    return Hex(digest.bytes, 20);
}

} /* namespace */

/* Expected digests of the padding-boundary inputs were taken from an independent SHA-1. */
TEST(Sha1, DigestsMatchTheStandardAndIndependentVectors)
{
    struct Case {
        std::string data;
        const char *digest;
    };
    // Fifty-five bytes is the longest input whose padding still fits in its own block. Sixty-four
    // bytes fill a block exactly, pushing the padding into a second one. The million-byte input
    // runs through many blocks.
    const Case cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {Sequence(64), "c6138d514ffa2135bfce0ed0b8fac65669917ec7"},
        {"HOSTNAME=host1 0a1b2c3d4e5f ", "70839e99e9f050b300d0382a2c8329b6a50dd6b2"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.digest, Digest(c.data)) << c.data.size() << " bytes";
    }
}

TEST(Sha1, SplitUpdatesGiveTheDigestOfTheWhole)
{
    const std::string data = std::string(1000, 'a') + Sequence(200);
    const std::string whole = Digest(data);
    // Each row lists up to three leading update sizes, and the rest of the data then goes in one
    // call. The rows split a block (1 then 63), straddle the 55/56 padding point, land on whole
    // blocks, or mix in zero-length updates. They sum to 64, 64, 129, 0 and 600, all within the
    // 1200 bytes.
    const size_t splits[][3] = {{1, 63, 0}, {55, 9, 0}, {64, 64, 1}, {0, 0, 0}, {100, 0, 500}};
    for (const auto &split : splits) {
        Sha1Context context;
        ASSERT_EQ(SHA1_OK, l_sha1_begin(&context));
        size_t at = 0;
        for (size_t n : split) {
            ASSERT_EQ(SHA1_OK, l_sha1_update((uint32_t)n, data.data() + at, &context));
            at += n;
        }
        // The remainder goes in a final call, so every row digests all 1200 bytes.
        ASSERT_EQ(SHA1_OK, l_sha1_update((uint32_t)(data.size() - at), data.data() + at, &context));
        Sha1Digest digest;
        ASSERT_EQ(SHA1_OK, l_sha1_end(&context, &digest));
        EXPECT_EQ(20u, digest.length);
        EXPECT_EQ(whole, Hex(digest.bytes, 20));
    }
}

TEST(Sha1, PrefixIsDigestedFirstAndAnEmptyPrefixIsIgnored)
{
    BareJob bare;
    Job *job = bare.get();
    unsigned char out[SHA1_DIGEST_LENGTH];
    ASSERT_EQ(1, l_sha1_of_text(job, "data", 4, out, sizeof(out), "pre", 3));
    EXPECT_EQ("73dce7b6adfcd6199076fba2273b5ad9ca7edebb", Hex(out, 20));
    // A prefix length of 0 makes the prefix text count for nothing, so the result is the plain
    // digest of "abc".
    ASSERT_EQ(1, l_sha1_of_text(job, "abc", 3, out, sizeof(out), "pre", 0));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", Hex(out, 20));
}

TEST(Sha1, WrapperRefusesMissingAndUnbegunContexts)
{
    Sha1Context context;
    Sha1Digest digest;
    EXPECT_EQ(SHA1_NO_CONTEXT, l_sha1_begin(nullptr));
    EXPECT_EQ(SHA1_NO_CONTEXT, l_sha1_update(1, "a", nullptr));
    EXPECT_EQ(SHA1_NO_CONTEXT, l_sha1_end(nullptr, &digest));

    // A context that was never begun is recognised by its contents. Filling it with 0x5a gives
    // such a context, and each refused call must leave it all zeros, just like the memset zero
    // context.
    Sha1Context zero;
    memset(&zero, 0, sizeof(zero));
    memset(&context, 0x5a, sizeof(context));
    EXPECT_EQ(SHA1_NOT_BEGUN, l_sha1_update(1, "a", &context));
    EXPECT_EQ(0, memcmp(&zero, &context, sizeof(zero)));
    memset(&context, 0x5a, sizeof(context));
    EXPECT_EQ(SHA1_NOT_BEGUN, l_sha1_end(&context, &digest));
    EXPECT_EQ(0, memcmp(&zero, &context, sizeof(zero)));

    // A zero-length update with null data is accepted and leaves the context unchanged byte for
    // byte. A null pointer with a nonzero length fails and clears the context, so the next update
    // is refused as not begun.
    ASSERT_EQ(SHA1_OK, l_sha1_begin(&context));
    Sha1Context before = context;
    EXPECT_EQ(SHA1_OK, l_sha1_update(0, nullptr, &context));
    EXPECT_EQ(0, memcmp(&before, &context, sizeof(before)));
    EXPECT_EQ(SHA1_NO_DATA, l_sha1_update(1, nullptr, &context));
    EXPECT_EQ(SHA1_NOT_BEGUN, l_sha1_update(1, "a", &context)) << "a failed context is cleared";

    // A missing output for end also clears the freshly begun context.
    ASSERT_EQ(SHA1_OK, l_sha1_begin(&context));
    EXPECT_EQ(SHA1_NO_OUTPUT, l_sha1_end(&context, nullptr));
    EXPECT_EQ(SHA1_NOT_BEGUN, l_sha1_end(&context, &digest));
}

TEST(Sha1, EndedContextIsRefusedUntilBegunAgain)
{
    Sha1Context context;
    Sha1Digest digest;
    ASSERT_EQ(SHA1_OK, l_sha1_begin(&context));
    ASSERT_EQ(SHA1_OK, l_sha1_update(3, "abc", &context));
    ASSERT_EQ(SHA1_OK, l_sha1_end(&context, &digest));
    // End drops the begun tag, which is why update and end refuse the context until begin runs
    // again.
    EXPECT_NE(SHA1_CONTEXT_TAG, context.tag);
    EXPECT_EQ(SHA1_NOT_BEGUN, l_sha1_update(3, "abc", &context));
    EXPECT_EQ(SHA1_NOT_BEGUN, l_sha1_end(&context, &digest));
    ASSERT_EQ(SHA1_OK, l_sha1_begin(&context));
    ASSERT_EQ(SHA1_OK, l_sha1_update(3, "abc", &context));
    ASSERT_EQ(SHA1_OK, l_sha1_end(&context, &digest));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", Hex(digest.bytes, 20));
}

TEST(Sha1, OfTextNeedsItsArgumentsAndRoomForTheWholeDigest)
{
    BareJob bare;
    Job *job = bare.get();
    unsigned char out[24];
    // Filling out with 0xEE shows which calls write. No refused call touches out[0], and a
    // successful call writes byte 0 but not byte 20.
    memset(out, 0xEE, sizeof(out));
    // Nineteen bytes of room is one short of a digest, so the call is refused before writing
    // anything.
    EXPECT_EQ(0, l_sha1_of_text(job, "abc", 3, out, 19, nullptr, 0));
    EXPECT_EQ(0xEE, out[0]);
    EXPECT_EQ(0, l_sha1_of_text(nullptr, "abc", 3, out, 20, nullptr, 0));
    EXPECT_EQ(0, l_sha1_of_text(job, nullptr, 3, out, 20, nullptr, 0));
    // A zero data length is refused here, unlike a zero-length l_sha1_update.
    EXPECT_EQ(0, l_sha1_of_text(job, "abc", 0, out, 20, nullptr, 0));
    EXPECT_EQ(0, l_sha1_of_text(job, "abc", 3, nullptr, 20, nullptr, 0));
    EXPECT_EQ(0xEE, out[0]);
    EXPECT_EQ(1, l_sha1_of_text(job, "abc", 3, out, 20, nullptr, 0));
    EXPECT_EQ(0xa9, out[0]);
    EXPECT_EQ(0xEE, out[20]) << "exactly 20 bytes are written";
}

/* Every length up to five blocks and more, whole and in pieces that start and end at every
   offset within a block: whole blocks read where they lie and tails kept in the context must
   give the textbook digest. */
TEST(Sha1, EveryLengthInOneUpdateAndInPiecesMatchesTheTextbook)
{
    std::string data;
    for (size_t i = 0; i < 330; i++) {
        // Byte values come from i*131+7 cut to a char, so the data varies rather than repeating
        // one byte.
        data += (char)(i * 131 + 7);
    }
    // Piece sizes one below, at and one above a block, plus single bytes. Over lengths up to 330,
    // piece boundaries fall at every offset within a block.
    const size_t pieces[] = {1, 63, 64, 65};
    for (size_t length = 0; length <= data.size(); length++) {
        const std::string part = data.substr(0, length);
        const std::string expected = ReferenceDigest(part);
        // The wrapper refuses zero-length data, so the empty input is checked only piece by piece.
        if (length > 0) {
            EXPECT_EQ(expected, Digest(part)) << length << " bytes";
        }
        for (size_t piece : pieces) {
            EXPECT_EQ(expected, PiecewiseDigest(part, piece))
                << length << " bytes in pieces of " << piece;
        }
    }
    // Ties the reference itself to the known digest of "abc", so that matching the reference means
    // matching SHA-1.
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", ReferenceDigest("abc"));
}

/* Whole blocks compressed in place from an address of any alignment. */
TEST(Sha1, WholeBlocksAtAnyAlignment)
{
    // Eight spare bytes let the five blocks start at offsets 0 through 7 within the same buffer.
    std::string buffer(64 * 5 + 8, '\0');
    for (size_t i = 0; i < buffer.size(); i++) {
        buffer[i] = (char)(i * 29 + 3);
    }
    for (size_t offset = 0; offset < 8; offset++) {
        Sha1Context context;
        ASSERT_EQ(SHA1_OK, l_sha1_begin(&context));
        // One update of exactly five whole blocks, so nothing is left over in the context and only
        // block reading from the given address is exercised.
        ASSERT_EQ(SHA1_OK, l_sha1_update(64 * 5, buffer.data() + offset, &context));
        Sha1Digest digest;
        ASSERT_EQ(SHA1_OK, l_sha1_end(&context, &digest));
        EXPECT_EQ(ReferenceDigest(buffer.substr(offset, 64 * 5)), Hex(digest.bytes, 20)) << offset;
    }
}
