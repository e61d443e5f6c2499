/* Network adapter list: two process-wide caches, one filled from the adapter class key with a
   permanent-address query per adapter, one from WMI, read through a kind filter. */
#include "platform.h"
#include "platform/adapter/cmn_adapter_int.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- system calls and collaborators --------------------------------------------------- */

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(RegOpenKeyExA),
#define osRegOpenKeyExA CMN_OS(s_syscalls, 0, RegOpenKeyExA)
    CMN_SYSCALL_ROW(RegQueryInfoKeyA),
#define osRegQueryInfoKeyA CMN_OS(s_syscalls, 1, RegQueryInfoKeyA)
    CMN_SYSCALL_ROW(RegEnumKeyExA),
#define osRegEnumKeyExA CMN_OS(s_syscalls, 2, RegEnumKeyExA)
    CMN_SYSCALL_ROW(RegQueryValueExA),
#define osRegQueryValueExA CMN_OS(s_syscalls, 3, RegQueryValueExA)
    CMN_SYSCALL_ROW(RegCloseKey),
#define osRegCloseKey CMN_OS(s_syscalls, 4, RegCloseKey)
    CMN_SYSCALL_ROW(QueryDosDeviceA),
#define osQueryDosDeviceA CMN_OS(s_syscalls, 5, QueryDosDeviceA)
    CMN_SYSCALL_ROW(DefineDosDeviceA),
#define osDefineDosDeviceA CMN_OS(s_syscalls, 6, DefineDosDeviceA)
    CMN_SYSCALL_ROW(CreateFileA),
#define osCreateFileA CMN_OS(s_syscalls, 7, CreateFileA)
    CMN_SYSCALL_ROW(DeviceIoControl),
#define osDeviceIoControl CMN_OS(s_syscalls, 8, DeviceIoControl)
    CMN_SYSCALL_ROW(CloseHandle),
#define osCloseHandle CMN_OS(s_syscalls, 9, CloseHandle)
    CMN_SYSCALL_ROW(GetLastError),
#define osGetLastError CMN_OS(s_syscalls, 10, GetLastError)
    CMN_SYSCALL_ROW(gethostname),
#define osGethostname CMN_OS(s_syscalls, 11, gethostname)
    CMN_SYSCALL_ROW(getaddrinfo),
#define osGetaddrinfo CMN_OS(s_syscalls, 12, getaddrinfo)
    CMN_SYSCALL_ROW(freeaddrinfo),
#define osFreeaddrinfo CMN_OS(s_syscalls, 13, freeaddrinfo)
    CMN_SYSCALL_ROW(inet_ntop),
#define osInetNtop CMN_OS(s_syscalls, 14, inet_ntop)
    CMN_SYSCALL_ROW(calloc),
#define osCalloc CMN_OS(s_syscalls, 15, calloc)
};

// Each osX macro reaches its function through a fixed row index of s_syscalls, so the order of the
// rows above and the index in each macro must stay matched; adding a row means giving it the next
// free index.
CMN_SYSCALL_SETTER(CmnAdapterSetSystemCall, s_syscalls)

/* The WMI object is the layer's own, not a system call; tests answer for it here. */
static CmnSysCall s_collaborators[] = {
    CMN_SYSCALL_ROW(CmnWmiCreate),
#define wmiCreate CMN_OS(s_collaborators, 0, CmnWmiCreate)
    CMN_SYSCALL_ROW(CmnWmiDestroy),
#define wmiDestroy CMN_OS(s_collaborators, 1, CmnWmiDestroy)
    CMN_SYSCALL_ROW(CmnWmiExecQuery),
#define wmiExecQuery CMN_OS(s_collaborators, 2, CmnWmiExecQuery)
    CMN_SYSCALL_ROW(CmnWmiNext),
#define wmiNext CMN_OS(s_collaborators, 3, CmnWmiNext)
    CMN_SYSCALL_ROW(CmnWmiGetString),
#define wmiGetString CMN_OS(s_collaborators, 4, CmnWmiGetString)
    CMN_SYSCALL_ROW(CmnWmiGetUInt),
#define wmiGetUInt CMN_OS(s_collaborators, 5, CmnWmiGetUInt)
    CMN_SYSCALL_ROW(CmnWmiGetBool),
#define wmiGetBool CMN_OS(s_collaborators, 6, CmnWmiGetBool)
    CMN_SYSCALL_ROW(CmnWmiGetStringArray),
#define wmiGetStringArray CMN_OS(s_collaborators, 7, CmnWmiGetStringArray)
};

// The wmiX macros index s_collaborators the same way, so the row order and the macro indexes here
// must also stay in step.
CMN_SYSCALL_SETTER(CmnAdapterSetCollaborator, s_collaborators)

/* ---- fixed texts ----------------------------------------------------------------------- */

static const char ADAPTER_CLASS_KEY[] =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

/* Device ids of adapters that sit on a hardware bus. */
static const char *const BUS_DEVICE_PREFIXES[] = {
    "PCI\\", "B06BDRV\\", "EBDRV\\", "VMBUS\\", "XENVIF\\", "XEN\\VIF\\",
};

/* Device ids that mark a WMI adapter physical when it does not say so itself. */
static const char *const PHYSICAL_DEVICE_PREFIXES[] = {
    "PCI\\",
    "B06BDRV\\",
    "EBDRV\\",
};

