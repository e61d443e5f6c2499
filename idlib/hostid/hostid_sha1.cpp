/* SHA-1 (FIPS 180-1): a small core under a wrapper that checks its context by a tag word. */
#include "idlib/hostid/l_hostid.h"

#include <string.h>

static const uint32_t s_initialState[5] = {
    0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u,
};

static uint32_t s_rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

void l_sha1_compress(uint32_t state[5], const unsigned char block[64])
{
    uint32_t w[80];
    for (int i = 0; i < 16; i++) {
        w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
               (uint32_t)block[4 * i + 2] << 8 | (uint32_t)block[4 * i + 3];
    }
    for (int i = 16; i < 80; i++) {
        w[i] = s_rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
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
        uint32_t t = s_rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = s_rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void l_sha1_init(Sha1Context *context)
{
    memcpy(context->state, s_initialState, sizeof(s_initialState));
    context->byteCountLow = 0;
    context->byteCountHigh = 0;
    context->blockUsed = 0;
    memset(context->block, 0, sizeof(context->block));
}

void l_sha1_absorb(Sha1Context *context, const unsigned char *data, uint32_t length)
{
    uint32_t low = context->byteCountLow + length;
    if (low < context->byteCountLow) {
        context->byteCountHigh++;
    }
    context->byteCountLow = low;
    while (length > 0) {
        uint32_t take = 64 - context->blockUsed;
        if (take > length) {
            take = length;
        }
        memcpy(context->block + context->blockUsed, data, take);
        context->blockUsed += take;
        data += take;
        length -= take;
        if (context->blockUsed == 64) {
            l_sha1_compress(context->state, context->block);
            context->blockUsed = 0;
        }
    }
}

void l_sha1_finish(Sha1Context *context, unsigned char *digest)
{
    uint32_t bitsHigh = context->byteCountHigh << 3 | context->byteCountLow >> 29;
    uint32_t bitsLow = context->byteCountLow << 3;
    uint32_t used = context->blockUsed;
    context->block[used++] = 0x80;
    if (used > 56) {
        memset(context->block + used, 0, 64 - used);
        l_sha1_compress(context->state, context->block);
        used = 0;
    }
    memset(context->block + used, 0, 56 - used);
    for (int i = 0; i < 4; i++) {
        context->block[56 + i] = (unsigned char)(bitsHigh >> (24 - 8 * i));
        context->block[60 + i] = (unsigned char)(bitsLow >> (24 - 8 * i));
    }
    l_sha1_compress(context->state, context->block);
    for (int i = 0; i < 5; i++) {
        for (int j = 0; j < 4; j++) {
            digest[4 * i + j] = (unsigned char)(context->state[i] >> (24 - 8 * j));
        }
    }
    context->state[0] = 0;
    context->state[1] = 0;
    context->blockUsed = 0;
}

static void s_clear(Sha1Context *context)
{
    memset(context, 0, sizeof(*context));
}

int l_sha1_begin(Sha1Context *context)
{
    if (context == NULL) {
        return SHA1_NO_CONTEXT;
    }
    context->tag = 0;
    l_sha1_init(context);
    context->tag = SHA1_CONTEXT_TAG;
    return SHA1_OK;
}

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

int l_sha1_of_text(Job *job, const void *data, uint32_t length, unsigned char *out,
                   uint32_t capacity, const void *prefix, uint32_t prefixLength)
{
    if (job == NULL || data == NULL || out == NULL || length == 0 || capacity == 0) {
        return 0;
    }
    Sha1Context context;
    Sha1Digest digest;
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
