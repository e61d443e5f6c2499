/* The text form of host identifiers: one record, a chain as a list, and the Ethernet readers. */
#include "idlib/api/l_job_record.h"
#include "idlib/hostid/l_hostid.h"
#include "idlib/util/l_util.h"

#include <stdio.h>
#include <string.h>

/* Every list text is built here; each call overwrites the previous one of the same thread.
   One buffer per thread: a caller copies its text at once, and another thread's call never
   changes it. Beside it, room for the longest identifier the list can hold, so that only the
   list's own bound cuts. Each reach of a thread's own variable asks the threads library for
   it: the two are one variable, reached once per list. */
typedef struct ListBuffers {
    char text[HOST_ID_LIST_SIZE];
    char item[HOST_ID_LIST_SIZE];
} ListBuffers;

static thread_local ListBuffers s_list;

static void s_formatNumber(const HostIdRecord *record, char *out, int outSize)
{
    uint32_t number = record->value.number;
    if (record->xPrefix) {
        snprintf(out, (size_t)outSize, "X%x", number);
    } else if (record->numberForm == HOST_ID_NUMBER_DECIMAL) {
        snprintf(out, (size_t)outSize, "%c%u", '#', number);
    } else if (record->numberForm == HOST_ID_NUMBER_HEX8) {
        snprintf(out, (size_t)outSize, "%08x", number);
    } else {
        snprintf(out, (size_t)outSize, "%x", number);
    }
}

/* The texts an address or a keyed value is made of, written one after the other into out the
   way snprintf would write them: as much as fits before the terminator, always terminated.
   These are the identifiers read most often, and a formatted print costs far more than the
   bytes it writes. */
typedef struct TextCursor {
    char *out;
    int room; /* characters that still fit before the terminator */
} TextCursor;

static void s_put(TextCursor *to, const char *text, size_t length)
{
    size_t n = length < (size_t)to->room ? length : (size_t)to->room;
    memcpy(to->out, text, n);
    to->out += n;
    to->room -= (int)n;
    *to->out = '\0';
}

static void s_putBounded(TextCursor *to, const char *text, size_t most)
{
    s_put(to, text, strnlen(text, most));
}

static const char LOWER_HEX[] = "0123456789abcdef";

static void s_formatEther(const HostIdRecord *record, const char *keyword, char *out, int outSize)
{
    TextCursor to = {out, outSize - 1};
    if (record->xPrefix) {
        s_put(&to, "X", 1);
    }
    if (keyword != NULL) {
        s_put(&to, keyword, strlen(keyword));
    }
    char digits[2 * 6];
    for (int i = 0; i < 6; i++) {
        digits[2 * i] = LOWER_HEX[record->value.ether[i] >> 4];
        digits[2 * i + 1] = LOWER_HEX[record->value.ether[i] & 0xF];
    }
    s_put(&to, digits, sizeof(digits));
}

/* A keyword and at most `most` characters of a value. */
static void s_formatKeyed(const char *keyword, const char *value, size_t most, char *out,
                          int outSize)
{
    TextCursor to = {out, outSize - 1};
    if (keyword != NULL) {
        s_put(&to, keyword, strlen(keyword));
    }
    s_putBounded(&to, value, most);
}

static void s_formatWords(const HostIdRecord *record, int count, char *out, int outSize)
{
    out[0] = '\0';
    for (int w = count - 1; w >= 0; w--) {
        char group[16];
        uint32_t word = record->value.words[w];
        snprintf(group, sizeof(group), "%s%04X-%04X", w == count - 1 ? "" : "-",
                 (unsigned)(word >> 16), (unsigned)(word & 0xFFFFu));
        l_append_bounded(out, group, outSize);
    }
}

static void s_formatVendor(Job *job, const HostIdRecord *record, char *out, int outSize)
{
    if (job != NULL && job->state != NULL) {
        for (const VendorHostIdType *v = job->state->vendor.vendorTypes; v != NULL; v = v->next) {
            if (v->type == record->type) {
                snprintf(out, (size_t)outSize, "%s=%.*s", v->name != NULL ? v->name : "",
                         HOST_ID_TEXT_MAX, record->value.text);
                return;
            }
        }
    }
    if (job != NULL && job->options != NULL && job->options->vendorFormatHook != NULL) {
        /* A hook that has nothing to say prints as the empty text. */
        const char *text = job->options->vendorFormatHook(record);
        l_copy_bounded(out, text, outSize);
        return;
    }
    snprintf(out, (size_t)outSize, "%s=%.*s",
             record->typeName != NULL ? record->typeName : "VENDORDEF=", HOST_ID_TEXT_MAX,
             record->value.text);
}

