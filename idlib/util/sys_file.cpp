/*
 * Gives the library UTF-8 wrappers over the C runtime's wide-character file calls and over the
 * FindFirstFileW and FindNextFileW directory search. Each wrapper converts its paths with s_wide
 * and calls the wide routine only when every conversion succeeded. It releases the converted text
 * on every path and reports a failed conversion the way the runtime reports failure. The listing
 * part has three layers: LFindRecord owns a find handle and the current name in UTF-8,
 * l_find_first and l_find_next refill it, and LDirHandle walks it as a directory stream. A
 * directory is read by l_open_dir, then l_read_dir until it returns null, then l_close_dir.
 */
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <wchar.h>

#include "idlib/util/l_sysutil.h"
#include "idlib/util/l_util.h"

// Size in bytes of the search-pattern buffer in l_open_dir, terminator included; l_open_dir
// refuses a path whose pattern would need more.
#define DIR_PATTERN_SIZE 261
#define DIR_NAME_MAX (DIR_NAME_SIZE - 1)
#define FIND_NAME_MAX (FIND_NAME_SIZE - 1)

/* The UTF-16 form of a UTF-8 text, or null when there is none; freed with l_release. */
static wchar_t *s_wide(const char *text)
{
    if (text == NULL)
        return NULL;
    int32_t count = 0;
    return l_utf8_to_wide(text, &count);
}

FILE *l_open_stream(Job *job, const char *path, const char *mode)
{
    (void)job;
    // Both conversions run before either is checked, so one pair of releases covers every outcome.
    wchar_t *widePath = s_wide(path);
    wchar_t *wideMode = s_wide(mode);
    FILE *stream = NULL;
    if (widePath != NULL && wideMode != NULL)
        stream = _wfopen(widePath, wideMode);
    l_release(widePath);
    l_release(wideMode);
    return stream;
}

// When a conversion fails, _wfreopen is not called, so the stream is left as it was and null is
// returned.
FILE *l_reopen_stream(Job *job, const char *path, const char *mode, FILE *stream)
{
    (void)job;
    wchar_t *widePath = s_wide(path);
    wchar_t *wideMode = s_wide(mode);
    FILE *result = NULL;
    if (widePath != NULL && wideMode != NULL)
        result = _wfreopen(widePath, wideMode, stream);
    l_release(widePath);
    l_release(wideMode);
    return result;
}

int l_access(Job *job, const char *path, int mode)
{
    (void)job;
    wchar_t *widePath = s_wide(path);
    // -1 for a path that cannot be converted is also the failure value of _waccess, so callers
    // need only one check.
    int result = widePath != NULL ? _waccess(widePath, mode) : -1;
    l_release(widePath);
    return result;
}

int l_open_fd(Job *job, const char *path, int flags, int permission)
{
    (void)job;
    wchar_t *widePath = s_wide(path);
    int result = widePath != NULL ? _wopen(widePath, flags, permission) : -1;
    l_release(widePath);
    return result;
}

/* Runs a runtime call that takes one wide path; -1 when the path has no UTF-16 form. */
static int s_on_wide_path(const char *path, int (*call)(const wchar_t *))
{
    wchar_t *widePath = s_wide(path);
    int result = widePath != NULL ? call(widePath) : -1;
    l_release(widePath);
    return result;
}

int l_remove(Job *job, const char *path)
{
    (void)job;
    return s_on_wide_path(path, _wremove);
}

int l_unlink(Job *job, const char *path)
{
    (void)job;
    return s_on_wide_path(path, _wunlink);
}

int l_rename(Job *job, const char *oldPath, const char *newPath)
{
    (void)job;
    wchar_t *wideOld = s_wide(oldPath);
    wchar_t *wideNew = s_wide(newPath);
    int result = -1;
    if (wideOld != NULL && wideNew != NULL)
        result = _wrename(wideOld, wideNew);
    l_release(wideOld);
    l_release(wideNew);
    return result;
}

/* The runtime's stat refuses "dir\"; a drive root such as "C:\" keeps its backslash, since
   "C:" names the drive's current directory instead. */
