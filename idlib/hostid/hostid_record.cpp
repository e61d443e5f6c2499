/* Host-ID records: the type table, life cycle, chain reordering, address slots. */
#include "idlib/hostid/l_hostid.h"
#include "idlib/job/l_job.h"
#include "idlib/sock/l_sock.h"
#include "idlib/util/l_util.h"

#include <stdlib.h>
#include <string.h>

/* Memory of the records themselves. */
static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(calloc),
#define osCalloc CMN_OS(s_syscalls, 0, calloc)
    CMN_SYSCALL_ROW(free),
#define osFree CMN_OS(s_syscalls, 1, free)
};

CMN_SYSCALL_SETTER(l_hostid_record_set_system_call, s_syscalls)

/* One row per type code, in code order; a range row covers code..last. Whether a value is
   six bytes, a number, an address or words, and so whether it is written with the "X" mark,
   follows from its form and is not said again. */
static const HostIdTypeInfo s_types[] = {
    {IDT_DEFAULT_REQUEST, 0, NULL, NULL, VALUE_NONE, 0, COLLECT_ADAPTERS, HOSTID_REQUEST_ONLY},
    {IDT_NUMBER, 0, NULL, NULL, VALUE_NUMBER, 0, COLLECT_ADAPTERS, 0},
    {IDT_ETHER, 0, NULL, NULL, VALUE_ETHER, 0, COLLECT_ADAPTERS, HOSTID_VOLATILE},
    {IDT_USER, 0, "USER=", NULL, VALUE_TEXT, 0, COLLECT_USER, 0},
    {IDT_DISPLAY, 0, "DISPLAY=", NULL, VALUE_TEXT, 0, COLLECT_DISPLAY, 0},
    {IDT_HOSTNAME, 0, "HOSTNAME=", NULL, VALUE_TEXT, 0, COLLECT_HOST_NAME, 0},
    {IDT_ID_STRING, 0, "ID_STRING=", "IDS=", VALUE_TEXT, 0, COLLECT_ADAPTERS, 0},
    {IDT_DISK_SERIAL_NUM, 0, "DISK_SERIAL_NUM=", "VSN=", VALUE_NUMBER, 0, COLLECT_VOLUME, 0},
    {IDT_INTERNET, 0, "INTERNET=", NULL, VALUE_ADDRESS, 0, COLLECT_INTERNET, 0},
    {IDT_ID, 0, "ID=", NULL, VALUE_TEXT, 0, COLLECT_ADAPTERS, 0},
    {IDT_DOMAIN, 0, "DOMAIN=", NULL, VALUE_TEXT, 0, COLLECT_EMPTY, 0},
    {IDT_HEXWORDS1, 0, NULL, NULL, VALUE_WORDS, 1, COLLECT_UNSUPPORTED, 0},
    {IDT_HEXWORDS2, 0, NULL, NULL, VALUE_WORDS, 2, COLLECT_UNSUPPORTED, 0},
    {IDT_HEXWORDS3, 0, NULL, NULL, VALUE_WORDS, 3, COLLECT_UNSUPPORTED, 0},
    {IDT_CPU, 0, "CPU=", NULL, VALUE_NUMBER, 0, COLLECT_CPU, 0},
    {IDT_DRIVE_GEOMETRY, 0, "DRIVE_GEOMETRY=", NULL, VALUE_NUMBER, 0, COLLECT_GEOMETRY, 0},
    {IDT_BIOS, 0, "BIOS=", NULL, VALUE_NUMBER, 0, COLLECT_BIOS, 0},
    {IDT_COMPOSITE, 0, "COMPOSITE=", NULL, VALUE_TEXT, 0, COLLECT_COMPOSITE, HOSTID_VOLATILE},
    {IDT_HWETHERNET, 0, "HWETHERNET=", NULL, VALUE_ETHER, 0, COLLECT_HW_ETHER, 0},
    /* Routed to IDT_INTERNET before the cache, which collects them like codes without a type. */
    {IDT_INTERNET_V6, 0, NULL, NULL, VALUE_NONE, 0, COLLECT_ADAPTERS, HOSTID_REQUEST_ONLY},
    {IDT_INTERNET_V4, 0, NULL, NULL, VALUE_NONE, 0, COLLECT_ADAPTERS, HOSTID_REQUEST_ONLY},
    {IDT_VOLATILE_FIRST, IDT_VOLATILE_LAST, NULL, NULL, VALUE_NONE, 0, COLLECT_ADAPTERS,
     HOSTID_VOLATILE},
    {IDT_PHY_DISK_SERIAL_NUM, 0, "PHY_DISK_SERIAL_NUM=", NULL, VALUE_NUMBER, 0, COLLECT_VOLUME, 0},
    {IDT_PHY_DISPLAY, 0, "PHY_DISPLAY=", NULL, VALUE_TEXT, 0, COLLECT_DISPLAY, 0},
    {IDT_PHY_ETHER, 0, "PHY_ETHER=", NULL, VALUE_ETHER, 0, COLLECT_ADAPTERS, HOSTID_VOLATILE},
    {IDT_PHY_HOSTNAME, 0, "PHY_HOSTNAME=", NULL, VALUE_TEXT, 0, COLLECT_HOST_NAME, 0},
    {IDT_PHY_INTERNET, 0, "PHY_INTERNET=", NULL, VALUE_ADDRESS, 0, COLLECT_INTERNET, 0},
    {IDT_PHY_USER, 0, "PHY_USER=", NULL, VALUE_TEXT, 0, COLLECT_USER, 0},
    {IDT_VMW_ETHER, 0, "VMW_ETHER=", NULL, VALUE_ETHER, 0, COLLECT_ADAPTERS, 0},
    {IDT_VMW_HOSTNAME, 0, "VMW_HOSTNAME=", NULL, VALUE_TEXT, 0, COLLECT_ADAPTERS, 0},
    {IDT_VMW_INTERNET, 0, "VMW_INTERNET=", NULL, VALUE_ADDRESS, 0, COLLECT_ADAPTERS, 0},
    {IDT_VMW_UUID, 0, "VMW_UUID=", NULL, VALUE_TEXT, 0, COLLECT_VM, 0},
    {IDT_HPV_ETHER, 0, "HPV_ETHER=", NULL, VALUE_ETHER, 0, COLLECT_ADAPTERS, 0},
    {IDT_HPV_HOSTNAME, 0, "HPV_HOSTNAME=", NULL, VALUE_TEXT, 0, COLLECT_ADAPTERS, 0},
    {IDT_HPV_INTERNET, 0, "HPV_INTERNET=", NULL, VALUE_ADDRESS, 0, COLLECT_ADAPTERS, 0},
    {IDT_HPV_UUID, 0, "HPV_UUID=", NULL, VALUE_TEXT, 0, COLLECT_VM, 0},
    {IDT_HPV_DISK_SERIAL_NUM, 0, "HPV_DISK_SERIAL_NUM=", NULL, VALUE_NUMBER, 0, COLLECT_ADAPTERS,
     0},
    {IDT_VM_UUID, 0, "VM_UUID=", NULL, VALUE_TEXT, 0, COLLECT_VM, 0},
    {IDT_VM_GENID, 0, "VM_GENID=", NULL, VALUE_TEXT, 0, COLLECT_VM, 0},
    {IDT_VM_FAMILY, 0, "VM_FAMILY=", NULL, VALUE_TEXT, 0, COLLECT_VM, 0},
    {IDT_VM_NAME, 0, "VM_NAME=", NULL, VALUE_TEXT, 0, COLLECT_VM, 0},
    {IDT_VM_VMID, 0, "VM_VMID=", NULL, VALUE_TEXT, 0, COLLECT_VM, 0},
    {IDT_KVB_ETHER, 0, "KVB_ETHER=", NULL, VALUE_ETHER, 0, COLLECT_ADAPTERS, 0},
    {IDT_KVB_INTERNET, 0, "KVB_INTERNET=", NULL, VALUE_ADDRESS, 0, COLLECT_ADAPTERS, 0},
    {IDT_KVB_HOSTNAME, 0, "KVB_HOSTNAME=", NULL, VALUE_TEXT, 0, COLLECT_ADAPTERS, 0},
    {IDT_CONTAINER_ID, 0, "CONTAINER_ID=", NULL, VALUE_TEXT, 0, COLLECT_CONTAINER, 0},
    {IDT_AMZN_EIP, 0, "AMZN_EIP=", NULL, VALUE_ADDRESS, 0, COLLECT_CLOUD, HOSTID_VOLATILE},
    {IDT_AMZN_AMI, 0, "AMZN_AMI=", NULL, VALUE_TEXT, 0, COLLECT_CLOUD, HOSTID_VOLATILE},
    {IDT_AMZN_IID, 0, "AMZN_IID=", NULL, VALUE_TEXT, 0, COLLECT_CLOUD, HOSTID_VOLATILE},
    {IDT_CLOUD_UNNAMED_FIRST, IDT_CLOUD_LAST, NULL, NULL, VALUE_NONE, 0, COLLECT_CLOUD,
     HOSTID_VOLATILE},
    {IDT_VENDORDEF, IDT_VENDORDEF_MAX, NULL, NULL, VALUE_TEXT, 0, COLLECT_VENDOR,
     HOSTID_VOLATILE | HOSTID_VENDOR_NAMED},
};

