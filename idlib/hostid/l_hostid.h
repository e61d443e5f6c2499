/* Internal calls of the host-ID component: records, text form, retrieval and cache,
   fixed-value collectors, composite identifier and SHA-1. */
#ifndef L_HOSTID_H
#define L_HOSTID_H

#include "idlib.h"
#include "platform.h"
#include "platform/cmn_syscall.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Job;
struct JobState;

/* ---- type codes ----
   What a host-ID type is, said once: one row per code (or range of codes), read by the
   formatter, retrieval and the cache, and walked for the keywords of a text. */

/* How a type's value is held in the record and written. */
typedef enum HostIdValueForm {
    VALUE_NONE,    /* no value: request codes, codes without a type */
    VALUE_NUMBER,  /* 32-bit number; without a keyword written in the record's numberForm */
    VALUE_ETHER,   /* six address bytes */
    VALUE_WORDS,   /* the row's count of 32-bit words */
    VALUE_ADDRESS, /* four IPv4 octets and the address text */
    VALUE_TEXT
} HostIdValueForm;

/* Where the records of a type come from. */
typedef enum HostIdCollector {
    COLLECT_ADAPTERS, /* adapter addresses, or ffffffff: every code without a source of its own */
    COLLECT_USER,
    COLLECT_DISPLAY,
    COLLECT_HOST_NAME,
    COLLECT_COMPOSITE,
    COLLECT_HW_ETHER,
    COLLECT_EMPTY, /* the record as it is, with an empty value */
    COLLECT_INTERNET,
    COLLECT_CLOUD,
    COLLECT_VENDOR, /* the caller's collect hook; adapters while none is set */
    COLLECT_VOLUME,
    COLLECT_CPU,
    COLLECT_GEOMETRY,
    COLLECT_BIOS,
    COLLECT_UNSUPPORTED,
    COLLECT_VM,
    COLLECT_CONTAINER
} HostIdCollector;

#define HOSTID_VOLATILE 0x1u     /* cached records expire after the cache lifetime */
#define HOSTID_REQUEST_ONLY 0x2u /* a request code, never the type of a record */
#define HOSTID_VENDOR_NAMED 0x4u /* written under the name the caller gave the type */
#define HOSTID_PARSE_FIRST 0x8u  /* keyword read before the caller's vendor-defined names */
#define HOSTID_NAME_TEXT 0x10u   /* a name: a parsed value keeps HOST_ID_NAME_MAX characters */
/* How two records of a type compare when not by their value form. */
#define HOSTID_MATCH_ANY 0x20u     /* any two match, whatever their values */
#define HOSTID_MATCH_NEVER 0x40u   /* none match */
#define HOSTID_MATCH_HOST 0x80u    /* host names, with "*." domains under OPT_CANONICAL_HOST */
#define HOSTID_MATCH_DOMAIN 0x100u /* a domain holding this machine's canonical name */

typedef struct HostIdTypeInfo {
    HostIdType code;         /* the code, or the first code of a range */
    HostIdType last;         /* the last code of a range; 0 for a row of one code */
    const char *longKeyword; /* null: written bare, or under the caller's name */
    const char *shortKeyword;
    HostIdValueForm form;
    int8_t words; /* VALUE_WORDS: how many */
    HostIdCollector collector;
    uint32_t flags;
    int32_t parseMinor; /* minor with which the parser refuses a value; 0: it takes any */
} HostIdTypeInfo;

/* The row of a code; a code without a type gets a row of no value, no keyword and no
   flags, collected as adapter addresses. Never null. */
const HostIdTypeInfo *l_host_id_type_info(HostIdType type);
/* Every row, in code order, for readers that walk them; *count receives their number. */
const HostIdTypeInfo *l_host_id_types(int32_t *count);
/* The row whose long or short keyword ("USER=", "VSN=") equals keyword under the job's case
   rule; null for none. */
const HostIdTypeInfo *l_host_id_type_of_keyword(struct Job *job, const char *keyword);
/* Keyword of a type ("USER=" ...), the short one when shortForms is set and the type has one;
   null for types written bare or without a text form. */
const char *l_host_id_keyword(HostIdType type, int shortForms);

/* ---- records ---- */
HostIdRecord *l_new_host_id_record(void);
void l_delete_host_id_record(HostIdRecord *record);
int l_host_id_types_match(HostIdType typeA, HostIdType typeB);
void l_move_host_ids_to_end(struct Job *job, HostIdRecord *found, HostIdRecord *tail);
char *l_host_id_address(HostIdRecord *record);
char *l_host_id_saved_address(HostIdRecord *record);
void l_save_host_id_address(HostIdRecord *record);
void l_restore_host_id_address(HostIdRecord *record);
void l_set_host_id_address(HostIdRecord *record, const char *text);

/* ---- text form ----
   Writes one identifier's text into out (outSize bytes, always terminated when outSize > 0). */
char *l_format_host_id(struct Job *job, const HostIdRecord *record, int shortForms, char *out,
                       int outSize);
