/* List and sorted map. */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "platform.h"
#include "platform/container/cmn_container_int.h"
#include "support/collect_sink.h"

namespace {

/* Keys are small numbers stored in the key pointer itself. */
int32_t CompareNumberKeys(const void *a, const void *b)
{
    // The comparator gets the addresses of key slots, so it dereferences once. It returns -1/0/1
    // instead of x - y, which could overflow or be cut when narrowed to `int32_t`.
    intptr_t x = *(const intptr_t *)a;
    intptr_t y = *(const intptr_t *)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t CompareTextKeys(const void *a, const void *b)
{
    // The slot holds a char pointer, so keys compare by text and an equal string in another buffer
    // finds the entry.
    return CmnStrCmp(*(const char *const *)a, *(const char *const *)b, NULL);
}

std::vector<intptr_t> KeysInOrder(CmnMap *map)
{
    std::vector<intptr_t> keys;
    for (CmnMapEntry *e = CmnMapBegin(map); e != CmnMapEnd(map); e = CmnMapNext(e))
        keys.push_back((intptr_t)*CmnMapEntryKey(e, NULL));
    return keys;
}

int32_t InsertNumber(CmnMap *map, intptr_t key, intptr_t value, CmnErrSink *sink)
{
    // The key and value are addresses of locals that end with this call. Later lookups still find
    // the numbers, so the tests rely on the map keeping the pointer-sized words themselves.
    return CmnMapInsert(map, &key, &value, sink);
}

intptr_t ValueOf(CmnMap *map, intptr_t key)
{
    CmnMapEntry *e = CmnMapFind(map, &key, NULL);
    // -1 marks an absent key; no test stores -1 as a value.
    return e ? (intptr_t)*CmnMapEntryValue(e, NULL) : -1;
}

void *FailingCalloc(size_t, size_t)
{
    // Returning NULL makes any allocation through the replaced call fail.
    return NULL;
}
void *FailingRealloc(void *, size_t)
{
    return NULL;
}

class MapTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(0, CmnMapCreate(&map_, CompareNumberKeys, sink_.get())); }
    void TearDown() override
    {
        // Both allocation calls are restored so that a failing double cannot carry over into the
        // next test.
        CmnContainerSetSystemCall("calloc", NULL);
        CmnContainerSetSystemCall("realloc", NULL);
        CmnMapFree(map_);
    }
    CollectSink sink_;
    CmnMap *map_ = nullptr;
};

TEST_F(MapTest, GrowsFromEightToSixteenAndIteratesInKeyOrder)
{
    // A new map has room for 8 and no first entry.
    EXPECT_EQ(8, map_->capacity);
    EXPECT_EQ(nullptr, CmnMapBegin(map_));
    /* Descending insertion, so every insertion has to re-sort. */
    for (intptr_t key = 8; key >= 1; key--)
        ASSERT_EQ(0, InsertNumber(map_, key * 10, key, sink_.get()));
    EXPECT_EQ(8, map_->capacity);
    // The ninth insert grows the capacity to 16. Key 5 is smaller than every other key, so it must
    // land first.
    ASSERT_EQ(0, InsertNumber(map_, 5, 99, sink_.get()));
    EXPECT_EQ(16, map_->capacity);
    EXPECT_EQ(9, CmnMapCount(map_, sink_.get()));

    EXPECT_EQ((std::vector<intptr_t>{5, 10, 20, 30, 40, 50, 60, 70, 80}), KeysInOrder(map_));
    for (intptr_t key = 1; key <= 8; key++)
        EXPECT_EQ(key, ValueOf(map_, key * 10));
    EXPECT_EQ(99, ValueOf(map_, 5));
    intptr_t absent = 7;
    EXPECT_EQ(nullptr, CmnMapFind(map_, &absent, sink_.get()));
    EXPECT_TRUE(sink_.codes().empty());
}

TEST_F(MapTest, DuplicateKeyIsRefusedAndKeepsTheFirstValue)
{
    ASSERT_EQ(0, InsertNumber(map_, 3, 100, sink_.get()));
    // A duplicate returns 31, reports 31 to the sink and leaves the count and the first value as
    // they were.
    EXPECT_EQ(31, InsertNumber(map_, 3, 200, sink_.get()));
    EXPECT_EQ(std::vector<uint32_t>{31}, sink_.codes());
    EXPECT_EQ(1, CmnMapCount(map_, NULL));
    EXPECT_EQ(100, ValueOf(map_, 3));
}

