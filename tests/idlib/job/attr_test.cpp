/*
 * Exercises setting and reading numbered job attributes through lc_set_attr and lc_read_attr,
 * checking the stored result and what lands in job->error. The fixture makes one parentless job
 * per test and destroys it afterwards. Set values travel as int64_t, with pointers and texts cast
 * through intptr_t. Reads write into a caller buffer whose needed size depends on the attribute.
 * The cases cover integer switches read back at fixed widths, fixed-size text overrides, hook and
 * vendor-type pointers, the address override, VM names held in the job's state, composite
 * definitions, and refusals that leave a code and a minor number behind.
 */
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idlib/api/l_job_record.h"
#include "support/scripted_vm.h"

namespace {

// Each test gets a fresh job; SetUp uses ASSERT, so a failed creation stops the test before any
// attribute call touches a null job.
class JobAttr : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(0, lc_new_job(NULL, &job)); }
    void TearDown() override { lc_destroy_job(job); }

    /* Reads an attribute into a buffer pre-filled with 0xCC and reports how many leading
       bytes were written and their value. */
    uint64_t read_width(int attribute, size_t *width)
    {
        unsigned char buffer[16];
        memset(buffer, 0xCC, sizeof buffer);
        EXPECT_EQ(0, lc_read_attr(job, attribute, buffer));
        // Counting trailing fill bytes shows where the write stopped. For example, a two-byte
        // write of 1 leaves 01 00 followed by fourteen 0xCC bytes, so w ends at 2 and the width is
        // 2; a three-byte count would round up to 4.
        size_t w = sizeof buffer;
        while (w > 0 && buffer[w - 1] == 0xCC)
            w--;
        /* A value whose top bytes are 0xCC cannot occur for these attributes. */
        *width = w <= 2 ? 2 : w <= 4 ? 4 : 8;
        // value starts at zero, so when memcpy fills only its first width bytes on this
        // little-endian platform, a two-byte read of 1 returns exactly 1.
        uint64_t value = 0;
        memcpy(&value, buffer, *width);
        return value;
    }

    Job *job = NULL;
};

TEST_F(JobAttr, SwitchesHonourTheirWidthOnSetAndRead)
{
    // Each row gives a set value, the expected read-back and the expected width. For example, 37
    // reads 0 when given 0x10000 and 1 when given 3, and 203 reads 0 for 0x180000000 but 1 for
    // 0x100000001. Attribute 78 reads 0x20000 when given 0x100000000.
    struct Case {
        int attribute;
        int64_t value;
        uint64_t expected;
        size_t width;
    } cases[] = {
        {37, 0x10000, 0, 2},
        {37, 3, 1, 2},
        {68, 0x10000, 0, 4},
        {68, 1, 1, 4},
        {69, 0x100000000LL, 1, 4},
        {69, 0, 0, 4},
        {78, 0x100000000LL, 0x20000, 4},
        {78, 0, 0, 4},
        {110, 0x100000000LL, 0, 4},
        {110, 2, 1, 4},
        {130, 0x10000, 0, 4},
        {130, 0x10001, 1, 4},
        {203, -1, 0, 2},
        {203, 5, 1, 2},
        {203, 0x180000000LL, 0, 2},
        {203, 0x100000001LL, 1, 2},
        {529, -1, 0, 2},
        {529, 7, 1, 2},
    };
    // The streamed attribute and value name the failing row in the gtest message.
    for (const Case &c : cases) {
        EXPECT_EQ(0, lc_set_attr(job, c.attribute, c.value)) << c.attribute;
        size_t width = 0;
        EXPECT_EQ(c.expected, read_width(c.attribute, &width)) << c.attribute << " " << c.value;
        EXPECT_EQ(c.width, width) << c.attribute;
    }
    // The job's own fields are checked directly as well, so the sets are seen to reach the stored
    // options and vendor state and not just the read path.
    EXPECT_EQ(1, job->options->physicalAdapters);
    EXPECT_EQ(1u, job->state->vendor.physicalAdaptersFlag);
}

