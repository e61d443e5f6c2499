#include "hostid_fixture.h"

#include <stdio.h>

using namespace hostid_test;

namespace {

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

std::string Digest(const std::string &data)
{
    BareJob bare;
    Job *job = bare.get();
    unsigned char out[SHA1_DIGEST_LENGTH];
    EXPECT_EQ(
        1, l_sha1_of_text(job, data.data(), (uint32_t)data.size(), out, sizeof(out), nullptr, 0));
    return Hex(out, sizeof(out));
}

std::string Sequence(size_t n)
{
    std::string data;
    for (size_t i = 0; i < n; i++) {
        data += (char)i;
    }
    return data;
}

} /* namespace */

/* Expected digests of the padding-boundary inputs were taken from an independent SHA-1. */
TEST(Sha1, DigestsMatchTheStandardAndIndependentVectors)
{
    struct Case {
        std::string data;
        const char *digest;
    };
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
    const size_t splits[][3] = {{1, 63, 0}, {55, 9, 0}, {64, 64, 1}, {0, 0, 0}, {100, 0, 500}};
    for (const auto &split : splits) {
        Sha1Context context;
        ASSERT_EQ(SHA1_OK, l_sha1_begin(&context));
        size_t at = 0;
        for (size_t n : split) {
            ASSERT_EQ(SHA1_OK, l_sha1_update((uint32_t)n, data.data() + at, &context));
            at += n;
        }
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

    Sha1Context zero;
    memset(&zero, 0, sizeof(zero));
    memset(&context, 0x5a, sizeof(context));
    EXPECT_EQ(SHA1_NOT_BEGUN, l_sha1_update(1, "a", &context));
    EXPECT_EQ(0, memcmp(&zero, &context, sizeof(zero)));
    memset(&context, 0x5a, sizeof(context));
    EXPECT_EQ(SHA1_NOT_BEGUN, l_sha1_end(&context, &digest));
    EXPECT_EQ(0, memcmp(&zero, &context, sizeof(zero)));

    ASSERT_EQ(SHA1_OK, l_sha1_begin(&context));
    Sha1Context before = context;
    EXPECT_EQ(SHA1_OK, l_sha1_update(0, nullptr, &context));
    EXPECT_EQ(0, memcmp(&before, &context, sizeof(before)));
    EXPECT_EQ(SHA1_NO_DATA, l_sha1_update(1, nullptr, &context));
    EXPECT_EQ(SHA1_NOT_BEGUN, l_sha1_update(1, "a", &context)) << "a failed context is cleared";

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
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(0, l_sha1_of_text(job, "abc", 3, out, 19, nullptr, 0));
    EXPECT_EQ(0xEE, out[0]);
    EXPECT_EQ(0, l_sha1_of_text(nullptr, "abc", 3, out, 20, nullptr, 0));
    EXPECT_EQ(0, l_sha1_of_text(job, nullptr, 3, out, 20, nullptr, 0));
    EXPECT_EQ(0, l_sha1_of_text(job, "abc", 0, out, 20, nullptr, 0));
    EXPECT_EQ(0, l_sha1_of_text(job, "abc", 3, nullptr, 20, nullptr, 0));
    EXPECT_EQ(0xEE, out[0]);
    EXPECT_EQ(1, l_sha1_of_text(job, "abc", 3, out, 20, nullptr, 0));
    EXPECT_EQ(0xa9, out[0]);
    EXPECT_EQ(0xEE, out[20]) << "exactly 20 bytes are written";
}
