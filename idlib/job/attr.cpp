/*
 * Reads and writes a job's numbered attributes. l_store_attr takes each value as a 64-bit integer
 * and, per attribute, keeps its low 16 or 32 bits, tests the whole value, or reads it as a pointer
 * to a name, hook, record or address text. l_fetch_attr writes the stored setting into the
 * caller's buffer, with a width fixed per attribute. lc_set_attr and lc_read_attr reject a handle
 * that is not a live job, clear its error, and wrap the work in l_api_enter and l_api_leave. An
 * attribute number without a case raises ERR_NO_SUCH_ATTRIBUTE, with one minor number for setting
 * and another for reading.
 */
#include <string.h>

#include "idlib/job/l_job.h"
#include "idlib/api/l_api.h"
#include "idlib/error/l_error.h"
#include "idlib/hostid/l_hostid.h"
#include "idlib/sock/l_sock.h"
#include "idlib/util/l_util.h"

// Names are copied in with at most this many bytes, and attributes 16, 17 and 24 are read back by
// copying exactly this many, so a caller's buffer for them must hold 1024 bytes.
#define NAME_OVERRIDE_LENGTH 1024
// Bounds both the local copy that attribute 207 resolves and the stored address, when it is set
// and when it is read.
#define ADDRESS_OVERRIDE_SIZE 60

/* The record handed to attribute 525: a type count and the types. */
typedef struct CompositeAttrValue {
    // Passed on unchanged together with the types pointer; attribute 525 does nothing when the
    // record pointer itself is null.
    int32_t count;
    const int *types;
} CompositeAttrValue;

/* Callers hand over records of the published 32-byte layout; the copy takes exactly that. */
static_assert(sizeof(VendorHostIdType) == 32, "vendor type record is 32 bytes");

static void *s_pointer(int64_t value)
{
    return (void *)(intptr_t)value;
}

static uint32_t s_flag_if(int on, uint32_t bit)
{
    return on ? bit : 0u;
}

// Clears the bit, then sets it again only when on holds, leaving the other bits as they were: word
// 0110 with bit 0010 and on false becomes 0100.
static void s_set_bit(uint32_t *word, uint32_t bit, int on)
{
    *word = (*word & ~bit) | s_flag_if(on, bit);
}

/* The whole field is zero-filled first, so that the 1024 bytes read back hold nothing stale. */
static void s_set_name(char *field, int64_t value)
{
    memset(field, 0, JOB_NAME_SIZE);
    l_copy_text(field, (const char *)s_pointer(value), NAME_OVERRIDE_LENGTH);
}

// Copies the caller's record into the job's memory and pushes it on the front of the job's type
// list, so the last type registered is found first; the list is freed with the job state.
// Registering also replaces the collect hook with the new type's own, overwriting whatever
// attribute 40 stored.
static int s_register_vendor_type(Job *job, const VendorHostIdType *given)
{
    if (given == NULL || given->type > IDT_VENDORDEF_MAX) {
        /* The record's type is 16 bits wide: a larger code could never be stored. */
        l_raise_error(job, ERR_BAD_ARGUMENT, ERR_MINOR_NONE, 0, NULL, ERR_DISPLAY_ALL);
        return job->error.code;
    }
    VendorHostIdType *copy = (VendorHostIdType *)l_job_calloc(job, sizeof(VendorHostIdType));
    if (copy == NULL)
        return job->error.code;
    memcpy(copy, given, sizeof *copy);
    VendorSettings *vendor = &job->state->vendor;
    // The next field copied from the caller is overwritten here, so the list links only records
    // the job owns.
    copy->next = vendor->vendorTypes;
    vendor->vendorTypes = copy;
    vendor->vendorCollectHook = copy->collectHook;
    return 0;
}

