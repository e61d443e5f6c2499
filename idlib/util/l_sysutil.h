/* Internal file, path, time, platform and version utilities (UTF-8 at the library's side). */
#ifndef L_SYSUTIL_H
#define L_SYSUTIL_H

#include <stdio.h>
#include <sys/stat.h>

#include "idlib.h"
#include "platform.h"
#include "platform/cmn_syscall.h"

#define FIND_NAME_SIZE 780
#define DIR_NAME_SIZE 261
#define DIR_STATE_BEFORE_FIRST (-1)
#define DIR_STATE_AFTER_LAST (-2)

/* One open directory search: the current entry as the system gave it and its UTF-8 name. */
typedef struct LFindRecord {
    WIN32_FIND_DATAW data;
    char name[FIND_NAME_SIZE];
    HANDLE handle;
} LFindRecord;

/* What l_read_dir hands out: the state (name length, or -1 / -2) and the name. */
typedef struct LDirEntry {
    int16_t state;
    char name[DIR_NAME_SIZE];
} LDirEntry;

/* A directory handle provided by the caller. */
typedef struct LDirHandle {
    LFindRecord *find;
    LDirEntry entry;
} LDirHandle;

typedef struct LTickTime {
    uint32_t seconds;
    uint32_t microseconds;
} LTickTime;

typedef struct LLocalTimeFields {
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t day;
    int32_t month;
    int32_t year;
} LLocalTimeFields;

#ifdef __cplusplus
extern "C" {
#endif

FILE *l_open_stream(Job *job, const char *path, const char *mode);
FILE *l_reopen_stream(Job *job, const char *path, const char *mode, FILE *stream);
int l_access(Job *job, const char *path, int mode);
int l_open_fd(Job *job, const char *path, int flags, int permission);
int l_remove(Job *job, const char *path);
int l_unlink(Job *job, const char *path);
int l_rename(Job *job, const char *oldPath, const char *newPath);
int l_stat(Job *job, const char *path, struct _stat *record);
int l_close(int fd);
int l_fclose(FILE *stream);
int l_stat_path(const char *path, struct _stat *record);
int l_mode_is_directory(int mode);

LDirHandle *l_open_dir(LDirHandle *dir, const char *path);
LDirEntry *l_read_dir(LDirHandle *dir, LDirHandle *same);
void l_close_dir(LDirHandle *dir);
int l_close_dir_if_same(LDirHandle *dir, LDirHandle *same);
int l_find_first(const char *pattern, LFindRecord *record);
int l_find_next(LFindRecord *record);
int l_find_name_to_utf8(LFindRecord *record);
LFindRecord *l_new_find_record(void);
void l_find_close(LFindRecord *record);
const char *l_find_name(LFindRecord *record);

const char *l_fill_version(VersionRecord *record);
const char *l_version_text(VersionRecord *record);
void l_copy_version(VersionRecord *dst, const VersionRecord *src);
const char *l_build_text(void);
/* The library's platform name, the last part of the version text. */
const char *l_platform_name(void);

int l_platform_class(void);
int l_user_name_utf8(char *buffer, int size);
int l_environment_value(Job *job, const char *name, char *buffer, int size);
char **l_command_line_args(int *count);
void l_free_text_array(int count, char **array);

time_t l_time(time_t *out);
struct tm *l_local_time(time_t t);
LLocalTimeFields *l_local_time_fields(LLocalTimeFields *record);
char *l_time_stamp_text(char *buffer);
void l_tick_time(LTickTime *tick);
uint32_t l_tick_ms(void);
int l_sleep_seconds(void *ignored, int n);

/* The module's system calls, replaceable by tests: "GetVersionExA", "GetUserNameW",
   "GetEnvironmentVariableW", "GetCommandLineW", "GetTickCount", "Sleep". */
int32_t l_sysutil_set_system_call(const char *name, CmnSysCallFn fn);

#ifdef __cplusplus
}
#endif

#endif
