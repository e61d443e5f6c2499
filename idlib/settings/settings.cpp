/*
 * Looks up named settings and reads and writes values under the library's registry key.
 * l_read_setting tries an in-process override table first, then the environment, then the
 * registry; the override table is shared by all jobs and guarded by one lock. Registry access
 * builds the key path from the settings key plus an optional sub-key taken once from NORVIK_RC,
 * and picks the root with l_settings_root. A value read stays in the job until its next read.
 * Writes create the key when it is missing, and delete a value given as null or empty text.
 */
#include <stdlib.h>
#include <string.h>

#include "idlib/api/l_api.h"
#include "idlib/api/l_job_record.h"
#include "idlib/error/l_error.h"
#include "idlib/settings/l_settings.h"
#include "idlib/util/l_sysutil.h"
#include "idlib/util/l_util.h"

#define OVERRIDE_GROWTH 10
#define EARLY_VALUE_SIZE 1024

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The index in each CMN_OS macro follows the row's position in the table, so adding a row anywhere
// but the end means renumbering the macros after it.
static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(GetVersionExA),
#define osGetVersionExA CMN_OS(s_syscalls, 0, GetVersionExA)
    CMN_SYSCALL_ROW(RegOpenKeyExA),
#define osRegOpenKeyExA CMN_OS(s_syscalls, 1, RegOpenKeyExA)
    CMN_SYSCALL_ROW(RegQueryValueExW),
#define osRegQueryValueExW CMN_OS(s_syscalls, 2, RegQueryValueExW)
    CMN_SYSCALL_ROW(RegSetValueExW),
#define osRegSetValueExW CMN_OS(s_syscalls, 3, RegSetValueExW)
    CMN_SYSCALL_ROW(RegSetValueExA),
#define osRegSetValueExA CMN_OS(s_syscalls, 4, RegSetValueExA)
    CMN_SYSCALL_ROW(RegDeleteValueA),
#define osRegDeleteValueA CMN_OS(s_syscalls, 5, RegDeleteValueA)
    CMN_SYSCALL_ROW(RegCreateKeyExA),
#define osRegCreateKeyExA CMN_OS(s_syscalls, 6, RegCreateKeyExA)
    CMN_SYSCALL_ROW(RegCloseKey),
#define osRegCloseKey CMN_OS(s_syscalls, 7, RegCloseKey)
    CMN_SYSCALL_ROW(RegQueryValueExA),
#define osRegQueryValueExA CMN_OS(s_syscalls, 8, RegQueryValueExA)
};
#pragma GCC diagnostic pop

CMN_SYSCALL_SETTER(l_settings_set_system_call, s_syscalls)

static SettingOverrideTable *s_overrides = NULL;
/* Pairs may be added and looked up from several threads: the table is read and grown under
   one lock, made once. */
static CmnLazyLock s_overrideLock = CMN_LAZY_LOCK_INIT;

/* NORVIK_RC names a sub-key for the life of the process once it is seen. A copy is kept,
   since a later change of the environment may release the text getenv pointed at. */
static char *s_rcName = NULL;

/* A value may fill all 1024 bytes: the byte after them stays a terminator. */
static char s_earlyValue[EARLY_VALUE_SIZE + 1];
static const char *s_earlyResult = NULL;

char *l_getenv(const char *name)
{
    return getenv(name);
}

int l_putenv(char *text)
{
    return _putenv(text);
}

/* ---- override table ---- */

int l_override_reserve(Job *job, SettingOverrideTable **table, int extra)
{
    if (table == NULL)
        return ERR_BAD_ARGUMENT;
    if (*table == NULL) {
        *table = (SettingOverrideTable *)l_job_calloc(job, sizeof(SettingOverrideTable));
        if (*table == NULL)
            return ERR_OUT_OF_MEMORY;
    }
    if (extra <= 0)
        return 0;
    SettingOverrideTable *t = *table;
    // Growth keeps the old entries and zero-fills the new ones: capacity 10 with extra 10
    // reallocates to 20 entries and clears entries 10 to 19.
    size_t size = (size_t)(t->capacity + extra) * sizeof(SettingOverride);
    SettingOverride *grown = (SettingOverride *)l_job_realloc(job, t->entries, size);
    if (grown == NULL)
        return ERR_OUT_OF_MEMORY;
    memset(grown + t->capacity, 0, (size_t)extra * sizeof(SettingOverride));
    t->entries = grown;
    t->capacity += extra;
    return 0;
}

