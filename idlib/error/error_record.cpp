/* The job's error record: recording an error, the weak and rewrite rules, system error
 * texts, copies and stand-alone records. */
#include <stdlib.h>
#include <string.h>

#include "idlib/api/l_job_record.h"
#include "idlib/error/l_error.h"

/* The record allocates its texts itself, without a job: running out of memory while an error
 * is recorded or composed must not raise another error over the very record being filled. */
static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(calloc),
#define osCalloc CMN_OS(s_syscalls, 0, calloc)
};

// Tests replace calloc by name through this setter, which changes the single row of s_syscalls.
CMN_SYSCALL_SETTER(l_error_set_system_call, s_syscalls)

void *l_error_calloc(size_t size)
{
    // Allocates one zero-filled block; a failure returns null and records no error.
    return osCalloc(1, size);
}

char *l_error_copy_text(const char *text)
{
    if (text == NULL) {
        return NULL;
    }
    // The size includes the terminator, so an empty text still gets a block of 1 byte.
    size_t size = strlen(text) + 1;
    char *copy = (char *)l_error_calloc(size);
    if (copy != NULL) {
        memcpy(copy, text, size);
    }
    return copy;
}

/* Numbers that never replace an error recorded with a minor number. */
static const int32_t WEAK_ERRORS[] = {
    ERR_WEAK_NOT_FOUND,
    ERR_WEAK_NO_DATA,
    ERR_WEAK_CANCELLED,
    ERR_WEAK_RETRY,
};

// The numbers have gaps (10065 is followed by 10091), so s_winsockText searches this table rather
// than indexing it.
static const struct {
    int32_t code;
    const char *text;
} WINSOCK_TEXTS[] = {
    {10004, "WinSock: Function call interupted"},
    {10009, "WinSock: Bad file descriptor"},
    {10013, "WinSock: Access denied"},
    {10014, "WinSock: Bad address"},
    {10022, "WinSock: Invalid argument"},
    {10024, "WinSock: Too many open sockets"},
    {10035, "WinSock: Operation would block"},
    {10036, "WinSock: Blocking operation already in progress"},
    {10037, "WinSock: Operation already in progress"},
    {10038, "WinSock: Specified socket is invalid"},
    {10039, "WinSock: Destination address required"},
    {10040, "WinSock: Message too long"},
    {10041, "WinSock: Wrong protocol type for socket"},
    {10042, "WinSock: Bad protocol option"},
    {10043, "WinSock: Protocol not supported"},
    {10044, "WinSock: Socket type not supported"},
    {10045, "WinSock: Operation not supported"},
    {10046, "WinSock: Protocol family not supported"},
    {10047, "WinSock: Address family not supported by protocol family"},
    {10048, "WinSock: Address already in use"},
    {10049, "WinSock: Invalid address"},
    {10050, "WinSock: Network is down"},
    {10051, "WinSock: Network is unreachable"},
    {10052, "WinSock: Network dropped connection on reset"},
    {10053, "WinSock: Software caused connection abort"},
    {10054, "WinSock: Connection reset by peer"},
    {10055, "WinSock: No buffer space available"},
    {10056, "WinSock: Socket is already connected"},
    {10057, "WinSock: Socket is not connected"},
    {10058, "WinSock: Cannot send after socket shutdown"},
    {10059, "WinSock: Too many references"},
    {10060, "WinSock: Connection timed out"},
    {10061, "WinSock: Connection refused"},
    {10062, "WinSock: Loop"},
    {10063, "WinSock: Name too long"},
    {10064, "WinSock: Host is down"},
    {10065, "WinSock: No route to host"},
    {10091, "WinSock: Network subsystem is unavailable"},
    {10092, "WinSock: WINSOCK.DLL version out of range"},
    {10093, "WinSock: Successful WSAStartup not yet performed"},
    {11001, "WinSock: Host not found (HOST_NOT_FOUND)"},
    {11002, "WinSock: Host not found at this time (TRY_AGAIN)"},
    {11003, "WinSock: Nonrecoverable error (NO_RECOVERY)"},
    {11004, "WinSock: Valid name, but no record (NO_ADDRESS)"},
};

static const char COMM_ERROR_TEXT[] = "Comm. error";

