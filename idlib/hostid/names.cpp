/* The user, display and host names of a job. Each is read from the system once and then
   kept as the job's override, so a job reports the same name for its whole life even when
   the machine's name changes under it. */
#include <stdio.h>
#include <string.h>

#include "idlib/api/l_api.h"
#include "idlib/api/l_job_record.h"
#include "idlib/hostid/l_names.h"
#include "idlib/settings/l_settings.h"
#include "idlib/sock/l_sock.h"
#include "idlib/util/l_sysutil.h"
#include "idlib/util/l_util.h"

// Mode 0 of lc_job_host_name skips the early return of an existing override and reads the name
// afresh. It still stores the name as the override when none is set yet.
enum { READ_NAME_OVERRIDE = 0 };

// The osXxx macros address rows by position (GetVersion is 0 ... FreeLibrary is 10), so the row
// order and the macro indexes must change together.
static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(GetVersion),
#define osGetVersion CMN_OS(s_syscalls, 0, GetVersion)
    CMN_SYSCALL_ROW(GetSystemMetrics),
#define osGetSystemMetrics CMN_OS(s_syscalls, 1, GetSystemMetrics)
    CMN_SYSCALL_ROW(CreateMutexA),
#define osCreateMutexA CMN_OS(s_syscalls, 2, CreateMutexA)
    CMN_SYSCALL_ROW(WaitForSingleObject),
#define osWaitForSingleObject CMN_OS(s_syscalls, 3, WaitForSingleObject)
    CMN_SYSCALL_ROW(ReleaseMutex),
#define osReleaseMutex CMN_OS(s_syscalls, 4, ReleaseMutex)
    CMN_SYSCALL_ROW(CloseHandle),
#define osCloseHandle CMN_OS(s_syscalls, 5, CloseHandle)
    CMN_SYSCALL_ROW(GetLastError),
#define osGetLastError CMN_OS(s_syscalls, 6, GetLastError)
    CMN_SYSCALL_ROW(GetCurrentProcessId),
#define osGetCurrentProcessId CMN_OS(s_syscalls, 7, GetCurrentProcessId)
    CMN_SYSCALL_ROW(LoadLibraryA),
#define osLoadLibraryA CMN_OS(s_syscalls, 8, LoadLibraryA)
    CMN_SYSCALL_ROW(GetProcAddress),
#define osGetProcAddress CMN_OS(s_syscalls, 9, GetProcAddress)
    CMN_SYSCALL_ROW(FreeLibrary),
#define osFreeLibrary CMN_OS(s_syscalls, 10, FreeLibrary)
};

CMN_SYSCALL_SETTER(l_names_set_system_call, s_syscalls)

static const char UNKNOWN_USER[] = "Unknown";
// NO_DISPLAY is what lc_job_display_name reports when l_read_display_name returns null.
static const char NO_DISPLAY[] = "/dev/tty";
static const char CONSOLE_DISPLAY[] = "console";
// SESSION_MUTEX_NAME is joined with the process id in l_is_remote_session, giving one mutex per
// process.
static const char SESSION_MUTEX_NAME[] = "TerminalServerNorvikMutex";

/* Process-wide, read once: whether KV_NO_NETWORK is set, and the remote-session answer. */
static int s_networkChecked;
static int s_networkOff;
// Written only while the per-process mutex of l_is_remote_session is held; once set, later calls
// return s_remoteAnswer without creating the mutex.
static int s_remoteDone;
static int s_remoteAnswer;

// The public name calls dereference all three pointers, so each of them returns null before doing
// anything when any of the three is missing.
static int s_job_usable(const Job *job)
{
    return job != NULL && job->options != NULL && job->state != NULL;
}