static void s_overrideAdd(Job *job, const char *name, const char *value)
{
    // Space is reserved before the arguments are checked, so the first call creates the table even
    // for a null name or value; when growth fails, the pair is dropped without a report.
    if (s_overrides == NULL || s_overrides->count >= s_overrides->capacity) {
        if (l_override_reserve(job, &s_overrides, OVERRIDE_GROWTH) != 0)
            return;
    }
    if (name == NULL || value == NULL)
        return;
    if (s_overrides->count >= s_overrides->capacity)
        return;
    // Both texts are copied; if either copy fails, neither is kept and the count is unchanged.
    char *nameCopy = l_job_strdup(job, name);
    char *valueCopy = l_job_strdup(job, value);
    if (nameCopy == NULL || valueCopy == NULL) {
        l_release(nameCopy);
        l_release(valueCopy);
        return;
    }
    // Pairs are appended without any check for duplicates, and lookup stops at the first match, so
    // a later pair for the same name never replaces an earlier one.
    SettingOverride *entry = &s_overrides->entries[s_overrides->count++];
    entry->name = nameCopy;
    entry->value = valueCopy;
}

int l_override_add(Job *job, const char *name, const char *value)
{
    int locked = CmnLazyLockEnter(&s_overrideLock);
    s_overrideAdd(job, name, value);
    CmnLazyLockLeave(&s_overrideLock, locked);
    return 0;
}

/* The value text stays where it is for the life of the process, also after the lock. */
const char *l_override_lookup(Job *job, const char *name)
{
    if (job == NULL || name == NULL)
        return NULL;
    int locked = CmnLazyLockEnter(&s_overrideLock);
    const char *value = NULL;
    for (int32_t i = 0; s_overrides != NULL && i < s_overrides->count && value == NULL; i++) {
        if (strcmp(s_overrides->entries[i].name, name) == 0)
            value = s_overrides->entries[i].value;
    }
    CmnLazyLockLeave(&s_overrideLock, locked);
    return value;
}

/* ---- the settings key ---- */

HKEY l_settings_root(int selector)
{
    // Any nonzero selector picks the current user's hive. Selector 0 picks the local machine's
    // hive when the version query fails or reports a major version below 6: major 5 gives
    // HKEY_LOCAL_MACHINE, and major 6 gives HKEY_CURRENT_USER.
    if (selector != 0)
        return HKEY_CURRENT_USER;
    OSVERSIONINFOA info;
    memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    if (!osGetVersionExA(&info) || info.dwMajorVersion < 6)
        return HKEY_LOCAL_MACHINE;
    return HKEY_CURRENT_USER;
}

char *l_settings_key_path(Job *job, int selector)
{
    (void)selector;
    if (s_rcName == NULL) {
        const char *rc = l_getenv("NORVIK_RC");
        if (rc != NULL)
            s_rcName = strdup(rc);
    }
    // With the variable set to abc, the path is the settings key, a backslash and abc, so length
    // grows by 4; one more byte holds the terminator. The caller releases the path.
    size_t length = strlen(SETTINGS_KEY);
    if (s_rcName != NULL)
        length += 1 + strlen(s_rcName);
    char *path = (char *)l_job_calloc(job, length + 1);
    if (path == NULL)
        return NULL;
    strcpy(path, SETTINGS_KEY);
    if (s_rcName != NULL) {
        strcat(path, "\\");
        strcat(path, s_rcName);
    }
    return path;
}

char *l_registry_query_value(HKEY key, const char *name, DWORD *type, int *length)
{
    DWORD valueType = 0;
    DWORD size = 0;
    int32_t count = 0;
    char *result = NULL;
    wchar_t *wideName = name != NULL ? l_utf8_to_wide(name, &count) : NULL;
    if (osRegQueryValueExW(key, wideName, NULL, &valueType, NULL, &size) == ERROR_SUCCESS) {
        /* Zero-filled with room for a whole UTF-16 terminator after the stored bytes, even
           an odd count of them: a stored text need not carry its own terminator. */
        BYTE *raw = (BYTE *)l_job_calloc(NULL, (size_t)size + 1 + sizeof(wchar_t));
        // For 6 stored bytes the buffer holds 9, so bytes 6 to 8 are zero and a UTF-16 terminator
        // follows the three characters; for 5 stored bytes it holds 8, and the character at bytes
        // 6 and 7 is zero.
        DWORD got = size;
        if (raw != NULL &&
            osRegQueryValueExW(key, wideName, NULL, &valueType, raw, &got) == ERROR_SUCCESS) {
            // String values come back as UTF-8 with their UTF-8 length; any other type comes back
            // as the raw bytes, with the count the second query returned.
            if (valueType == REG_SZ || valueType == REG_EXPAND_SZ) {
                int32_t utf8Length = 0;
                result = l_wide_to_utf8((const wchar_t *)raw, &utf8Length);
                l_release(raw);
                raw = NULL;
                size = result != NULL ? (DWORD)utf8Length : 0;
            } else {
                result = (char *)raw;
                raw = NULL;
                size = got;
            }
        }
        l_release(raw);
    }
    l_release(wideName);
    // Any failure, a failed conversion included, reports type 0 and length 0 with a null result; a
    // non-null result is the caller's to release.
    if (result == NULL) {
        valueType = 0;
        size = 0;
    }
    if (type != NULL)
        *type = valueType;
    if (length != NULL)
        *length = (int)size;
    return result;
}

