/* Internal memory, text and encoding utilities of the library. Sizes are signed 32-bit:
 * a size of 0 or below leaves no room and the routine writes nothing. */
#ifndef L_UTIL_H
#define L_UTIL_H

#include "idlib.h"
#include "platform.h"
#include "platform/cmn_syscall.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Memory: failures are recorded in the job (ERR_OUT_OF_MEMORY / ERR_BAD_SIZE, minor 0). */
void *l_job_calloc(struct Job *job, size_t size);
void *l_job_realloc(struct Job *job, void *block, size_t size);
void l_release(void *block);
char *l_job_strdup(struct Job *job, const char *text);

/* Bounded copies. l_copy_text's destination holds n+1 bytes; the others hold n. */
void l_copy_text(char *dst, const char *src, int32_t n);
void l_copy_bounded(char *dst, const char *src, int32_t n);
void l_append_bounded(char *dst, const char *src, int32_t n);
void l_join_bounded(char *dst, const char *a, const char *b, int32_t n);
void l_join_hex_bounded(char *dst, const char *text, uint32_t value, int32_t n);
void l_join_decimal_bounded(char *dst, const char *text, int32_t value, int32_t n);
int32_t l_text_length_bounded(const char *text, int32_t n);

/* Numbers as text; both return the length of the full text. */
int32_t l_int_to_decimal(char *dst, int32_t value, int32_t n);
int32_t l_uint_to_hex(char *dst, uint32_t value, int32_t n);

/* Names under a case rule: byte for byte when caseSensitive is set, else without regard to
 * case (the job's rule: l_job_case_sensitive). */
int l_names_equal(int caseSensitive, const char *a, const char *b);
int l_names_equal_n(int caseSensitive, const char *a, const char *b, int32_t n);
int l_names_compare(int caseSensitive, const char *a, const char *b);

/* Case and character classes (Windows-1252 letters above 0x7F). */
void l_uppercase_text(char *text);
void l_lowercase_text(char *text);
int l_upper_char_1252(int c);
int l_lower_char_1252(int c);
int l_is_alnum(int c);
int l_is_alpha(int c);
int l_is_ascii(int c);
int l_is_cntrl(int c);
int l_is_digit(int c);
int l_is_graph(int c);
int l_is_lower(int c);
int l_is_print(int c);
int l_is_punct(int c);
int l_is_space(int c);
int l_is_upper(int c);
int l_is_xdigit(int c);
/* Value of a hexadecimal digit of either case; -1 for any other character. */
int l_hex_value(int c);

/* Other text routines. */
char *l_skip_blanks(const char *text);
char *l_parse_hex_field(const char *text, int width, uint32_t *value);
int l_remove_all(char *text, const char *pattern);
/* Frees a chain of blocks linked through a pointer at linkOffset bytes into each block;
 * l_free_chain is the layout with the link in the first field. */
void l_free_chain(void *record);
void l_free_chain_at(void *record, size_t linkOffset);
int l_always_zero(void);
int l_is_positive(int32_t value);
/* Pairs are {major, minor}. */
int l_compare_version_pairs(const uint16_t *p, const uint16_t *q);

/* Encoding conversion between UTF-8, UTF-16 and the ANSI code page. Counts include the
 * terminator; allocated results are freed with l_release. */
wchar_t *l_utf8_to_wide(const char *text, int32_t *count);
char *l_wide_to_utf8(const wchar_t *wide, int32_t *length);
char *l_ansi_to_utf8(const char *text, int32_t *length);
char *l_utf8_to_ansi(const char *text, int32_t *length);
int32_t l_utf8_to_wide_into(const char *text, wchar_t *dst, int32_t count);
int32_t l_ansi_to_wide_into(const char *text, wchar_t *dst, int32_t count);
int32_t l_wide_to_utf8_into(const wchar_t *wide, char *dst, int32_t size);
int32_t l_wide_to_ansi_into(const wchar_t *wide, char *dst, int32_t size);
char *l_wide_to_utf8_sized(const wchar_t *wide, int32_t *length, char *dst);
char *l_ansi_to_utf8_into(const char *text, int32_t *length, char *dst);
char *l_utf8_to_ansi_into(const char *text, int32_t *length, char *dst);

/* System calls of this module that tests replace: "calloc", "realloc",
 * "MultiByteToWideChar", "WideCharToMultiByte", "free". */
int32_t l_util_set_system_call(const char *name, CmnSysCallFn fn);
/* The rows of the memory and the encoding file, which l_util_set_system_call hands every
 * name to. */
int32_t l_util_memory_set_system_call(const char *name, CmnSysCallFn fn);
int32_t l_util_encoding_set_system_call(const char *name, CmnSysCallFn fn);

#ifdef __cplusplus
}
#endif

#endif