// A non-empty override is used only when useOverride is set. Otherwise a nonzero return of
// l_user_name_utf8 selects the name it read; failing that, the host name is used, or "Unknown"
// when l_gethostname returns nonzero. The text kept in the job state is returned.
const char *lc_job_user_name(Job *job, int useOverride)
{
    if (!s_job_usable(job))
        return NULL;
    l_api_enter(API_JOB_USER_NAME);
    JobOptions *options = job->options;
    char *cached = job->state->userNameText;
    if (useOverride && options->userName[0] != '\0') {
        l_copy_bounded(cached, options->userName, JOB_STATE_TEXT_SIZE);
    } else {
        char name[JOB_NAME_SIZE];
        // The buffer is zeroed and the read gets one byte less than its size, so the last byte
        // stays a terminator whatever the read writes.
        memset(name, 0, sizeof name);
        if (l_user_name_utf8(name, JOB_NAME_SIZE - 1) != 0)
            l_copy_bounded(cached, name, JOB_STATE_TEXT_SIZE);
        else if (l_gethostname(cached, JOB_STATE_TEXT_SIZE - 1) != 0)
            l_copy_bounded(cached, UNKNOWN_USER, JOB_STATE_TEXT_SIZE);
    }
    // Only the first name read becomes the override; a later read never replaces a non-empty one.
    if (options->userName[0] == '\0')
        l_copy_bounded(options->userName, cached, JOB_NAME_SIZE);
    l_api_leave();
    return cached;
}

const char *lc_job_display_name(Job *job, int useOverride)
{
    if (!s_job_usable(job))
        return NULL;
    JobOptions *options = job->options;
    // An override is returned straight from the options, before l_api_enter, and is not copied
    // into displayText.
    if (useOverride && options->displayName[0] != '\0')
        return options->displayName;
    l_api_enter(API_JOB_DISPLAY_NAME);
    char *cached = job->state->displayText;
    if (l_read_display_name(job, cached, JOB_STATE_TEXT_SIZE) == NULL)
        l_copy_bounded(cached, NO_DISPLAY, JOB_STATE_TEXT_SIZE);
    if (options->displayName[0] == '\0')
        l_copy_bounded(options->displayName, cached, JOB_NAME_SIZE);
    l_api_leave();
    return cached;
}

char *l_read_display_name(Job *job, char *buffer, int32_t length)
{
    if (job == NULL || buffer == NULL)
        return NULL;
    return l_read_session_display(job, buffer, length);
}

// These are the signatures of WTSQuerySessionInformationA and WTSFreeMemory, looked up by name at
// run time from wtsapi32.dll.
typedef BOOL(WINAPI *WtsQueryFn)(HANDLE, DWORD, int, LPSTR *, DWORD *);
typedef void(WINAPI *WtsFreeFn)(PVOID);

/* The client's computer name of a remote desktop session. */
static void s_session_client_name(char *buffer, int32_t length)
{
    // Without wtsapi32.dll the local host name is used instead. When either export is missing, the
    // buffer is left as it was.
    HMODULE library = osLoadLibraryA("wtsapi32.dll");
    if (library == NULL) {
        l_gethostname(buffer, length);
        return;
    }
    WtsQueryFn query =
        CmnProcAs<WtsQueryFn>(osGetProcAddress(library, "WTSQuerySessionInformationA"));
    WtsFreeFn release = CmnProcAs<WtsFreeFn>(osGetProcAddress(library, "WTSFreeMemory"));
    if (query != NULL && release != NULL) {
        LPSTR text = NULL;
        DWORD bytes = 0;
        /* Server 0 and session -1: this server and this session; class 10: the client name. */
        if (!query(NULL, (DWORD)-1, 10, &text, &bytes))
            bytes = 0;
        if (bytes != 0 && text != NULL) {
            // bytes includes the terminator, and the copy is cut to length. For example, a
            // 7-character name gives bytes 8; with length 5, four characters are copied and
            // buffer[4] is the terminator.
            int32_t count = (int32_t)bytes < length ? (int32_t)bytes : length;
            if (count > 0) {
                memcpy(buffer, text, (size_t)count - 1);
                buffer[count - 1] = '\0';
            }
        } else {
            l_gethostname(buffer, length);
        }
        if (text != NULL)
            release(text);
    }
    // The library is released on every path that loaded it, after text has been freed through its
    // own WTSFreeMemory.
    osFreeLibrary(library);
}

