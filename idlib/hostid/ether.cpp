/* Adapter addresses as host identifiers. The platform layer's adapter list is the source while
   IP Helper is present; the workstation transports stand in when it is not. */
#include "idlib.h"
#include "idlib/api/l_job_record.h"
#include "idlib/hostid/l_ether.h"
#include "idlib/hostid/l_hostid.h"

#include <lm.h>
#include <stdio.h>
#include <string.h>

/* ---- outside calls --------------------------------------------------------------------- */

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(CmnTimeSeconds),
#define osCmnTimeSeconds CMN_OS(s_syscalls, 0, CmnTimeSeconds)
    CMN_SYSCALL_ROW(LoadLibraryA),
#define osLoadLibraryA CMN_OS(s_syscalls, 1, LoadLibraryA)
    CMN_SYSCALL_ROW(GetProcAddress),
#define osGetProcAddress CMN_OS(s_syscalls, 2, GetProcAddress)
    CMN_SYSCALL_ROW(FreeLibrary),
#define osFreeLibrary CMN_OS(s_syscalls, 3, FreeLibrary)
    CMN_SYSCALL_ROW(CreateMutexA),
#define osCreateMutexA CMN_OS(s_syscalls, 4, CreateMutexA)
    CMN_SYSCALL_ROW(GetLastError),
#define osGetLastError CMN_OS(s_syscalls, 5, GetLastError)
    CMN_SYSCALL_ROW(WaitForSingleObject),
#define osWaitForSingleObject CMN_OS(s_syscalls, 6, WaitForSingleObject)
    CMN_SYSCALL_ROW(ReleaseMutex),
#define osReleaseMutex CMN_OS(s_syscalls, 7, ReleaseMutex)
    CMN_SYSCALL_ROW(CloseHandle),
#define osCloseHandle CMN_OS(s_syscalls, 8, CloseHandle)
    CMN_SYSCALL_ROW(GetCurrentProcessId),
#define osGetCurrentProcessId CMN_OS(s_syscalls, 9, GetCurrentProcessId)
    CMN_SYSCALL_ROW(CmnGetNetIfData),
#define osCmnGetNetIfData CMN_OS(s_syscalls, 10, CmnGetNetIfData)
    CMN_SYSCALL_ROW(CmnFreeNetIfData),
#define osCmnFreeNetIfData CMN_OS(s_syscalls, 11, CmnFreeNetIfData)
};

CMN_SYSCALL_SETTER(l_ether_set_system_call, s_syscalls)

/* ---- process-wide state ---------------------------------------------------------------- */

typedef unsigned char EtherAddress[ETHER_ADDRESS_SIZE];

static EtherAddressCache s_cache;
/* One table per choice: a failed read must never hand a physical-only job the addresses that
   an all-adapters read left behind, nor the reverse. */
static AdapterAddressTable s_tables[2];

static int s_ipHelperLoaded;
static HMODULE s_ipHelperModule;
static FARPROC s_getAdaptersAddresses;

/* Jobs on several threads share the cache and the tables: one lock, made once, serialises
   every collection and every read of the adapter list. */
static CmnLazyLock s_lock = CMN_LAZY_LOCK_INIT;

typedef NET_API_STATUS(NET_API_FUNCTION *TransportEnumFn)(LMSTR, DWORD, LPBYTE *, DWORD, LPDWORD,
                                                          LPDWORD, LPDWORD);
typedef NET_API_STATUS(NET_API_FUNCTION *BufferFreeFn)(LPVOID);

/* Transport addresses that name no adapter: the start of a "DEST" entry and the loopback. */
static const unsigned char TRANSPORT_DEST_PREFIX[4] = {'D', 'E', 'S', 'T'};
static const unsigned char TRANSPORT_LOOPBACK[ETHER_ADDRESS_SIZE] = {0x20, 0x4C, 0x4F,
                                                                     0x4F, 0x50, 0x20};

/* The flag of attribute 529 counts as the job's attribute reader would give it: a job that the
   reader refuses (not live, or with ERR_BAD_JOB recorded) counts as without it. */
static int s_physicalChoice(Job *job)
{
    if (job->options != NULL && job->options->physicalAdapters != 0)
        return 1;
    return job->state != NULL && l_job_is_live(job) && job->error.code != ERR_BAD_JOB &&
           job->state->vendor.physicalAdaptersFlag == 1;
}

