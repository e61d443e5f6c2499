/* SHA-1 (FIPS 180-1): a small core under a wrapper that checks its context by a tag word. */
#include "idlib/hostid/l_hostid.h"

#include <string.h>

// SHA-1's initial chaining words, which l_sha1_init copies into a context.
static const uint32_t s_initialState[5] = {
    0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u,
};

// Callers pass only 1, 5 and 30, so the right shift of 32 - n stays within 2 to 31.
static inline uint32_t s_rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Reads four bytes most significant first: the bytes 01 02 03 04 give 0x01020304.
static inline uint32_t s_bigEndianWord(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

/* The four stages' functions, the choice and the majority in forms of fewer operations. */
#define SHA1_CHOOSE(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// Used by the second and fourth stages.
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
// Sets each bit that at least two of b, c and d have. For example, b=1, c=0, d=1 gives 0 | (1 & 1)
// = 1.
#define SHA1_MAJORITY(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

/* The schedule in 16 words: word i replaces word i - 16 in the same slot. */
#define SHA1_LOAD(i) (w[i] = s_bigEndianWord(block + 4 * (i)))
// The slots (i+13)&15, (i+8)&15 and (i+2)&15 hold words i-3, i-8 and i-14. For i = 16, it reads
// slots 13, 8, 2 and 0 and writes the new word into slot 0.
#define SHA1_NEXT(i)                                                                               \
    (w[(i)&15] = s_rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))

/* One step. Instead of moving five words along, each step names them in turn: the word that
   would become a is e, and b is rotated in place. */
#define SHA1_STEP(f, k, word, a, b, c, d, e)                                                       \
    do {                                                                                           \
        (e) += s_rotl((a), 5) + f((b), (c), (d)) + (k) + (word);                                   \
        (b) = s_rotl((b), 30);                                                                     \
    } while (0)

/* Five steps bring the names back to where they started. */
#define SHA1_FIVE(f, k, W, i)                                                                      \
    do {                                                                                           \
        SHA1_STEP(f, k, W((i) + 0), a, b, c, d, e);                                                \
        SHA1_STEP(f, k, W((i) + 1), e, a, b, c, d);                                                \
        SHA1_STEP(f, k, W((i) + 2), d, e, a, b, c);                                                \
        SHA1_STEP(f, k, W((i) + 3), c, d, e, a, b);                                                \
        SHA1_STEP(f, k, W((i) + 4), b, c, d, e, a);                                                \
    } while (0)

// Round constants, one for each stage of twenty steps.
#define SHA1_K1 0x5A827999u
#define SHA1_K2 0x6ED9EBA1u
#define SHA1_K3 0x8F1BBCDCu
#define SHA1_K4 0xCA62C1D6u

