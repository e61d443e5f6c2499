/* Host-ID retrieval: request routing, the job's host-ID cache and collection per type. */
#include "idlib/api/l_api.h"
#include "idlib/api/l_job_record.h"
#include "idlib/error/l_error.h"
#include "idlib/hostid/l_ether.h"
#include "idlib/hostid/l_hostid.h"
#include "idlib/hostid/l_names.h"
#include "idlib/settings/l_settings.h"
#include "idlib/sock/l_sock.h"
#include "idlib/util/l_sysutil.h"
#include "idlib/util/l_util.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// The lifetime in seconds of a cached volatile host ID. Because the default equals the maximum,
// the setting can only shorten it, to a value from 1 to 30.
#define CACHE_LIFETIME_DEFAULT 30
#define CACHE_LIFETIME_MAX 30
#define NAME_VALUE_MAX 1024
#define HW_ETHER_ROOM 10
#define ADDRESS_TEXT_MAX 60
#define HOST_NAME_SIZE 1024

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(CmnTimeSeconds),
#define osCmnTimeSeconds CMN_OS(s_syscalls, 0, CmnTimeSeconds)
};

CMN_SYSCALL_SETTER(l_hostid_retrieve_set_system_call, s_syscalls)

/* The library's own routines that collect and resolve, which tests answer for. */
static CmnSysCall s_collaborators[] = {
    CMN_SYSCALL_ROW(l_collect_ether_addresses),
#define osCollectEther CMN_OS(s_collaborators, 0, l_collect_ether_addresses)
    CMN_SYSCALL_ROW(l_host_name_utf8),
#define osHostName CMN_OS(s_collaborators, 1, l_host_name_utf8)
    CMN_SYSCALL_ROW(l_resolve_host),
#define osResolveHost CMN_OS(s_collaborators, 2, l_resolve_host)
    CMN_SYSCALL_ROW(l_resolve_host_full),
#define osResolveHostFull CMN_OS(s_collaborators, 3, l_resolve_host_full)
    CMN_SYSCALL_ROW(l_local_ipv4_text),
#define osLocalIpv4Text CMN_OS(s_collaborators, 4, l_local_ipv4_text)
    CMN_SYSCALL_ROW(l_local_ipv6_text),
#define osLocalIpv6Text CMN_OS(s_collaborators, 5, l_local_ipv6_text)
};

CMN_SYSCALL_SETTER(l_hostid_retrieve_set_collaborator, s_collaborators)

/* Process-wide. The lifetime is read once, by the first caller of any thread; the others
   wait for its value. */
static CmnOnce s_cacheLifetimeRead = CMN_ONCE_INIT;
static int s_cacheLifetime = CACHE_LIFETIME_DEFAULT;
/* Set once the lifetime is read, so that every later request reads it without the guard. */
static int s_cacheLifetimeKnown;
// Process-wide flag. l_host_ids_of_type sets it to 1 when an IPv4 or IPv6 type is asked for, and
// s_collectInternet clears it after a lookup. While it is set, the local-address texts are read
// instead of resolving the host name.
static int s_addressRequestFlag;

// Runs once under s_cacheLifetimeRead, so the setting of the job passed first fixes the lifetime
// for every job in the process.
static void s_readCacheLifetime(void *argument, CmnErrSink *sink)
{
    (void)sink;
    const char *text = l_read_setting((Job *)argument, "KV_DEBUG_HOSTID");
    if (text != NULL) {
        // Examples: "10" gives 10 seconds, while "45", "0" or a text that is not a number leave
        // the default of 30.
        long value = strtol(text, NULL, 10);
        if (value >= 1 && value <= CACHE_LIFETIME_MAX) {
            s_cacheLifetime = (int)value;
        }
    }
    // The release store comes after the lifetime is written, so a reader that sees the flag
    // through the acquire load also sees the value.
    __atomic_store_n(&s_cacheLifetimeKnown, 1, __ATOMIC_RELEASE);
}

