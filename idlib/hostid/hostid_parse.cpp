/* Host-ID texts read back into records: the form the formatter writes, one identifier or a
   list of them, with the caller's vendor-defined types and parse hook. */
#include "idlib/api/l_job_record.h"
#include "idlib/error/l_error.h"
#include "idlib/hostid/l_hostid.h"
#include "idlib/util/l_util.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

enum {
    KEYWORD_ROOM = 32, /* the longest keyword with its "=" and terminator */
    ID_DIGITS_MAX = 10,
    ETHER_DIGITS = 12,
    WORD_GROUP = 10,       /* "HHHH-HHHH" and the "-" before the next group */
    HALF_DIGITS = 4,       /* either side of a word group's "-" */
    DECIMAL_TEXT_MAX = 11, /* "#" and ten digits */
    DECIMAL_BARE_MIN = 9,  /* digits alone: fewer are hexadecimal */
    DECIMAL_BARE_MAX = 10,
    HEX_NUMBER_MAX = 8
};

/* What reading a text by one rule gave besides a refusal minor. */
static const int32_t READ_DONE = 0;       /* the record */
static const int32_t READ_NO_MEMORY = -1; /* no memory for its type name */
static const int32_t READ_PASSED = -2;    /* the rule does not apply to the text */

int l_all_digits(const char *text)
{
    if (text == NULL) {
        return 0;
    }
    for (; *text != '\0'; text++) {
        if (*text < '0' || *text > '9') {
            return 0;
        }
    }
    return 1;
}

static int s_allHex(const char *text)
{
    for (; *text != '\0'; text++) {
        if (!l_is_xdigit((unsigned char)*text)) {
            return 0;
        }
    }
    return 1;
}

int l_parse_ether_text(const char *text, int32_t textLength, int32_t keywordLength, HostIdType type,
                       HostIdRecord *record)
{
    if (text == NULL || record == NULL || keywordLength < 0 ||
        textLength - keywordLength != ETHER_DIGITS) {
        return 0;
    }
    /* The digit test stops at a terminator, so a length that overstates the text is safe. */
    unsigned char bytes[sizeof(record->value.ether)];
    if (!l_ether_text_to_bytes(text + keywordLength, bytes)) {
        return 0;
    }
    record->type = type;
    memcpy(record->value.ether, bytes, sizeof(bytes));
    return 1;
}

int l_set_vendor_type_name(Job *job, HostIdRecord *record, const char *text)
{
    if (record == NULL || text == NULL) {
        return 0;
    }
    size_t length = 0;
    while (length < HOST_ID_TEXT_MAX && text[length] != '\0' && text[length] != '=') {
        length++;
    }
    char *name = (char *)l_job_calloc(job, length + 1);
    if (name == NULL) {
        return ERR_OUT_OF_MEMORY;
    }
    memcpy(name, text, length);
    l_release(record->typeName);
    record->typeName = name;
    return 0;
}

int l_match_vendor_type(Job *job, HostIdRecord *record, const char *text)
{
    if (job == NULL || job->state == NULL || record == NULL || text == NULL ||
        strchr(text, '=') == NULL) {
        return 0;
    }
    char head[HOST_ID_TEXT_MAX + 1];
    l_copy_text(head, text, HOST_ID_TEXT_MAX);
    char *equals = strchr(head, '=');
    const char *value = "";
    if (equals != NULL) {
        *equals = '\0';
        value = equals + 1;
    }
    for (const VendorHostIdType *v = job->state->vendor.vendorTypes; v != NULL; v = v->next) {
        if (l_names_equal(l_job_case_sensitive(job), v->name, head)) {
            record->type = (HostIdType)v->type;
            l_copy_bounded(record->value.text, value, HOST_ID_TEXT_MAX + 1);
            if (!v->keepCase) {
                l_uppercase_text(record->value.text);
            }
            return 1;
        }
    }
    return 0;
}

/* The row whose keyword is the text's keyword part, the text up to and including its first
   "="; null when there is none. */
static const HostIdTypeInfo *s_keywordRow(Job *job, const char *text, size_t *keywordLength)
{
    const char *equals = strchr(text, '=');
    if (equals == NULL || (size_t)(equals - text) + 1 >= KEYWORD_ROOM) {
        return NULL;
    }
    char keyword[KEYWORD_ROOM];
    *keywordLength = (size_t)(equals - text) + 1;
    memcpy(keyword, text, *keywordLength);
    keyword[*keywordLength] = '\0';
    return l_host_id_type_of_keyword(job, keyword);
}

/* After "ID=": digits and "-" only, at most ten digits, and ten only up to "23..." (the
   first two characters compared as characters). */
static int s_decimalId(const char *value)
{
    int32_t digits = 0;
    for (const char *p = value; *p != '\0'; p++) {
        if (*p >= '0' && *p <= '9') {
            digits++;
        } else if (*p != '-') {
            return 0;
        }
    }
    if (digits > ID_DIGITS_MAX) {
        return 0;
    }
    return digits < ID_DIGITS_MAX || value[0] < '2' || (value[0] == '2' && value[1] <= '3');
}

