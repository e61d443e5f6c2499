/* Allocation routines and the errors they record. */
#include <gtest/gtest.h>

#include <string.h>

#include "support/bare_job.h"
#include "idlib/util/l_util.h"

namespace {

// Installed through l_util_set_system_call to make every calloc or realloc inside the library
// fail.
void *failingCalloc(size_t, size_t)
{
    return NULL;
}
void *failingRealloc(void *, size_t)
{
    return NULL;
}

// BareJob supplies the job whose error record is read. TearDown restores both rows with NULL so a
// failing replacement never reaches the next test.
struct MemoryTest : testing::Test {
    BareJob job;
    void TearDown() override
    {
        l_util_set_system_call("calloc", NULL);
        l_util_set_system_call("realloc", NULL);
    }
};

TEST_F(MemoryTest, ZeroSizeCallocReturnsNullAndRecordsNothing)
{
    // Zero bytes gives null but leaves error code 0.
    EXPECT_EQ(NULL, l_job_calloc(job.get(), 0));
    EXPECT_EQ(0, job.error().code);
}

TEST_F(MemoryTest, CallocIsZeroFilled)
{
    unsigned char *block = (unsigned char *)l_job_calloc(job.get(), 64);
    ASSERT_NE(nullptr, block);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(0, block[i]);
    }
    l_release(block);
}

TEST_F(MemoryTest, FailedCallocRecordsOutOfMemoryWithMinorZero)
{
    l_util_set_system_call("calloc", (CmnSysCallFn)failingCalloc);
    EXPECT_EQ(NULL, l_job_calloc(job.get(), 16));
    EXPECT_EQ(ERR_OUT_OF_MEMORY, job.error().code);
    EXPECT_EQ(0, job.error().minor);
    EXPECT_EQ(255, job.error().displayMask);
    /* Without a job nothing is recorded anywhere, and nothing crashes. */
    EXPECT_EQ(NULL, l_job_calloc(NULL, 16));
    // The strdup of NULL returns null here only because its allocation fails; compare the empty
    // text it gives with a working calloc.
    EXPECT_EQ(NULL, l_job_strdup(job.get(), NULL));
}

TEST_F(MemoryTest, ReallocToZeroKeepsTheBlock)
{
    char *block = (char *)l_job_calloc(job.get(), 8);
    ASSERT_NE(nullptr, block);
    strcpy(block, "keep");
    // Unlike C realloc, size 0 is refused with ERR_BAD_SIZE and the block stays valid and
    // unchanged.
    EXPECT_EQ(NULL, l_job_realloc(job.get(), block, 0));
    EXPECT_EQ(ERR_BAD_SIZE, job.error().code);
    EXPECT_EQ(0, job.error().minor);
    EXPECT_STREQ("keep", block);

    char *grown = (char *)l_job_realloc(job.get(), block, 4096);
    ASSERT_NE(nullptr, grown);
    EXPECT_STREQ("keep", grown);
    l_release(grown);
}

TEST_F(MemoryTest, FailedReallocLeavesTheOldBlockWithTheCaller)
{
    char *block = l_job_strdup(job.get(), "still here");
    ASSERT_NE(nullptr, block);
    l_util_set_system_call("realloc", (CmnSysCallFn)failingRealloc);
    // On failure the old pointer stays owned by the caller and is released below with the job.
    EXPECT_EQ(NULL, l_job_realloc(job.get(), block, 100));
    EXPECT_EQ(ERR_OUT_OF_MEMORY, job.error().code);
    EXPECT_STREQ("still here", block);
    lc_release_memory(job.get(), block);
}

TEST_F(MemoryTest, StrdupOfNullIsAnEmptyText)
{
    char *copy = l_job_strdup(job.get(), NULL);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("", copy);
    l_release(copy);
    // Both release routines accept null.
    l_release(NULL);
    lc_release_memory(NULL, NULL);
}

TEST_F(MemoryTest, SeamReachesTheRowsOfEveryFileAndRefusesUnknownNames)
{
    // These four names each reach a row. An unknown name gives CMN_ERR_NOT_FOUND.
    for (const char *name : {"calloc", "realloc", "MultiByteToWideChar", "WideCharToMultiByte"}) {
        EXPECT_EQ(0, l_util_set_system_call(name, NULL)) << name;
    }
    EXPECT_EQ(CMN_ERR_NOT_FOUND, l_util_set_system_call("malloc", NULL));
    EXPECT_EQ(0, l_util_set_system_call(NULL, NULL)); /* a null name restores every row */
}

struct Node {
    int payload;
    Node *next;
};

TEST_F(MemoryTest, ChainsAreFreedThroughTheirLink)
{
    /* Runs clean under the heap's checks only when each node is freed once. */
    Node *head = NULL;
    for (int i = 0; i < 3; i++) {
        // A null job allocates without recording errors.
        Node *node = (Node *)l_job_calloc(NULL, sizeof(Node));
        ASSERT_NE(nullptr, node);
        node->next = head;
        head = node;
    }
    // The chain is linked newest first, and the offset of next tells l_free_chain_at where each
    // link lives.
    l_free_chain_at(head, offsetof(Node, next));
    l_free_chain(NULL);
}

} /* namespace */