int l_host_id_cache_lifetime(Job *job)
{
    // Once the flag is set, the once-guard is skipped. Before that, callers go through CmnOnceRun
    // and wait for the first reader.
    if (!__atomic_load_n(&s_cacheLifetimeKnown, __ATOMIC_ACQUIRE)) {
        CmnOnceRun(&s_cacheLifetimeRead, s_readCacheLifetime, job, NULL);
    }
    return s_cacheLifetime;
}

// The chain is detached before it is released so the job never points at freed records, and the
// lifetime restarts from now.
static void s_emptyCache(Job *job, int64_t now)
{
    HostIdRecord *chain = job->hostIds;
    job->hostIds = NULL;
    lc_release_host_id_list(job, chain);
    job->hostIdsTime = now;
}

static void s_copyName(HostIdRecord *record, const char *name)
{
    l_copy_bounded(record->value.text, name, NAME_VALUE_MAX + 1);
}

/* The host-address override holds an IPv4 and an IPv6 text joined by a comma, or one text. */
static void s_addressFromOverride(const char *override, int ipChoice, HostIdRecord *record)
{
    // Without a comma, the one text serves both IPv4 and IPv6 requests. With a comma, ipChoice 4
    // takes the part split into ipv4 and any other choice takes the ipv6 part.
    const char *text = override;
    char ipv4[ADDRESS_PAIR_PART_SIZE];
    char ipv6[ADDRESS_PAIR_PART_SIZE];
    if (strchr(override, ',') != NULL) {
        l_split_address_pair(override, ipv4, ipv6);
        text = ipChoice == 4 ? ipv4 : ipv6;
    }
    l_copy_bounded(record->addressSlot, text, HOST_ID_ADDRESS_SIZE);
}

// Fills the record's address and returns the record, or raises an error, deletes the record and
// returns NULL. An address override in the job's options wins over any lookup.
static HostIdRecord *s_collectInternet(Job *job, HostIdRecord *record, int ipChoice)
{
    if (job->options != NULL && job->options->hostAddress[0] != '\0') {
        s_addressFromOverride(job->options->hostAddress, ipChoice, record);
        return record;
    }
    char name[HOST_NAME_SIZE] = "";
    char text[ADDRESS_TEXT_MAX + 1] = "";
    int found = 0;
    // Both paths need the host name. If it cannot be read, found stays 0 and the no-address error
    // is raised with no name.
    if (osHostName(name, (int)sizeof(name)) == 0) {
        // A request for a given IP version reads the local address text. Otherwise the name is
        // resolved, by the full resolver for IPv4 and the plain one for IPv6.
        if (s_addressRequestFlag) {
            found = ipChoice == 4 ? osLocalIpv4Text(name, text, ADDRESS_TEXT_MAX)
                                  : osLocalIpv6Text(name, text, ADDRESS_TEXT_MAX);
        } else {
            HostEntry *entry = ipChoice == 4 ? osResolveHostFull(job->jobFlags, name, 1)
                                             : osResolveHost(job->jobFlags, name);
            if (entry != NULL && entry->addressText != NULL) {
                l_copy_bounded(text, entry->addressText, (int32_t)sizeof(text));
                found = 1;
            }
            // errno is saved around the free so the error raised below reports the lookup's errno.
            int err = errno;
            l_free_host_entry(entry);
            errno = err;
        }
    }
    // The flag is cleared on every path past the override, so a later plain request resolves the
    // name again.
    s_addressRequestFlag = 0;
    if (!found || text[0] == '\0') {
        int err = errno;
        l_raise_error(job, ERR_BAD_ADDRESS, HOSTID_MINOR_NO_ADDRESS, err,
                      name[0] != '\0' ? name : NULL, ERR_DISPLAY_ALL);
        l_delete_host_id_record(record);
        return NULL;
    }
    l_set_host_id_address(record, text);
    return record;
}