/* A code without a type writes nothing and, like any code the cache has no source for,
   is collected as adapter addresses. */
static const HostIdTypeInfo s_untyped = {
    IDT_NONE, 0, NULL, NULL, VALUE_NONE, 0, COLLECT_ADAPTERS, 0,
};

#define TYPE_ROWS ((int32_t)(sizeof(s_types) / sizeof(s_types[0])))

const HostIdTypeInfo *l_host_id_type_info(HostIdType type)
{
    for (int32_t i = 0; i < TYPE_ROWS; i++) {
        const HostIdTypeInfo *row = &s_types[i];
        HostIdType last = row->last != 0 ? row->last : row->code;
        if (type >= row->code && type <= last) {
            return row;
        }
    }
    return &s_untyped;
}

const HostIdTypeInfo *l_host_id_types(int32_t *count)
{
    if (count != NULL) {
        *count = TYPE_ROWS;
    }
    return s_types;
}

const HostIdTypeInfo *l_host_id_type_of_keyword(Job *job, const char *keyword)
{
    if (keyword == NULL) {
        return NULL;
    }
    int caseSensitive = l_job_case_sensitive(job);
    for (int32_t i = 0; i < TYPE_ROWS; i++) {
        const HostIdTypeInfo *row = &s_types[i];
        if ((row->longKeyword != NULL && l_names_equal(caseSensitive, row->longKeyword, keyword)) ||
            (row->shortKeyword != NULL &&
             l_names_equal(caseSensitive, row->shortKeyword, keyword))) {
            return row;
        }
    }
    return NULL;
}