TEST_F(JobAttr, NameOverridesReadBackAsExactly1024Bytes)
{
    // For each of these attributes a 1028-byte text is cut to 1024. The read writes exactly those
    // bytes with no terminator, which is why out[1024] keeps its 'x'.
    for (int attribute : {16, 17, 24}) {
        std::string full(1024, 'n');
        char out[1100];
        memset(out, 'x', sizeof out);
        // The temporary full + "tail" dies at the end of this statement, yet the read below
        // returns its bytes, so the set must keep its own copy.
        ASSERT_EQ(0, lc_set_attr(job, attribute, (int64_t)(intptr_t)(full + "tail").c_str()));
        ASSERT_EQ(0, lc_read_attr(job, attribute, out));
        EXPECT_EQ(0, memcmp(out, full.data(), 1024)) << attribute;
        EXPECT_EQ('x', out[1024]);

        /* A shorter text after a long one leaves nothing of the old one behind. */
        ASSERT_EQ(0, lc_set_attr(job, attribute, (int64_t)(intptr_t) "short"));
        ASSERT_EQ(0, lc_read_attr(job, attribute, out));
        EXPECT_STREQ("short", out);
        // All 1019 bytes after "short" must be zero, so a set clears the whole 1024-byte field
        // before copying the new text.
        EXPECT_EQ(std::string(1024 - 5, '\0'), std::string(out + 5, 1024 - 5));

        // A set of 0, the null pointer, leaves an empty text and not an error.
        ASSERT_EQ(0, lc_set_attr(job, attribute, 0));
        ASSERT_EQ(0, lc_read_attr(job, attribute, out));
        EXPECT_STREQ("", out);
    }
}

// Set refusals carry minor 210 and read refusals minor 168, whatever the number. 211 and 212 are
// readable but not settable, 525 is settable but not readable, and 8 is refused both ways.
TEST_F(JobAttr, UnknownNumbersAreRefusedWithTheirMinor)
{
    struct Case {
        bool set;
        int attribute;
        int minor;
    } cases[] = {
        {true, 8, 210}, {true, 211, 210}, {true, 212, 210}, {false, 525, 168}, {false, 8, 168},
    };
    for (const Case &c : cases) {
        uint64_t out = 0;
        int result =
            c.set ? lc_set_attr(job, c.attribute, 1) : lc_read_attr(job, c.attribute, &out);
        EXPECT_EQ(ERR_NO_SUCH_ATTRIBUTE, result) << c.attribute;
        EXPECT_EQ(c.minor, job->error.minor) << c.attribute;
    }
    /* The next call starts from a clean record. */
    EXPECT_EQ(0, lc_set_attr(job, 203, 1));
    EXPECT_EQ(0, job->error.code);
}

// These functions do nothing; only their addresses matter to the pointer tests below.
HostIdRecord *collect_a(uint16_t, VendorSettings *)
{
    return NULL;
}
HostIdRecord *collect_b(uint16_t, VendorSettings *)
{
    return NULL;
}
int parse_hook(HostIdRecord *, const char *)
{
    return 0;
}

TEST_F(JobAttr, HooksRoundTripAsPointers)
{
    // Attribute 39 holds the parse hook and 40 the collect hook. A read writes the stored pointer
    // into a void*, and a set of 0 clears it back to null.
    ASSERT_EQ(0, lc_set_attr(job, 39, (int64_t)(intptr_t)parse_hook));
    ASSERT_EQ(0, lc_set_attr(job, 40, (int64_t)(intptr_t)collect_a));
    void *out = NULL;
    ASSERT_EQ(0, lc_read_attr(job, 39, &out));
    EXPECT_EQ((void *)parse_hook, out);
    ASSERT_EQ(0, lc_read_attr(job, 40, &out));
    EXPECT_EQ((void *)collect_a, out);
    ASSERT_EQ(0, lc_set_attr(job, 40, 0));
    ASSERT_EQ(0, lc_read_attr(job, 40, &out));
    EXPECT_EQ(nullptr, out);
}