static const char *s_winsockText(int32_t n)
{
    for (size_t i = 0; i < sizeof(WINSOCK_TEXTS) / sizeof(WINSOCK_TEXTS[0]); i++) {
        if (WINSOCK_TEXTS[i].code == n) {
            return WINSOCK_TEXTS[i].text;
        }
    }
    // A number inside a WinSock range but missing from the table, such as 10066, gets an empty
    // text.
    return "";
}

const char *l_error_system_text(int32_t n)
{
    // Every branch returns a non-null text, so the record's systemText is never null after
    // l_raise_error.
    if (n <= 0) {
        return "";
    }
    /* The runtime's own table, not strerror: the record borrows the text, and strerror's
     * buffer is rewritten by the next call. */
    if (n < _sys_nerr) {
        const char *text = _sys_errlist[n];
        return text != NULL ? text : "";
    }
    // For example, 1500 gives "", 5000 gives "Comm. error", 10061 gives its WinSock text, 10070
    // gives "", 10500 gives "Comm. error", 11002 gives its WinSock text, and 12000 gives "".
    if (n <= 2000) {
        return "";
    }
    if (n <= 9999) {
        return COMM_ERROR_TEXT;
    }
    if (n <= 10003) {
        return "";
    }
    if (n <= 10093) {
        return s_winsockText(n);
    }
    if (n <= 11000) {
        return COMM_ERROR_TEXT;
    }
    if (n <= 11004) {
        return s_winsockText(n);
    }
    return "";
}

int l_is_weak_error(int32_t code)
{
    for (size_t i = 0; i < sizeof(WEAK_ERRORS) / sizeof(WEAK_ERRORS[0]); i++) {
        if (WEAK_ERRORS[i] == code) {
            return 1;
        }
    }
    return 0;
}

uint16_t l_raise_error(struct Job *job, int32_t code, int32_t minor, int32_t systemError,
                       const char *context, uint16_t displayMask)
{
    // A null job records nothing and returns the mask it was given.
    if (job == NULL) {
        return displayMask;
    }
    ErrorRecord *record = &job->error;
    // For example, with -7 and minor 3 recorded, raising -100 leaves the record unchanged; with
    // minor 0 (ERR_MINOR_NONE), the weak number replaces it.
    if (record->code != 0 && record->minor != 0 && l_is_weak_error(code)) {
        return record->displayMask;
    }
    // Only the code changes: minor, context, system error and mask keep their earlier values, and
    // the displayMask argument is ignored.
    if (code == ERR_REWRITTEN) {
        record->code = ERR_REWRITE_REPLACEMENT;
        return record->displayMask;
    }
    // If the context copy below fails, the number is still recorded, with a null context.
    record->code = code;
    record->minor = minor;
    /* Copy before freeing: the new context may be the record's own text. */
    char *copy = l_error_copy_text(context);
    free(record->context);
    record->context = copy;
    record->systemError = systemError;
    // The text points into constant tables and is never freed.
    record->systemText = l_error_system_text(systemError);
    // The old message is left in place until lc_error_message composes a new one.
    record->displayMask = displayMask;
    return displayMask;
}

void l_free_error_strings(ErrorRecord *record)
{
    if (record == NULL) {
        return;
    }
    // Only the two owned texts are freed; the borrowed text pointers are left as they are.
    free(record->message);
    record->message = NULL;
    free(record->context);
    record->context = NULL;
}

void l_reset_error(struct Job *job)
{
    if (job == NULL) {
        return;
    }
    l_free_error_strings(&job->error);
    // After zeroing, the record has code 0, minor 0 and null texts, the same state as a fresh
    // record.
    memset(&job->error, 0, sizeof(job->error));
}

int l_copy_error_record(struct Job *job, ErrorRecord *target, const ErrorRecord *source)
{
    if (target == NULL || source == NULL) {
        return ERR_BAD_ARGUMENT;
    }
    // Copying a record onto itself returns 0 and changes nothing.
    if (target == source) {
        return 0;
    }
    /* Both copies first: the source may share nothing with the target, but a failure must
     * leave the source untouched and be recorded only once the target is complete. */
    char *message = l_error_copy_text(source->message);
    char *context = l_error_copy_text(source->context);
    // A copy counts as failed only when its source text was non-null.
    int failed = (source->message != NULL && message == NULL) ||
                 (source->context != NULL && context == NULL);
    l_free_error_strings(target);
    *target = *source;
    target->message = message;
    target->context = context;
    if (failed) {
        l_raise_error(job, ERR_OUT_OF_MEMORY, ERR_MINOR_NONE, 0, NULL, ERR_DISPLAY_ALL);
        // ERR_OUT_OF_MEMORY is not a weak number, so it always replaces the job's code, and -1 is
        // returned in both cases.
        return job != NULL ? job->error.code : ERR_OUT_OF_MEMORY;
    }
    return 0;
}

