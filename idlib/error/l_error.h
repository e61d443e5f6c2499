/* Internal calls of the error record and its messages. */
#ifndef L_ERROR_H
#define L_ERROR_H

#include "idlib.h"
#include "platform.h"
#include "platform/cmn_syscall.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The minor number of a failure recorded without a place of its own (memory, a missing
 * argument): such an error gives way to a weak one. */
#define ERR_MINOR_NONE 0

uint16_t l_raise_error(struct Job *job, int32_t code, int32_t minor, int32_t systemError,
                       const char *context, uint16_t displayMask);
void l_reset_error(struct Job *job);
void l_free_error_strings(ErrorRecord *record);
int l_copy_error_record(struct Job *job, ErrorRecord *target, const ErrorRecord *source);

/* Text of an operating-system error number: runtime, Windows Sockets or a fixed text. */
const char *l_error_system_text(int32_t systemError);
int l_is_weak_error(int32_t code);

/* Stand-alone records, made and freed by the caller; nothing is recorded in any job. */
ErrorRecord *l_new_error_record(void);
void l_delete_error_record(ErrorRecord *record);
const char *l_error_record_context(const ErrorRecord *record);
const char *l_error_record_message(const ErrorRecord *record);
int l_error_record_get_code(const ErrorRecord *record, int32_t *out);
int l_error_record_get_minor(const ErrorRecord *record, int32_t *out);
int l_error_record_get_system_error(const ErrorRecord *record, int32_t *out);
int l_error_record_get_flag(const ErrorRecord *record, uint8_t *out);
int l_error_record_set_code(ErrorRecord *record, int32_t value);
int l_error_record_set_minor(ErrorRecord *record, int32_t value);
int l_error_record_set_system_error(ErrorRecord *record, int32_t value);
int l_error_record_set_flag(ErrorRecord *record, uint8_t value);
int l_error_record_set_context(ErrorRecord *record, const char *text);
int l_error_record_set_message(ErrorRecord *record, const char *text);

/* Messages. */
void l_append_error_text(struct Job *job, const char *text);
const char *l_short_error_text(int code);

/* The record's own allocation of its texts, which never records an error; freed with free.
 * The copy of a null text is null. */
void *l_error_calloc(size_t size);
char *l_error_copy_text(const char *text);

/* The error record's system calls, replaceable by tests: "calloc". */
int32_t l_error_set_system_call(const char *name, CmnSysCallFn fn);

#ifdef __cplusplus
}
#endif

#endif
