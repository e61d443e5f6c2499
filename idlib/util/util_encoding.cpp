/* Crossings between the library's UTF-8 text, the system's UTF-16 and its ANSI code page. */
#include <string.h>

#include "idlib/util/l_util.h"

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(MultiByteToWideChar),
#define osMultiByteToWideChar CMN_OS(s_syscalls, 0, MultiByteToWideChar)
    CMN_SYSCALL_ROW(WideCharToMultiByte),
#define osWideCharToMultiByte CMN_OS(s_syscalls, 1, WideCharToMultiByte)
};

CMN_SYSCALL_SETTER(l_util_encoding_set_system_call, s_syscalls)

/* Input from the ANSI code page is refused when a byte is undefined there; UTF-8 and
 * UTF-16 input is taken as it comes. */
static const DWORD ANSI_INPUT_FLAGS = MB_ERR_INVALID_CHARS;

static const char *s_skipByteOrderMark(const char *text)
{
    const unsigned char *u = (const unsigned char *)text;
    /* Three bytes alone are a character of their own, not a mark in front of one. */
    if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF && u[3] != '\0') {
        return text + 3;
    }
    return text;
}

int32_t l_utf8_to_wide_into(const char *text, wchar_t *dst, int32_t count)
{
    if (text == NULL) {
        return 0;
    }
    return osMultiByteToWideChar(CP_UTF8, 0, s_skipByteOrderMark(text), -1, dst, count);
}

int32_t l_ansi_to_wide_into(const char *text, wchar_t *dst, int32_t count)
{
    if (text == NULL) {
        return 0;
    }
    return osMultiByteToWideChar(CP_ACP, ANSI_INPUT_FLAGS, text, -1, dst, count);
}

int32_t l_wide_to_utf8_into(const wchar_t *wide, char *dst, int32_t size)
{
    if (wide == NULL) {
        return 0;
    }
    return osWideCharToMultiByte(CP_UTF8, 0, wide, -1, dst, size, NULL, NULL);
}

int32_t l_wide_to_ansi_into(const wchar_t *wide, char *dst, int32_t size)
{
    if (wide == NULL) {
        return 0;
    }
    return osWideCharToMultiByte(CP_ACP, 0, wide, -1, dst, size, NULL, NULL);
}

/* Measure, allocate one unit more, convert: the shape of every allocating conversion. */
typedef int32_t (*NarrowToWide)(const char *text, wchar_t *dst, int32_t count);
typedef int32_t (*WideToNarrow)(const wchar_t *wide, char *dst, int32_t size);

template <typename In, typename Out>
static Out *s_allocConverted(int32_t (*convert)(const In *, Out *, int32_t), const In *source,
                             int32_t *count)
{
    int32_t measured = convert(source, NULL, 0);
    if (measured <= 0) {
        return NULL;
    }
    Out *result = (Out *)l_job_calloc(NULL, ((size_t)measured + 1) * sizeof(Out));
    if (result == NULL) {
        return NULL;
    }
    int32_t converted = convert(source, result, measured + 1);
    if (converted <= 0) {
        l_release(result);
        return NULL;
    }
    *count = converted;
    return result;
}

static wchar_t *s_allocWide(NarrowToWide convert, const char *text, int32_t *count)
{
    return s_allocConverted<char, wchar_t>(convert, text, count);
}

static char *s_allocNarrow(WideToNarrow convert, const wchar_t *wide, int32_t *length)
{
    return s_allocConverted<wchar_t, char>(convert, wide, length);
}

wchar_t *l_utf8_to_wide(const char *text, int32_t *count)
{
    if (count == NULL) {
        return NULL;
    }
    *count = 0;
    return s_allocWide(l_utf8_to_wide_into, text, count);
}

char *l_wide_to_utf8(const wchar_t *wide, int32_t *length)
{
    if (length == NULL) {
        return NULL;
    }
    *length = 0;
    return s_allocNarrow(l_wide_to_utf8_into, wide, length);
}

static char *s_narrowSized(WideToNarrow convert, const wchar_t *wide, int32_t *length, char *dst);

/* Two steps through UTF-16, into a new block or, when sized, into the caller's destination
 * of length+1 bytes; the intermediate text is always released. */
static char *s_throughWide(NarrowToWide in, WideToNarrow out, const char *text, int32_t *length,
                           char *dst, bool sized)
{
    if (length == NULL) {
        return NULL;
    }
    *length = 0;
    int32_t count = 0;
    wchar_t *wide = s_allocWide(in, text, &count);
    if (wide == NULL) {
        return NULL;
    }
    char *result = sized ? s_narrowSized(out, wide, length, dst) : s_allocNarrow(out, wide, length);
    l_release(wide);
    return result;
}

char *l_ansi_to_utf8(const char *text, int32_t *length)
{
    return s_throughWide(l_ansi_to_wide_into, l_wide_to_utf8_into, text, length, NULL, false);
}

char *l_utf8_to_ansi(const char *text, int32_t *length)
{
    return s_throughWide(l_utf8_to_wide_into, l_wide_to_ansi_into, text, length, NULL, false);
}

/* Converts into a destination of length+1 bytes after measuring into length. */
static char *s_narrowSized(WideToNarrow convert, const wchar_t *wide, int32_t *length, char *dst)
{
    if (length == NULL) {
        return NULL;
    }
    *length = 0;
    if (wide == NULL || dst == NULL) {
        return NULL;
    }
    int32_t measured = convert(wide, NULL, 0);
    if (measured <= 0 || convert(wide, dst, measured + 1) <= 0) {
        return NULL;
    }
    *length = measured;
    return dst;
}

char *l_wide_to_utf8_sized(const wchar_t *wide, int32_t *length, char *dst)
{
    return s_narrowSized(l_wide_to_utf8_into, wide, length, dst);
}

char *l_ansi_to_utf8_into(const char *text, int32_t *length, char *dst)
{
    return s_throughWide(l_ansi_to_wide_into, l_wide_to_utf8_into, text, length, dst, true);
}

char *l_utf8_to_ansi_into(const char *text, int32_t *length, char *dst)
{
    return s_throughWide(l_utf8_to_wide_into, l_wide_to_ansi_into, text, length, dst, true);
}