static void s_remove_backslash(wchar_t *path)
{
    // Examples: "C:\tmp\" becomes "C:\tmp"; "\" (length 1) and "C:\" (length 3 with a colon) are
    // left whole.
    size_t length = wcslen(path);
    if (length == 0 || path[length - 1] != L'\\')
        return;
    if (length == 1 || (length == 3 && path[1] == L':'))
        return;
    path[length - 1] = L'\0';
}

int l_stat(Job *job, const char *path, struct _stat *record)
{
    (void)job;
    // A null record is refused before any conversion, so nothing needs releasing.
    if (record == NULL)
        return -1;
    wchar_t *widePath = s_wide(path);
    if (widePath == NULL)
        return -1;
    s_remove_backslash(widePath);
    int result = _wstat(widePath, record);
    l_release(widePath);
    return result;
}

int l_close(int fd)
{
    return _close(fd);
}

int l_fclose(FILE *stream)
{
    return fclose(stream);
}

// Unlike l_stat, the path goes to _stat as given, with no UTF-8 conversion and no trailing
// backslash removed.
int l_stat_path(const char *path, struct _stat *record)
{
    return _stat(path, record);
}

int l_mode_is_directory(int mode)
{
    // Returns the masked bit rather than 1, so callers should test only for nonzero.
    return mode & _S_IFDIR;
}

/* ---- directory listing ---- */

LFindRecord *l_new_find_record(void)
{
    // The block is zero-filled, so the name starts empty. The handle is set to the closed marker
    // that every other find routine checks, so a fresh record reads as closed. With a null job, a
    // failed allocation raises no error and only null comes back.
    LFindRecord *record = (LFindRecord *)l_job_calloc(NULL, sizeof(LFindRecord));
    if (record != NULL)
        record->handle = INVALID_HANDLE_VALUE;
    return record;
}

void l_find_close(LFindRecord *record)
{
    if (record == NULL || record->handle == INVALID_HANDLE_VALUE)
        return;
    // Resetting the handle makes a second close do nothing.
    FindClose(record->handle);
    record->handle = INVALID_HANDLE_VALUE;
}

const char *l_find_name(LFindRecord *record)
{
    if (record == NULL || record->handle == INVALID_HANDLE_VALUE)
        return NULL;
    return record->name;
}

int l_find_name_to_utf8(LFindRecord *record)
{
    if (record == NULL || record->handle == INVALID_HANDLE_VALUE)
        return 0;
    // Cleared first, so a failed conversion leaves an empty name rather than the previous entry's.
    record->name[0] = '\0';
    int32_t length = 0;
    // length comes back with the terminator counted, so "abc" gives 4 and is copied whole by the
    // else branch; the result is 0 only on failure.
    char *name = l_wide_to_utf8(record->data.cFileName, &length);
    if (name == NULL)
        return 0;
    /* length counts the terminator: a name of exactly FIND_NAME_MAX bytes fits whole. */
    if (length - 1 > FIND_NAME_MAX) {
        memcpy(record->name, name, FIND_NAME_MAX);
        record->name[FIND_NAME_MAX] = '\0';
        length = FIND_NAME_MAX;
    } else {
        memcpy(record->name, name, (size_t)length);
    }
    l_release(name);
    return length;
}

int l_find_first(const char *pattern, LFindRecord *record)
{
    if (record == NULL)
        return -1;
    wchar_t *widePattern = s_wide(pattern);
    // Any handle the record still held is closed, so the record ends up in the closed state.
    if (widePattern == NULL) {
        l_find_close(record);
        return -1;
    }
    record->handle = FindFirstFileW(widePattern, &record->data);
    l_release(widePattern);
    // A failed search returns INVALID_HANDLE_VALUE itself, so the record already reads as closed.
    if (record->handle == INVALID_HANDLE_VALUE)
        return -1;
    // When the name cannot be converted, the handle stays open and -1 is returned; the caller must
    // still close it, as l_open_dir does.
    return l_find_name_to_utf8(record) > 0 ? 0 : -1;
}