/* Software-enumerated devices: never physical, never on a bus. */
static const char *const SOFTWARE_DEVICE_PREFIXES[] = {
    "ROOT\\",
    "SW\\",
};

// VALUE_SIZE sizes every registry text buffer and DEVICE_NAME_SIZE every device path.
// NETIF_NAME_SIZE holds an adapter index printed in decimal: 17 bytes fit the 11 characters of the
// most negative int plus the terminator. MAC_SIZE is the six bytes of an address.
enum {
    VALUE_SIZE = 260,
    IOCTL_NDIS_QUERY_GLOBAL_STATS_CODE = 0x170002,
    OID_802_3_PERMANENT_ADDRESS_CODE = 0x01010101,
    DEVICE_NAME_SIZE = 1024,
    NETIF_NAME_SIZE = 17,
    MAC_SIZE = 6,
};

/* ---- traces ----------------------------------------------------------------------------- */

static void s_trace(CmnErrSink *sink, const char *text, uint32_t line)
{
    // Every trace in this file goes out at info level, tagged with the caller's line so entering
    // and leaving pairs can be matched.
    CmnErrSinkTrace(sink, CMN_MSG_LEVEL_INFO, text, line);
}

/* ---- caches ---------------------------------------------------------------------------- */

static CmnNetIfCache nicIOCTLCache;
// Two independent caches: nicIOCTLCache is filled from the registry plus a device query per
// adapter, and nicWMICache is filled from WMI. Each carries its own lock, which guards both
// refreshing and reading it.
static CmnNetIfCache nicWMICache;
// This is only another name for the WMI cache's lock, so refreshing that cache and reading it
// through s_getNetIfDataFromCache take the same mutex.
#define s_net_properties_mutex (nicWMICache.lock)

// s_initMutex and s_initDone make the cache locks and the exit handler be set up once, whichever
// public call comes first.
static pthread_mutex_t s_initMutex = PTHREAD_MUTEX_INITIALIZER;
static int s_initDone;

// Frees each entry's four texts and the entry array, then resets count and capacity to zero. The
// lock is left alone, so the cache stays usable and can be filled again by s_cacheAppend.
static void s_cacheClear(CmnNetIfCache *cache)
{
    for (int32_t i = 0; i < cache->count; i++) {
        CmnNetIfCacheEntry *e = &cache->entries[i];
        CmnFree(e->name);
        CmnFree(e->pnpDeviceId);
        CmnFree(e->macText);
        CmnFree(e->guid);
    }
    CmnFree(cache->entries);
    cache->entries = NULL;
    cache->count = 0;
    cache->capacity = 0;
}

/* Takes over the entry's texts; an entry that cannot be stored has its texts freed. */
static int s_cacheAppend(CmnNetIfCache *cache, const CmnNetIfCacheEntry *entry)
{
    // Capacity grows 0, 8, 16, 32 and so on, doubling whenever the array is full. Because realloc
    // may move the array, no pointer into entries stays valid across an append.
    if (cache->count == cache->capacity) {
        int32_t capacity = cache->capacity ? cache->capacity * 2 : 8;
        void *grown = realloc(cache->entries, (size_t)capacity * sizeof(CmnNetIfCacheEntry));
        if (grown == NULL) {
            CmnFree(entry->name);
            CmnFree(entry->pnpDeviceId);
            CmnFree(entry->macText);
            CmnFree(entry->guid);
            return -1;
        }
        cache->entries = (CmnNetIfCacheEntry *)grown;
        cache->capacity = capacity;
    }
    // The entry is copied by value, so the cache now owns its four text pointers and the caller
    // must not free them.
    cache->entries[cache->count++] = *entry;
    return 0;
}

// This is registered with atexit, so it runs at process exit, after which neither cache nor either
// lock may be used.
static void s_netIfCleanup(void)
{
    s_cacheClear(&nicIOCTLCache);
    s_cacheClear(&nicWMICache);
    CmnMutexDestroy(&nicIOCTLCache.lock, NULL);
    CmnMutexDestroy(&nicWMICache.lock, NULL);
}

// s_getNetIfData, s_getNetIfDataFromCache and CmnGetNetIfHwAddress all call this. Only the first
// call does the work; later calls just take and release s_initMutex.
static void s_netIfInitOnce(CmnErrSink *sink)
{
    if (pthread_mutex_lock(&s_initMutex) != 0) {
        CMN_REPORT(sink, CMN_ERR_OS, (uint32_t)errno);
        return;
    }
    if (!s_initDone) {
        CmnMutexInit(&nicIOCTLCache.lock, NULL, sink);
        CmnMutexInit(&nicWMICache.lock, NULL, sink);
        s_cacheClear(&nicIOCTLCache);
        s_cacheClear(&nicWMICache);
        // The handler is registered inside the s_initDone guard, so it is added only once however
        // many threads race through here.
        atexit(s_netIfCleanup);
        s_initDone = 1;
    }
    if (pthread_mutex_unlock(&s_initMutex) != 0)
        CMN_REPORT(sink, CMN_ERR_OS, (uint32_t)errno);
}

/* ---- classification -------------------------------------------------------------------- */