char *l_format_host_id(Job *job, const HostIdRecord *record, int shortForms, char *out, int outSize)
{
    if (out == NULL || outSize <= 0) {
        return out;
    }
    out[0] = '\0';
    if (record == NULL) {
        return out;
    }
    const HostIdTypeInfo *info = l_host_id_type_info(record->type);
    /* The keyword as l_host_id_keyword gives it, from the row already at hand. */
    const char *keyword =
        shortForms && info->shortKeyword != NULL ? info->shortKeyword : info->longKeyword;
    switch (info->form) {
    case VALUE_NUMBER:
        /* Written bare, a number has a choice of forms and the "X" mark; after a keyword, neither. */
        if (keyword == NULL) {
            s_formatNumber(record, out, outSize);
        } else {
            snprintf(out, (size_t)outSize, "%s%x", keyword, record->value.number);
        }
        break;
    case VALUE_ETHER: s_formatEther(record, keyword, out, outSize); break;
    case VALUE_WORDS: s_formatWords(record, info->words, out, outSize); break;
    case VALUE_ADDRESS:
        s_formatKeyed(keyword, record->addressSlot, HOST_ID_ADDRESS_SIZE - 1, out, outSize);
        break;
    case VALUE_TEXT:
        if (info->flags & HOSTID_VENDOR_NAMED) {
            s_formatVendor(job, record, out, outSize);
        } else {
            s_formatKeyed(keyword, record->value.text, HOST_ID_TEXT_MAX, out, outSize);
        }
        break;
    case VALUE_NONE: break;
    }
    return out;
}

/* Appends text at *pos of list as far as it fits before the terminator's byte; 0 once cut. */
static int s_listAppend(char *list, int *pos, const char *text)
{
    int room = HOST_ID_LIST_SIZE - 1 - *pos;
    int len = (int)strlen(text);
    int n = len < room ? len : room;
    memcpy(list + *pos, text, (size_t)n);
    *pos += n;
    list[*pos] = '\0';
    return n == len;
}

char *l_format_host_id_list(Job *job, const HostIdRecord *first, int shortForms)
{
    int count = 0;
    for (const HostIdRecord *r = first; r != NULL; r = r->next) {
        count++;
    }
    ListBuffers *buffers = &s_list;
    char *list = buffers->text;
    char *item = buffers->item;
    int pos = 0;
    list[0] = '\0';
    int fits = count < 2 || s_listAppend(list, &pos, "\"");
    for (const HostIdRecord *r = first; r != NULL && fits; r = r->next) {
        l_format_host_id(job, r, shortForms, item, HOST_ID_LIST_SIZE);
        fits = s_listAppend(list, &pos, item);
        if (fits && r->next != NULL) {
            fits = s_listAppend(list, &pos, " ");
        }
    }
    if (fits && count >= 2) {
        s_listAppend(list, &pos, "\"");
    }
    return list;
}

char *l_host_id_list_text(Job *job, const HostIdRecord *first)
{
    return l_format_host_id_list(job, first, 0);
}

static int s_twelveHexDigits(const char *text)
{
    for (int i = 0; i < 12; i++) {
        if (!l_is_xdigit((unsigned char)text[i])) {
            return 0;
        }
    }
    return 1;
}

int l_count_ether_list(const char *text, int *count)
{
    int n = 0;
    int ok = 0;
    size_t len = text != NULL ? strlen(text) : 0;
    if (len == 12) {
        ok = s_twelveHexDigits(text);
        n = ok;
    } else if (len > 24 && text[0] == '"') {
        const char *p = text + 1;
        for (;;) {
            /* Twelve digits lie before the end: a terminator fails the digit test first. */
            if (!s_twelveHexDigits(p)) {
                break;
            }
            n++;
            p += 12;
            if (*p == ' ') {
                p++;
                continue;
            }
            ok = *p == '"' && p[1] == '\0';
            break;
        }
    }
    if (!ok) {
        n = 0;
    }
    if (count != NULL) {
        *count = n;
    }
    return ok;
}

int l_ether_text_to_bytes(const char *text, unsigned char *bytes)
{
    if (text == NULL || bytes == NULL || !s_twelveHexDigits(text)) {
        return 0;
    }
    for (int i = 0; i < 6; i++) {
        bytes[i] = (unsigned char)(l_hex_value(text[2 * i]) * 16 + l_hex_value(text[2 * i + 1]));
    }
    return 1;
}