/* Compresses count blocks that lie one after the other, read where they are. */
static void s_compressBlocks(uint32_t state[5], const unsigned char *block, size_t count)
{
    // The five words stay in locals across all blocks and are written to state only after the last
    // block.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (; count > 0; count--, block += 64) {
        uint32_t w[16];
        // Kept for the feed-forward that is added after the 80 steps.
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;

        // Steps 0 to 14 load message words. Step 15 loads the last word, so it and steps 16 to 19,
        // which compute the schedule, are written out with the names turning as in SHA1_FIVE.
        SHA1_FIVE(SHA1_CHOOSE, SHA1_K1, SHA1_LOAD, 0);
        SHA1_FIVE(SHA1_CHOOSE, SHA1_K1, SHA1_LOAD, 5);
        SHA1_FIVE(SHA1_CHOOSE, SHA1_K1, SHA1_LOAD, 10);
        SHA1_STEP(SHA1_CHOOSE, SHA1_K1, SHA1_LOAD(15), a, b, c, d, e);
        SHA1_STEP(SHA1_CHOOSE, SHA1_K1, SHA1_NEXT(16), e, a, b, c, d);
        SHA1_STEP(SHA1_CHOOSE, SHA1_K1, SHA1_NEXT(17), d, e, a, b, c);
        SHA1_STEP(SHA1_CHOOSE, SHA1_K1, SHA1_NEXT(18), c, d, e, a, b);
        SHA1_STEP(SHA1_CHOOSE, SHA1_K1, SHA1_NEXT(19), b, c, d, e, a);

        SHA1_FIVE(SHA1_PARITY, SHA1_K2, SHA1_NEXT, 20);
        SHA1_FIVE(SHA1_PARITY, SHA1_K2, SHA1_NEXT, 25);
        SHA1_FIVE(SHA1_PARITY, SHA1_K2, SHA1_NEXT, 30);
        SHA1_FIVE(SHA1_PARITY, SHA1_K2, SHA1_NEXT, 35);

        SHA1_FIVE(SHA1_MAJORITY, SHA1_K3, SHA1_NEXT, 40);
        SHA1_FIVE(SHA1_MAJORITY, SHA1_K3, SHA1_NEXT, 45);
        SHA1_FIVE(SHA1_MAJORITY, SHA1_K3, SHA1_NEXT, 50);
        SHA1_FIVE(SHA1_MAJORITY, SHA1_K3, SHA1_NEXT, 55);

        SHA1_FIVE(SHA1_PARITY, SHA1_K4, SHA1_NEXT, 60);
        SHA1_FIVE(SHA1_PARITY, SHA1_K4, SHA1_NEXT, 65);
        SHA1_FIVE(SHA1_PARITY, SHA1_K4, SHA1_NEXT, 70);
        SHA1_FIVE(SHA1_PARITY, SHA1_K4, SHA1_NEXT, 75);

        // Each block's result is added to the words it started with.
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
}

void l_sha1_compress(uint32_t state[5], const unsigned char block[64])
{
    s_compressBlocks(state, block, 1);
}

void l_sha1_init(Sha1Context *context)
{
    memcpy(context->state, s_initialState, sizeof(s_initialState));
    context->byteCountLow = 0;
    context->byteCountHigh = 0;
    context->blockUsed = 0;
    memset(context->block, 0, sizeof(context->block));
}

/* Only the bytes of a block begun earlier, and those left after the last whole block, pass
   through the context's block; whole blocks are compressed where the caller holds them. */
void l_sha1_absorb(Sha1Context *context, const unsigned char *data, uint32_t length)
{
    // The byte count is 64 bits held in two words, and a sum that wraps below the old low word
    // carries. For example, 0xFFFFFFF0 plus 0x20 gives 0x10 and increments the high word.
    uint32_t low = context->byteCountLow + length;
    if (low < context->byteCountLow) {
        context->byteCountHigh++;
    }
    context->byteCountLow = low;
    if (context->blockUsed > 0) {
        // Example: with 40 bytes held and 100 given, 24 bytes complete the block and 76 remain.
        // One whole block is then compressed in place and the last 12 bytes are kept.
        uint32_t take = 64 - context->blockUsed;
        if (take > length) {
            take = length;
        }
        memcpy(context->block + context->blockUsed, data, take);
        context->blockUsed += take;
        data += take;
        length -= take;
        if (context->blockUsed < 64) {
            return;
        }
        l_sha1_compress(context->state, context->block);
        context->blockUsed = 0;
    }
    uint32_t whole = length / 64;
    if (whole > 0) {
        s_compressBlocks(context->state, data, whole);
        data += (size_t)whole * 64;
        length -= whole * 64;
    }
    // blockUsed is 0 here, because a partial block either returned above or was compressed and
    // reset. The remainder therefore goes to the start of the block.
    if (length > 0) {
        memcpy(context->block, data, length);
        context->blockUsed = length;
    }
}