TEST_F(JobAttr, VendorTypesStackAndInstallTheirCollectHook)
{
    // The initialisers follow the struct's field order: name, type, a further field, the collect
    // hook, and next.
    VendorHostIdType first = {"FIRST", 1000, 0, collect_a, NULL};
    VendorHostIdType second = {"SECOND", 32767, 1, collect_b, NULL};
    // Each set puts a copy of the definition in front of the earlier ones, so the read returns the
    // newest first and its next reaches the older one.
    ASSERT_EQ(0, lc_set_attr(job, 58, (int64_t)(intptr_t)&first));
    ASSERT_EQ(0, lc_set_attr(job, 58, (int64_t)(intptr_t)&second));

    VendorHostIdType *head = NULL;
    ASSERT_EQ(0, lc_read_attr(job, 58, &head));
    ASSERT_NE(nullptr, head);
    EXPECT_NE(&second, head); /* the job keeps a copy of its own */
    EXPECT_EQ(32767, head->type);
    EXPECT_STREQ("SECOND", head->name);
    ASSERT_NE(nullptr, head->next);
    EXPECT_EQ(1000, head->next->type);
    EXPECT_EQ(nullptr, head->next->next);
    void *hook = NULL;
    // Pushing a type also sets attribute 40 to that type's collect hook, here collect_b from the
    // last push.
    ASSERT_EQ(0, lc_read_attr(job, 40, &hook));
    EXPECT_EQ((void *)collect_b, hook);
}

TEST_F(JobAttr, VendorTypesThatCannotBeStoredAreRefused)
{
    // The test above accepts 32767 and this one refuses 32768, so the accepted type range ends at
    // the largest signed 16-bit value.
    VendorHostIdType tooLarge = {"LARGE", 32768, 0, collect_a, NULL};
    EXPECT_EQ(ERR_BAD_ARGUMENT, lc_set_attr(job, 58, (int64_t)(intptr_t)&tooLarge));
    EXPECT_EQ(ERR_BAD_ARGUMENT, job->error.code);
    // A null definition is refused with the same code as an oversized type.
    EXPECT_EQ(ERR_BAD_ARGUMENT, lc_set_attr(job, 58, 0));
    EXPECT_EQ(ERR_BAD_ARGUMENT, job->error.code);

    // Non-null starting values show that the reads write null when no type was ever stored, and
    // that no hook was installed either.
    VendorHostIdType *head = (VendorHostIdType *)1;
    ASSERT_EQ(0, lc_read_attr(job, 58, &head));
    EXPECT_EQ(nullptr, head);
    void *hook = (void *)1;
    ASSERT_EQ(0, lc_read_attr(job, 40, &hook));
    EXPECT_EQ(nullptr, hook);
}

TEST_F(JobAttr, AddressOverrideKeepsTheLastTextThatResolved)
{
    char out[60];
    // A text that resolves is stored and comes back unchanged; both IPv4 and IPv6 forms are
    // accepted.
    ASSERT_EQ(0, lc_set_attr(job, 207, (int64_t)(intptr_t) "127.0.0.1"));
    EXPECT_EQ(0, job->error.code);
    ASSERT_EQ(0, lc_read_attr(job, 207, out));
    EXPECT_STREQ("127.0.0.1", out);

    EXPECT_EQ(0, lc_set_attr(job, 207, (int64_t)(intptr_t) "::1"));
    ASSERT_EQ(0, lc_read_attr(job, 207, out));
    EXPECT_STREQ("::1", out);

    // A text that does not resolve still returns 0 from the set. The failure shows only in
    // job->error, and the read keeps giving the last text that resolved.
    EXPECT_EQ(0, lc_set_attr(job, 207, (int64_t)(intptr_t) "300.1.2.3.4.invalid"));
    EXPECT_EQ(ERR_BAD_ADDRESS, job->error.code);
    EXPECT_EQ(21038, job->error.minor);
    ASSERT_EQ(0, lc_read_attr(job, 207, out));
    EXPECT_STREQ("::1", out);
}

