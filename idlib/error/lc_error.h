#ifndef LC_ERROR_H
#define LC_ERROR_H

#ifndef IDLIB_H
#error "a fragment of idlib.h: include idlib.h"
#endif

/* Error numbers: one per role, numbered once and never renumbered. The negated number
 * indexes the message tables (rows 0 to 280). */
#define ERR_OUT_OF_MEMORY (-1)
#define ERR_BAD_SIZE (-2)
#define ERR_BAD_JOB (-3)
#define ERR_BAD_ARGUMENT (-4)
#define ERR_NO_SUCH_ATTRIBUTE (-5)
#define ERR_TIME_ZONE (-6)
#define ERR_BAD_ADDRESS (-7)
#define ERR_REGISTRY_DENIED (-8)
#define ERR_REGISTRY_WRITE (-9)
#define ERR_BAD_HOST_ID (-10)
#define ERR_HOST_ID_UNSUPPORTED (-11)
#define ERR_CLOUD_ID_UNAVAILABLE (-12)
#define ERR_NOT_A_VM (-13)
#define ERR_VM_ATTRIBUTE_UNSET (-14)
#define ERR_VM_ATTRIBUTE_FAILED (-15)
#define ERR_VM_INFO_UNAVAILABLE (-16)
#define ERR_NOT_A_CONTAINER (-17)
#define ERR_CONTAINER_PROBE_FAILED (-18)
#define ERR_COMPOSITE_UNDEFINED (-19)
#define ERR_HOST_ID_UNREADABLE (-20)
#define ERR_BAD_COMPOSITE (-21)
#define ERR_BAD_ETHER_LIST (-22)

/* Numbers the library never raises itself. A caller may store them (lc_store_error_code):
 * the four weak ones never replace an error that carries a minor number, and the rewritten
 * one is recorded as its replacement, keeping the rest of the record. */
#define ERR_WEAK_NOT_FOUND (-100)
#define ERR_WEAK_NO_DATA (-101)
#define ERR_WEAK_CANCELLED (-102)
#define ERR_WEAK_RETRY (-103)
#define ERR_REWRITTEN (-110)
#define ERR_REWRITE_REPLACEMENT (-111)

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