/* The platform is detected once per job: a record that holds a result, or a failure, stays. */
static HostIdRecord *s_collectCloud(Job *job, HostIdType type)
{
    const CmnVmAttr *vm = job->state != NULL ? &job->state->vmAttr : NULL;
    // Detection is repeated only after one that succeeded and found no VM family. A failed
    // detection, with a nonzero status, is kept as it is.
    if (vm != NULL && vm->status == 0 && vm->family == CMN_VM_FAMILY_NONE) {
        l_job_vm_attributes(job, CMN_VM_DETECT_AGAIN);
    }
    // Only the Amazon family yields cloud identifiers here. Any other family, or a job with no
    // state, raises the not-cloud error.
    if (vm == NULL || vm->family != CMN_VM_FAMILY_AMAZON) {
        l_raise_error(job, ERR_CLOUD_ID_UNAVAILABLE, HOSTID_MINOR_NOT_CLOUD, 0, NULL,
                      ERR_DISPLAY_ALL);
        return NULL;
    }
    HostIdRecord *record = l_cloud_host_id(job, type);
    if (record == NULL) {
        l_raise_error(job, ERR_CLOUD_ID_UNAVAILABLE, HOSTID_MINOR_CLOUD_NO_ID, 0, NULL,
                      ERR_DISPLAY_ALL);
    }
    return record;
}

static HostIdRecord *s_collectVendor(Job *job, HostIdType type)
{
    VendorSettings *vendor = &job->state->vendor;
    HostIdRecord *record = vendor->vendorCollectHook((uint16_t)type, vendor);
    if (record == NULL) {
        return NULL;
    }
    /* Only a text is upper-cased: a number, an address or words keep their bytes. A code
       without a text form of its own still holds its value as text. */
    HostIdValueForm form = l_host_id_type_info(record->type)->form;
    // Returning here leaves the value's bytes exactly as the hook produced them.
    if (form != VALUE_TEXT && form != VALUE_NONE) {
        return record;
    }
    for (const VendorHostIdType *v = vendor->vendorTypes; v != NULL; v = v->next) {
        if (v->type == record->type && v->keepCase) {
            return record;
        }
    }
    // Terminating the last byte first keeps the upper-casing inside the value buffer, even if the
    // hook left the text unterminated.
    record->value.text[HOST_ID_VALUE_SIZE - 1] = '\0';
    l_uppercase_text(record->value.text);
    return record;
}

static uint32_t s_fixedValue(HostIdCollector collector)
{
    switch (collector) {
    case COLLECT_CPU: return l_cpu_id_value();
    case COLLECT_GEOMETRY: return l_drive_geometry_value();
    case COLLECT_BIOS: return l_bios_id_value();
    default: return l_volume_serial_number();
    }
}

// Fills job->hostIds, the head record, in place rather than allocating a new one; s_collectByType
// installs its fresh record there before calling. With no job or no head, it returns NULL without
// raising an error.
HostIdRecord *l_collect_host_ids(Job *job, HostIdType type)
{
    if (job == NULL || job->hostIds == NULL) {
        return NULL;
    }
    HostIdRecord *head = job->hostIds;
    HostIdCollector collector = l_host_id_type_info(type)->collector;
    switch (collector) {
    case COLLECT_VOLUME:
    case COLLECT_CPU:
    case COLLECT_GEOMETRY:
    case COLLECT_BIOS:
        // Each fixed collector stores a 32-bit number in the head along with the requested type.
        head->type = type;
        head->value.number = s_fixedValue(collector);
        return head;
    case COLLECT_UNSUPPORTED:
        l_raise_error(job, ERR_HOST_ID_UNSUPPORTED, HOSTID_MINOR_UNSUPPORTED, errno, NULL,
                      ERR_DISPLAY_ALL);
        return NULL;
    default:
        // When the Ethernet collection fails, the head becomes a hex number with all bits set. The
        // head is returned either way.
        if (!osCollectEther(job)) {
            head->type = IDT_NUMBER;
            head->numberForm = HOST_ID_NUMBER_HEX;
            head->value.number = 0xFFFFFFFFu;
        }
        return head;
    }
}