LONG l_registry_set_value(HKEY key, const char *name, DWORD type, const void *data, int length)
{
    if (key == NULL || name == NULL || data == NULL || length == 0)
        return ERROR_INVALID_PARAMETER;
    // Non-string types are written as given through the ANSI call. For string types the length
    // passed in is not used: the byte count is the wide text's own count times the width of
    // wchar_t.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return osRegSetValueExA(key, name, 0, type, (const BYTE *)data, (DWORD)length);
    int32_t nameCount = 0;
    int32_t textCount = 0;
    wchar_t *wideName = l_utf8_to_wide(name, &nameCount);
    wchar_t *wideText = l_utf8_to_wide((const char *)data, &textCount);
    LONG rc = ERROR_NO_UNICODE_TRANSLATION;
    if (wideName != NULL && wideText != NULL)
        rc = osRegSetValueExW(key, wideName, 0, type, (const BYTE *)wideText,
                              (DWORD)textCount * (DWORD)sizeof(wchar_t));
    l_release(wideName);
    l_release(wideText);
    return rc;
}

static int s_registry_reading_off(Job *job, int selector)
{
    if (selector != 0)
        return 0;
    const char *disable = l_getenv("KV_APP_DISABLE_CACHE_READ");
    // Only selector 0 reads can be switched off. Any value of the variable other than 0 turns
    // reading off, so 1 does and 0 does not; otherwise the STATE_NO_REGISTRY flag, set through
    // attribute 130, decides.
    if (disable != NULL && strcmp(disable, "0") != 0)
        return 1;
    return job->state != NULL && (job->state->stateFlags & STATE_NO_REGISTRY) != 0;
}

// Returns 0 when a value was found and 1 otherwise. The value stays owned by the job in
// lastRegistryValue and is released by the job's next registry read or by its teardown.
int l_registry_setting(Job *job, const char *name, char **value, int *length, int rootSelector)
{
    HKEY root = l_settings_root(rootSelector);
    if (job == NULL || name == NULL)
        return 1;
    if (s_registry_reading_off(job, rootSelector)) {
        // Switching reading off still releases the previous value, so a pointer from an earlier
        // read is no longer valid.
        l_release(job->lastRegistryValue);
        job->lastRegistryValue = NULL;
        return 1;
    }
    if (length != NULL) {
        *length = 0;
        if (value != NULL)
            *value = NULL;
    }
    char *path = l_settings_key_path(job, rootSelector);
    if (path == NULL)
        return 1;
    HKEY key = NULL;
    LONG rc = osRegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key);
    l_release(path);
    // Only a denied open is recorded in the job; a missing key or any other failure just returns
    // 1, and the previous value stays in place.
    if (rc == ERROR_ACCESS_DENIED) {
        l_raise_error(job, ERR_REGISTRY_DENIED, SETTINGS_MINOR_REGISTRY_DENIED, 0, NULL,
                      ERR_DISPLAY_ALL);
        return 1;
    }
    if (rc != ERROR_SUCCESS)
        return 1;
    l_release(job->lastRegistryValue);
    DWORD type = 0;
    int valueLength = 0;
    job->lastRegistryValue = l_registry_query_value(key, name, &type, &valueLength);
    osRegCloseKey(key);
    if (value != NULL)
        *value = job->lastRegistryValue;
    if (length != NULL)
        *length = job->lastRegistryValue != NULL ? valueLength : 0;
    return job->lastRegistryValue != NULL ? 0 : 1;
}

const char *l_read_setting(Job *job, const char *name)
{
    if (name == NULL)
        return NULL;
    // The first source that has the name wins, so an override hides both the environment and the
    // registry.
    const char *value = l_override_lookup(job, name);
    if (value != NULL)
        return value;
    value = l_getenv(name);
    if (value != NULL)
        return value;
    char *registryValue = NULL;
    if (l_registry_setting(job, name, &registryValue, NULL, 0) != 0)
        return NULL;
    return registryValue;
}

char *l_read_setting_into(Job *job, const char *name, char *buffer, int size)
{
    // Unlike l_read_setting, this never consults the override table; an environment result of 0 or
    // less falls through to the registry.
    if (l_environment_value(job, name, buffer, size) > 0)
        return buffer;
    char *registryValue = NULL;
    if (l_registry_setting(job, name, &registryValue, NULL, 0) != 0)
        return NULL;
    return registryValue;
}

/* ---- writing ---- */