char *l_read_session_display(Job *job, char *buffer, int32_t length)
{
    if (job == NULL || buffer == NULL)
        return NULL;
    // KV_NO_NETWORK is read through the first job that gets here, and every later job in the
    // process reuses that answer.
    if (!s_networkChecked) {
        s_networkOff = l_read_setting(job, "KV_NO_NETWORK") != NULL;
        s_networkChecked = 1;
    }
    // With the network off, no session query or host-name read is made; the display is always
    // "console".
    if (s_networkOff) {
        l_copy_bounded(buffer, CONSOLE_DISPLAY, length);
        return buffer;
    }
    if (l_is_remote_session() == 1)
        s_session_client_name(buffer, length);
    else
        l_gethostname(buffer, length);
    return buffer;
}

const char *lc_job_host_name(Job *job, int mode)
{
    if (!s_job_usable(job))
        return NULL;
    l_api_enter(API_JOB_HOST_NAME);
    JobOptions *options = job->options;
    // Only modes other than 0 and HOST_NAME_NO_OVERRIDE return an existing override; those two
    // always read the name again.
    if (mode != READ_NAME_OVERRIDE && mode != HOST_NAME_NO_OVERRIDE &&
        options->hostName[0] != '\0') {
        l_api_leave();
        return options->hostName;
    }
    char *cached = job->state->hostNameText;
    if (options->flags & OPT_CANONICAL_HOST)
        l_canonical_host_name(job, cached, JOB_STATE_TEXT_SIZE);
    else
        l_host_name_utf8(cached, JOB_STATE_TEXT_SIZE);
    // HOST_NAME_NO_OVERRIDE reads without ever storing, so the override stays empty for a later
    // call to fill.
    if (options->hostName[0] == '\0' && mode != HOST_NAME_NO_OVERRIDE)
        l_copy_bounded(options->hostName, cached, JOB_NAME_SIZE);
    l_api_leave();
    return cached;
}

// This writes the short host name into the job's hostNameText before resolving it. When called
// from lc_job_host_name, that is the same buffer the result goes to. If resolution fails it
// returns 0 and leaves the short name there.
int l_canonical_host_name(Job *job, char *buffer, int32_t length)
{
    if (job == NULL || job->state == NULL)
        return ERR_BAD_JOB;
    char *hostName = job->state->hostNameText;
    const char *name = hostName;
    // A nonzero return of l_host_name_utf8 makes "localhost" the name resolved.
    if (l_host_name_utf8(hostName, JOB_STATE_TEXT_SIZE) != 0)
        name = "localhost";
    HostEntry *entry = l_resolve_host(job->jobFlags, name);
    if (entry == NULL)
        return 0;
    // The resolver's canonical name is preferred; the name it was asked about is the fallback.
    const char *chosen = entry->canonicalName ? entry->canonicalName : entry->queryName;
    if (buffer != NULL && chosen != NULL)
        l_copy_bounded(buffer, chosen, length);
    l_free_host_entry(entry);
    return 0;
}

typedef int (*NameEqualFn)(int caseSensitive, const char *a, const char *b);

// caseSensitive is ignored: comparison is always ASCII and case-insensitive through _stricmp.
static int s_equal_ascii(int caseSensitive, const char *a, const char *b)
{
    (void)caseSensitive;
    return _stricmp(a, b) == 0;
}

/* 0 on a match, 1 otherwise. With option bit 1, a pattern "*.domain" stands for every host
   name of that domain. */
