/*
 * Wraps the standard memory and string routines so that null pointers, and for copies overlapping
 * ranges, are refused and reported to the sink instead of reaching the runtime. The same file
 * holds CmnSysCallSet, which every module's setter calls on its own table, and this file's own
 * table, whose malloc row CmnStrDup allocates through. The plain and appending copies share two
 * internal copy routines, so their checks are made in one place. The four number conversions share
 * one template that checks the runtime's end pointer and errno after each call.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "platform.h"
#include "platform/guarded/cmn_guarded_int.h"

/* ---- system-call table ---- */

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(malloc),
#define osMalloc CMN_OS(s_syscalls, 0, malloc)
};

int32_t CmnSysCallSet(CmnSysCall *table, size_t count, const char *name, CmnSysCallFn fn)
{
    // A null table holds no name, so it answers 32 for any request, a null name included.
    if (table == NULL)
        return CMN_ERR_NOT_FOUND;
    if (name == NULL) {
        // A null name puts every row back and answers 0, whatever the count.
        for (size_t i = 0; i < count; i++)
            table[i].current = table[i].original;
        return CMN_OK;
    }
    for (size_t i = 0; i < count; i++) {
        // Rows are matched by exact name in order; the first match is set and the search stops.
        if (strcmp(table[i].name, name) == 0) {
            table[i].current = fn != NULL ? fn : table[i].original;
            return CMN_OK;
        }
    }
    return CMN_ERR_NOT_FOUND;
}

CMN_SYSCALL_SETTER(CmnGuardedSetSystemCall, s_syscalls)

/* ---- helpers ---- */

static int s_rangesOverlap(const void *a, const void *b, uint64_t n)
{
    uintptr_t x = (uintptr_t)a;
    uintptr_t y = (uintptr_t)b;
    // The two ranges of n bytes from x and from y share a byte when each starts before the other
    // ends: x 100 and y 104 overlap for n 8, but for n 4 they only touch.
    return x < y + n && y < x + n;
}

/* Length of text, looking no further than limit characters. A limit past what size_t holds
   is cut to its largest value; the terminator then ends the search long before it. */
static uint64_t s_boundedLength(const char *text, uint64_t limit)
{
    size_t bound = limit < (uint64_t)SIZE_MAX ? (size_t)limit : SIZE_MAX;
    return (uint64_t)strnlen(text, bound);
}

static int32_t s_sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

/* Order of two texts of which at least one is null, the null side read as the empty text. */
static int32_t s_orderNullText(const char *a, const char *b)
{
    // A null against "x" gives -1 and against "" gives 0; "x" against null gives 1; two nulls give
    // 0.
    if (a == NULL && b != NULL)
        return b[0] != '\0' ? -1 : 0;
    if (a != NULL)
        return a[0] != '\0' ? 1 : 0;
    return 0;
}

/* ---- memory ---- */