static int s_hasPrefix(const char *text, const char *const *prefixes, size_t count)
{
    // A NULL device id matches no table, so an adapter without one counts as neither bus, physical
    // nor software by prefix.
    if (text == NULL)
        return 0;
    for (size_t i = 0; i < count; i++) {
        // Only the prefix length is compared. For example, "PCI\\VEN_..." matches "PCI\\", while
        // "PCIX\\..." does not, because the fourth character must be the backslash.
        if (strncmp(text, prefixes[i], strlen(prefixes[i])) == 0)
            return 1;
    }
    return 0;
}

#define HAS_PREFIX(text, table) s_hasPrefix((text), (table), sizeof(table) / sizeof((table)[0]))

static int s_isBusDeviceId(const char *deviceId)
{
    return HAS_PREFIX(deviceId, BUS_DEVICE_PREFIXES);
}

// Returns 1 to keep an entry. physical and bus are used only as zero or nonzero, so the -1 markers
// set elsewhere count as set.
static int s_netIfFilter(uint32_t flags, int32_t physical, int32_t bus)
{
    // With none of the four kind flags, every entry is kept. CmnGetNetIfHwAddress passes
    // PHYSICAL|VIRTUAL, which also keeps every entry, since each one is either zero or nonzero in
    // physical.
    if ((flags & (CMN_NETIF_PHYSICAL | CMN_NETIF_VIRTUAL | CMN_NETIF_BUS | CMN_NETIF_NO_BUS)) == 0)
        return 1;
    if ((flags & CMN_NETIF_VIRTUAL) && physical == 0)
        return 1;
    // Worked case with flags PHYSICAL|NO_BUS: physical -1 with bus 0 is kept here; physical -1
    // with bus -1 falls through to 0; physical 0 is dropped because VIRTUAL is not set.
    if ((flags & CMN_NETIF_PHYSICAL) && physical != 0) {
        if ((flags & (CMN_NETIF_BUS | CMN_NETIF_NO_BUS)) == 0)
            return 1;
        if ((flags & CMN_NETIF_NO_BUS) && bus == 0)
            return 1;
        if ((flags & CMN_NETIF_BUS) && bus != 0)
            return 1;
    }
    return 0;
}

// Accepts six hex fields split by ':' with nothing after the last. "00:1A:2B:3C:4D:5E" fills all
// six bytes. "00-1A-2B-3C-4D-5E" fails at the first separator, and a NULL text fails at once, so
// entries with no address text are skipped when read.
static int s_parseMacText(const char *text, unsigned char *mac)
{
    if (text == NULL)
        return -1;
    const char *p = text;
    for (int i = 0; i < MAC_SIZE; i++) {
        char *end = NULL;
        unsigned long value = strtoul(p, &end, 16);
        if (end == p || value > 255)
            return -1;
        // Fields 0 to 4 must end on ':' and field 5 must end the text, so both a trailing seventh
        // field and a short five-field text are rejected.
        if (i < MAC_SIZE - 1 ? *end != ':' : *end != '\0')
            return -1;
        mac[i] = (unsigned char)value;
        p = end + 1;
    }
    return 0;
}

/* ---- reading a cache ------------------------------------------------------------------- */

static void s_freeNetIfEntry(CmnNetIfData *entry)
{
    if (entry == NULL)
        return;
    CmnFree(entry->name);
    CmnFree(entry->address);
    CmnFree(entry);
}

// Builds the caller's copy. name is the cache index in decimal, not the adapter's description, and
// the address is the parsed six bytes. On any allocation failure everything made so far is freed
// and NULL comes back.
static CmnNetIfData *s_newNetIfEntry(const CmnNetIfCacheEntry *source, const unsigned char *mac)
{
    CmnNetIfData *entry = (CmnNetIfData *)osCalloc(1, sizeof(CmnNetIfData));
    if (entry == NULL)
        return NULL;
    entry->name = (char *)osCalloc(1, NETIF_NAME_SIZE);
    entry->address = (unsigned char *)osCalloc(1, MAC_SIZE);
    if (entry->name == NULL || entry->address == NULL) {
        s_freeNetIfEntry(entry);
        return NULL;
    }
    snprintf(entry->name, NETIF_NAME_SIZE, "%d", (int)source->index);
    memcpy(entry->address, mac, MAC_SIZE);
    // physical zero gives VIRTUAL; nonzero physical is split by bus into PHYSICAL|BUS or
    // PHYSICAL|NO_BUS, mirroring the filter's reading of the same fields.
    if (source->physical == 0)
        entry->kind = CMN_NETIF_KIND_VIRTUAL;
    else if (source->bus != 0)
        entry->kind = CMN_NETIF_KIND_PHYSICAL | CMN_NETIF_KIND_BUS;
    else
        entry->kind = CMN_NETIF_KIND_PHYSICAL | CMN_NETIF_KIND_NO_BUS;
    return entry;
}