static int s_match(Job *job, const char *name, const char *pattern, int options, NameEqualFn equal,
                   int caseSensitive)
{
    if (job == NULL || name == NULL || pattern == NULL)
        return 1;
    if (equal(caseSensitive, name, pattern))
        return 0;
    if (!(options & 1))
        return 1;
    // For example, name "host.example.com" and pattern "*.example.com" fail the whole-name test
    // and the label test ("host"). The domain test then compares ".example.com" with
    // ".example.com" and matches.
    const char *nameDot = strchr(name, '.');
    if (nameDot == NULL || strncmp(pattern, "*.", 2) != 0)
        return 1;
    char label[JOB_NAME_SIZE];
    size_t labelLength = (size_t)(nameDot - name);
    // A first label too long for the buffer skips only the label test; the domain comparison below
    // still runs.
    if (labelLength < sizeof label) {
        memcpy(label, name, labelLength);
        label[labelLength] = '\0';
        if (equal(caseSensitive, label, pattern))
            return 0;
    }
    // Only the part from the name's first dot is compared, so "a.b.example.com" gives
    // ".b.example.com" and does not match "*.example.com".
    return equal(caseSensitive, nameDot, strchr(pattern, '.')) ? 0 : 1;
}

int l_host_names_match(Job *job, const char *name, const char *pattern, int options)
{
    return s_match(job, name, pattern, options, s_equal_ascii, 0);
}

int l_host_names_match_flags(Job *job, const char *name, const char *pattern, int options)
{
    // The only difference from l_host_names_match is that l_names_equal and the job's own case
    // rule decide equality.
    return s_match(job, name, pattern, options, l_names_equal, l_job_case_sensitive(job));
}

int l_copy_host_name(const char *name, char *buffer, int32_t length)
{
    if (name == NULL || buffer == NULL || length <= 0)
        return ERR_BAD_ARGUMENT;
    l_copy_bounded(buffer, name, length);
    return 0;
}

typedef struct VersionClassRow {
    int major;
    int minor; /* -1: any */
    int versionClass;
} VersionClassRow;

// Rows are tried in order, and the first with the same major and a matching minor wins; a minor of
// -1 matches any minor.
static const VersionClassRow VERSION_CLASSES[] = {
    {5, -1, 6},
    {4, 0, 4},
    {4, 1, 3},
    {3, 0, 5},
};

int l_windows_version_class(void)
{
    DWORD version = osGetVersion();
    // The low byte of GetVersion is the major version and the next byte the minor. For example, a
    // low word of 0x0105 gives major 5 and minor 1, which matches the {5, -1, 6} row and yields
    // class 6.
    int major = (int)(version & 0xff);
    int minor = (int)((version >> 8) & 0xff);
    // Any major of 6 or above is class 7 without consulting the table.
    if (major >= 6)
        return 7;
    for (size_t i = 0; i < sizeof VERSION_CLASSES / sizeof VERSION_CLASSES[0]; i++) {
        const VersionClassRow *row = &VERSION_CLASSES[i];
        if (row->major == major && (row->minor == -1 || row->minor == minor))
            return row->versionClass;
    }
    return 0;
}

// If the mutex cannot be created, this returns 0 without caching, so a later call tries again. The
// answer is 1 only for classes 6 and 7 when SM_REMOTESESSION is nonzero.
int l_is_remote_session(void)
{
    if (s_remoteDone)
        return s_remoteAnswer;
    char name[64];
    snprintf(name, sizeof name, "%s_%d", SESSION_MUTEX_NAME, (int)osGetCurrentProcessId());
    HANDLE mutex = osCreateMutexA(NULL, TRUE, name);
    if (mutex == NULL)
        return 0;
    // A thread that finds the mutex already existing does not get initial ownership, so it waits
    // here until the owner releases it.
    if (osGetLastError() == ERROR_ALREADY_EXISTS)
        osWaitForSingleObject(mutex, INFINITE);
    // Checked again under the mutex, since another thread may have computed the answer while this
    // one waited.
    if (!s_remoteDone) {
        int versionClass = l_windows_version_class();
        s_remoteAnswer =
            (versionClass == 6 || versionClass == 7) && osGetSystemMetrics(SM_REMOTESESSION) != 0;
        s_remoteDone = 1;
    }
    osReleaseMutex(mutex);
    osCloseHandle(mutex);
    return s_remoteAnswer;
}
