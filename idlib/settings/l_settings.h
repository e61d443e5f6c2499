/* Internal settings lookup: override table, environment, the settings key in the registry. */
#ifndef L_SETTINGS_H
#define L_SETTINGS_H

#include "idlib.h"
#include "platform.h"
#include "platform/cmn_syscall.h"

#define SETTINGS_KEY "SOFTWARE\\Norvik License Manager"

/* Minor numbers of the settings' failures. */
#define SETTINGS_MINOR_REGISTRY_DENIED 403 /* the key refuses to be read */
#define SETTINGS_MINOR_REGISTRY_WRITE 478  /* the key cannot be opened for writing */

typedef struct SettingOverride {
    char *name;
    char *value;
} SettingOverride;

typedef struct SettingOverrideTable {
    int32_t capacity;
    int32_t count;
    SettingOverride *entries;
} SettingOverrideTable;

#ifdef __cplusplus
extern "C" {
#endif

const char *l_read_setting(Job *job, const char *name);
const char *l_override_lookup(Job *job, const char *name);
int l_override_add(Job *job, const char *name, const char *value);
int l_override_reserve(Job *job, SettingOverrideTable **table, int extra);
int l_registry_setting(Job *job, const char *name, char **value, int *length, int rootSelector);
char *l_read_setting_into(Job *job, const char *name, char *buffer, int size);
int l_registry_store(Job *job, const char *name, const void *data, int length, int rootSelector);
void l_registry_create_keys(int rootSelector);
HKEY l_settings_root(int selector);
char *l_settings_key_path(Job *job, int selector);
char *l_registry_query_value(HKEY key, const char *name, DWORD *type, int *length);
LONG l_registry_set_value(HKEY key, const char *name, DWORD type, const void *data, int length);
const char *l_early_setting(const char *name);
char *l_getenv(const char *name);
int l_putenv(char *text);

/* The version query and the registry calls, replaceable by tests: "GetVersionExA",
   "RegOpenKeyExA", "RegQueryValueExW", "RegSetValueExW", "RegSetValueExA", "RegDeleteValueA",
   "RegCreateKeyExA", "RegCloseKey", "RegQueryValueExA". */
int32_t l_settings_set_system_call(const char *name, CmnSysCallFn fn);

#ifdef __cplusplus
}
#endif

#endif