/* Lists the kept entries in the reverse of the cache order; -1 when no array can be made. */
static int s_getNetIfDataFromCache(CmnNetIfCache *cache, CmnNetIfData ***list, uint32_t flags,
                                   CmnErrSink *sink)
{
    // An address that parses to all zero bytes is treated like a missing one and its adapter is
    // left out of the list.
    static const unsigned char ZERO_MAC[MAC_SIZE] = {0};
    s_trace(sink, "->Entering 's_getNetIfDataFromCache()'", __LINE__);
    // The cache's lock may only be taken after s_netIfInitOnce has initialised it.
    s_netIfInitOnce(sink);
    CmnMutexLock(&cache->lock, sink);
    int32_t count = 0;
    CmnNetIfData **array =
        (CmnNetIfData **)osCalloc((size_t)cache->count + 1, sizeof(CmnNetIfData *));
    if (array != NULL) {
        for (int32_t i = 0; i < cache->count; i++) {
            const CmnNetIfCacheEntry *e = &cache->entries[i];
            unsigned char mac[MAC_SIZE];
            if (!s_netIfFilter(flags, e->physical, e->bus))
                continue;
            if (s_parseMacText(e->macText, mac) != 0 || memcmp(mac, ZERO_MAC, MAC_SIZE) == 0)
                continue;
            CmnNetIfData *entry = s_newNetIfEntry(e, mac);
            if (entry == NULL) {
                /* A list short of an adapter would change the host identifier unnoticed:
                   without memory for every entry there is no list. */
                while (count > 0)
                    s_freeNetIfEntry(array[--count]);
                CmnFree(array);
                array = NULL;
                break;
            }
            array[count++] = entry;
        }
    }
    // The lock is released before the reversal because the array no longer refers to cache memory;
    // each entry holds its own copies.
    CmnMutexUnlock(&cache->lock, sink);
    if (array == NULL) {
        CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
        s_trace(sink, "<-Leaving 's_getNetIfDataFromCache()'", __LINE__);
        return -1;
    }
    // Reverses in place. With count 3, slots 0 and 2 swap and the loop stops when i and j meet at
    // 1. With count 0 or 1 it does nothing, so an empty list is still returned as a lone NULL with
    // result 0.
    for (int32_t i = 0, j = count - 1; i < j; i++, j--) {
        CmnNetIfData *t = array[i];
        array[i] = array[j];
        array[j] = t;
    }
    s_trace(sink, "<-Leaving 's_getNetIfDataFromCache()'", __LINE__);
    *list = array;
    return count;
}

/* ---- registry and device queries ------------------------------------------------------- */

/* Reads a text value into a VALUE_SIZE buffer, always terminated: registry texts need not
   carry a terminator, and one that fills the buffer is cut by one character. A failed read
   (a value too long among them) may have left bytes in the buffer, so it reads as empty. */
static int s_readRegText(HKEY key, const char *valueName, char *buffer)
{
    // One byte is held back from the query so the terminator written below always fits.
    DWORD size = VALUE_SIZE - 1;
    DWORD type = 0;
    if (osRegQueryValueExA(key, valueName, NULL, &type, (LPBYTE)buffer, &size) != ERROR_SUCCESS) {
        buffer[0] = '\0';
        return -1;
    }
    // The size is clamped before it is used as an index, so buffer[size] can never land past the
    // last byte.
    if (size > VALUE_SIZE - 1)
        size = VALUE_SIZE - 1;
    buffer[size] = '\0';
    return 0;
}

static char *s_dupText(const char *text)
{
    return CmnStrDup(text, NULL);
}

// Rebuilds nicIOCTLCache from the adapter class key: one entry per subkey that has a
// NetCfgInstanceId, with no MAC yet. It returns 0 only if at least one entry was stored. The
// caller must already hold nicIOCTLCache.lock.
static int s_getNetworkAdapterDetailsViaRegistry(CmnErrSink *sink)
{
    s_trace(sink, "->Entering 's_getNetworkAdapterDetailsViaRegistry()'", __LINE__);
    int result = -1;
    HKEY classKey = NULL;
    DWORD subkeys = 0;
    DWORD longest = 0;
    if (osRegOpenKeyExA(HKEY_LOCAL_MACHINE, ADAPTER_CLASS_KEY, 0, KEY_READ, &classKey) !=
        ERROR_SUCCESS) {
        s_trace(sink, "<-Leaving 's_getNetworkAdapterDetailsViaRegistry()'", __LINE__);
        return -1;
    }
    if (osRegQueryInfoKeyA(classKey, NULL, NULL, NULL, &subkeys, &longest, NULL, NULL, NULL, NULL,
                           NULL, NULL) != ERROR_SUCCESS) {
        osRegCloseKey(classKey);
        s_trace(sink, "<-Leaving 's_getNetworkAdapterDetailsViaRegistry()'", __LINE__);
        return -1;
    }
    // The cache is emptied only after the class key has been opened and queried, so a registry
    // failure leaves the previous contents in place.
    s_cacheClear(&nicIOCTLCache);
    // longest is the longest subkey name without its terminator, so one extra byte is allocated.
    // If this allocation fails the loop never runs and the call returns -1 with the cache empty.
    char *subkeyName = (char *)osCalloc((size_t)longest + 1, 1);
    for (DWORD i = 0; subkeyName != NULL && i < subkeys; i++) {
        // nameSize is reset on every pass because RegEnumKeyExA overwrites it with the length it
        // just wrote.
        DWORD nameSize = longest + 1;
        HKEY subkey = NULL;
        char guid[VALUE_SIZE], deviceId[VALUE_SIZE], description[VALUE_SIZE], busType[VALUE_SIZE];
        if (osRegEnumKeyExA(classKey, i, subkeyName, &nameSize, NULL, NULL, NULL, NULL) !=
            ERROR_SUCCESS)
            continue;
        // This forces a terminator at the end of the buffer, whatever the enumeration wrote.
        subkeyName[longest] = '\0';
        if (osRegOpenKeyExA(classKey, subkeyName, 0, KEY_READ, &subkey) != ERROR_SUCCESS)
            continue;
        // Without an instance id there is no device name to query for a MAC, so such subkeys are
        // never cached.
        if (s_readRegText(subkey, "NetCfgInstanceId", guid) != 0) {
            osRegCloseKey(subkey);
            continue;
        }
        s_readRegText(subkey, "DeviceInstanceID", deviceId);
        s_readRegText(subkey, "DriverDesc", description);
        CmnNetIfCacheEntry entry;
        memset(&entry, 0, sizeof entry);
        entry.netEnabled = 1;
        // The index comes from the subkey's name read as decimal: subkey "0007" gives index 7,
        // which later becomes the entry's name "7".
        entry.index = (int32_t)CmnStrToUL(subkeyName, NULL, 10, NULL);
        entry.name = s_dupText(description);
        entry.guid = s_dupText(guid);
        entry.pnpDeviceId = s_dupText(deviceId);
        // A BusType below 8 marks the entry both physical and on a bus. A missing value, or one of
        // 8 or more, leaves both at zero from the memset.
        if (s_readRegText(subkey, "BusType", busType) == 0 &&
            CmnStrToUL(busType, NULL, 10, NULL) < 8) {
            entry.physical = 1;
            entry.bus = 1;
        }
        // A failed append has already freed the entry's texts, so nothing leaks. result stays -1
        // unless at least one append succeeds.
        if (s_cacheAppend(&nicIOCTLCache, &entry) == 0)
            result = 0;
        osRegCloseKey(subkey);
    }
    CmnFree(subkeyName);
    osRegCloseKey(classKey);
    s_trace(sink, "<-Leaving 's_getNetworkAdapterDetailsViaRegistry()'", __LINE__);
    return result;
}

