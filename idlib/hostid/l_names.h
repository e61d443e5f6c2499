/* Machine name identifiers: user, display and host names of the job, the remote-session test.
   Internal to the identification library; plain C declarations. */
#ifndef L_NAMES_H
#define L_NAMES_H

#include "idlib.h"
#include "platform.h"
#include "platform/cmn_syscall.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Job;

/* lc_job_host_name mode that reads the name and never touches the override. */
#define HOST_NAME_NO_OVERRIDE 2999

/* l_host_names_match option: a pattern "*." and a domain stands for every host of it. */
#define HOST_NAMES_DOMAIN_PATTERN 1

char *l_read_display_name(struct Job *job, char *buffer, int32_t length);
char *l_read_session_display(struct Job *job, char *buffer, int32_t length);
int l_canonical_host_name(struct Job *job, char *buffer, int32_t length);
int l_host_names_match(struct Job *job, const char *name, const char *pattern, int options);
int l_host_names_match_flags(struct Job *job, const char *name, const char *pattern, int options);
int l_windows_version_class(void);
int l_is_remote_session(void);
int l_copy_host_name(const char *name, char *buffer, int32_t length);

/* The module's system calls, replaceable by tests: "GetVersion", "GetSystemMetrics",
   "CreateMutexA", "WaitForSingleObject", "ReleaseMutex", "CloseHandle", "GetLastError",
   "GetCurrentProcessId", "LoadLibraryA", "GetProcAddress", "FreeLibrary". */
int32_t l_names_set_system_call(const char *name, CmnSysCallFn fn);

#ifdef __cplusplus
}
#endif

#endif