/* The value after a keyword, read as the row's form says; 0 or the row's refusal minor. */
static int32_t s_readKeywordValue(const HostIdTypeInfo *row, const char *text, size_t n,
                                  size_t keywordLength, HostIdRecord *record)
{
    const char *value = text + keywordLength;
    switch (row->form) {
    case VALUE_TEXT:
        if (row->code == IDT_ID && !s_decimalId(value)) {
            return row->parseMinor;
        }
        record->type = row->code;
        l_copy_bounded(record->value.text, value,
                       ((row->flags & HOSTID_NAME_TEXT) ? HOST_ID_NAME_MAX : HOST_ID_TEXT_MAX) + 1);
        return READ_DONE;
    case VALUE_NUMBER:
        record->type = row->code;
        record->value.number = (uint32_t)strtoul(value, NULL, 16);
        return READ_DONE;
    case VALUE_ADDRESS:
        record->type = row->code;
        l_set_host_id_address(record, value);
        return READ_DONE;
    case VALUE_ETHER:
        return l_parse_ether_text(text, (int32_t)n, (int32_t)keywordLength, row->code, record)
                   ? READ_DONE
                   : row->parseMinor;
    case VALUE_WORDS:
    case VALUE_NONE: break;
    }
    return HOSTID_MINOR_BAD_TEXT;
}

/* The caller's parse hook, then the registered vendor-defined types. */
static int32_t s_readVendorType(Job *job, const char *text, HostIdRecord *record)
{
    VendorParseHook hook =
        job != NULL && job->state != NULL ? job->state->vendor.vendorParseHook : NULL;
    int taken = 0;
    if (hook != NULL) {
        taken = hook(record, text) == 0;
        if (!taken) {
            /* A hook that declines leaves nothing behind for the rules after it. */
            memset(record, 0, sizeof(*record));
        }
    }
    if (!taken) {
        taken = l_match_vendor_type(job, record, text);
    }
    if (!taken) {
        return READ_PASSED;
    }
    return l_set_vendor_type_name(job, record, text) == 0 ? READ_DONE : READ_NO_MEMORY;
}

static HostIdType s_wordsType(int32_t words)
{
    int32_t count = 0;
    const HostIdTypeInfo *rows = l_host_id_types(&count);
    for (int32_t i = 0; i < count; i++) {
        if (rows[i].form == VALUE_WORDS && rows[i].words == words) {
            return rows[i].code;
        }
    }
    return IDT_NONE;
}

static int s_hexHalf(const char *text, uint32_t *value)
{
    *value = 0;
    for (int i = 0; i < HALF_DIGITS; i++) {
        int digit = l_hex_value((unsigned char)text[i]);
        if (digit < 0) {
            return 0;
        }
        *value = *value * 16u + (uint32_t)digit;
    }
    return 1;
}

/* Groups "HHHH-HHHH" joined by "-", the first into the highest word. Each half is the four
   characters on its side of the group's "-", and every one of them must be a digit: a group
   read only in part would leave its word unset. */
static int32_t s_readWords(const char *text, size_t n, HostIdRecord *record)
{
    int32_t words = (int32_t)(n + 1) / WORD_GROUP;
    for (int32_t g = 0; g < words; g++) {
        const char *group = text + g * WORD_GROUP;
        uint32_t high = 0;
        uint32_t low = 0;
        if (!s_hexHalf(group, &high) || group[HALF_DIGITS] != '-' ||
            !s_hexHalf(group + HALF_DIGITS + 1, &low) ||
            (g + 1 < words && group[WORD_GROUP - 1] != '-')) {
            return HOSTID_MINOR_BAD_TEXT;
        }
        record->value.words[words - 1 - g] = high << 16 | low;
    }
    record->type = s_wordsType(words);
    return READ_DONE;
}

static void s_setNumber(HostIdRecord *record, const char *digits, int base, int16_t form)
{
    record->type = IDT_NUMBER;
    record->numberForm = form;
    record->value.number = (uint32_t)strtoul(digits, NULL, base);
}

/* Reads one text into record by the first rule that applies: READ_DONE, READ_NO_MEMORY, or
   the minor of the refusal. */