// deviceName is the adapter's instance id. If no DOS name exists for it, a temporary one pointing
// at \Device\<id> is created, the device is opened through it, and that name is removed
// afterwards.
static int s_getMACAddressFromDevice(const char *deviceName, char *macText, size_t macSize,
                                     CmnErrSink *sink)
{
    s_trace(sink, "<-Entering 's_getMACAddressFromDevice()'", __LINE__);
    char devicePath[DEVICE_NAME_SIZE];
    char target[DEVICE_NAME_SIZE];
    int defined = 0;
    int result = -1;
    snprintf(target, sizeof target, "\\Device\\%s", deviceName);
    // A nonzero return means the DOS name already exists; that name is then used as it is and
    // never removed by this call.
    if (osQueryDosDeviceA(deviceName, devicePath, sizeof devicePath) == 0) {
        DWORD error = osGetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            CMN_REPORT(sink, CMN_ERR_IO, error);
            s_trace(sink, "QueryDosDevice returned error", __LINE__);
            s_trace(sink, "<-Leaving 's_getMACAddressFromDevice()'", __LINE__);
            return -1;
        }
        // Only ERROR_FILE_NOT_FOUND leads here. defined records that this call made the name, so
        // only this call removes it.
        if (!osDefineDosDeviceA(DDD_RAW_TARGET_PATH, deviceName, target)) {
            CMN_REPORT(sink, CMN_ERR_IO, osGetLastError());
            s_trace(sink, "DefineDosDevice returned an error creating the device", __LINE__);
            return -1;
        }
        defined = 1;
    }
    char fileName[DEVICE_NAME_SIZE];
    snprintf(fileName, sizeof fileName, "\\\\.\\%s", deviceName);
    HANDLE device = osCreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_EXISTING, 0, NULL);
    if (device != INVALID_HANDLE_VALUE) {
        DWORD oid = OID_802_3_PERMANENT_ADDRESS_CODE;
        unsigned char out[10];
        DWORD returned = 0;
        // The answer is accepted only when exactly six bytes come back; any other length leaves
        // result at -1 and macText untouched.
        if (osDeviceIoControl(device, IOCTL_NDIS_QUERY_GLOBAL_STATS_CODE, &oid, sizeof oid, out,
                              sizeof out, &returned, NULL) &&
            returned == MAC_SIZE) {
            // The uppercase, colon-separated form is what s_parseMacText reads back, since strtoul
            // in base 16 accepts both letter cases.
            snprintf(macText, macSize, "%02X:%02X:%02X:%02X:%02X:%02X", out[0], out[1], out[2],
                     out[3], out[4], out[5]);
            result = 0;
        }
        osCloseHandle(device);
    }
    // Removal requires an exact match on the target, so a same-named definition pointing elsewhere
    // is not removed. A removal failure is reported but does not change result.
    if (defined &&
        !osDefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                            deviceName, target)) {
        DWORD error = osGetLastError();
        char text[96];
        CMN_REPORT(sink, CMN_ERR_IO, error);
        snprintf(text, sizeof text, "DefineDosDevice returned an error removing the device = %d",
                 (int)error);
        s_trace(sink, text, __LINE__);
    }
    s_trace(sink, "<-Leaving 's_getMACAddressFromDevice()'", __LINE__);
    return result;
}