void *CmnMemChr(const void *buffer, int byte, uint64_t length, CmnErrSink *sink)
{
    // A zero length is answered before the pointer is checked, so a null buffer with nothing to
    // search is not reported.
    if (length == 0)
        return NULL;
    if (buffer == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    return (void *)memchr(buffer, byte, (size_t)length);
}

int32_t CmnMemCmp(const void *a, const void *b, uint64_t length, CmnErrSink *sink)
{
    if (length == 0)
        return 0;
    if (a == NULL || b == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        // With one side null, the null side orders first.
        return a != NULL ? 1 : (b != NULL ? -1 : 0);
    }
    return memcmp(a, b, (size_t)length);
}

void *CmnMemCpy(void *destination, const void *source, uint64_t length, CmnErrSink *sink)
{
    if (length == 0)
        return destination;
    // A copy onto itself changes nothing and is answered before the overlap check, which would
    // otherwise refuse it.
    if (destination == source && destination != NULL)
        return destination;
    if (destination == NULL || source == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    if (s_rangesOverlap(destination, source, length)) {
        CMN_REPORT(sink, CMN_ERR_OVERLAP, 0);
        return NULL;
    }
    return memcpy(destination, source, (size_t)length);
}

void *CmnMemMove(void *destination, const void *source, uint64_t length, CmnErrSink *sink)
{
    if (length == 0)
        return destination;
    if (destination == source && destination != NULL)
        return destination;
    if (destination == NULL || source == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    // No overlap check here: memmove handles overlapping ranges.
    return memmove(destination, source, (size_t)length);
}

void *CmnMemSet(void *buffer, int byte, uint64_t length, CmnErrSink *sink)
{
    // A zero length answers null rather than the buffer.
    if (length == 0)
        return NULL;
    if (buffer == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    return memset(buffer, byte, (size_t)length);
}

/* ---- copies ---- */

/* The checks and the copy of CmnStrCpy; CmnStrCat reuses them so that its refusals carry
   these lines. */
static char *s_strCpy(char *destination, const char *source, CmnErrSink *sink)
{
    // Two null pointers end here too, returning null without a report.
    if (destination == source)
        return destination;
    if (destination == NULL || source == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    // The size includes the terminator, so the overlap check covers every byte written.
    uint64_t size = (uint64_t)strlen(source) + 1;
    if (s_rangesOverlap(destination, source, size)) {
        CMN_REPORT(sink, CMN_ERR_OVERLAP, 0);
        return NULL;
    }
    memcpy(destination, source, (size_t)size);
    return destination;
}

/* The checks and the copy of CmnStrNCpy, shared with CmnStrNCat. The source is measured
   no further than n characters, so a source that is not terminated within n is never read
   past n. The overlap check covers only the bytes read, and the zeroed rest of the n bytes
   may still run over the source: the characters are copied first. */
static char *s_strNCpy(char *destination, const char *source, uint64_t n, CmnErrSink *sink)
{
    // A zero n is reported, yet the destination is returned and nothing is written.
    if (n == 0) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return destination;
    }
    if (destination == source)
        return destination;
    if (destination == NULL || source == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    uint64_t length = s_boundedLength(source, n);
    // With source "abc" and n 8, length is 3 and span 4: three characters are copied and five zero
    // bytes follow. With a ten-character source and n 4, length and span are 4 and no terminator
    // is written.
    uint64_t span = length + 1 < n ? length + 1 : n;
    if (s_rangesOverlap(destination, source, span)) {
        CMN_REPORT(sink, CMN_ERR_OVERLAP, 0);
        return NULL;
    }
    memcpy(destination, source, (size_t)length);
    memset(destination + length, 0, (size_t)(n - length));
    return destination;
}

char *CmnStrCpy(char *destination, const char *source, CmnErrSink *sink)
{
    return s_strCpy(destination, source, sink);
}

char *CmnStrCat(char *destination, const char *source, CmnErrSink *sink)
{
    if (destination == NULL || source == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    // The copy starts at the destination's terminator, so the overlap check is made against that
    // end, not the start.
    char *end = destination + strlen(destination);
    return s_strCpy(end, source, sink) != NULL ? destination : NULL;
}

char *CmnStrNCpy(char *destination, const char *source, uint64_t n, CmnErrSink *sink)
{
    return s_strNCpy(destination, source, n, sink);
}

char *CmnStrNCat(char *destination, const char *source, uint64_t n, CmnErrSink *sink)
{
    if (destination == NULL || source == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    char *end = destination + strlen(destination);
    return s_strNCpy(end, source, n, sink) != NULL ? destination : NULL;
}

char *CmnStrDup(const char *text, CmnErrSink *sink)
{
    if (text == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    size_t size = strlen(text) + 1;
    // Allocation goes through the malloc row, so tests can make it fail; the copy is released with
    // CmnFree.
    char *copy = (char *)osMalloc(size);
    if (copy == NULL) {
        CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
        return NULL;
    }
    memcpy(copy, text, size);
    return copy;
}

void CmnFree(void *pointer)
{
    free(pointer);
}

/* ---- comparisons and searches ---- */

int32_t CmnStrCmp(const char *a, const char *b, CmnErrSink *sink)
{
    if (a == NULL || b == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return s_orderNullText(a, b);
    }
    return s_sign(strcmp(a, b));
}

int32_t CmnStrNCmp(const char *a, const char *b, uint64_t n, CmnErrSink *sink)
{
    // A zero n answers 0 before the null check. The result is strncmp's own, not reduced to -1, 0
    // or 1 as CmnStrCmp's is.
    if (n == 0)
        return 0;
    if (a == NULL || b == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return s_orderNullText(a, b);
    }
    return strncmp(a, b, (size_t)n);
}

uint64_t CmnStrLen(const char *text, CmnErrSink *sink)
{
    if (text == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return 0;
    }
    return (uint64_t)strlen(text);
}

char *CmnStrChr(const char *text, int character, CmnErrSink *sink)
{
    if (text == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    return (char *)strchr(text, character);
}

char *CmnStrRChr(const char *text, int character, CmnErrSink *sink)
{
    if (text == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    return (char *)strrchr(text, character);
}

uint64_t CmnStrCspn(const char *text, const char *set, CmnErrSink *sink)
{
    if (text == NULL || set == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return 0;
    }
    return (uint64_t)strcspn(text, set);
}

uint64_t CmnStrSpn(const char *text, const char *set, CmnErrSink *sink)
{
    if (text == NULL || set == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return 0;
    }
    return (uint64_t)strspn(text, set);
}

char *CmnStrPbrk(const char *text, const char *set, CmnErrSink *sink)
{
    if (text == NULL || set == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    return (char *)strpbrk(text, set);
}

char *CmnStrStr(const char *text, const char *pattern, CmnErrSink *sink)
{
    if (text == NULL || pattern == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    return (char *)strstr(text, pattern);
}

/* ---- tokenizers ---- */

char *CmnStrTok(char *text, const char *delimiters, CmnErrSink *sink)
{
    if (delimiters == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    // A null text continues the text of the previous call, as strtok does.
    return strtok(text, delimiters);
}

char *CmnStrTokR(char *text, const char *delimiters, char **cursor, CmnErrSink *sink)
{
    if (cursor == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    // The cursor is cleared first, so once the last token has been handed out the next call with a
    // null text answers null. For "a,,b" split at commas: "a", then the commas are skipped and "b"
    // comes back with the cursor null, then null.
    char *start = text != NULL ? text : *cursor;
    *cursor = NULL;
    if (start == NULL)
        return NULL;
    if (delimiters == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    start += strspn(start, delimiters);
    if (*start == '\0')
        return NULL;
    // The search starts one past start, which is known not to be a delimiter.
    char *end = strpbrk(start + 1, delimiters);
    if (end != NULL) {
        *end = '\0';
        *cursor = end + 1;
    }
    return start;
}

wchar_t *CmnWcsSep(wchar_t **cursor, const wchar_t *delimiters, CmnErrSink *sink)
{
    if (cursor == NULL || delimiters == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        return NULL;
    }
    // Leading and consecutive delimiters are not skipped: L"a,,b" gives "a", an empty token, then
    // "b", after which the cursor is null and the next call answers null.
    wchar_t *token = *cursor;
    if (token == NULL)
        return NULL;
    wchar_t *end = wcspbrk(token, delimiters);
    if (end != NULL) {
        *end = L'\0';
        *cursor = end + 1;
    } else {
        *cursor = NULL;
    }
    return token;
}

/* ---- validating conversions ---- */

template <typename T, typename Raw>
static T s_convert(const char *text, char **end, int base, CmnErrSink *sink,
                   Raw (*convert)(const char *, char **, int), T low, T high)
{
    if (text == NULL) {
        CMN_REPORT(sink, CMN_ERR_NULL_POINTER, 0);
        if (end != NULL)
            *end = NULL;
        return 0;
    }
    char *stop = NULL;
    // errno is cleared first so that a value left by an earlier call is not read as this
    // conversion's error.
    errno = 0;
    T value = (T)convert(text, &stop, base);
    int error = errno;
    // Any character left after the number is a bad argument: "12x" is reported, end points at the
    // x and 12 is still returned.
    if (stop == NULL || *stop != '\0' || error == EINVAL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        if (end != NULL)
            *end = stop;
        return value;
    }
    // A range error counts only when errno says so and the converted value equals low or high; end
    // is then set null and the value is still returned.
    if (error == ERANGE && (value == high || value == low)) {
        CMN_REPORT(sink, CMN_ERR_RANGE, 0);
        if (end != NULL)
            *end = NULL;
        return value;
    }
    if (end != NULL)
        *end = stop;
    return value;
}

int32_t CmnStrToL(const char *text, char **end, int base, CmnErrSink *sink)
{
    return s_convert<int32_t, long>(text, end, base, sink, strtol, INT32_MIN, INT32_MAX);
}

int64_t CmnStrToLL(const char *text, char **end, int base, CmnErrSink *sink)
{
    return s_convert<int64_t, long long>(text, end, base, sink, strtoll, INT64_MIN, INT64_MAX);
}

/* An unsigned result has one limit, all bits set; the low bound never matches a range error. */
uint32_t CmnStrToUL(const char *text, char **end, int base, CmnErrSink *sink)
{
    return s_convert<uint32_t, unsigned long>(text, end, base, sink, strtoul, UINT32_MAX,
                                              UINT32_MAX);
}

uint64_t CmnStrToULL(const char *text, char **end, int base, CmnErrSink *sink)
{
    return s_convert<uint64_t, unsigned long long>(text, end, base, sink, strtoull, UINT64_MAX,
                                                   UINT64_MAX);
}
