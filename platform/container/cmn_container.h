#ifndef CMN_CONTAINER_H
#define CMN_CONTAINER_H

/* Two small containers of pointer-sized items: a singly linked list in insertion order and
   a map kept as one array sorted by the caller's key comparison. Neither owns nor frees
   what it holds, and neither locks: the owner serialises access. Plain C. */

#ifdef __cplusplus
extern "C" {
#endif

struct CmnErrSink;

typedef struct CmnListNode {
    void *item;
    struct CmnListNode *next;
} CmnListNode;

/* The head cell; a list reference is its address. */
typedef struct CmnList {
    CmnListNode *first;
} CmnList;

/* A position is the address of a link cell: the head's `first` or a node's `next`. It
   designates the node that cell points to; a cell holding null designates nothing. */
typedef CmnListNode **CmnListPos;

int32_t CmnListCreate(CmnList **out, struct CmnErrSink *sink);
int32_t CmnListFree(CmnList *list);
int32_t CmnListAppend(CmnList *list, void *item, struct CmnErrSink *sink);
int32_t CmnListCount(const CmnList *list, struct CmnErrSink *sink);
CmnListPos CmnListBegin(CmnList *list);
CmnListPos CmnListEnd(CmnList *list);
CmnListPos CmnListNext(CmnListPos position);
int32_t CmnListFirst(CmnListPos position, void **out, struct CmnErrSink *sink);
CmnListPos CmnListFind(CmnList *list, const void *item);
CmnListPos CmnListAdvance(CmnListPos position, int32_t n, struct CmnErrSink *sink);
int32_t CmnListRemoveAt(CmnListPos position);

/* The comparison receives the addresses of two entries, each read as the address of a key
   (for text keys: the address of a text pointer). It must define a total order. */
typedef int32_t (*CmnMapCompareFn)(const void *a, const void *b);

struct CmnMap;

/* An entry begins with its key. Entry addresses stay valid only until the next insertion
   or erasure. */
typedef struct CmnMapEntry {
    void *key;
    void *value;
    struct CmnMap *map;
} CmnMapEntry;

typedef struct CmnMap {
    int32_t capacity;     /* 8 at creation, doubled when full, never shrinks */
    CmnMapEntry *entries; /* the first `count` in use, sorted */
    int32_t count;
    CmnMapCompareFn compare;
} CmnMap;

#define CMN_MAP_INITIAL_CAPACITY 8

int32_t CmnMapCreate(CmnMap **out, CmnMapCompareFn compare, struct CmnErrSink *sink);
int32_t CmnMapFree(CmnMap *map);
/* key and value are the addresses of pointer-sized values, stored unchanged. */
int32_t CmnMapInsert(CmnMap *map, const void *key, const void *value, struct CmnErrSink *sink);
CmnMapEntry *CmnMapFind(CmnMap *map, const void *key, struct CmnErrSink *sink);
int32_t CmnMapErase(CmnMap *map, const void *key, struct CmnErrSink *sink);
int32_t CmnMapEraseEntry(CmnMapEntry *entry, struct CmnErrSink *sink);
int32_t CmnMapCount(const CmnMap *map, struct CmnErrSink *sink);
CmnMapEntry *CmnMapBegin(CmnMap *map);
CmnMapEntry *CmnMapEnd(CmnMap *map);
CmnMapEntry *CmnMapNext(CmnMapEntry *entry);
void **CmnMapEntryKey(CmnMapEntry *entry, struct CmnErrSink *sink);
void **CmnMapEntryValue(CmnMapEntry *entry, struct CmnErrSink *sink);

#ifdef __cplusplus
}
#endif

#endif