char *l_format_host_id_list(struct Job *job, const HostIdRecord *first, int shortForms);
char *l_host_id_list_text(struct Job *job, const HostIdRecord *first);
int l_count_ether_list(const char *text, int *count);
/* 1 and six bytes when the text starts with twelve hexadecimal digits; 0 (bytes untouched)
   otherwise. */
int l_ether_text_to_bytes(const char *text, unsigned char *bytes);

/* ---- parsing ----
   Records of a parsed text belong to the caller (lc_release_host_id_list). */
#define HOST_ID_NAME_MAX 1024 /* characters of a parsed name value */

HostIdRecord *l_parse_host_id(struct Job *job, const char *text);
/* text is cut in place; 0, or the error of the first item that fails. */
int l_parse_host_id_list(struct Job *job, HostIdRecord **out, char *text);
int l_parse_record_host_id_list(struct Job *job, HostIdRecord **out, const HostIdRecord *record);
int l_parse_ether_text(const char *text, int32_t textLength, int32_t keywordLength, HostIdType type,
                       HostIdRecord *record);
/* Replaces the record's type name (freeing the one it held): 0, or ERR_OUT_OF_MEMORY
   (recorded in the job) when the name cannot be allocated. */
int l_set_vendor_type_name(struct Job *job, HostIdRecord *record, const char *text);
int l_match_vendor_type(struct Job *job, HostIdRecord *record, const char *text);
int l_all_digits(const char *text);

/* Minor numbers of the parser's refusals. */
#define HOSTID_MINOR_BAD_ID 297   /* "ID=" beyond ten digits and "-" */
#define HOSTID_MINOR_BAD_TEXT 298 /* no known form */
#define HOSTID_MINOR_BAD_PHY_ETHER 299
#define HOSTID_MINOR_BAD_VMW_ETHER 300
#define HOSTID_MINOR_BAD_HPV_ETHER 314
#define HOSTID_MINOR_BAD_KVB_ETHER 21036

/* ---- comparison ----
   The first record is read from this machine, the second is the one to be met. */
int l_host_ids_match(struct Job *job, const HostIdRecord *first, const HostIdRecord *second);
int l_host_id_lists_match(struct Job *job, const HostIdRecord *firstList,
                          const HostIdRecord *secondList);
int l_host_id_lists_equal(struct Job *job, const HostIdRecord *firstList,
                          const HostIdRecord *secondList);
int l_domain_matches(struct Job *job, const char *value, const char *domain);

/* ---- retrieval and cache ---- */
int l_read_host_id_text(struct Job *job, HostIdType type, char *buffer);
HostIdRecord *l_host_ids_of_type(struct Job *job, HostIdType type);
HostIdRecord *l_default_host_ids(struct Job *job);
HostIdRecord *l_cached_host_ids(struct Job *job, HostIdType type, int ipChoice);
HostIdRecord *l_collect_host_ids(struct Job *job, HostIdType type);
int l_host_id_cache_lifetime(struct Job *job);

/* Minor numbers of retrieval's failures. */
#define HOSTID_MINOR_UNSUPPORTED 520
#define HOSTID_MINOR_NO_ADDRESS 525 /* INTERNET: no address for this machine */
#define HOSTID_MINOR_NO_RECORD 526  /* memory for a record */
#define HOSTID_MINOR_NOTHING 527    /* a collection yielded nothing and said nothing */
#define HOSTID_MINOR_NO_BUFFER 528  /* lc_read_host_id_text without a buffer */
/* Minor numbers of the composite identifier's failures. */
#define HOSTID_MINOR_DEFINITION_MEMORY 617
#define HOSTID_MINOR_COMPOSITE_UNDEFINED 618
#define HOSTID_MINOR_PART_MEMORY 619
#define HOSTID_MINOR_TYPE_UNREADABLE 619 /* a defined type yields no records */
#define HOSTID_MINOR_ENTRIES_MEMORY 620
#define HOSTID_MINOR_REDEFINE_MEMORY 621
#define HOSTID_MINOR_READ_FAILED 622 /* a type to be defined cannot be read */
#define HOSTID_MINOR_REPLACE_MEMORY 623
#define HOSTID_MINOR_BAD_ETHER_LIST 624
#define HOSTID_MINOR_COMPOSITE_ARGUMENT 625
#define HOSTID_MINOR_BAD_COMPOSITE 10200

/* ---- VM, container and cloud identifiers ---- */

/* A fresh read of the job's VM attribute record (flags of CmnVmGetAttributes), which also sets
   the job's VM family and product names: the record, or null when the read fails. */
CmnVmAttr *l_job_vm_attributes(struct Job *job, uint32_t flags);
/* The job's new host-ID list for a VM type, or null (error recorded, except for a type that
   is no VM type). */
HostIdRecord *l_vm_host_ids(struct Job *job, HostIdType type);
/* A VM name of the job (JOB_VM_NAME_MAX + 1 bytes) from one attribute: its text when the
   attribute is valid, else the empty text. */
