/*
 * Tests the composite host identifier. A job's definition is an ordered list of identifier types,
 * and reading the composite yields a digest over the texts of those types, one value per adapter
 * when the adapter type is present. The fixture gives each test host name "host1", one fake
 * adapter and a fake clock. Tests then vary the definition, the adapter list, a vendor hook or the
 * calloc seam, and check the text read, the error minors and whether an earlier definition
 * survives.
 */
#include "hostid_fixture.h"

using namespace hostid_test;

namespace {

// Each test starts from a fresh bare job, so no definition carries over from one test to the next.
class Composite : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The host name is one of the texts hashed whenever IDT_HOSTNAME is in the definition.
        strcpy(job->options->hostName, "host1");
        // Tests that need other adapters overwrite FakeAddresses() before defining or reading.
        UseFakeClockAndAdapters({"0a1b2c3d4e5f"});
    }
    // Removes any calloc replacement a test installed, even when that test failed partway, so
    // later tests allocate normally.
    void TearDown() override { l_util_set_system_call("calloc", nullptr); }

    // An empty vector passes a data pointer with count 0; the null-with-zero case at the end of
    // DefinitionRefusesBadArgumentsAndItself shows that this pair is accepted.
    int Define(std::vector<int> types)
    {
        return lc_define_composite_id(job, types.data(), (int)types.size());
    }

    std::string Read()
    {
        char buffer[HOST_ID_LIST_SIZE];
        // The sentinel lets a failing read prove that it wrote nothing into the buffer.
        strcpy(buffer, "untouched");
        if (lc_read_host_id_text(job, IDT_COMPOSITE, buffer) != 0) {
            // Folding the minor and the buffer into one string lets each failure case be checked
            // with a single EXPECT_EQ.
            return "error " + std::to_string(job->error.minor) + " buffer " + buffer;
        }
        return buffer;
    }

    BareJob bare;
    Job *job = bare.get();
};

/* A vendor type that answers only while it has answers left. */
int g_vendorAnswers = 0;

// Each call while answers remain uses one up and returns a record with text "V"; with
// g_vendorAnswers set to 1, defining consumes the only answer, so computing later gets null.
HostIdRecord *CountedVendorHook(uint16_t type, VendorSettings *)
{
    if (g_vendorAnswers <= 0) {
        return nullptr;
    }
    g_vendorAnswers--;
    HostIdRecord *r = l_new_host_id_record();
    r->type = (int16_t)type;
    strcpy(r->value.text, "V");
    return r;
}

} /* namespace */

TEST_F(Composite, HostNameAndOneAdapterGiveTheDigestOfTheirTexts)
{
    ASSERT_EQ(0, Define({IDT_HOSTNAME, IDT_ETHER}));
    EXPECT_EQ("COMPOSITE=70839E99E9F0", Read());
}

TEST_F(Composite, EveryAdapterGivesOneValueInOrder)
{
    FakeAddresses() = {"0a1b2c3d4e5f", "0a1b2c3d4e60"};
    ASSERT_EQ(0, Define({IDT_HOSTNAME, IDT_ETHER}));
    // Two adapters give two composite values in adapter order, quoted and separated by a space,
    // and two IDT_COMPOSITE records on the job.
    EXPECT_EQ("\"COMPOSITE=70839E99E9F0 COMPOSITE=EC11E4404407\"", Read());
    EXPECT_EQ((std::vector<int>{IDT_COMPOSITE, IDT_COMPOSITE}), Types(job->hostIds));
}

TEST_F(Composite, DefinitionOrderIsTheDigestOrder)
{
    ASSERT_EQ(0, Define({IDT_ETHER, IDT_HOSTNAME}));
    // The same two types in the opposite order give a different digest.
    EXPECT_EQ("COMPOSITE=724439110628", Read());
    /* Without an adapter type there is exactly one value over all texts. */
    FakeAddresses() = {"0a1b2c3d4e5f", "0a1b2c3d4e60"};
    // A new definition replaces the old one; without IDT_ETHER, the two adapters give one value,
    // not two.
    ASSERT_EQ(0, Define({IDT_HOSTNAME}));
    EXPECT_EQ("COMPOSITE=622CA93EC15D", Read());
}