const char *l_host_id_keyword(HostIdType type, int shortForms)
{
    const HostIdTypeInfo *row = l_host_id_type_info(type);
    if (shortForms && row->shortKeyword != NULL) {
        return row->shortKeyword;
    }
    return row->longKeyword;
}

HostIdRecord *l_new_host_id_record(void)
{
    return (HostIdRecord *)osCalloc(1, sizeof(HostIdRecord));
}

void l_delete_host_id_record(HostIdRecord *record)
{
    if (record == NULL) {
        return;
    }
    l_release(record->typeName);
    osFree(record);
}

int l_host_id_types_match(HostIdType typeA, HostIdType typeB)
{
    return typeA == typeB ? 1 : 0;
}

/* Every record of found's type goes to the end of the chain, in chain order. Taking all of
   them, not only the first run, keeps the sub-chain that starts at the first of them free of
   other types even in a mixed chain (one from a vendor collect hook, say), and the tail test
   of the simple case falls out: a chain that already ends with all of them is left as it is.
   So tail, the chain's last record, is not needed: a mixed chain can end with found's type
   and still hold others of it further up. */
void l_move_host_ids_to_end(Job *job, HostIdRecord *found, HostIdRecord *tail)
{
    (void)tail;
    if (job == NULL || found == NULL || job->hostIds == NULL) {
        return;
    }
    HostIdRecord *othersHead = NULL;
    HostIdRecord **othersEnd = &othersHead;
    HostIdRecord *matchHead = NULL;
    HostIdRecord **matchEnd = &matchHead;
    for (HostIdRecord *r = job->hostIds; r != NULL; r = r->next) {
        if (l_host_id_types_match(r->type, found->type)) {
            *matchEnd = r;
            matchEnd = &r->next;
        } else {
            *othersEnd = r;
            othersEnd = &r->next;
        }
    }
    *matchEnd = NULL;
    *othersEnd = matchHead;
    job->hostIds = othersHead;
}

char *l_host_id_address(HostIdRecord *record)
{
    return record != NULL ? record->addressSlot : NULL;
}

char *l_host_id_saved_address(HostIdRecord *record)
{
    return record != NULL ? record->savedAddressSlot : NULL;
}

void l_save_host_id_address(HostIdRecord *record)
{
    if (record != NULL) {
        memcpy(record->savedAddressSlot, record->addressSlot, HOST_ID_ADDRESS_SIZE);
    }
}

void l_restore_host_id_address(HostIdRecord *record)
{
    if (record != NULL) {
        memcpy(record->addressSlot, record->savedAddressSlot, HOST_ID_ADDRESS_SIZE);
        memset(record->savedAddressSlot, 0, HOST_ID_ADDRESS_SIZE);
    }
}

/* The accepted run of a pattern text, when out has room for it. */
static void s_copyRun(char *out, int32_t size, const char *run, int32_t n)
{
    if (out != NULL && size > n) {
        memcpy(out, run, (size_t)n);
        out[n] = '\0';
    }
}