/* Collects into the fresh record; every path that yields nothing has freed it. */
static HostIdRecord *s_collectByType(Job *job, HostIdRecord *record, HostIdType type, int ipChoice)
{
    // The cases that return directly keep or hand over the record themselves; the rest break to
    // the shared path below.
    switch (l_host_id_type_info(type)->collector) {
    case COLLECT_USER: s_copyName(record, lc_job_user_name(job, 1)); return record;
    case COLLECT_DISPLAY: s_copyName(record, lc_job_display_name(job, 1)); return record;
    case COLLECT_HOST_NAME: s_copyName(record, lc_job_host_name(job, 1)); return record;
    // Composite, cloud and vendor collection make records of their own, so the fresh record is
    // freed first.
    case COLLECT_COMPOSITE: l_delete_host_id_record(record); return l_compute_composite_ids(job);
    case COLLECT_HW_ETHER: {
        unsigned char addresses[HW_ETHER_ROOM * 6];
        int count = HW_ETHER_ROOM;
        // count goes in as the room, 10, and comes back as the number of addresses found. A
        // failure or zero addresses frees the record.
        if (l_hw_ether_value(addresses, &count) != 0 || count < 1) {
            l_delete_host_id_record(record);
            return NULL;
        }
        memcpy(record->value.ether, addresses, 6);
        return record;
    }
    case COLLECT_EMPTY: return record;
    case COLLECT_INTERNET: return s_collectInternet(job, record, ipChoice);
    case COLLECT_CLOUD: l_delete_host_id_record(record); return s_collectCloud(job, type);
    case COLLECT_VENDOR:
        if (job->state != NULL && job->state->vendor.vendorCollectHook != NULL) {
            l_delete_host_id_record(record);
            return s_collectVendor(job, type);
        }
        break;
    default: break;
    }
    // l_collect_host_ids fills the list head, so the record is placed there for the call and the
    // previous list is restored afterwards. Installing a result is left to the caller.
    HostIdRecord *previous = job->hostIds;
    job->hostIds = record;
    HostIdRecord *result = l_collect_host_ids(job, type);
    job->hostIds = previous;
    if (result == NULL) {
        l_delete_host_id_record(record);
    }
    return result;
}

// Returns the first cached record whose type matches, unless that type is volatile and older than
// the lifetime. Otherwise it empties the whole cache, collects afresh and makes the result the
// job's list.
HostIdRecord *l_cached_host_ids(Job *job, HostIdType type, int ipChoice)
{
    if (job == NULL) {
        return NULL;
    }
    int64_t now = osCmnTimeSeconds(NULL);
    /* Read on the first request of the process, not on the first reuse: a setting changed
       after the first request must not count. */
    int lifetime = l_host_id_cache_lifetime(job);
    HostIdRecord *hit = NULL;
    HostIdRecord *last = NULL;
    for (HostIdRecord *r = job->hostIds; r != NULL; r = r->next) {
        // Internet requests never match, so each one collects again.
        if (hit == NULL && type != IDT_INTERNET && l_host_id_types_match(r->type, type)) {
            hit = r;
        }
        last = r;
    }
    int expires = (l_host_id_type_info(type)->flags & HOSTID_VOLATILE) != 0;
    // Example with a lifetime of 30: records collected at second 100 are reused at second 130 and
    // collected again at second 131. Non-volatile types never expire.
    if (hit != NULL && (!expires || now - job->hostIdsTime <= lifetime)) {
        l_move_host_ids_to_end(job, hit, last);
        return hit;
    }
    // Any miss, or an expired hit, drops every cached record, not only those of this type.
    s_emptyCache(job, now);

    HostIdRecord *record = l_new_host_id_record();
    if (record == NULL) {
        l_raise_error(job, ERR_OUT_OF_MEMORY, HOSTID_MINOR_NO_RECORD, errno, NULL, ERR_DISPLAY_ALL);
        return NULL;
    }
    record->type = type;
    HostIdRecord *result = s_collectByType(job, record, type, ipChoice);
    if (result != NULL) {
        job->hostIds = result;
    }
    return result;
}