void l_copy_vm_attribute_text(char *destination, const CmnVmAttrValue *attribute);
/* The job's new host-ID list for IDT_CONTAINER_ID, or null (error recorded). */
HostIdRecord *l_container_host_id(struct Job *job, HostIdType type);
/* A cloud-instance identifier read from the instance-metadata service, made the job's list;
   null, with nothing recorded and the job's list untouched, when none can be read. */
HostIdRecord *l_cloud_host_id(struct Job *job, HostIdType type);

#define HOSTID_MINOR_NOT_A_VM 14702
#define HOSTID_MINOR_VM_ATTRIBUTE_UNSET 14704
#define HOSTID_MINOR_VM_ATTRIBUTE_FAILED 14705 /* its source failed, or it is empty */
#define HOSTID_MINOR_VM_UNAVAILABLE 14706
#define HOSTID_MINOR_CLOUD_NO_ID 14809 /* a cloud machine, but no identifier read */
#define HOSTID_MINOR_NOT_CLOUD 14811
#define HOSTID_MINOR_CONTAINER 14828 /* not a container, or the probe failed */

/* ---- volume serial and fixed values ---- */
uint32_t l_volume_serial_number(void);
uint32_t l_fixed_drive_volume_serial(void);
uint32_t l_cpu_id_value(void);
uint32_t l_drive_geometry_value(void);
uint32_t l_bios_id_value(void);
/* addresses holds *count six-byte slots; on return *count is the number written. */
int l_hw_ether_value(unsigned char *addresses, int *count);

/* ---- composite identifier ---- */
typedef struct CompositePart {
    char text[HOST_ID_TEXT_MAX + 1];
    struct CompositePart *next;
} CompositePart;

int l_define_composite_id(struct Job *job, const int *types, int count);
HostIdRecord *l_compute_composite_ids(struct Job *job);
CompositePart *l_new_composite_part(struct Job *job);
void l_free_composite_parts(CompositePart *before, CompositePart *ether, CompositePart *after);
void l_free_composite_definition(struct JobState *state);

/* ---- seams ----
   The component's system calls, replaceable by tests: "calloc" and "free" of the records,
   "GetDriveTypeA" and "GetVolumeInformationA" of the volume serial, "CmnTimeSeconds" of the
   cache, "CmnVmGetAttributes" of the VM identifiers. l_hostid_set_system_call hands every name
   to the rows of the record, retrieval, volume and VM files, each of which has a setter of its
   own. */
int32_t l_hostid_set_system_call(const char *name, CmnSysCallFn fn);
int32_t l_hostid_record_set_system_call(const char *name, CmnSysCallFn fn);
int32_t l_hostid_retrieve_set_system_call(const char *name, CmnSysCallFn fn);
int32_t l_hostid_volume_set_system_call(const char *name, CmnSysCallFn fn);
int32_t l_hostid_vm_set_system_call(const char *name, CmnSysCallFn fn);
/* The library's own routines that retrieval and the comparison call, replaceable by tests:
   "l_collect_ether_addresses", "l_host_name_utf8", "l_resolve_host", "l_resolve_host_full",
   "l_local_ipv4_text", "l_local_ipv6_text". l_hostid_set_collaborator hands every name to the
   rows of both files. */
int32_t l_hostid_set_collaborator(const char *name, CmnSysCallFn fn);
int32_t l_hostid_retrieve_set_collaborator(const char *name, CmnSysCallFn fn);
int32_t l_hostid_compare_set_collaborator(const char *name, CmnSysCallFn fn);

/* ---- SHA-1 ---- */
#define SHA1_CONTEXT_TAG 0x4543544Bu
#define SHA1_DIGEST_LENGTH 20

enum {
    SHA1_OK = 0,
    SHA1_CORE_FAILED = 3,
    SHA1_NO_CONTEXT = 5,
    SHA1_NOT_BEGUN = 10,
    SHA1_NO_DATA = 11,
    SHA1_NO_OUTPUT = 13
};

typedef struct Sha1Context {
    uint32_t tag;
    uint32_t state[5];
    uint32_t byteCountLow;
    uint32_t byteCountHigh;
    uint32_t blockUsed;
    unsigned char block[64];
} Sha1Context;

typedef struct Sha1Digest {
    uint32_t length;
    unsigned char bytes[SHA1_DIGEST_LENGTH];
} Sha1Digest;

int l_sha1_begin(Sha1Context *context);
int l_sha1_update(uint32_t length, const void *data, Sha1Context *context);
int l_sha1_end(Sha1Context *context, Sha1Digest *output);
int l_sha1_of_text(struct Job *job, const void *data, uint32_t length, unsigned char *out,
                   uint32_t capacity, const void *prefix, uint32_t prefixLength);
void l_sha1_init(Sha1Context *context);
void l_sha1_absorb(Sha1Context *context, const unsigned char *data, uint32_t length);
void l_sha1_finish(Sha1Context *context, unsigned char *digest);
void l_sha1_compress(uint32_t state[5], const unsigned char block[64]);

#ifdef __cplusplus
}
#endif

#endif
