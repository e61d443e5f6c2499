/* List and sorted map. */
#include <stdlib.h>

#include "platform.h"
#include "platform/container/cmn_container_int.h"

// Keeps a singly linked list of items in insertion order and a map held as one array of entries
// sorted by the caller's comparison. Creation and growth allocate through the calloc and realloc
// rows, which tests can swap, while every release goes straight to free. A list position is the
// address of a link cell, so appending, finding and removing each work by rewriting one cell. Each
// map entry points back to its map, so an entry alone reaches the comparison and the array.
static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(calloc),
#define osCalloc CMN_OS(s_syscalls, 0, calloc)
    CMN_SYSCALL_ROW(realloc),
#define osRealloc CMN_OS(s_syscalls, 1, realloc)
};

CMN_SYSCALL_SETTER(CmnContainerSetSystemCall, s_syscalls)

/* ---- List ----------------------------------------------------------------------------- */

int32_t CmnListCreate(CmnList **out, CmnErrSink *sink)
{
    if (out == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    CmnList *list = (CmnList *)osCalloc(1, sizeof *list);
    if (list == NULL) {
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    *out = list;
    return CMN_OK;
}

int32_t CmnListFree(CmnList *list)
{
    if (list == NULL) {
        return CMN_OK;
    }
    // Each node's next is read before the node is freed; the items are not touched, since the list
    // never owns them.
    CmnListNode *node = list->first;
    while (node != NULL) {
        CmnListNode *next = node->next;
        free(node);
        node = next;
    }
    free(list);
    return CMN_OK;
}

int32_t CmnListAppend(CmnList *list, void *item, CmnErrSink *sink)
{
    if (list == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    CmnListNode *node = (CmnListNode *)osCalloc(1, sizeof *node);
    if (node == NULL) {
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    node->item = item;
    // cell walks the link cells from the head to the one holding null, so on an empty list the
    // write lands in list->first, and appending costs one step per node already held.
    CmnListNode **cell = &list->first;
    while (*cell != NULL) {
        cell = &(*cell)->next;
    }
    *cell = node;
    return CMN_OK;
}

int32_t CmnListCount(const CmnList *list, CmnErrSink *sink)
{
    (void)sink;
    if (list == NULL) {
        return -1;
    }
    int32_t count = 0;
    for (const CmnListNode *node = list->first; node != NULL; node = node->next) {
        count++;
    }
    return count;
}

CmnListPos CmnListBegin(CmnList *list)
{
    // An empty list yields null, the same value as CmnListEnd, so a loop from Begin to End over
    // Next runs zero times.
    return (list != NULL && list->first != NULL) ? &list->first : NULL;
}

CmnListPos CmnListEnd(CmnList *list)
{
    (void)list;
    return NULL;
}

CmnListPos CmnListNext(CmnListPos position)
{
    // The last node's next cell, which holds null, is never handed out: stepping from the last
    // node gives null, the end.
    if (position == NULL || *position == NULL || (*position)->next == NULL) {
        return NULL;
    }
    return &(*position)->next;
}

int32_t CmnListFirst(CmnListPos position, void **out, CmnErrSink *sink)
{
    if (position == NULL || *position == NULL) {
        return CMN_ERR_NOT_FOUND;
    }
    if (out == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    *out = (*position)->item;
    return CMN_OK;
}

CmnListPos CmnListFind(CmnList *list, const void *item)
{
    if (list == NULL) {
        return NULL;
    }
    for (CmnListNode **cell = &list->first; *cell != NULL; cell = &(*cell)->next) {
        // Items match by pointer identity, and the cell returned is the one pointing at the first
        // match, ready for CmnListRemoveAt.
        if ((*cell)->item == item) {
            return cell;
        }
    }
    return NULL;
}

CmnListPos CmnListAdvance(CmnListPos position, int32_t n, CmnErrSink *sink)
{
    if (position == NULL || n < 0) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, n);
        return NULL;
    }
    // A cell holding null counts as the end. In a list of three, Begin advanced by 3 gives null
    // with no report; by 4, the fourth step starts at null and reports a range error.
    if (*position == NULL) {
        position = NULL;
    }
    for (int32_t step = 0; step < n; step++) {
        if (position == NULL) {
            CMN_REPORT(sink, CMN_ERR_RANGE, n);
            return NULL;
        }
        position = CmnListNext(position);
    }
    return position;
}

int32_t CmnListRemoveAt(CmnListPos position)
{
    if (position == NULL || *position == NULL) {
        return CMN_OK;
    }
    // The successor is written into the cell, so the same position now designates the following
    // node; the item is not freed.
    CmnListNode *node = *position;
    *position = node->next;
    free(node);
    return CMN_OK;
}

/* ---- Map ------------------------------------------------------------------------------ */

/* Sort and search compare entries; the key comparison is reached through a's owner. */
static int s_mapEntryCompare(const void *a, const void *b)
{
    // An entry begins with its key, so entry addresses serve as key addresses; the comparison
    // comes from a's map, so a search probe needs its map set.
    const CmnMapEntry *entry = (const CmnMapEntry *)a;
    return (int)entry->map->compare(a, b);
}

int32_t CmnMapCreate(CmnMap **out, CmnMapCompareFn compare, CmnErrSink *sink)
{
    if (out == NULL || compare == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    CmnMap *map = (CmnMap *)osCalloc(1, sizeof *map);
    CmnMapEntry *entries = (CmnMapEntry *)osCalloc(CMN_MAP_INITIAL_CAPACITY, sizeof(CmnMapEntry));
    // Both blocks are requested before the check, and free ignores null, so one cleanup covers
    // either failure.
    if (map == NULL || entries == NULL) {
        free(map);
        free(entries);
        return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
    }
    map->capacity = CMN_MAP_INITIAL_CAPACITY;
    map->entries = entries;
    map->count = 0;
    map->compare = compare;
    *out = map;
    return CMN_OK;
}

int32_t CmnMapFree(CmnMap *map)
{
    if (map != NULL) {
        free(map->entries);
        free(map);
    }
    return CMN_OK;
}

int32_t CmnMapInsert(CmnMap *map, const void *key, const void *value, CmnErrSink *sink)
{
    if (map == NULL || key == NULL || value == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    if (CmnMapFind(map, key, sink) != NULL) {
        return CMN_REPORT(sink, CMN_ERR_DUPLICATE_KEY, 0);
    }
    // A full array doubles before the new entry goes in: the ninth insertion into a new map grows
    // 8 entries to 16.
    if (map->count == map->capacity) {
        /* The map keeps working at its old size when the larger array cannot be had. */
        int32_t capacity = map->capacity * 2;
        CmnMapEntry *grown =
            (CmnMapEntry *)osRealloc(map->entries, (size_t)capacity * sizeof(CmnMapEntry));
        if (grown == NULL) {
            return CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
        }
        map->entries = grown;
        map->capacity = capacity;
    }
    // The new entry goes past the last one and the whole array is sorted again, which moves
    // entries and makes earlier entry addresses stale.
    CmnMapEntry *slot = &map->entries[map->count];
    CmnMemCpy(&slot->key, key, sizeof slot->key, sink);
    CmnMemCpy(&slot->value, value, sizeof slot->value, sink);
    slot->map = map;
    map->count++;
    qsort(map->entries, (size_t)map->count, sizeof(CmnMapEntry), s_mapEntryCompare);
    return CMN_OK;
}

CmnMapEntry *CmnMapFind(CmnMap *map, const void *key, CmnErrSink *sink)
{
    if (map == NULL || key == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return NULL;
    }
    // The probe is zeroed and given only a key and its map; bsearch passes it as the first
    // argument, so the comparison finds the map through it.
    CmnMapEntry probe;
    CmnMemSet(&probe, 0, sizeof probe, sink);
    CmnMemCpy(&probe.key, key, sizeof probe.key, sink);
    probe.map = map;
    return (CmnMapEntry *)bsearch(&probe, map->entries, (size_t)map->count, sizeof(CmnMapEntry),
                                  s_mapEntryCompare);
}

int32_t CmnMapErase(CmnMap *map, const void *key, CmnErrSink *sink)
{
    if (map == NULL || key == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    CmnMapEntry *entry = CmnMapFind(map, key, sink);
    if (entry == NULL) {
        return CMN_REPORT(sink, CMN_ERR_NOT_FOUND, 0);
    }
    return CmnMapEraseEntry(entry, sink);
}

/* Index of an entry in its map's array; the entry may lie outside it. */
static ptrdiff_t s_mapEntryIndex(const CmnMapEntry *entry)
{
    return entry - entry->map->entries;
}

int32_t CmnMapEraseEntry(CmnMapEntry *entry, CmnErrSink *sink)
{
    if (entry == NULL || entry->map == NULL) {
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    }
    CmnMap *map = entry->map;
    ptrdiff_t index = s_mapEntryIndex(entry);
    if (index < 0 || index >= map->count) {
        return CMN_REPORT(sink, CMN_ERR_RANGE, (uint32_t)index);
    }
    // Erasing index 1 of 5 gives after 3: entries 2 to 4 move down one place, keeping the order;
    // erasing the last entry moves nothing.
    ptrdiff_t after = map->count - 1 - index;
    if (after > 0) {
        CmnMemMove(entry, entry + 1, (uint64_t)after * sizeof(CmnMapEntry), sink);
    }
    map->count--;
    return CMN_OK;
}

int32_t CmnMapCount(const CmnMap *map, CmnErrSink *sink)
{
    if (map == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return -1;
    }
    return map->count;
}

CmnMapEntry *CmnMapBegin(CmnMap *map)
{
    return (map != NULL && map->count > 0) ? &map->entries[0] : NULL;
}

CmnMapEntry *CmnMapEnd(CmnMap *map)
{
    (void)map;
    return NULL;
}

CmnMapEntry *CmnMapNext(CmnMapEntry *entry)
{
    if (entry == NULL || entry->map == NULL) {
        return NULL;
    }
    ptrdiff_t index = s_mapEntryIndex(entry);
    // With 3 entries, only indexes 0 and 1 have a successor; the last entry and any address
    // outside the array give null, the end.
    if (index < 0 || index >= entry->map->count - 1) {
        return NULL;
    }
    return entry + 1;
}

void **CmnMapEntryKey(CmnMapEntry *entry, CmnErrSink *sink)
{
    if (entry == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return NULL;
    }
    return &entry->key;
}

void **CmnMapEntryValue(CmnMapEntry *entry, CmnErrSink *sink)
{
    if (entry == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return NULL;
    }
    return &entry->value;
}