static int s_knownAddress(const EtherAddress *addresses, int count, const unsigned char *address)
{
    for (int i = 0; i < count; i++) {
        if (memcmp(addresses[i], address, ETHER_ADDRESS_SIZE) == 0)
            return 1;
    }
    return 0;
}

/* Writes the addresses into the job's head record and records appended behind it. Stops at an
   allocation failure, keeping what was placed. Returns the number placed. */
static int s_fillRecords(Job *job, const EtherAddress *addresses, int count)
{
    HostIdRecord *head = job->hostIds;
    if (head == NULL || count <= 0)
        return 0;
    int16_t type = head->type == IDT_PHY_ETHER ? (int16_t)IDT_PHY_ETHER : (int16_t)IDT_ETHER;
    head->type = type;
    memcpy(head->value.ether, addresses[0], ETHER_ADDRESS_SIZE);
    HostIdRecord *tail = head;
    while (tail->next != NULL)
        tail = tail->next;
    int placed = 1;
    for (; placed < count; placed++) {
        HostIdRecord *record = l_new_host_id_record();
        if (record == NULL)
            break;
        record->type = type;
        memcpy(record->value.ether, addresses[placed], ETHER_ADDRESS_SIZE);
        tail->next = record;
        tail = record;
    }
    return placed;
}

/* ---- sources --------------------------------------------------------------------------- */

static int s_hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 55;
}

/* Six bytes from the first 12 characters of a transport address; -1 when it is shorter. */
static int s_transportBytes(const wchar_t *text, unsigned char *bytes)
{
    if (text == NULL)
        return -1;
    for (int i = 0; i < 2 * ETHER_ADDRESS_SIZE; i++) {
        if (text[i] == 0)
            return -1;
    }
    for (int i = 0; i < ETHER_ADDRESS_SIZE; i++) {
        int high = s_hexValue((unsigned char)text[2 * i]);
        int low = s_hexValue((unsigned char)text[2 * i + 1]);
        bytes[i] = (unsigned char)(16 * high + low);
    }
    return 0;
}

static int s_transportAddresses(EtherAddress *addresses)
{
    HMODULE library = osLoadLibraryA("NETAPI32.Dll");
    if (library == NULL)
        return 0;
    TransportEnumFn transportEnum =
        (TransportEnumFn)(void (*)(void))osGetProcAddress(library, "NetWkstaTransportEnum");
    BufferFreeFn bufferFree =
        (BufferFreeFn)(void (*)(void))osGetProcAddress(library, "NetApiBufferFree");
    if (transportEnum == NULL || bufferFree == NULL) {
        osFreeLibrary(library);
        return 0;
    }
    LPBYTE buffer = NULL;
    DWORD read = 0, total = 0;
    NET_API_STATUS status = transportEnum(NULL, 0, &buffer, 4096, &read, &total, NULL);
    int count = 0;
    if (status == 0 && buffer != NULL) {
        const WKSTA_TRANSPORT_INFO_0 *info = (const WKSTA_TRANSPORT_INFO_0 *)buffer;
        for (DWORD i = 0; i < read && count < ETHER_MAX_ADDRESSES; i++) {
            unsigned char bytes[ETHER_ADDRESS_SIZE];
            if (s_transportBytes(info[i].wkti0_transport_address, bytes) != 0)
                continue;
            if (memcmp(bytes, TRANSPORT_DEST_PREFIX, sizeof TRANSPORT_DEST_PREFIX) == 0)
                continue;
            if (bytes[3] == 0 && bytes[4] == 0 && bytes[5] == 0)
                continue;
            if (memcmp(bytes, TRANSPORT_LOOPBACK, ETHER_ADDRESS_SIZE) == 0)
                continue;
            if (s_knownAddress(addresses, count, bytes))
                continue;
            memcpy(addresses[count++], bytes, ETHER_ADDRESS_SIZE);
        }
    }
    /* A list that did not fit still came in a buffer of the service's own. */
    if (buffer != NULL)
        bufferFree(buffer);
    osFreeLibrary(library);
    return count;
}