// Runs after the registry pass, under the same lock. Entries whose query fails keep a NULL macText
// and are dropped later when the cache is read. It returns 0 if at least one adapter got a MAC.
static int s_fillMacAddressesViaIOCTL(CmnErrSink *sink)
{
    int result = -1;
    for (int32_t i = 0; i < nicIOCTLCache.count; i++) {
        CmnNetIfCacheEntry *e = &nicIOCTLCache.entries[i];
        char macText[32];
        if (e->guid == NULL ||
            s_getMACAddressFromDevice(e->guid, macText, sizeof macText, sink) != 0)
            continue;
        CmnFree(e->macText);
        e->macText = s_dupText(macText);
        // A bus device id overrides BusType and sets both markers. Otherwise bus is cleared but
        // physical is kept from BusType, so such an entry becomes PHYSICAL|NO_BUS.
        if (s_isBusDeviceId(e->pnpDeviceId)) {
            e->physical = -1;
            e->bus = -1;
        } else {
            e->bus = 0;
        }
        result = 0;
    }
    return result;
}

// Both steps run under nicIOCTLCache.lock, so no reader sees the cache between its clearing and
// its MAC fill.
static int s_cacheNetIfDataViaIOCTL(CmnErrSink *sink)
{
    s_trace(sink, "->Entering 's_cacheNetIfDataViaIOCTL()'", __LINE__);
    CmnMutexLock(&nicIOCTLCache.lock, sink);
    int result = -1;
    // The && skips the MAC step when no registry entry was stored.
    if (s_getNetworkAdapterDetailsViaRegistry(sink) == 0 && s_fillMacAddressesViaIOCTL(sink) == 0)
        result = 0;
    CmnMutexUnlock(&nicIOCTLCache.lock, sink);
    s_trace(sink, "<-Leaving 's_cacheNetIfDataViaIOCTL()'", __LINE__);
    return result;
}

/* ---- WMI ------------------------------------------------------------------------------- */

static int s_cacheNetIfDataViaWMI(CmnErrSink *sink)
{
    s_trace(sink, "->Entering 's_cacheNetIfDataViaWMI()'", __LINE__);
    // The WMI cache is cleared as soon as the lock is held, so a failed create or query leaves it
    // empty rather than stale.
    CmnMutexLock(&s_net_properties_mutex, sink);
    s_trace(sink, "Obtained 's_net_properties_mutex'", __LINE__);
    s_cacheClear(&nicWMICache);
    int result = -1;
    CmnWmi *wmi = wmiCreate(sink);
    if (wmi == NULL) {
        s_trace(sink, "Error: CmnWmiCreate failed'", __LINE__);
    } else if (wmiExecQuery(wmi, "SELECT * FROM Win32_NetworkAdapter", sink) == 0) {
        // Success is set once the query runs, even if it returns no rows, in which case an empty
        // cache and result 0 are returned.
        result = 0;
        while (wmiNext(wmi, sink) == 1) {
            CmnNetIfCacheEntry entry;
            uint32_t index = 0;
            int32_t flag = 0;
            memset(&entry, 0, sizeof entry);
            // Property reads are not checked. memset leaves any field that is not filled at zero
            // or NULL, and a NULL MACAddress later makes the adapter drop out of every list.
            wmiGetUInt(wmi, "Index", &index);
            entry.index = (int32_t)index;
            wmiGetString(wmi, "Name", &entry.name);
            wmiGetString(wmi, "MACAddress", &entry.macText);
            wmiGetString(wmi, "Guid", &entry.guid);
            wmiGetString(wmi, "PNPDeviceID", &entry.pnpDeviceId);
            wmiGetBool(wmi, "NetEnabled", &flag);
            entry.netEnabled = flag;
            s_trace(sink, "Net properties extracted", __LINE__);
            // A readable PhysicalAdapter flag is used as given; otherwise only
            // PHYSICAL_DEVICE_PREFIXES decide, marking a match with -1.
            if (wmiGetBool(wmi, "PhysicalAdapter", &flag) == 0)
                entry.physical = flag;
            else
                entry.physical = HAS_PREFIX(entry.pnpDeviceId, PHYSICAL_DEVICE_PREFIXES) ? -1 : 0;
            entry.bus = s_isBusDeviceId(entry.pnpDeviceId) ? -1 : 0;
            // This check runs last so that it overrides both earlier results. For example, a
            // "ROOT\\..." device is stored with physical and bus at 0 even if WMI reports it as
            // physical.
            if (HAS_PREFIX(entry.pnpDeviceId, SOFTWARE_DEVICE_PREFIXES)) {
                entry.physical = 0;
                entry.bus = 0;
            }
            // Unlike the registry path, a failed append here does not change result; the entry's
            // texts are freed inside s_cacheAppend.
            s_cacheAppend(&nicWMICache, &entry);
            s_trace(sink, "Net properties appended to cache", __LINE__);
        }
    }
    wmiDestroy(wmi);
    CmnMutexUnlock(&s_net_properties_mutex, sink);
    s_trace(sink, "'nicWMICache mutex' freed", __LINE__);
    s_trace(sink, "<-Leaving 's_cacheNetIfDataViaWMI()'", __LINE__);
    return result;
}

static void s_freeTextList(char **list)
{
    if (list == NULL)
        return;
    for (char **p = list; *p != NULL; p++)
        CmnFree(*p);
    CmnFree(list);
}