int l_find_next(LFindRecord *record)
{
    if (record == NULL || record->handle == INVALID_HANDLE_VALUE)
        return -1;
    // A false return also marks the normal end of the listing; the handle stays open until
    // l_find_close.
    if (!FindNextFileW(record->handle, &record->data))
        return -1;
    return l_find_name_to_utf8(record) > 0 ? 0 : -1;
}

LDirHandle *l_open_dir(LDirHandle *dir, const char *path)
{
    // An empty path is refused here, which also keeps path[length - 1] from reading before the
    // text.
    if (dir == NULL || path == NULL || path[0] == '\0')
        return NULL;
    size_t length = strlen(path);
    // Only a backslash counts as a separator, so "C:/data/" still gets "\*" appended. Example:
    // "C:\data" has length 7 and needs 7 + 1 + 2 = 10 bytes for "C:\data\*" and its terminator.
    int endsInSeparator = path[length - 1] == '\\';
    /* The pattern is the path, a separator when it has none, "*" and the terminator; a path
       that leaves no room for them is refused rather than cut to another directory. */
    if (length + (endsInSeparator ? 0u : 1u) + 2u > DIR_PATTERN_SIZE)
        return NULL;
    // Clearing the whole handle leaves find null, which l_read_dir and l_close_dir treat as closed
    // if a later step fails.
    memset(dir, 0, sizeof *dir);
    dir->entry.state = DIR_STATE_BEFORE_FIRST;
    dir->find = l_new_find_record();
    if (dir->find == NULL)
        return NULL;
    char pattern[DIR_PATTERN_SIZE];
    strcpy(pattern, path);
    if (!endsInSeparator)
        strcat(pattern, "\\");
    strcat(pattern, "*");
    // l_find_first has already fetched the first entry into dir->find->name; l_read_dir hands it
    // out before stepping.
    if (l_find_first(pattern, dir->find) != 0) {
        l_find_close(dir->find);
        l_release(dir->find);
        dir->find = NULL;
        return NULL;
    }
    return dir;
}

static void s_set_entry(LDirHandle *dir, const char *name)
{
    size_t length = strlen(name);
    // The name is cut to DIR_NAME_MAX bytes so that its terminator always fits.
    if (length > DIR_NAME_MAX)
        length = DIR_NAME_MAX;
    memcpy(dir->entry.name, name, length);
    dir->entry.name[length] = '\0';
    // The state now holds the name's length and no longer the DIR_STATE_BEFORE_FIRST marker, so
    // the next call steps to the following entry.
    dir->entry.state = (int16_t)length;
}

LDirEntry *l_read_dir(LDirHandle *dir, LDirHandle *same)
{
    // The second argument must be the same handle; any other value is refused.
    if (dir == NULL || same != dir || dir->find == NULL)
        return NULL;
    if (dir->entry.state == DIR_STATE_BEFORE_FIRST) {
        s_set_entry(dir, dir->find->name);
        return &dir->entry;
    }
    // Once the end is reached, the state stays DIR_STATE_AFTER_LAST, so later calls return null
    // without asking the system again.
    if (dir->entry.state == DIR_STATE_AFTER_LAST || l_find_next(dir->find) != 0) {
        dir->entry.state = DIR_STATE_AFTER_LAST;
        dir->entry.name[0] = '\0';
        return NULL;
    }
    s_set_entry(dir, dir->find->name);
    return &dir->entry;
}

void l_close_dir(LDirHandle *dir)
{
    // The LDirHandle itself belongs to the caller and is not freed; only its find record is.
    if (dir == NULL || dir->find == NULL)
        return;
    l_find_close(dir->find);
    l_release(dir->find);
    dir->find = NULL;
}

int l_close_dir_if_same(LDirHandle *dir, LDirHandle *same)
{
    // Returns -1 for a handle that is already closed or for a mismatch, and 0 after closing.
    if (dir == NULL || dir->find == NULL || dir != same)
        return -1;
    l_close_dir(dir);
    return 0;
}