static int s_addressTable(int physicalOnly)
{
    AdapterAddressTable *table = &s_tables[physicalOnly ? 1 : 0];
    CmnNetIfData **list = NULL;
    uint32_t flags =
        physicalOnly ? CMN_NETIF_REFRESH | CMN_NETIF_BUS | CMN_NETIF_PHYSICAL : CMN_NETIF_REFRESH;
    if (osCmnGetNetIfData(&list, flags, NULL) < 0)
        return ETHER_TABLE_UNREADABLE;
    int count = 0;
    for (CmnNetIfData **p = list; p != NULL && *p != NULL && count < ETHER_MAX_ADDRESSES; p++) {
        if ((*p)->address == NULL || s_knownAddress(table->addresses, count, (*p)->address))
            continue;
        memcpy(table->addresses[count++], (*p)->address, ETHER_ADDRESS_SIZE);
    }
    table->count = count;
    osCmnFreeNetIfData(&list, NULL);
    return 0;
}

int l_adapter_address_table(int physicalOnly)
{
    int locked = CmnLazyLockEnter(&s_lock);
    int result = s_addressTable(physicalOnly);
    CmnLazyLockLeave(&s_lock, locked);
    return result;
}

void l_load_adapter_address_api(void)
{
    if (s_ipHelperLoaded)
        return;
    char name[64];
    snprintf(name, sizeof name, "%s_%d", "IPHelperMutex", (int)osGetCurrentProcessId());
    HANDLE mutex = osCreateMutexA(NULL, TRUE, name);
    if (mutex == NULL)
        return;
    if (osGetLastError() == ERROR_ALREADY_EXISTS)
        osWaitForSingleObject(mutex, INFINITE);
    if (!s_ipHelperLoaded) {
        s_ipHelperModule = osLoadLibraryA("iphlpapi.dll");
        if (s_ipHelperModule != NULL)
            s_getAdaptersAddresses = osGetProcAddress(s_ipHelperModule, "GetAdaptersAddresses");
        s_ipHelperLoaded = 1;
    }
    osReleaseMutex(mutex);
    osCloseHandle(mutex);
}

/* One collection from the sources, with the lock held. */
static int s_adapterEtherAddresses(Job *job)
{
    int physical = s_physicalChoice(job);
    EtherAddress found[ETHER_MAX_ADDRESSES];
    int count;
    if (!s_ipHelperLoaded)
        l_load_adapter_address_api();
    if (s_getAdaptersAddresses != NULL) {
        s_addressTable(physical);
        const AdapterAddressTable *table = &s_tables[physical];
        count = table->count;
        memcpy(found, table->addresses, sizeof found);
    } else {
        count = s_transportAddresses(found);
    }
    if (count <= 0 || job->hostIds == NULL)
        return 0;
    s_fillRecords(job, found, count);
    uint32_t *setCount = physical ? &s_cache.physicalCount : &s_cache.generalCount;
    EtherAddress *set = physical ? s_cache.physicalAddresses : s_cache.generalAddresses;
    for (int i = 0; i < count && *setCount < ETHER_MAX_ADDRESSES; i++)
        memcpy(set[(*setCount)++], found[i], ETHER_ADDRESS_SIZE);
    return 1;
}

int l_adapter_ether_addresses(Job *job)
{
    if (job == NULL)
        return 0;
    int locked = CmnLazyLockEnter(&s_lock);
    int result = s_adapterEtherAddresses(job);
    CmnLazyLockLeave(&s_lock, locked);
    return result;
}

int l_collect_ether_addresses(Job *job)
{
    if (job == NULL || job->hostIds == NULL)
        return 0;
    int physical = s_physicalChoice(job);
    uint32_t *setCount = physical ? &s_cache.physicalCount : &s_cache.generalCount;
    const EtherAddress *set = physical ? s_cache.physicalAddresses : s_cache.generalAddresses;
    /* The test, the refill and the answer are one step: a caller that finds the set empty
       refills it alone, and the others are answered from what it put there. */
    int locked = CmnLazyLockEnter(&s_lock);
    int64_t now = osCmnTimeSeconds(NULL);
    int result;
    if (*setCount != 0 && now - ETHER_CACHE_SECONDS < s_cache.fillTime) {
        s_fillRecords(job, set, (int)*setCount);
        result = 1;
    } else {
        *setCount = 0;
        s_cache.fillTime = now;
        result = s_adapterEtherAddresses(job);
    }
    CmnLazyLockLeave(&s_lock, locked);
    return result;
}