// name is matched against each configuration row's Index printed in decimal, the same text
// s_newNetIfEntry uses as an adapter name. The first matching row ends the search whether or not
// it has addresses.
static int s_getIpAddressFromIfNameViaWMI(const char *name, char ***list, CmnErrSink *sink)
{
    s_trace(sink, "->Entering 's_getIpAddressFromIfNameViaWMI()'", __LINE__);
    int result = -1;
    CmnWmi *wmi = wmiCreate(sink);
    if (wmi == NULL) {
        s_trace(sink, "Error: CmnWmiCreate failed", __LINE__);
        s_trace(sink, "<-Leaving 's_getIpAddressFromIfNameViaWMI()'", __LINE__);
        return -1;
    }
    if (wmiExecQuery(wmi, "SELECT * FROM Win32_NetworkAdapterConfiguration", sink) == 0) {
        while (wmiNext(wmi, sink) == 1) {
            uint32_t index = 0;
            char indexText[NETIF_NAME_SIZE];
            wmiGetUInt(wmi, "Index", &index);
            snprintf(indexText, sizeof indexText, "%d", (int)index);
            if (CmnStrCmp(indexText, name, sink) != 0)
                continue;
            char **addresses = NULL;
            // The array returned for a matched row with at least one element goes to the caller
            // and is freed through CmnFreeNetIpAddressList. Otherwise it is dropped here and
            // result stays -1.
            if (wmiGetStringArray(wmi, "IPAddress", &addresses) >= 1 && addresses != NULL) {
                *list = addresses;
                result = 0;
            } else {
                s_freeTextList(addresses);
            }
            break;
        }
    }
    wmiDestroy(wmi);
    s_trace(sink, "<-Leaving 's_getIpAddressFromIfNameViaWMI()'", __LINE__);
    return result;
}

/* ---- host addresses -------------------------------------------------------------------- */

static int s_cmn_getNetIpAddressList(const char *host, char ***list, int ipv6, CmnErrSink *sink)
{
    s_trace(sink, "->Entering 's_cmn_getNetIpAddressList()'", __LINE__);
    *list = NULL;
    // One slot is always kept for the NULL terminator. Capacity 2 holds one address; a second
    // address grows it to 4, a fourth to 8.
    int capacity = 2;
    int count = 0;
    char **addresses = (char **)osCalloc((size_t)capacity, sizeof(char *));
    if (addresses == NULL) {
        CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
        s_trace(sink, "<-Leaving 's_cmn_getNetIpAddressList()'", __LINE__);
        return CMN_ERR_NO_MEMORY;
    }
    char hostName[256];
    // A NULL host means the local machine, looked up under its own host name.
    if (host == NULL) {
        int rc = osGethostname(hostName, sizeof hostName);
        if (rc != 0) {
            CMN_REPORT(sink, CMN_ERR_NO_MEMORY, (uint32_t)rc);
            CmnFree(addresses);
            s_trace(sink, "<-Leaving 's_cmn_getNetIpAddressList()'", __LINE__);
            return CMN_ERR_NO_MEMORY;
        }
        host = hostName;
    }
    struct addrinfo hints;
    struct addrinfo *results = NULL;
    memset(&hints, 0, sizeof hints);
    // Only one family is asked for per call, so the IPv4 and IPv6 wrappers each get a
    // single-family list.
    hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int rc = osGetaddrinfo(host, NULL, &hints, &results);
    if (rc != 0) {
        CMN_REPORT(sink, CMN_ERR_SOCKET, (uint32_t)rc);
        CmnFree(addresses);
        s_trace(sink, "<-Leaving 's_cmn_getNetIpAddressList()'", __LINE__);
        return CMN_ERR_SOCKET;
    }
    int result = CMN_OK;
    for (struct addrinfo *ai = results; ai != NULL; ai = ai->ai_next) {
        const void *address;
        if (ai->ai_family == AF_INET)
            address = &((struct sockaddr_in *)ai->ai_addr)->sin_addr;
        else if (ai->ai_family == AF_INET6)
            address = &((struct sockaddr_in6 *)ai->ai_addr)->sin6_addr;
        else
            continue;
        // 65 bytes exceed the longest IPv6 text form, so inet_ntop fits any address of either
        // family.
        char text[65];
        if (osInetNtop(ai->ai_family, address, text, sizeof text) == NULL) {
            CMN_REPORT(sink, CMN_ERR_SOCKET, (uint32_t)errno);
            result = CMN_ERR_SOCKET;
            break;
        }
        // getaddrinfo can report one address more than once, so duplicates are skipped; an empty
        // text counts as already seen and is dropped too.
        int seen = text[0] == '\0';
        for (int i = 0; i < count && !seen; i++)
            seen = strcmp(addresses[i], text) == 0;
        if (seen)
            continue;
        if (count == capacity - 1) {
            char **grown = (char **)realloc(addresses, (size_t)capacity * 2 * sizeof(char *));
            if (grown == NULL) {
                CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
                result = CMN_ERR_NO_MEMORY;
                break;
            }
            addresses = grown;
            capacity *= 2;
        }
        /* A copy that cannot be made fails the call, as the list itself does: a shorter
           list must not pass for the host's addresses. */
        addresses[count] = s_dupText(text);
        if (addresses[count] == NULL) {
            CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
            result = CMN_ERR_NO_MEMORY;
            break;
        }
        count++;
    }
    osFreeaddrinfo(results);
    // This slot always exists, since capacity stays at least count + 1. It terminates the list
    // both for the caller and for s_freeTextList on the failure path.
    addresses[count] = NULL;
    // The list is handed over only on full success with at least one address. CMN_OK with no
    // usable address leaves *list NULL.
    if (result == CMN_OK && count > 0)
        *list = addresses;
    else
        s_freeTextList(addresses);
    s_trace(sink, "<-Leaving 's_cmn_getNetIpAddressList()'", __LINE__);
    return result;
}