TEST_F(MapTest, ErasingKeepsTheRestInOrderAndFindable)
{
    for (intptr_t key : {30, 10, 20})
        ASSERT_EQ(0, InsertNumber(map_, key, key + 1, NULL));
    intptr_t first = 10;
    EXPECT_EQ(0, CmnMapErase(map_, &first, sink_.get()));
    EXPECT_EQ((std::vector<intptr_t>{20, 30}), KeysInOrder(map_));
    EXPECT_EQ(21, ValueOf(map_, 20));
    EXPECT_EQ(31, ValueOf(map_, 30));

    // Erasing a key that is gone returns and reports 32.
    EXPECT_EQ(32, CmnMapErase(map_, &first, sink_.get()));
    EXPECT_EQ(std::vector<uint32_t>{32}, sink_.codes());

    /* An entry past the count (the slot freed by the erase) is not in the map. */
    sink_.clear();
    // After one of three is erased the count is 2, so slot 2 is outside the map. It is refused
    // with code 12, the sink gets osError 2, and the count is unchanged.
    EXPECT_EQ(12, CmnMapEraseEntry(&map_->entries[2], sink_.get()));
    ASSERT_NE(nullptr, sink_.newest());
    EXPECT_EQ(12u, sink_.newest()->code);
    EXPECT_EQ(2u, sink_.newest()->osError);
    EXPECT_EQ(2, CmnMapCount(map_, NULL));

    intptr_t rest[] = {20, 30};
    for (intptr_t &key : rest)
        EXPECT_EQ(0, CmnMapErase(map_, &key, NULL));
    EXPECT_EQ(nullptr, CmnMapBegin(map_));
    // With nothing left, stepping from the first slot yields null.
    EXPECT_EQ(nullptr, CmnMapNext(&map_->entries[0]));
}

TEST_F(MapTest, TextKeysAreFoundByContent)
{
    CmnMap *map = nullptr;
    ASSERT_EQ(0, CmnMapCreate(&map, CompareTextKeys, NULL));
    const char *names[] = {"pear", "apple", "fig"};
    for (const char *&name : names)
        ASSERT_EQ(0, CmnMapInsert(map, &name, &name, NULL));
    // A separate buffer with the same text, so a match proves the lookup went by content and not
    // by pointer.
    char probe[] = "apple";
    const char *key = probe;
    CmnMapEntry *e = CmnMapFind(map, &key, NULL);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(names[1], *CmnMapEntryKey(e, NULL));
    // Entries follow text order (apple, fig, pear), so "fig" comes right after "apple".
    EXPECT_STREQ("fig", (const char *)*CmnMapEntryKey(CmnMapNext(e), NULL));
    CmnMapFree(map);
}

TEST_F(MapTest, FailedGrowthLeavesTheMapWorking)
{
    for (intptr_t key = 1; key <= 8; key++)
        ASSERT_EQ(0, InsertNumber(map_, key, key, NULL));
    CmnContainerSetSystemCall("realloc", (CmnSysCallFn)FailingRealloc);
    // Growth fails with 3, and the count and the capacity of 8 stay, so the same insert succeeds
    // once realloc is restored.
    EXPECT_EQ(3, InsertNumber(map_, 9, 9, sink_.get()));
    EXPECT_EQ(std::vector<uint32_t>{3}, sink_.codes());
    EXPECT_EQ(8, CmnMapCount(map_, NULL));
    EXPECT_EQ(8, map_->capacity);
    CmnContainerSetSystemCall("realloc", NULL);
    EXPECT_EQ(0, InsertNumber(map_, 9, 9, NULL));
    EXPECT_EQ((std::vector<intptr_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}), KeysInOrder(map_));

    CmnContainerSetSystemCall("calloc", (CmnSysCallFn)FailingCalloc);
    // The out-pointer is aimed at itself so the test can see that a failed create leaves it
    // unchanged.
    CmnMap *other = (CmnMap *)&other;
    EXPECT_EQ(3, CmnMapCreate(&other, CompareNumberKeys, NULL));
    EXPECT_EQ((CmnMap *)&other, other);
}

int32_t AnswerZero(void *, uint32_t, uint32_t, uint32_t)
{
    return 0;
}