TEST_F(JobAttr, VmNamesAreTheJobsCopiesOfTheLastDetection)
{
    ScriptedVm vm;
    // The scripted VM answers detections in order, one answer per detection; the final fail()
    // makes the fifth detection fail.
    vm.answer(CMN_VM_FAMILY_VMWARE, {{0, "VMWARE"}, {0, "DESKTOP"}})
        .answer(CMN_VM_FAMILY_HYPERV, {{0, "MICROSOFT"}, {0, "HYPERV"}, {0, ""}, {0, "u-1"}})
        .answer(CMN_VM_FAMILY_HYPERV, {{0, "MICROSOFT"}, {CMN_VM_ATTR_UNSET, NULL}})
        .answer(CMN_VM_FAMILY_PHYSICAL, {})
        .fail();
    EXPECT_STREQ("", job->state->vmFamilyName) << "nothing read yet";

    const char *family = "stale";
    // The read hands back a pointer into the job's state, not a copy, so the caller's family
    // pointer sees every later detection.
    ASSERT_EQ(0, lc_read_attr(job, 211, &family));
    EXPECT_EQ(job->state->vmFamilyName, family);
    EXPECT_STREQ("VMWARE", family);
    EXPECT_STREQ("DESKTOP", job->state->vmProductName);

    /* A VM identifier's read refreshes the names the caller holds. */
    char text[HOST_ID_LIST_SIZE];
    // Reading the VM identifier runs the second scripted detection, and family, still pointing
    // into the job's state, now shows the new family name.
    ASSERT_EQ(0, lc_read_host_id_text(job, IDT_VM_UUID, text));
    EXPECT_STREQ("MICROSOFT", family);

    const char *product = "stale";
    // The third answer leaves the product attribute unset, so the read succeeds and writes a null
    // pointer.
    EXPECT_EQ(0, lc_read_attr(job, 212, &product));
    EXPECT_EQ(nullptr, product) << "the product name is not set";

    family = "stale";
    // The physical-machine answer returns ERR_NOT_A_VM and a null name without recording an error
    // in the job.
    EXPECT_EQ(ERR_NOT_A_VM, lc_read_attr(job, 211, &family));
    EXPECT_EQ(nullptr, family);
    EXPECT_EQ(0, job->error.code) << "a physical machine is said, not recorded";

    product = "stale";
    // A failing detection returns 0 with a null name and empties both stored names.
    EXPECT_EQ(0, lc_read_attr(job, 212, &product)) << "the detection fails";
    EXPECT_EQ(nullptr, product);
    EXPECT_STREQ("", job->state->vmFamilyName);
    EXPECT_STREQ("", job->state->vmProductName);
    // All five detections, one per call above, received the same flag.
    EXPECT_EQ(std::vector<uint32_t>(5, CMN_VM_DETECT_AGAIN), vm.flags);
}

TEST_F(JobAttr, ReadingIntoNoBufferIsABadArgument)
{
    // A null output buffer is refused with ERR_BAD_ARGUMENT even for an attribute that is
    // readable.
    EXPECT_EQ(ERR_BAD_ARGUMENT, lc_read_attr(job, 78, NULL));
}

TEST_F(JobAttr, NullCompositeDefinitionDoesNothing)
{
    EXPECT_EQ(0, lc_set_attr(job, 525, 0));
    EXPECT_EQ(nullptr, job->state->vendor.composite);
    EXPECT_EQ(0, job->error.code);
}

/* The record attribute 525 points to: a type count, then the types. */
struct CompositeTypes {
    int32_t count;
    const int *types;
};

TEST_F(JobAttr, CompositeDefinitionIsHandedOnAndItsFailureOnlyRecorded)
{
    static const int hostName[] = {IDT_HOSTNAME};
    CompositeTypes good = {1, hostName};
    // Handing over a valid one-type definition leaves the job's vendor state holding a composite
    // and records no error.
    ASSERT_EQ(0, lc_set_attr(job, 525, (int64_t)(intptr_t)&good));
    EXPECT_EQ(0, job->error.code);
    EXPECT_NE(nullptr, job->state->vendor.composite);

    /* A definition the composite code refuses leaves the set call successful; the record tells. */
    static const int itself[] = {IDT_COMPOSITE};
    // A composite whose only member is the composite type itself is refused by the composite code.
    CompositeTypes bad = {1, itself};
    EXPECT_EQ(0, lc_set_attr(job, 525, (int64_t)(intptr_t)&bad));
    EXPECT_NE(0, job->error.code);
}

} /* namespace */
