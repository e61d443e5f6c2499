/*
 * Exercises the host-id record primitives one at a time: allocating and deleting a record,
 * matching types, reordering a job's chain so the records of a found type sit at its end, and the
 * address slot with its saved copy. Each test builds records through the fixture's Record and
 * Chain helpers and checks the result field by field. The tests pin the ownership rule too: a
 * record owns its typeName but not the record its next points to.
 */
#include "hostid_fixture.h"

using namespace hostid_test;

TEST(HostIdRecord, FreshRecordIsZeroFilledAndDeleteLeavesTheRestOfTheChain)
{
    HostIdRecord *r = l_new_host_id_record();
    ASSERT_NE(nullptr, r);
    HostIdRecord zero;
    memset(&zero, 0, sizeof(zero));
    // The whole struct, padding included, must equal a memset-zero copy, so every field of a new
    // record starts at zero.
    EXPECT_EQ(0, memcmp(&zero, r, sizeof(zero)));

    /* typeName is owned; the following record is not. */
    BareJob bare;
    Job *job = bare.get();
    r->typeName = l_job_strdup(job, "SITE");
    HostIdRecord *next = Record(IDT_USER);
    r->next = next;
    // Deleting r must free only r and its typeName; the check below reads next afterwards, which
    // holds only if deletion did not walk the chain.
    l_delete_host_id_record(r);
    EXPECT_EQ(IDT_USER, next->type);
    l_delete_host_id_record(next);
}

TEST(HostIdRecord, TypesMatchOnlyWhenEqual)
{
    EXPECT_EQ(1, l_host_id_types_match(IDT_INTERNET, IDT_INTERNET));
    // Ether and physical ether stay distinct here: types match only on equality, with no grouping
    // of related types.
    EXPECT_EQ(0, l_host_id_types_match(IDT_ETHER, IDT_PHY_ETHER));
}

TEST(HostIdRecord, MoveToEndLeavesOnlyTheFoundTypeBehindTheFirstOfIt)
{
    struct Case {
        std::vector<int> chain;
        size_t found;
        std::vector<int> expected;
    };
    // Each case gives the chain of types, the index of the record passed as found, and the chain
    // expected afterwards. In the first case found is the 6 at index 1, so both 6s move behind the
    // 4 and the chain becomes 2, 4, 6, 6.
    const Case cases[] = {
        {{2, 6, 6, 4}, 1, {2, 4, 6, 6}},
        {{2, 4, 6, 6}, 2, {2, 4, 6, 6}}, /* already at the end: nothing moves */
        {{6, 4, 6}, 0, {4, 6, 6}},       /* mixed chain whose tail matches */
        {{1000, 4, 1000, 5}, 0, {4, 5, 1000, 1000}},
        {{6}, 0, {6}},
    };
    for (const Case &c : cases) {
        BareJob bare;
        Job *job = bare.get();
        std::vector<HostIdRecord *> records;
        for (int t : c.chain) {
            records.push_back(Record(t));
        }
        job->hostIds = Chain(records);
        HostIdRecord *found = records[c.found];
        // The last record is passed as the chain's current tail.
        l_move_host_ids_to_end(job, found, records.back());
        EXPECT_EQ(c.expected, Types(job->hostIds));
        // Every record from found onward must share found's type, so found heads the moved run.
        for (HostIdRecord *r = found; r != nullptr; r = r->next) {
            EXPECT_EQ(found->type, r->type);
        }
        /* The two records of one type keep their order. */
        if (c.chain == std::vector<int>{2, 6, 6, 4}) {
            EXPECT_EQ(records[1], found);
            EXPECT_EQ(records[2], found->next);
        }
    }
}

TEST(HostIdRecord, SetAddressStoresIpv4PatternsIpv6TextsAndClearsOnNull)
{
    HostIdRecord *r = Record(IDT_INTERNET);
    l_set_host_id_address(r, "10.1.*.7");
    EXPECT_STREQ("10.1.*.7", l_host_id_address(r));
    const int16_t octets[4] = {10, 1, -1, 7};
    // The wildcard octet is stored as -1, so "10.1.*.7" becomes {10, 1, -1, 7}.
    EXPECT_EQ(0, memcmp(octets, r->value.octets, sizeof(octets)));

    l_set_host_id_address(r, "fe80::1");
    EXPECT_STREQ("fe80::1", l_host_id_address(r));
    EXPECT_EQ(0, memcmp(octets, r->value.octets, sizeof(octets))) << "IPv6 leaves the octets";

    l_set_host_id_address(r, "not an address");
    // Text that parses as neither IPv4 nor IPv6 leaves the address text empty.
    EXPECT_STREQ("", l_host_id_address(r));

    l_set_host_id_address(r, nullptr);
    EXPECT_STREQ("", l_host_id_address(r));
    const int16_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(zero, r->value.octets, sizeof(zero)));

    // With a null record, the setter does nothing and the getter returns null.
    l_set_host_id_address(nullptr, "10.0.0.1");
    EXPECT_EQ(nullptr, l_host_id_address(nullptr));
    l_delete_host_id_record(r);
}

TEST(HostIdRecord, RestoreBringsBackTheSavedAddressAndClearsTheSavedSlot)
{
    HostIdRecord *r = Record(IDT_INTERNET);
    l_set_host_id_address(r, "192.168.1.2");
    l_save_host_id_address(r);
    l_set_host_id_address(r, "10.0.0.1");
    EXPECT_STREQ("192.168.1.2", l_host_id_saved_address(r));
    l_restore_host_id_address(r);
    EXPECT_STREQ("192.168.1.2", l_host_id_address(r));
    // The whole HOST_ID_ADDRESS_SIZE slot must be zero bytes after a restore, not just start with
    // a terminator.
    char zero[HOST_ID_ADDRESS_SIZE] = {0};
    EXPECT_EQ(0, memcmp(zero, l_host_id_saved_address(r), sizeof(zero)));
    l_delete_host_id_record(r);
}
