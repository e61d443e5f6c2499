/* Host identifiers: the record, the type codes and the public calls that read them.
   Plain C declarations: this header is included inside extern "C" by idlib.h. */
#ifndef LC_HOSTID_H
#define LC_HOSTID_H

#ifndef IDLIB_H
#error "a fragment of idlib.h: include idlib.h"
#endif

struct Job;
struct JobState;
struct VendorSettings;

/* 16-bit signed type codes of host identifiers. */
typedef int16_t HostIdType;

enum {
    IDT_DEFAULT_REQUEST = -1, /* request code only: the default type */
    IDT_NONE = 0,
    IDT_NUMBER = 1,
    IDT_ETHER = 2,
    IDT_USER = 4,
    IDT_DISPLAY = 5,
    IDT_HOSTNAME = 6,
    IDT_ID_STRING = 9,
    IDT_DISK_SERIAL_NUM = 11,
    IDT_INTERNET = 12,
    IDT_ID = 18,
    IDT_DOMAIN = 19,
    IDT_HEXWORDS1 = 24,
    IDT_HEXWORDS2 = 25,
    IDT_HEXWORDS3 = 26,
    IDT_CPU = 28,
    IDT_DRIVE_GEOMETRY = 29,
    IDT_BIOS = 30,
    IDT_COMPOSITE = 31,
    IDT_HWETHERNET = 32,
    IDT_INTERNET_V6 = 33,    /* request code only */
    IDT_INTERNET_V4 = 49,    /* request code only */
    IDT_VOLATILE_FIRST = 50, /* codes 50..100 have no type but count as volatile */
    IDT_VOLATILE_LAST = 100,
    IDT_PHY_DISK_SERIAL_NUM = 101,
    IDT_PHY_DISPLAY = 102,
    IDT_PHY_ETHER = 103,
    IDT_PHY_HOSTNAME = 104,
    IDT_PHY_INTERNET = 105,
    IDT_PHY_USER = 106,
    IDT_VMW_ETHER = 121,
    IDT_VMW_HOSTNAME = 122,
    IDT_VMW_INTERNET = 123,
    IDT_VMW_UUID = 124,
    IDT_HPV_ETHER = 141,
    IDT_HPV_HOSTNAME = 142,
    IDT_HPV_INTERNET = 143,
    IDT_HPV_UUID = 144,
    IDT_HPV_DISK_SERIAL_NUM = 145,
    IDT_VM_UUID = 181,
    IDT_VM_GENID = 182,
    IDT_VM_FAMILY = 183,
    IDT_VM_NAME = 184,
    IDT_VM_VMID = 185,
    IDT_KVB_ETHER = 201,
    IDT_KVB_INTERNET = 202,
    IDT_KVB_HOSTNAME = 203,
    IDT_CONTAINER_ID = 351,
    IDT_AMZN_EIP = 501,
    IDT_AMZN_AMI = 502,
    IDT_AMZN_IID = 503,
    IDT_CLOUD_FIRST = 501,         /* requests 501..520 go to the cloud collector */
    IDT_CLOUD_UNNAMED_FIRST = 504, /* 504..520: cloud codes without a keyword */
    IDT_CLOUD_LAST = 520,
    IDT_VENDORDEF = 1000, /* vendor-defined codes: 1000..32767 */
    IDT_VENDORDEF_MAX = 32767
};

/* Sizes of a record's parts and of the texts built from records. */
#define HOST_ID_VALUE_SIZE 1036
#define HOST_ID_TEXT_MAX 1033 /* characters of a text value, without the terminator */
#define HOST_ID_ADDRESS_SIZE 48
#define HOST_ID_LIST_SIZE                                                                          \
    4096 /* list text buffer and the caller's buffer of lc_read_host_id_text */
/* Room for one identifier's text of the library's own types; a vendor-defined one (a
   registered name, a format hook) can be longer, up to what a list text holds. */
#define HOST_ID_FORMAT_SIZE 2112

/* numberForm of IDT_NUMBER */
#define HOST_ID_NUMBER_HEX 0
#define HOST_ID_NUMBER_DECIMAL 1
#define HOST_ID_NUMBER_HEX8 2

typedef union HostIdValue {
    uint32_t number;        /* number types */
    unsigned char ether[6]; /* six-byte address types, wire order */
    uint32_t words[3];      /* HEXWORDS: word 0 holds the last group */
    int16_t octets[4];      /* IPv4 parts of the address types, -1 for "*" */
    char text[HOST_ID_VALUE_SIZE];
} HostIdValue;

typedef struct HostIdRecord {
    int16_t xPrefix;
    HostIdType type;
    int16_t numberForm;
    HostIdValue value;
    char addressSlot[HOST_ID_ADDRESS_SIZE];
    char savedAddressSlot[HOST_ID_ADDRESS_SIZE];
    char *typeName;
    struct HostIdRecord *next;
} HostIdRecord;

/* Caller hooks for vendor-defined identifiers. */
typedef HostIdRecord *(*VendorCollectHook)(uint16_t type, struct VendorSettings *vendor);
typedef const char *(*VendorFormatHook)(const HostIdRecord *record);
typedef int (*VendorParseHook)(HostIdRecord *record, const char *text);
typedef int (*VendorMatchHook)(const HostIdRecord *first, const HostIdRecord *second);

/* A vendor-defined type registered with attribute 58 (32 bytes on x64). */
typedef struct VendorHostIdType {
    const char *name; /* the keyword without its "=" */
    int32_t type;     /* IDT_VENDORDEF .. IDT_VENDORDEF_MAX */
    uint8_t keepCase; /* 0: values are upper-cased */
    VendorCollectHook collectHook;
    struct VendorHostIdType *next;
} VendorHostIdType;

/* The job's composite definition: the ordered host-ID types of the composite identifier. */
typedef struct CompositeTypeEntry {
    int32_t type;
} CompositeTypeEntry;

typedef struct CompositeDefinition {
    int32_t count;
    CompositeTypeEntry *entries;
} CompositeDefinition;

/* Public calls. buffer of lc_read_host_id_text holds HOST_ID_LIST_SIZE bytes. */
int lc_read_host_id_text(struct Job *job, int type, char *buffer);
HostIdRecord *lc_host_ids_of_type(struct Job *job, int type);
HostIdRecord *lc_default_host_ids(struct Job *job);
void lc_release_host_id_list(struct Job *job, HostIdRecord *first);
int lc_define_composite_id(struct Job *job, const int *types, int count);

/* The job's user, display and host names (the texts belong to the job). */
const char *lc_job_user_name(struct Job *job, int useOverride);
const char *lc_job_display_name(struct Job *job, int useOverride);
const char *lc_job_host_name(struct Job *job, int mode);

#endif