// Maps the IPv4 and IPv6 variants onto IDT_INTERNET and routes VM and container types past the
// cache. For example, IDT_INTERNET_V4 sets the address flag and ipChoice 4, while a plain
// IDT_INTERNET keeps ipChoice 6.
HostIdRecord *l_host_ids_of_type(Job *job, HostIdType type)
{
    if (job == NULL) {
        return NULL;
    }
    int ipChoice = 6;
    if (type == IDT_INTERNET_V6 || type == IDT_INTERNET_V4) {
        s_addressRequestFlag = 1;
        ipChoice = type == IDT_INTERNET_V4 ? 4 : 6;
        type = IDT_INTERNET;
    }
    switch (l_host_id_type_info(type)->collector) {
    /* These collectors make their records the job's list themselves, past the cache. */
    case COLLECT_VM: return l_vm_host_ids(job, type);
    case COLLECT_CONTAINER: return l_container_host_id(job, type);
    default: return l_cached_host_ids(job, type, ipChoice);
    }
}

HostIdRecord *l_default_host_ids(Job *job)
{
    return l_host_ids_of_type(job, IDT_ETHER);
}

// Writes the text of the collected list into the buffer, which must hold HOST_ID_LIST_SIZE bytes,
// and returns 0. On failure it returns the job's error code.
int l_read_host_id_text(Job *job, HostIdType type, char *buffer)
{
    if (job == NULL) {
        return ERR_BAD_JOB;
    }
    if (buffer == NULL) {
        l_raise_error(job, ERR_BAD_ARGUMENT, HOSTID_MINOR_NO_BUFFER, 0, NULL, ERR_DISPLAY_ALL);
        return job->error.code;
    }
    HostIdRecord *records = NULL;
    // A default request tries the Ethernet IDs first and, only when that gives nothing, asks for
    // the IDT_DEFAULT_REQUEST type itself.
    if (type == IDT_DEFAULT_REQUEST) {
        records = l_default_host_ids(job);
    }
    if (records == NULL) {
        records = l_host_ids_of_type(job, type);
    }
    if (records == NULL) {
        /* A caller that gets 0 reads the buffer: a collection that failed silently must
           still say so. */
        if (job->error.code == 0) {
            l_raise_error(job, ERR_HOST_ID_UNREADABLE, HOSTID_MINOR_NOTHING, errno, NULL,
                          ERR_DISPLAY_ALL);
        }
        return job->error.code;
    }
    l_copy_bounded(buffer, l_host_id_list_text(job, records), HOST_ID_LIST_SIZE);
    return 0;
}

// The error is reset first, so the check of job->error.code in l_read_host_id_text sees only the
// errors of this call.
int lc_read_host_id_text(Job *job, int type, char *buffer)
{
    l_reset_error(job);
    l_api_enter(API_READ_HOST_ID_TEXT);
    /* A record holds its type in 16 bits; a wider code is taken as the record would hold it. */
    int result = l_read_host_id_text(job, (HostIdType)type, buffer);
    l_api_leave();
    return result;
}

HostIdRecord *lc_host_ids_of_type(Job *job, int type)
{
    l_reset_error(job);
    l_api_enter(API_HOST_IDS_OF_TYPE);
    HostIdRecord *result = l_host_ids_of_type(job, (HostIdType)type);
    l_api_leave();
    return result;
}

HostIdRecord *lc_default_host_ids(Job *job)
{
    l_api_enter(API_DEFAULT_HOST_IDS);
    // Going through lc_host_ids_of_type also resets the job's error.
    HostIdRecord *result = lc_host_ids_of_type(job, IDT_ETHER);
    l_api_leave();
    return result;
}