/* A sink that answers 0 must not turn a refusal into success. */
TEST_F(MapTest, ZeroAnsweringSinkKeepsTheCodes)
{
    // A sink whose callback answers 0 for every report.
    CmnErrSink zero = {NULL, AnswerZero, NULL};
    ASSERT_EQ(0, InsertNumber(map_, 1, 1, NULL));
    ASSERT_EQ(0, InsertNumber(map_, 3, 3, NULL));
    intptr_t absent = 2, last = 3;
    // With 3 erased, slot 1 is the freed one that `CmnMapEraseEntry` must refuse below.
    ASSERT_EQ(0, CmnMapErase(map_, &last, NULL));
    EXPECT_EQ(31, InsertNumber(map_, 1, 2, &zero));
    EXPECT_EQ(32, CmnMapErase(map_, &absent, &zero));
    EXPECT_EQ(12, CmnMapEraseEntry(&map_->entries[1], &zero)); /* the freed slot */
    EXPECT_EQ(1, CmnMapCreate(NULL, CompareNumberKeys, &zero));
    EXPECT_EQ(1, CmnListAppend(NULL, &absent, &zero));
    // None of the refused calls changed the map; only key 1 remains.
    EXPECT_EQ(1, CmnMapCount(map_, NULL));
}

TEST(MapArguments, NullArgumentsAreRefusedWithCodeOne)
{
    CollectSink sink;
    CmnMap *map = nullptr;
    intptr_t key = 1;
    ASSERT_EQ(0, CmnMapCreate(&map, CompareNumberKeys, NULL));
    EXPECT_EQ(1, CmnMapCreate(NULL, CompareNumberKeys, sink.get()));
    EXPECT_EQ(1, CmnMapCreate(&map, NULL, sink.get()));
    EXPECT_EQ(1, CmnMapInsert(NULL, &key, &key, sink.get()));
    EXPECT_EQ(1, CmnMapInsert(map, NULL, &key, sink.get()));
    EXPECT_EQ(1, CmnMapInsert(map, &key, NULL, sink.get()));
    EXPECT_EQ(nullptr, CmnMapFind(map, NULL, sink.get()));
    EXPECT_EQ(1, CmnMapErase(NULL, &key, sink.get()));
    EXPECT_EQ(-1, CmnMapCount(NULL, sink.get()));
    EXPECT_EQ(nullptr, CmnMapEntryKey(NULL, sink.get()));
    EXPECT_EQ(nullptr, CmnMapEntryValue(NULL, sink.get()));
    // Ten calls above are refused, each reporting code 1; the ones that return pointers give null,
    // and `CmnMapCount` gives -1.
    EXPECT_EQ(std::vector<uint32_t>(10, 1u), sink.codes());
    EXPECT_EQ(0, CmnMapCount(map, NULL));
    EXPECT_EQ(0, CmnMapFree(map));
    EXPECT_EQ(0, CmnMapFree(NULL));
}

/* ---- List ---------------------------------------------------------------------------------- */

class ListTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The list holds the addresses of `a_` and `b_`, not copies of the ints.
        ASSERT_EQ(0, CmnListCreate(&list_, NULL));
        ASSERT_EQ(0, CmnListAppend(list_, &a_, NULL));
        ASSERT_EQ(0, CmnListAppend(list_, &b_, NULL));
    }
    void TearDown() override
    {
        CmnContainerSetSystemCall("calloc", NULL);
        CmnListFree(list_);
    }
    std::vector<void *> Items()
    {
        std::vector<void *> items;
        for (CmnListPos p = CmnListBegin(list_); p != CmnListEnd(list_); p = CmnListNext(p)) {
            void *item = nullptr;
            // `CmnListFirst` puts the item at position `p` into `item`, returning 0 when there is
            // one.
            EXPECT_EQ(0, CmnListFirst(p, &item, NULL));
            items.push_back(item);
        }
        return items;
    }
    int a_ = 1, b_ = 2;
    CmnList *list_ = nullptr;
};

TEST_F(ListTest, KeepsInsertionOrderAndCounts)
{
    EXPECT_EQ((std::vector<void *>{&a_, &b_}), Items());
    EXPECT_EQ(2, CmnListCount(list_, NULL));
    EXPECT_EQ(-1, CmnListCount(NULL, NULL));
    CmnList *empty = nullptr;
    ASSERT_EQ(0, CmnListCreate(&empty, NULL));
    EXPECT_EQ(0, CmnListCount(empty, NULL));
    EXPECT_EQ(nullptr, CmnListBegin(empty));
    void *item = nullptr;
    // On an empty list both a null position and the head's own slot give 32 instead of an item.
    EXPECT_EQ(32, CmnListFirst(CmnListBegin(empty), &item, NULL));
    EXPECT_EQ(32, CmnListFirst(&empty->first, &item, NULL));
    CmnListFree(empty);
}

