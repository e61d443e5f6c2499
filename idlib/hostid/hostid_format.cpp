/* The text form of host identifiers: one record, a chain as a list, and the Ethernet readers. */
#include "idlib/hostid/l_hostid.h"
#include "idlib/job/l_job.h"
#include "idlib/util/l_util.h"

#include <stdio.h>
#include <string.h>

/* Every list text is built here; each call overwrites the previous one of the same thread.
   One buffer per thread: a caller copies its text at once, and another thread's call never
   changes it. */
static thread_local char s_listText[HOST_ID_LIST_SIZE];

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

static void s_formatEther(const HostIdRecord *record, const char *keyword, char *out, int outSize)
{
    const unsigned char *b = record->value.ether;
    snprintf(out, (size_t)outSize, "%s%s%02x%02x%02x%02x%02x%02x", record->xPrefix ? "X" : "",
             keyword != NULL ? keyword : "", b[0], b[1], b[2], b[3], b[4], b[5]);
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
        l_copy_text_or_empty(text, out, outSize);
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
    const char *keyword = l_host_id_keyword(record->type, shortForms);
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
        snprintf(out, (size_t)outSize, "%s%.*s", keyword, HOST_ID_ADDRESS_SIZE - 1,
                 record->addressSlot);
        break;
    case VALUE_TEXT:
        if (info->flags & HOSTID_VENDOR_NAMED) {
            s_formatVendor(job, record, out, outSize);
        } else {
            snprintf(out, (size_t)outSize, "%s%.*s", keyword, HOST_ID_TEXT_MAX, record->value.text);
        }
        break;
    case VALUE_NONE: break;
    }
    return out;
}

/* Appends text at *pos as far as it fits before the terminator's byte; 0 once cut. */
static int s_listAppend(int *pos, const char *text)
{
    int room = HOST_ID_LIST_SIZE - 1 - *pos;
    int len = (int)strlen(text);
    int n = len < room ? len : room;
    memcpy(s_listText + *pos, text, (size_t)n);
    *pos += n;
    s_listText[*pos] = '\0';
    return n == len;
}

char *l_format_host_id_list(Job *job, const HostIdRecord *first, int shortForms)
{
    int count = 0;
    for (const HostIdRecord *r = first; r != NULL; r = r->next) {
        count++;
    }
    int pos = 0;
    s_listText[0] = '\0';
    int fits = count < 2 || s_listAppend(&pos, "\"");
    /* Room for the longest identifier the list can hold: only the list's own bound cuts. */
    static thread_local char item[HOST_ID_LIST_SIZE];
    for (const HostIdRecord *r = first; r != NULL && fits; r = r->next) {
        l_format_host_id(job, r, shortForms, item, (int)sizeof(item));
        fits = s_listAppend(&pos, item);
        if (fits && r->next != NULL) {
            fits = s_listAppend(&pos, " ");
        }
    }
    if (fits && count >= 2) {
        s_listAppend(&pos, "\"");
    }
    return s_listText;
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