ErrorRecord *l_new_error_record(void)
{
    // The zero-filled record starts with code 0 and null texts; free it with
    // l_delete_error_record, which also frees its texts.
    return (ErrorRecord *)l_error_calloc(sizeof(ErrorRecord));
}

void l_delete_error_record(ErrorRecord *record)
{
    if (record == NULL) {
        return;
    }
    l_free_error_strings(record);
    free(record);
}

const char *l_error_record_context(const ErrorRecord *record)
{
    // The text stays owned by the record and remains valid only until it is replaced or freed.
    return record != NULL ? record->context : NULL;
}

const char *l_error_record_message(const ErrorRecord *record)
{
    return record != NULL ? record->message : NULL;
}

int l_error_record_get_code(const ErrorRecord *record, int32_t *out)
{
    // Every getter reports a missing record or out-pointer as ERR_BAD_ARGUMENT (-4) and leaves the
    // out-pointer unwritten.
    if (record == NULL || out == NULL) {
        return ERR_BAD_ARGUMENT;
    }
    *out = record->code;
    return 0;
}

int l_error_record_get_minor(const ErrorRecord *record, int32_t *out)
{
    if (record == NULL || out == NULL) {
        return ERR_BAD_ARGUMENT;
    }
    *out = record->minor;
    return 0;
}

int l_error_record_get_system_error(const ErrorRecord *record, int32_t *out)
{
    if (record == NULL || out == NULL) {
        return ERR_BAD_ARGUMENT;
    }
    *out = record->systemError;
    return 0;
}

int l_error_record_get_flag(const ErrorRecord *record, uint8_t *out)
{
    if (record == NULL || out == NULL) {
        return ERR_BAD_ARGUMENT;
    }
    *out = record->flag;
    return 0;
}

int l_error_record_set_code(ErrorRecord *record, int32_t value)
{
    if (record == NULL) {
        return ERR_BAD_ARGUMENT;
    }
    // Only the number changes; unlike l_raise_error, no weak or rewrite rule applies here.
    record->code = value;
    return 0;
}

int l_error_record_set_minor(ErrorRecord *record, int32_t value)
{
    if (record == NULL) {
        return ERR_BAD_ARGUMENT;
    }
    record->minor = value;
    return 0;
}

int l_error_record_set_system_error(ErrorRecord *record, int32_t value)
{
    if (record == NULL) {
        return ERR_BAD_ARGUMENT;
    }
    // systemText is not recomputed, so it keeps describing the earlier system error until
    // l_raise_error runs again.
    record->systemError = value;
    return 0;
}

int l_error_record_set_flag(ErrorRecord *record, uint8_t value)
{
    if (record == NULL) {
        return ERR_BAD_ARGUMENT;
    }
    // flag is set and read only through these calls; nothing else in these files interprets it.
    record->flag = value;
    return 0;
}

/* Replaces an owned text field with a copy of text. The copy is made before the old text
 * is freed, so a field may be set from its own text. */
static int s_replaceText(char **field, const char *text)
{
    // If the copy fails, the old text is still freed, the field becomes null, and -1 is returned.
    char *copy = l_error_copy_text(text);
    free(*field);
    *field = copy;
    return copy != NULL ? 0 : ERR_OUT_OF_MEMORY;
}

int l_error_record_set_context(ErrorRecord *record, const char *text)
{
    // A null text is rejected rather than clearing the field.
    if (record == NULL || text == NULL) {
        return ERR_BAD_ARGUMENT;
    }
    return s_replaceText(&record->context, text);
}

int l_error_record_set_message(ErrorRecord *record, const char *text)
{
    if (record == NULL || text == NULL) {
        return ERR_BAD_ARGUMENT;
    }
    // Setting the message directly is overwritten by the next lc_error_message or lc_code_message
    // on a job's record.
    return s_replaceText(&record->message, text);
}