TEST_F(ListTest, AdvanceStopsAtTheEnd)
{
    struct Case {
        int32_t n;
        bool atSecond;     /* otherwise null */
        uint32_t reported; /* 0: nothing */
    };
    // Each row gives a step count n, whether the position must land on the second item, and the
    // code reported (0 for none). On this two-item list, n = 2 reaches the end without a report. n
    // = 3 is refused with 12, and -1 with 1, each with n as the osError.
    const Case cases[] = {
        {0, false, 0}, {1, true, 0}, {2, false, 0}, {3, false, 12}, {-1, false, 1},
    };
    for (const Case &c : cases) {
        CollectSink sink;
        CmnListPos p = CmnListAdvance(CmnListBegin(list_), c.n, sink.get());
        if (c.n == 0) {
            EXPECT_EQ(CmnListBegin(list_), p);
        } else if (c.atSecond) {
            ASSERT_NE(nullptr, p) << c.n;
            EXPECT_EQ(&b_, (*p)->item);
        } else {
            EXPECT_EQ(nullptr, p) << c.n;
        }
        if (c.reported) {
            ASSERT_NE(nullptr, sink.newest()) << c.n;
            EXPECT_EQ(c.reported, sink.newest()->code);
            // The step count is reported as the osError, so -1 appears as its unsigned form.
            EXPECT_EQ((uint32_t)c.n, sink.newest()->osError);
        } else {
            EXPECT_TRUE(sink.codes().empty()) << c.n;
        }
    }
    CollectSink sink;
    EXPECT_EQ(nullptr, CmnListAdvance(NULL, 1, sink.get()));
    EXPECT_EQ(std::vector<uint32_t>{1}, sink.codes());
}

TEST_F(ListTest, RemoveAtBeginKeepsThePositionOnTheFollower)
{
    CmnListPos begin = CmnListBegin(list_);
    // Removing at the first position leaves that same position pointing at the follower, `b_`.
    EXPECT_EQ(0, CmnListRemoveAt(begin));
    EXPECT_EQ(begin, CmnListBegin(list_));
    EXPECT_EQ((std::vector<void *>{&b_}), Items());
    // Removing at the end changes nothing: a single later removal at begin empties the list.
    EXPECT_EQ(0, CmnListRemoveAt(CmnListEnd(list_)));
    EXPECT_EQ(0, CmnListRemoveAt(begin));
    EXPECT_EQ(0, CmnListCount(list_, NULL));
    // Removing from an empty list still returns 0.
    EXPECT_EQ(0, CmnListRemoveAt(begin));
}

TEST_F(ListTest, FindComparesPointersNotContents)
{
    int twin = 2; /* same content as b_ */
    // `twin` has `b_`'s content but not its address, so it is not found.
    EXPECT_EQ(nullptr, CmnListFind(list_, &twin));
    CmnListPos p = CmnListFind(list_, &b_);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(CmnListNext(CmnListBegin(list_)), p);
    EXPECT_EQ(nullptr, CmnListFind(NULL, &b_));
}

TEST_F(ListTest, RefusalsAndAllocationFailures)
{
    CollectSink sink;
    EXPECT_EQ(1, CmnListCreate(NULL, sink.get()));
    EXPECT_EQ(1, CmnListAppend(NULL, &a_, sink.get()));
    CmnContainerSetSystemCall("calloc", (CmnSysCallFn)FailingCalloc);
    // Append and create fail with 3 when calloc fails. The failed create leaves `other` null, and
    // the list keeps its two items.
    EXPECT_EQ(3, CmnListAppend(list_, &a_, sink.get()));
    CmnList *other = nullptr;
    EXPECT_EQ(3, CmnListCreate(&other, sink.get()));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 3, 3}), sink.codes());
    EXPECT_EQ((std::vector<void *>{&a_, &b_}), Items());
    // Freeing a null list is allowed and returns 0.
    EXPECT_EQ(0, CmnListFree(NULL));
}

} /* namespace */