/* ---- public calls ---------------------------------------------------------------------- */

static int s_getNetIfData(CmnNetIfData ***list, uint32_t flags, CmnErrSink *sink)
{
    s_trace(sink, "->Entering 's_getNetIfData()'", __LINE__);
    // Without CMN_NETIF_REFRESH nothing is re-read, and the chosen cache is listed as it stands,
    // which is empty before any refresh.
    s_netIfInitOnce(sink);
    CmnNetIfCache *cache = &nicIOCTLCache;
    int failed = 0;
    if (flags & CMN_NETIF_USE_WMI) {
        cache = &nicWMICache;
        if ((flags & CMN_NETIF_REFRESH) && s_cacheNetIfDataViaWMI(sink) < 0)
            failed = 1;
    } else if ((flags & CMN_NETIF_REFRESH) && s_cacheNetIfDataViaIOCTL(sink) != 0) {
        cache = &nicWMICache;
        if (s_cacheNetIfDataViaWMI(sink) < 0)
            failed = 1;
    }
    // The same flags that chose the source also filter the entries by kind.
    int result = failed ? -1 : s_getNetIfDataFromCache(cache, list, flags, sink);
    s_trace(sink, "<-Leaving 's_getNetIfData()'", __LINE__);
    return result;
}

// On success this returns the number of adapters listed, and *list holds a NULL-terminated array
// that must be released with CmnFreeNetIfData. On failure it returns -1 and *list stays NULL.
int CmnGetNetIfData(CmnNetIfData ***list, uint32_t flags, CmnErrSink *sink)
{
    if (list == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return -1;
    }
    *list = NULL;
    return s_getNetIfData(list, flags, sink);
}

// This walks to the NULL terminator that every list from s_getNetIfDataFromCache carries, then
// sets *list to NULL so a second call does nothing.
int CmnFreeNetIfData(CmnNetIfData ***list, CmnErrSink *sink)
{
    (void)sink;
    if (list == NULL || *list == NULL)
        return 0;
    for (CmnNetIfData **p = *list; *p != NULL; p++)
        s_freeNetIfEntry(*p);
    CmnFree(*list);
    *list = NULL;
    return 0;
}

// name is the decimal adapter index, as in the list names. Only the IOCTL cache is searched and it
// is never refreshed here, so the cache must have been filled by an earlier refresh through
// CmnGetNetIfData.
int CmnGetNetIfHwAddress(const char *name, unsigned char *address, CmnErrSink *sink)
{
    CmnNetIfData **list = NULL;
    int result = -1;
    s_netIfInitOnce(NULL);
    // PHYSICAL|VIRTUAL keeps every cached entry, so the search covers all adapters that have a
    // nonzero address.
    if (s_getNetIfDataFromCache(&nicIOCTLCache, &list, CMN_NETIF_PHYSICAL | CMN_NETIF_VIRTUAL,
                                NULL) < 0)
        return -1;
    for (CmnNetIfData **p = list; *p != NULL; p++) {
        if (CmnStrCmp((*p)->name, name, sink) == 0) {
            if (CmnMemCpy(address, (*p)->address, MAC_SIZE, sink) != NULL)
                result = 0;
            break;
        }
    }
    CmnFreeNetIfData(&list, NULL);
    return result;
}

// name is an adapter name from CmnGetNetIfData, meaning its decimal index. The returned list is
// freed with CmnFreeNetIpAddressList.
int CmnGetNetIfIpAddresses(const char *name, char ***list, CmnErrSink *sink)
{
    if (list == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return CMN_ERR_NO_MEMORY;
    }
    *list = NULL;
    return s_getIpAddressFromIfNameViaWMI(name, list, sink) == 0 ? CMN_OK : CMN_ERR_NO_MEMORY;
}

// The result is a NULL-terminated list of unique IPv4 texts for host, or for the local host when
// host is NULL. Release it with CmnFreeNetIpAddressList.
int CmnGetNetIpv4AddressList(const char *host, char ***list, CmnErrSink *sink)
{
    if (list == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return CMN_ERR_NO_MEMORY;
    }
    return s_cmn_getNetIpAddressList(host, list, 0, sink);
}

// This is the IPv6 counterpart of CmnGetNetIpv4AddressList, with the same ownership and NULL-host
// rules.
int CmnGetNetIpv6AddressList(const char *host, char ***list, CmnErrSink *sink)
{
    if (list == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return CMN_ERR_NO_MEMORY;
    }
    return s_cmn_getNetIpAddressList(host, list, 1, sink);
}

// This frees each text up to the NULL terminator and then the array; a NULL list is ignored.
void CmnFreeNetIpAddressList(char **list)
{
    s_freeTextList(list);
}