/* An IPv4 address or pattern: dotted parts of digits or "*", exactly three dots, at most 12
   digits and stars; copied without leading blanks. Exact addresses take the resolver's
   canonical form. */
static int s_ipv4PatternText(const char *text, char *out, int32_t size)
{
    if (text == NULL || strchr(text, ':') != NULL) {
        return 0;
    }
    if (strchr(text, '*') == NULL && l_is_ipv4_text(text, out, size)) {
        return 1;
    }
    while (*text == ' ' || *text == '\t') {
        text++;
    }
    if (strchr(text, '.') == NULL) {
        return 0;
    }
    int dots = 0;
    int marks = 0;
    int32_t n = 0;
    for (; text[n] != '\0'; n++) {
        char c = text[n];
        if (c == '.') {
            dots++;
        } else if ((c >= '0' && c <= '9') || c == '*') {
            marks++;
        } else {
            break;
        }
    }
    if (dots != 3 || marks > 12) {
        return 0;
    }
    s_copyRun(out, size, text, n);
    return 1;
}

/* An IPv6 address or pattern: hexadecimal groups or "*", at most one "::", eight groups of
   at most four characters; a pattern is copied with its "::" expanded. */
static int s_ipv6PatternText(const char *text, char *out, int32_t size)
{
    if (text == NULL) {
        return 0;
    }
    if (strchr(text, '*') == NULL && l_is_ipv6_text(text, out, size)) {
        return 1;
    }
    while (*text == ' ' || *text == '\t') {
        text++;
    }
    if (strchr(text, '.') != NULL || strchr(text, ':') == NULL) {
        return 0;
    }
    int colons = 0;
    for (const char *p = text; *p != '\0'; p++) {
        colons += *p == ':';
    }
    const char *gap = strstr(text, "::");
    if (gap != NULL && strstr(gap + 1, "::") != NULL) {
        return 0;
    }
    char expanded[HOST_ID_ADDRESS_SIZE * 2];
    if (gap == NULL) {
        if (colons < 7) {
            return 0;
        }
        l_copy_bounded(expanded, text, (int32_t)sizeof(expanded));
    } else {
        int missing = 7 - colons;
        size_t head = (size_t)(gap - text) + 1;
        if (head >= sizeof(expanded)) {
            return 0;
        }
        memcpy(expanded, text, head);
        expanded[head] = '\0';
        l_append_bounded(expanded, "0", (int32_t)sizeof(expanded));
        for (int i = 0; i < missing; i++) {
            l_append_bounded(expanded, ":0", (int32_t)sizeof(expanded));
        }
        l_append_bounded(expanded, gap + 1, (int32_t)sizeof(expanded));
    }
    int marks = 0;
    int group = 0;
    colons = 0;
    int32_t n = 0;
    for (; expanded[n] != '\0'; n++) {
        char c = expanded[n];
        if (c == ':') {
            colons++;
            group = 0;
        } else if (l_is_xdigit((unsigned char)c) || c == '*') {
            marks++;
            if (++group > 4) {
                return 0;
            }
        } else {
            break;
        }
    }
    if (colons != 7 || marks > 32) {
        return 0;
    }
    s_copyRun(out, size, expanded, n);
    return 1;
}

/* Octets of an accepted IPv4 pattern: "*" parts are -1, others their leading number kept
   in 16 bits (a part may hold up to twelve digits, beyond what an int holds). */
static void s_ipv4PatternOctets(const char *text, int16_t octets[4])
{
    const char *part = text;
    for (int i = 0; i < 4; i++) {
        if (*part == '*') {
            octets[i] = -1;
        } else {
            uint32_t value = 0;
            for (const char *d = part; *d >= '0' && *d <= '9'; d++) {
                value = value * 10u + (uint32_t)(*d - '0');
            }
            octets[i] = (int16_t)(uint16_t)value;
        }
        const char *dot = strchr(part, '.');
        if (dot == NULL) {
            break;
        }
        part = dot + 1;
    }
}

void l_set_host_id_address(HostIdRecord *record, const char *text)
{
    if (record == NULL) {
        return;
    }
    memset(record->addressSlot, 0, HOST_ID_ADDRESS_SIZE);
    if (text == NULL) {
        memset(record->value.octets, 0, sizeof(record->value.octets));
        return;
    }
    if (s_ipv4PatternText(text, record->addressSlot, HOST_ID_ADDRESS_SIZE)) {
        s_ipv4PatternOctets(record->addressSlot, record->value.octets);
        return;
    }
    if (!s_ipv6PatternText(text, record->addressSlot, HOST_ID_ADDRESS_SIZE)) {
        memset(record->addressSlot, 0, HOST_ID_ADDRESS_SIZE);
    }
}