void l_sha1_finish(Sha1Context *context, unsigned char *digest)
{
    // The bit length is the byte count times 8, so the top three bits of the low word move into
    // the high word.
    uint32_t bitsHigh = context->byteCountHigh << 3 | context->byteCountLow >> 29;
    uint32_t bitsLow = context->byteCountLow << 3;
    uint32_t used = context->blockUsed;
    // blockUsed stays below 64, so the 0x80 marker always fits.
    context->block[used++] = 0x80;
    // The 8-byte length must start at byte 56. If the marker ends past it, this block is padded
    // and compressed and the length goes into one more block: 56 bytes held gives used 57 and an
    // extra block, while 55 gives used 56 and none.
    if (used > 56) {
        memset(context->block + used, 0, 64 - used);
        l_sha1_compress(context->state, context->block);
        used = 0;
    }
    memset(context->block + used, 0, 56 - used);
    // The length is written big-endian, with the high word in bytes 56 to 59.
    for (int i = 0; i < 4; i++) {
        context->block[56 + i] = (unsigned char)(bitsHigh >> (24 - 8 * i));
        context->block[60 + i] = (unsigned char)(bitsLow >> (24 - 8 * i));
    }
    l_sha1_compress(context->state, context->block);
    // The digest is the five state words, each written most significant byte first.
    for (int i = 0; i < 5; i++) {
        for (int j = 0; j < 4; j++) {
            digest[4 * i + j] = (unsigned char)(context->state[i] >> (24 - 8 * j));
        }
    }
    context->state[0] = 0;
    context->state[1] = 0;
    context->blockUsed = 0;
}

// Zeroing the tag as well makes every later update or end fail with SHA1_NOT_BEGUN until the
// context is begun again.
static void s_clear(Sha1Context *context)
{
    memset(context, 0, sizeof(*context));
}

int l_sha1_begin(Sha1Context *context)
{
    if (context == NULL) {
        return SHA1_NO_CONTEXT;
    }
    // The tag is cleared before init and set only after it, so the context counts as begun only
    // once it is fully reset.
    context->tag = 0;
    l_sha1_init(context);
    context->tag = SHA1_CONTEXT_TAG;
    return SHA1_OK;
}

// The checks run in order: context, tag, then length, so a zero length succeeds even with NULL
// data. A failing tag or data check clears the whole context.
int l_sha1_update(uint32_t length, const void *data, Sha1Context *context)
{
    if (context == NULL) {
        return SHA1_NO_CONTEXT;
    }
    if (context->tag != SHA1_CONTEXT_TAG) {
        s_clear(context);
        return SHA1_NOT_BEGUN;
    }
    if (length == 0) {
        return SHA1_OK;
    }
    if (data == NULL) {
        s_clear(context);
        return SHA1_NO_DATA;
    }
    l_sha1_absorb(context, (const unsigned char *)data, length);
    return SHA1_OK;
}

// As in update, a bad tag or a missing output clears the context before returning.
int l_sha1_end(Sha1Context *context, Sha1Digest *output)
{
    if (context == NULL) {
        return SHA1_NO_CONTEXT;
    }
    if (context->tag != SHA1_CONTEXT_TAG) {
        s_clear(context);
        return SHA1_NOT_BEGUN;
    }
    if (output == NULL) {
        s_clear(context);
        return SHA1_NO_OUTPUT;
    }
    l_sha1_finish(context, output->bytes);
    output->length = SHA1_DIGEST_LENGTH;
    /* A finished context holds no usable chaining words; it must be begun again. */
    context->tag = 0;
    return SHA1_OK;
}

// Hashes the optional prefix and then the data, and copies the digest into out, returning 1. It
// returns 0 and leaves out untouched on any failed check, a zero length, or a capacity smaller
// than the digest.
int l_sha1_of_text(Job *job, const void *data, uint32_t length, unsigned char *out,
                   uint32_t capacity, const void *prefix, uint32_t prefixLength)
{
    if (job == NULL || data == NULL || out == NULL || length == 0 || capacity == 0) {
        return 0;
    }
    Sha1Context context;
    Sha1Digest digest;
    // Zeroed so that its length is defined even when a step fails before l_sha1_end fills it.
    memset(&digest, 0, sizeof(digest));
    int status = l_sha1_begin(&context);
    if (status == SHA1_OK && prefix != NULL && prefixLength != 0) {
        status = l_sha1_update(prefixLength, prefix, &context);
    }
    if (status == SHA1_OK) {
        status = l_sha1_update(length, data, &context);
    }
    if (status == SHA1_OK) {
        status = l_sha1_end(&context, &digest);
    }
    if (status != SHA1_OK || capacity < digest.length) {
        return 0;
    }
    memcpy(out, digest.bytes, digest.length);
    return 1;
}
