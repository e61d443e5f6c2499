/* Host-ID records: life cycle, type codes and keywords, chain reordering, address slots. */
#include "idlib/hostid/l_hostid.h"
#include "idlib/hostid/l_hostid_seam.h"
#include "idlib/job/l_job.h"
#include "idlib/sock/l_sock.h"
#include "idlib/util/l_util.h"

#include <stdlib.h>
#include <string.h>

typedef struct HostIdKeyword {
    int type;
    const char *longKeyword;
    const char *shortKeyword;
} HostIdKeyword;

/* Types written bare (NUMBER, ETHER, HEXWORDS) have no row. */
static const HostIdKeyword s_keywords[] = {
    {IDT_USER, "USER=", NULL},
    {IDT_DISPLAY, "DISPLAY=", NULL},
    {IDT_HOSTNAME, "HOSTNAME=", NULL},
    {IDT_ID_STRING, "ID_STRING=", "IDS="},
    {IDT_DISK_SERIAL_NUM, "DISK_SERIAL_NUM=", "VSN="},
    {IDT_INTERNET, "INTERNET=", NULL},
    {IDT_ID, "ID=", NULL},
    {IDT_DOMAIN, "DOMAIN=", NULL},
    {IDT_CPU, "CPU=", NULL},
    {IDT_DRIVE_GEOMETRY, "DRIVE_GEOMETRY=", NULL},
    {IDT_BIOS, "BIOS=", NULL},
    {IDT_COMPOSITE, "COMPOSITE=", NULL},
    {IDT_HWETHERNET, "HWETHERNET=", NULL},
    {IDT_PHY_DISK_SERIAL_NUM, "PHY_DISK_SERIAL_NUM=", NULL},
    {IDT_PHY_DISPLAY, "PHY_DISPLAY=", NULL},
    {IDT_PHY_ETHER, "PHY_ETHER=", NULL},
    {IDT_PHY_HOSTNAME, "PHY_HOSTNAME=", NULL},
    {IDT_PHY_INTERNET, "PHY_INTERNET=", NULL},
    {IDT_PHY_USER, "PHY_USER=", NULL},
    {IDT_VMW_ETHER, "VMW_ETHER=", NULL},
    {IDT_VMW_HOSTNAME, "VMW_HOSTNAME=", NULL},
    {IDT_VMW_INTERNET, "VMW_INTERNET=", NULL},
    {IDT_VMW_UUID, "VMW_UUID=", NULL},
    {IDT_HPV_ETHER, "HPV_ETHER=", NULL},
    {IDT_HPV_HOSTNAME, "HPV_HOSTNAME=", NULL},
    {IDT_HPV_INTERNET, "HPV_INTERNET=", NULL},
    {IDT_HPV_UUID, "HPV_UUID=", NULL},
    {IDT_HPV_DISK_SERIAL_NUM, "HPV_DISK_SERIAL_NUM=", NULL},
    {IDT_VM_UUID, "VM_UUID=", NULL},
    {IDT_VM_GENID, "VM_GENID=", NULL},
    {IDT_VM_FAMILY, "VM_FAMILY=", NULL},
    {IDT_VM_NAME, "VM_NAME=", NULL},
    {IDT_VM_VMID, "VM_VMID=", NULL},
    {IDT_KVB_ETHER, "KVB_ETHER=", NULL},
    {IDT_KVB_INTERNET, "KVB_INTERNET=", NULL},
    {IDT_KVB_HOSTNAME, "KVB_HOSTNAME=", NULL},
    {IDT_CONTAINER_ID, "CONTAINER_ID=", NULL},
    {IDT_AMZN_EIP, "AMZN_EIP=", NULL},
    {IDT_AMZN_AMI, "AMZN_AMI=", NULL},
    {IDT_AMZN_IID, "AMZN_IID=", NULL},
};

const char *l_host_id_keyword(int type, int shortForms)
{
    for (size_t i = 0; i < sizeof(s_keywords) / sizeof(s_keywords[0]); i++) {
        if (s_keywords[i].type == type) {
            if (shortForms && s_keywords[i].shortKeyword != NULL) {
                return s_keywords[i].shortKeyword;
            }
            return s_keywords[i].longKeyword;
        }
    }
    return NULL;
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

int l_host_id_types_match(int typeA, int typeB)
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