TEST_F(Composite, ComputationFailuresRecordTheirMinorAndWriteNothing)
{
    EXPECT_EQ("error 618 buffer untouched", Read()) << "no definition";
    ASSERT_EQ(0, Define({}));
    EXPECT_EQ("error 618 buffer untouched", Read()) << "a definition without types";
    ASSERT_EQ(0, Define({IDT_ETHER, IDT_HOSTNAME, IDT_ETHER}));
    // Defining with the adapter type twice succeeds; the read is what rejects it, with minor
    // 10200.
    EXPECT_EQ("error 10200 buffer untouched", Read()) << "the adapter type twice";
    EXPECT_EQ(ERR_BAD_COMPOSITE, job->error.code);
    ASSERT_EQ(0, Define({IDT_HOSTNAME, IDT_ETHER}));
    FakeAddresses() = {};
    // The clock moves far ahead so that the empty address list is read afresh rather than answered
    // from earlier collected addresses.
    FakeNow() += 1000;
    EXPECT_EQ("error 624 buffer untouched", Read()) << "ffffffff is no address list";
    EXPECT_EQ(ERR_BAD_ETHER_LIST, job->error.code);

    /* A type that could be read when defined but no longer can when computed. */
    job->state->vendor.vendorCollectHook = CountedVendorHook;
    g_vendorAnswers = 1;
    // Type 2000 is served by the hook; defining uses up its single answer, so computing finds the
    // type unreadable.
    ASSERT_EQ(0, Define({IDT_HOSTNAME, 2000}));
    EXPECT_EQ("error 619 buffer untouched", Read()) << "a defined type became unreadable";
    EXPECT_EQ(ERR_HOST_ID_UNREADABLE, job->error.code);
    // Clears the hook so that no later test reaches it.
    job->state->vendor.vendorCollectHook = nullptr;
}

TEST_F(Composite, DefinitionRefusesBadArgumentsAndItself)
{
    struct Case {
        const int *types;
        int count;
        int code;
        int minor;
    };
    static const int itself[] = {IDT_HOSTNAME, IDT_COMPOSITE};
    static const int one[] = {IDT_HOSTNAME};
    // Each case refers to its own composite, passes null types with a positive count, or passes a
    // negative count; none of them may leave a definition behind.
    const Case cases[] = {
        {itself, 2, ERR_BAD_COMPOSITE, 10200},
        {nullptr, 2, ERR_BAD_ARGUMENT, 625},
        {one, -1, ERR_BAD_ARGUMENT, 625},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, lc_define_composite_id(job, c.types, c.count));
        EXPECT_EQ(c.minor, job->error.minor);
        EXPECT_EQ(nullptr, job->state->vendor.composite);
    }
    EXPECT_EQ(0, lc_define_composite_id(job, nullptr, 0));
}

TEST_F(Composite, UnreadableTypeKeepsThePreviousDefinition)
{
    ASSERT_EQ(0, Define({IDT_HOSTNAME, IDT_ETHER}));
    // IDT_HEXWORDS1 cannot be read at definition time (minor 622), and the earlier two-type
    // definition still answers.
    int rc = Define({IDT_HOSTNAME, IDT_HEXWORDS1});
    EXPECT_EQ(ERR_HOST_ID_UNREADABLE, rc);
    EXPECT_EQ(622, job->error.minor);
    EXPECT_EQ("COMPOSITE=70839E99E9F0", Read());
}

namespace {

/* Fails the allocation of exactly the entry array of two types. */
void *FailEntryArray(size_t count, size_t size)
{
    // Only a request whose total bytes equal two entries fails; every other allocation passes
    // through to calloc.
    if (count * size == 2 * sizeof(CompositeTypeEntry)) {
        return nullptr;
    }
    return calloc(count, size);
}

} /* namespace */

TEST_F(Composite, FailedRedefinitionLeavesNoHalfMadeDefinition)
{
    // Even a definition without types leaves a non-null composite on the job.
    ASSERT_EQ(0, Define({}));
    ASSERT_NE(nullptr, job->state->vendor.composite);
    ASSERT_EQ(0, l_util_set_system_call("calloc", (CmnSysCallFn)FailEntryArray));
    // When allocating the new entries fails, the earlier empty definition is dropped as well, with
    // minor 621.
    EXPECT_EQ(ERR_OUT_OF_MEMORY, Define({IDT_HOSTNAME, IDT_ETHER}));
    EXPECT_EQ(621, job->error.minor);
    EXPECT_EQ(nullptr, job->state->vendor.composite);

    l_util_set_system_call("calloc", nullptr);
    ASSERT_EQ(0, Define({IDT_HOSTNAME}));
    l_util_set_system_call("calloc", (CmnSysCallFn)FailEntryArray);
    // After a one-type definition, the same allocation failure reports minor 623 and again leaves
    // no composite.
    EXPECT_EQ(ERR_OUT_OF_MEMORY, Define({IDT_HOSTNAME, IDT_ETHER}));
    EXPECT_EQ(623, job->error.minor);
    EXPECT_EQ(nullptr, job->state->vendor.composite);
    // With no definition left, reading fails just as it does before any definition.
    EXPECT_EQ("error 618 buffer untouched", Read());
}