static int32_t s_read(Job *job, const char *text, HostIdRecord *record)
{
    /* The writer's "X" mark goes before numbers and adapter addresses alone; what follows it
       is not read, and the record has no type. */
    if (text[0] == 'X' || text[0] == 'x') {
        record->xPrefix = 1;
        return READ_DONE;
    }
    size_t n = strlen(text);
    size_t keywordLength = 0;
    const HostIdTypeInfo *keyword = s_keywordRow(job, text, &keywordLength);
    if (keyword != NULL && (keyword->flags & HOSTID_PARSE_FIRST)) {
        return s_readKeywordValue(keyword, text, n, keywordLength, record);
    }
    int32_t vendor = s_readVendorType(job, text, record);
    if (vendor != READ_PASSED) {
        return vendor;
    }
    int allHex = s_allHex(text);
    if (n == ETHER_DIGITS && allHex) {
        l_parse_ether_text(text, (int32_t)n, 0, IDT_ETHER, record);
        return READ_DONE;
    }
    if (n > HALF_DIGITS && text[HALF_DIGITS] == '-' && (n + 1) % WORD_GROUP == 0 &&
        s_wordsType((int32_t)(n + 1) / WORD_GROUP) != IDT_NONE) {
        return s_readWords(text, n, record);
    }
    if (keyword != NULL) {
        return s_readKeywordValue(keyword, text, n, keywordLength, record);
    }
    if (n <= DECIMAL_TEXT_MAX && text[0] == '#' && l_all_digits(text + 1)) {
        s_setNumber(record, text + 1, 10, HOST_ID_NUMBER_DECIMAL);
        return READ_DONE;
    }
    if (n >= DECIMAL_BARE_MIN && n <= DECIMAL_BARE_MAX && l_all_digits(text)) {
        s_setNumber(record, text, 10, HOST_ID_NUMBER_DECIMAL);
        return READ_DONE;
    }
    if (n >= 1 && n <= HEX_NUMBER_MAX && allHex) {
        s_setNumber(record, text, 16,
                    n == HEX_NUMBER_MAX ? HOST_ID_NUMBER_HEX8 : HOST_ID_NUMBER_HEX);
        return READ_DONE;
    }
    const char *equals = strchr(text, '=');
    if (equals != NULL && equals != text && strchr(equals + 1, '=') == NULL) {
        record->type = IDT_VENDORDEF;
        l_copy_bounded(record->value.text, equals + 1, HOST_ID_TEXT_MAX + 1);
        return l_set_vendor_type_name(job, record, text) == 0 ? READ_DONE : READ_NO_MEMORY;
    }
    return HOSTID_MINOR_BAD_TEXT;
}

/* One text into *out: 0, ERR_BAD_HOST_ID (recorded in the job) or ERR_OUT_OF_MEMORY (left to
   the caller to record). */
static int s_parse(Job *job, const char *text, HostIdRecord **out)
{
    *out = NULL;
    HostIdRecord work;
    memset(&work, 0, sizeof(work));
    int32_t outcome = text != NULL ? s_read(job, text, &work) : HOSTID_MINOR_BAD_TEXT;
    if (outcome == READ_NO_MEMORY) {
        return ERR_OUT_OF_MEMORY;
    }
    if (outcome != READ_DONE) {
        l_raise_error(job, ERR_BAD_HOST_ID, outcome, 0, text, ERR_DISPLAY_ALL);
        return ERR_BAD_HOST_ID;
    }
    HostIdRecord *record = l_new_host_id_record();
    if (record == NULL) {
        l_release(work.typeName);
        return ERR_OUT_OF_MEMORY;
    }
    *record = work;
    record->next = NULL;
    *out = record;
    return 0;
}

HostIdRecord *l_parse_host_id(Job *job, const char *text)
{
    HostIdRecord *record = NULL;
    s_parse(job, text, &record);
    return record;
}

int l_parse_host_id_list(Job *job, HostIdRecord **out, char *text)
{
    if (text == NULL) {
        return 0;
    }
    if (out == NULL) {
        return ERR_BAD_ARGUMENT;
    }
    *out = NULL;
    if (*text == '"') {
        text++;
    }
    size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '"') {
        text[length - 1] = '\0';
    }
    HostIdRecord **tail = out;
    int rc = 0;
    for (;;) {
        char *separator = text + strcspn(text, " \t");
        char *rest = NULL;
        if (*separator != '\0') {
            *separator = '\0';
            rest = separator + 1;
            while (isspace((unsigned char)*rest)) {
                rest++;
            }
        }
        HostIdRecord *record = NULL;
        rc = s_parse(job, text, &record);
        if (rc != 0) {
            break;
        }
        *tail = record;
        tail = &record->next;
        if (rest == NULL) {
            break;
        }
        text = rest;
    }
    /* Every item's own outcome: a list cut short by memory is no success either. */
    if (rc == ERR_OUT_OF_MEMORY) {
        l_raise_error(job, ERR_OUT_OF_MEMORY, ERR_MINOR_NONE, 0, NULL, ERR_DISPLAY_ALL);
    }
    return rc;
}

int l_parse_record_host_id_list(Job *job, HostIdRecord **out, const HostIdRecord *record)
{
    if (record == NULL) {
        if (out != NULL) {
            *out = NULL;
        }
        return 0;
    }
    return l_parse_host_id_list(job, out, l_host_id_list_text(job, record));
}