void l_registry_create_keys(int rootSelector)
{
    HKEY root = l_settings_root(rootSelector);
    HKEY software = NULL;
    if (osRegOpenKeyExA(root, "SOFTWARE", 0, KEY_WRITE, &software) != ERROR_SUCCESS)
        return;
    HKEY settings = NULL;
    // Only the settings key itself is created, under SOFTWARE; a sub-key named by NORVIK_RC is
    // not.
    if (osRegOpenKeyExA(root, SETTINGS_KEY, 0, KEY_WRITE, &settings) != ERROR_SUCCESS) {
        settings = NULL;
        if (osRegCreateKeyExA(software, "Norvik License Manager", 0, (LPSTR) "", 0, KEY_WRITE, NULL,
                              &settings, NULL) != ERROR_SUCCESS)
            settings = NULL;
    }
    if (settings != NULL)
        osRegCloseKey(settings);
    osRegCloseKey(software);
}

static int s_registry_write_failed(Job *job)
{
    if (job != NULL)
        l_raise_error(job, ERR_REGISTRY_WRITE, SETTINGS_MINOR_REGISTRY_WRITE, 0, NULL,
                      ERR_DISPLAY_ALL);
    return 1;
}

int l_registry_store(Job *job, const char *name, const void *data, int length, int rootSelector)
{
    HKEY root = l_settings_root(rootSelector);
    char *path = l_settings_key_path(job, rootSelector);
    if (path == NULL)
        return 1;
    HKEY key = NULL;
    if (osRegOpenKeyExA(root, path, 0, KEY_WRITE, &key) != ERROR_SUCCESS) {
        // The keys are created under both roots before one more open; if that open also fails, the
        // failure is recorded in the job.
        l_registry_create_keys(0);
        l_registry_create_keys(1);
        if (osRegOpenKeyExA(root, path, 0, KEY_WRITE, &key) != ERROR_SUCCESS) {
            l_release(path);
            return s_registry_write_failed(job);
        }
    }
    l_release(path);
    LONG rc;
    // A null value, or empty text with length 0, deletes the value. Text abc with length 0 is
    // stored as a 4-byte string, terminator included; a nonzero length stores that many bytes as
    // binary.
    int deleting = data == NULL || (length == 0 && ((const char *)data)[0] == '\0');
    if (deleting)
        rc = osRegDeleteValueA(key, name);
    else if (length != 0)
        rc = l_registry_set_value(key, name, REG_BINARY, data, length);
    else
        rc = l_registry_set_value(key, name, REG_SZ, data, (int)strlen((const char *)data) + 1);
    osRegCloseKey(key);
    /* Deleting a value that is not there leaves the state the caller asked for. */
    if (rc == ERROR_SUCCESS || (deleting && rc == ERROR_FILE_NOT_FOUND))
        return 0;
    return s_registry_write_failed(job);
}

/* ---- early settings ---- */

const char *l_early_setting(const char *name)
{
    const char *value = l_getenv(name);
    if (value != NULL) {
        s_earlyResult = value;
        return value;
    }
    // Unlike l_registry_setting, this skips the override table and the NORVIK_RC sub-key, and
    // always reads the local machine's settings key through the ANSI call.
    HKEY key = NULL;
    if (osRegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return NULL;
    // The static buffer is shared by every call, so each registry read overwrites the text the
    // previous call returned.
    memset(s_earlyValue, 0, sizeof s_earlyValue);
    DWORD size = EARLY_VALUE_SIZE;
    const char *result = NULL;
    if (osRegQueryValueExA(key, name, NULL, NULL, (LPBYTE)s_earlyValue, &size) == ERROR_SUCCESS) {
        s_earlyResult = s_earlyValue;
        result = s_earlyValue;
    }
    osRegCloseKey(key);
    return result;
}

/* ---- public calls ---- */

/* A non-null pointer that is not a live job is never written. */
static int s_foreign_pointer(Job *job)
{
    // A null job passes this check, and l_registry_setting then returns 1 for it.
    return job != NULL && !l_job_is_live(job);
}

int lc_read_registry_setting(Job *job, const char *name, char **value)
{
    if (s_foreign_pointer(job))
        return 1;
    l_reset_error(job);
    l_api_enter(API_READ_REGISTRY_SETTING);
    char *found = NULL;
    int result = l_registry_setting(job, name, &found, NULL, 0);
    // Value is written only on success, and then points at the job's lastRegistryValue.
    if (result == 0 && value != NULL)
        *value = found;
    l_api_leave();
    return result;
}

int lc_write_registry_setting(Job *job, const char *name, const char *value)
{
    if (s_foreign_pointer(job))
        return 1;
    l_reset_error(job);
    l_api_enter(API_WRITE_REGISTRY_SETTING);
    // Length 0 stores the text as a string; a null or empty text deletes the value.
    int result = l_registry_store(job, name, value, 0, 0);
    l_api_leave();
    return result;
}
