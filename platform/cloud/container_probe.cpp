/* The container probe: a machine counts as a Windows container when the container execution
   service runs, and the container's identifier is the processors' SystemName as WMI gives it. */
#include "platform/cloud/cmn_cloud_int.h"

/* ---- Seams ----------------------------------------------------------------------------- */

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(OpenSCManagerA),
#define osOpenSCManagerA CMN_OS(s_syscalls, 0, OpenSCManagerA)
    CMN_SYSCALL_ROW(OpenServiceA),
#define osOpenServiceA CMN_OS(s_syscalls, 1, OpenServiceA)
    CMN_SYSCALL_ROW(QueryServiceStatus),
#define osQueryServiceStatus CMN_OS(s_syscalls, 2, QueryServiceStatus)
    CMN_SYSCALL_ROW(CloseServiceHandle),
#define osCloseServiceHandle CMN_OS(s_syscalls, 3, CloseServiceHandle)
};

// WMI creation and destruction go through this table so a test can stand in for them with
// CmnCloudSetCollaborator; each define's index must match its row's position.
static CmnSysCall s_collaborators[] = {
    CMN_SYSCALL_ROW(CmnWmiCreate),
#define osCmnWmiCreate CMN_OS(s_collaborators, 0, CmnWmiCreate)
    CMN_SYSCALL_ROW(CmnWmiDestroy),
#define osCmnWmiDestroy CMN_OS(s_collaborators, 1, CmnWmiDestroy)
};

CMN_SYSCALL_SETTER(CmnCloudSetSystemCall, s_syscalls)
CMN_SYSCALL_SETTER(CmnCloudSetCollaborator, s_collaborators)

/* ---- The probe ------------------------------------------------------------------------- */

static const char CONTAINER_SERVICE[] = "cexecsvc";
static const char SYSTEM_NAME_QUERY[] = "SELECT SystemName FROM Win32_Processor";
static const char SYSTEM_NAME[] = "SystemName";
// Twelve characters at most, so the last byte of the 13-byte identifier buffer stays the
// terminator.
static const uint64_t CONTAINER_ID_LENGTH = CMN_CONTAINER_ID_SIZE - 1;

#define CONTAINER_TRACE(sink, text) CMN_TRACE((sink), CMN_MSG_LEVEL_CONTAINER, (text))

int32_t s_serviceRunning(const char *name)
{
    // Connect rights on the manager and status-query rights on the service are all that
    // QueryServiceStatus needs here.
    SC_HANDLE manager = osOpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    if (manager == NULL)
        return 0;
    int32_t running = 0;
    SC_HANDLE service = osOpenServiceA(manager, name, SERVICE_QUERY_STATUS);
    if (service != NULL) {
        SERVICE_STATUS status;
        // A failed status query counts as not running, and so does any state but SERVICE_RUNNING,
        // so a service that is starting or stopping gives 0.
        running = osQueryServiceStatus(service, &status) != FALSE &&
                  status.dwCurrentState == SERVICE_RUNNING;
        // The service handle is closed before the manager handle it was opened through.
        osCloseServiceHandle(service);
    }
    osCloseServiceHandle(manager);
    return running;
}

int32_t CmnContainerServiceRunning(void)
{
    return s_serviceRunning(CONTAINER_SERVICE);
}

/* The first processor object with a readable SystemName decides: 0 with at most 12 of its
   characters in the buffer, or 3 when it is empty, when none is readable or WMI fails. */
static int32_t s_containerSystemName(char *buffer, CmnErrSink *sink)
{
    CmnWmi *wmi = osCmnWmiCreate(sink);
    if (wmi == NULL) {
        CONTAINER_TRACE(sink, "Failed to create WMI object");
        return CMN_ERR_NO_MEMORY;
    }
    // The result starts as a failure; only a non-empty name turns it into CMN_OK.
    int32_t result = CMN_ERR_NO_MEMORY;
    if (CmnWmiExecQuery(wmi, SYSTEM_NAME_QUERY, sink) != 0) {
        CONTAINER_TRACE(sink, "Error: Cmn Wmi query failed");
    } else {
        int decided = 0;
        // The loop also ends as soon as CmnWmiNext returns anything but 1, which leaves the result
        // a failure when no object had a readable name.
        while (!decided && CmnWmiNext(wmi, sink) == 1) {
            char *name = NULL;
            if (CmnWmiGetString(wmi, SYSTEM_NAME, &name) == 0 && name != NULL) {
                decided = 1;
                if (CmnStrLen(name, sink) > 0) {
                    // s_containerDetection zeroed the buffer before this call, so a 12-character
                    // name is still followed by a zero byte.
                    CmnStrNCpy(buffer, name, CONTAINER_ID_LENGTH, sink);
                    result = CMN_OK;
                }
            }
            // The name is freed on every pass, whether or not it decided the result.
            CmnFree(name);
        }
    }
    // Every path that created the object reaches this call, including a failed query.
    osCmnWmiDestroy(wmi);
    return result;
}

int32_t s_containerDetection(char *buffer, CmnErrSink *sink)
{
    // Zeroing first leaves the identifier empty for every outcome but found.
    CmnMemSet(buffer, 0, CMN_CONTAINER_ID_SIZE, sink);
    // WMI is asked only while the service runs; otherwise the result is 33 and WMI is never
    // created.
    int32_t result = s_serviceRunning(CONTAINER_SERVICE) ? s_containerSystemName(buffer, sink)
                                                         : CMN_ERR_NOT_CONTAINER;
    CONTAINER_TRACE(sink, result == CMN_OK ? "Processor SystemName successfully read"
                          : result == CMN_ERR_NOT_CONTAINER
                              ? "Not running in Docker Container"
                              : "Failed to read Processor SystemName");
    return result;
}

uint32_t CmnContainerProbe(CmnContainerInfo *info, CmnErrSink *sink)
{
    if (info == NULL)
        return CMN_ERR_NO_MEMORY;
    info->status = CMN_OK;
    info->id[0] = '\0';
    int32_t result = s_containerDetection(info->id, sink);
    /* Anything but found and not-a-container is a failure of the probe. */
    if (result != CMN_OK && result != CMN_ERR_NOT_CONTAINER)
        result = CMN_ERR_NO_MEMORY;
    info->status = (uint32_t)result;
    return info->status;
}
