#ifndef LC_ERROR_H
#define LC_ERROR_H

#ifndef IDLIB_H
#error "a fragment of idlib.h: include idlib.h"
#endif

/* Error numbers and their texts, one row per number: the number, given once and never
 * renumbered (the negated number indexes the message tables, rows 0 to 280), its name, the
 * short text naming the failure, an explanation of several lines or NULL, and the label of
 * the error's context text or NULL ("Context" stands in). A number exists only as its row,
 * so none can be raised without a text. */
/* clang-format off */
#define LC_ERROR_MAP(XX)                                                                           \
    XX(-1, ERR_OUT_OF_MEMORY, "Out of memory",                                                     \
       "The library could not allocate memory for a record, a text or a table.\n"                  \
       "Close other programs or add memory, then try again.", NULL)                                \
    XX(-2, ERR_BAD_SIZE, "Invalid memory size",                                                    \
       "A memory block was to be resized to zero bytes.", NULL)                                    \
    XX(-3, ERR_BAD_JOB, "Invalid job handle",                                                      \
       "The job handle given to the library is null or does not refer to a live job.", NULL)       \
    XX(-4, ERR_BAD_ARGUMENT, "Invalid argument",                                                   \
       "A required argument (an out-pointer, a record or a text) is missing.", NULL)               \
    XX(-5, ERR_NO_SUCH_ATTRIBUTE, "Unknown job attribute",                                         \
       "The attribute number is not one the library can set or read.", "Attribute")                \
    XX(-6, ERR_TIME_ZONE, "Invalid time zone",                                                     \
       "The local time-zone conversion is out of range.\n"                                         \
       "Check the time-zone setting of this system.", NULL)                                        \
    XX(-7, ERR_BAD_ADDRESS, "Invalid host address",                                                \
       "The host address does not resolve to an IPv4 or IPv6 address.", "Hostname")                \
    XX(-8, ERR_REGISTRY_DENIED, "Registry access denied",                                          \
       "The settings key in the registry refuses access.", "Registry key")                         \
    XX(-9, ERR_REGISTRY_WRITE, "Cannot write registry setting",                                    \
       "The settings key in the registry cannot be opened for writing.", "Registry key")           \
    XX(-10, ERR_BAD_HOST_ID, "Invalid host ID",                                                    \
       "The host-ID text cannot be parsed.", "Host ID")                                            \
    XX(-11, ERR_HOST_ID_UNSUPPORTED, "Host ID type not supported",                                 \
       "This host-ID type cannot be read on this platform.", "Host ID type")                       \
    XX(-12, ERR_CLOUD_ID_UNAVAILABLE, "Cloud instance ID unavailable",                             \
       "The cloud-instance identifier cannot be read from the metadata service.", NULL)            \
    XX(-13, ERR_NOT_A_VM, "Not a virtual machine",                                                 \
       "A virtual-machine identifier was requested on a physical machine.", NULL)                  \
    XX(-14, ERR_VM_ATTRIBUTE_UNSET, "VM attribute not set",                                        \
       "The virtual-machine attribute behind the identifier is not set.", NULL)                    \
    XX(-15, ERR_VM_ATTRIBUTE_FAILED, "VM attribute unreadable",                                    \
       "The virtual-machine attribute behind the identifier cannot be read or is empty.", NULL)    \
    XX(-16, ERR_VM_INFO_UNAVAILABLE, "VM information unavailable",                                 \
       "The virtual-machine information cannot be obtained.", NULL)                                \
    XX(-17, ERR_NOT_A_CONTAINER, "Not a container",                                                \
       "The container identifier was requested outside a Windows container.", NULL)                \
    XX(-18, ERR_CONTAINER_PROBE_FAILED, "Container probe failed",                                  \
       "The check for a Windows container failed.", NULL)                                          \
    XX(-19, ERR_COMPOSITE_UNDEFINED, "Composite host ID not defined",                              \
       "The composite host ID was requested, but no definition with at least one\n"                \
       "host-ID type has been stored.", NULL)                                                      \
    XX(-20, ERR_HOST_ID_UNREADABLE, "Host ID unavailable",                                         \
       "A host-ID type of the composite definition yields no identifier.", "Host ID type")         \
    XX(-21, ERR_BAD_COMPOSITE, "Invalid composite host ID",                                        \
       "A host-ID type of the composite definition yields an empty text, or the\n"                 \
       "Ethernet type is listed twice.", NULL)                                                     \
    XX(-22, ERR_BAD_ETHER_LIST, "Invalid Ethernet address list",                                   \
       "The Ethernet identifiers are neither one address of 12 hexadecimal digits nor a\n"         \
       "quoted, blank-separated list of them.", "Host ID")                                         \
    /* Numbers the library never raises itself. A caller may store them                            \
     * (lc_store_error_code): the four weak ones never replace an error that carries a             \
     * minor number, and the rewritten one is recorded as its replacement, keeping the             \
     * rest of the record. */                                                                      \
    XX(-100, ERR_WEAK_NOT_FOUND, "Not found", NULL, NULL)                                          \
    XX(-101, ERR_WEAK_NO_DATA, "No data available", NULL, NULL)                                    \
    XX(-102, ERR_WEAK_CANCELLED, "Operation cancelled", NULL, NULL)                                \
    XX(-103, ERR_WEAK_RETRY, "Try again", NULL, NULL)                                              \
    XX(-110, ERR_REWRITTEN, "Operation failed", NULL, NULL)                                        \
    XX(-111, ERR_REWRITE_REPLACEMENT, "Operation failed", NULL, NULL)
/* clang-format on */

enum {
#define LC_ERROR_NUMBER(number, name, shortText, longText, label) name = (number),
    LC_ERROR_MAP(LC_ERROR_NUMBER)
#undef LC_ERROR_NUMBER
};

/* Rows of the message tables: 0 and the roles 1 to 280. */
#define ERR_TABLE_ROWS 281

/* Bit of displayMask: the composed message shows the system error. */
#define ERR_SHOW_SYSTEM_ERROR 0x4
#define ERR_DISPLAY_ALL 255

/* Minor number with which lc_store_error_code records a caller's number. */
#define ERR_MINOR_STORED_CODE 234

struct Job;

/* The job's last error. The record owns context and message; the three other texts point
 * into constant tables. */
typedef struct ErrorRecord {
    int32_t code;
    int32_t minor;
    int32_t systemError;
    char *context;
    const char *shortText;
    const char *longText;
    const char *systemText;
    char *message;
    uint16_t displayMask;
    uint8_t flag;
} ErrorRecord;

const char *lc_error_message(struct Job *job);
const char *lc_code_message(struct Job *job, int code);
int lc_job_error_code(struct Job *job);
ErrorRecord *lc_error_record(struct Job *job);
void lc_store_error_code(struct Job *job, int code);

#endif