void l_set_address_override(Job *job, const char *text)
{
    WSADATA data;
    // Name resolution runs between this startup and the matching cleanup at the end, which runs on
    // both outcomes.
    l_ws_WSAStartup(0x0101, &data);
    char local[ADDRESS_OVERRIDE_SIZE];
    l_copy_bounded(local, text, ADDRESS_OVERRIDE_SIZE);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *result = NULL;
    int rc = getaddrinfo(local, NULL, &hints, &result);
    // Only the first result's family is checked. On success the bounded local copy, not the
    // caller's text, is stored; on failure the stored address keeps its earlier value.
    if (rc == 0 && result != NULL &&
        (result->ai_family == AF_INET6 || result->ai_family == AF_INET))
        l_copy_bounded(job->options->hostAddress, local, ADDRESS_OVERRIDE_SIZE);
    else
        l_raise_error(job, ERR_BAD_ADDRESS, JOB_MINOR_BAD_ADDRESS, 0, NULL, ERR_DISPLAY_ALL);
    if (result != NULL)
        freeaddrinfo(result);
    l_ws_WSACleanup();
}

int l_store_attr(Job *job, int attribute, int64_t value)
{
    if (!l_job_is_live(job))
        return ERR_BAD_JOB;
    JobOptions *options = job->options;
    JobState *state = job->state;
    // Attributes differ in which bits count: with a value of 0x10000, low16 is 0, so attribute 37
    // clears its bit, while attribute 69, which tests the whole value, sets its bit.
    uint16_t low16 = (uint16_t)value;
    uint32_t low32 = (uint32_t)value;
    switch (attribute) {
    case 16: s_set_name(options->userName, value); return 0;
    case 17: s_set_name(options->hostName, value); return 0;
    case 24: s_set_name(options->displayName, value); return 0;
    case 37: s_set_bit(&options->flags, OPT_DIAG_COPY, low16 != 0); return 0;
    case 39: state->vendor.vendorParseHook = (VendorParseHook)s_pointer(value); return 0;
    case 40: state->vendor.vendorCollectHook = (VendorCollectHook)s_pointer(value); return 0;
    case 41: options->vendorFormatHook = (VendorFormatHook)s_pointer(value); return 0;
    case 42: options->vendorMatchHook = (VendorMatchHook)s_pointer(value); return 0;
    case 58: return s_register_vendor_type(job, (const VendorHostIdType *)s_pointer(value));
    case 68: s_set_bit(&options->flags, OPT_LONG_TEXTS, low16 != 0); return 0;
    case 69: s_set_bit(&state->vendor.nameOptions, NAME_CASE_SENSITIVE, value != 0); return 0;
    case 78: s_set_bit(&options->flags, OPT_MESSAGE_BOX, value != 0); return 0;
    case 110: s_set_bit(&options->flags, OPT_CANONICAL_HOST, low32 != 0); return 0;
    case 130: s_set_bit(&state->stateFlags, STATE_NO_REGISTRY, low16 != 0); return 0;
    // Stored as 0 or 1 from the signed low 32 bits: 5 gives 1, while 0xFFFFFFFF reads as -1 and
    // gives 0.
    case 203: options->physicalAdapters = (int32_t)low32 > 0 ? 1 : 0; return 0;
    case 207: l_set_address_override(job, (const char *)s_pointer(value)); return 0;
    case 525: {
        const CompositeAttrValue *composite = (const CompositeAttrValue *)s_pointer(value);
        if (composite != NULL)
            lc_define_composite_id(job, composite->types, composite->count);
        return 0;
    }
    case 529: state->vendor.physicalAdaptersFlag = (int32_t)low32 > 0 ? 1u : 0u; return 0;
    default:
        l_raise_error(job, ERR_NO_SUCH_ATTRIBUTE, JOB_MINOR_NO_SUCH_ATTRIBUTE_SET, 0, NULL,
                      ERR_DISPLAY_ALL);
        return job->error.code;
    }
}

// Out is written through memcpy, so it need not be aligned; 16-bit attributes read back as exactly
// 0 or 1.
static int s_put16(void *out, int on)
{
    uint16_t v = on ? 1 : 0;
    memcpy(out, &v, sizeof v);
    return 0;
}

static int s_put32(void *out, uint32_t v)
{
    memcpy(out, &v, sizeof v);
    return 0;
}

static int s_put_pointer(void *out, const void *p)
{
    memcpy(out, &p, sizeof p);
    return 0;
}

/* Attributes 211 and 212: after a fresh detection, the job's copy of one VM name, or none
   when the attribute is not set. A physical machine has no VM names: the caller is told so
   without an error in the job. */
static int s_fetch_vm_name(Job *job, int32_t attribute, const char *name, void *out)
{
    // Out is cleared first, so every return, the physical case included, leaves it null unless a
    // valid name is written below.
    s_put_pointer(out, NULL);
    const CmnVmAttr *record = l_job_vm_attributes(job, CMN_VM_DETECT_AGAIN);
    if (record != NULL && record->family == CMN_VM_FAMILY_PHYSICAL)
        return ERR_NOT_A_VM;
    if (record != NULL && record->attributes[attribute].status == CMN_VM_ATTR_VALID)
        s_put_pointer(out, name);
    return 0;
}

// Out must be large enough for the attribute read: 1024 bytes for 16, 17 and 24; 2 bytes for 37,
// 203 and 529; 4 bytes for 68 through 130; a pointer for the hooks, 58, 211 and 212; and 60 bytes
// for 207.
int l_fetch_attr(Job *job, int attribute, void *out)
{
    /* A record that already holds ERR_BAD_JOB is refused like a bad handle. */
    if (!l_job_is_live(job) || job->error.code == ERR_BAD_JOB)
        return ERR_BAD_JOB;
    if (out == NULL) {
        l_raise_error(job, ERR_BAD_ARGUMENT, ERR_MINOR_NONE, 0, NULL, ERR_DISPLAY_ALL);
        return job->error.code;
    }
    JobOptions *options = job->options;
    JobState *state = job->state;
    switch (attribute) {
    case 16: memcpy(out, options->userName, NAME_OVERRIDE_LENGTH); return 0;
    case 17: memcpy(out, options->hostName, NAME_OVERRIDE_LENGTH); return 0;
    case 24: memcpy(out, options->displayName, NAME_OVERRIDE_LENGTH); return 0;
    case 37: return s_put16(out, (options->flags & OPT_DIAG_COPY) != 0);
    case 39: return s_put_pointer(out, (const void *)state->vendor.vendorParseHook);
    case 40: return s_put_pointer(out, (const void *)state->vendor.vendorCollectHook);
    case 41: return s_put_pointer(out, (const void *)options->vendorFormatHook);
    case 42: return s_put_pointer(out, (const void *)options->vendorMatchHook);
    // Hands out the job's own list head, newest registration first; the records stay owned by the
    // job.
    case 58: return s_put_pointer(out, state->vendor.vendorTypes);
    case 68: return s_put32(out, (options->flags & OPT_LONG_TEXTS) != 0 ? 1u : 0u);
    case 69: return s_put32(out, (state->vendor.nameOptions & NAME_CASE_SENSITIVE) != 0 ? 1u : 0u);
    case 78: return s_put32(out, options->flags & OPT_MESSAGE_BOX);
    case 110: return s_put32(out, (options->flags & OPT_CANONICAL_HOST) != 0 ? 1u : 0u);
    case 130: return s_put32(out, (state->stateFlags & STATE_NO_REGISTRY) != 0 ? 1u : 0u);
    case 203: return s_put16(out, options->physicalAdapters != 0);
    case 207: l_copy_bounded((char *)out, options->hostAddress, ADDRESS_OVERRIDE_SIZE); return 0;
    case 211: return s_fetch_vm_name(job, CMN_VM_ATTR_FAMILY_NAME, state->vmFamilyName, out);
    case 212: return s_fetch_vm_name(job, CMN_VM_ATTR_PRODUCT_NAME, state->vmProductName, out);
    case 529: return s_put16(out, state->vendor.physicalAdaptersFlag == 1);
    default:
        l_raise_error(job, ERR_NO_SUCH_ATTRIBUTE, JOB_MINOR_NO_SUCH_ATTRIBUTE_READ, 0, NULL,
                      ERR_DISPLAY_ALL);
        return job->error.code;
    }
}

int lc_set_attr(Job *job, int attribute, int64_t value)
{
    if (!l_job_is_live(job))
        return ERR_BAD_JOB;
    // The error is reset before the store, so afterwards the job's error reflects only this call.
    l_reset_error(job);
    l_api_enter(API_SET_ATTR);
    int result = l_store_attr(job, attribute, value);
    l_api_leave();
    return result;
}

int lc_read_attr(Job *job, int attribute, void *out)
{
    if (!l_job_is_live(job))
        return ERR_BAD_JOB;
    l_reset_error(job);
    l_api_enter(API_READ_ATTR);
    int result = l_fetch_attr(job, attribute, out);
    l_api_leave();
    return result;
}
