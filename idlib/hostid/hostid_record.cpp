/* Host-ID records: the type table, life cycle, chain reordering, address slots. */
#include "idlib/api/l_api.h"
#include "idlib/api/l_job_record.h"
#include "idlib/hostid/l_hostid.h"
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

// osCalloc and osFree reach their rows by position (0 for calloc, 1 for free), so the two rows
// must stay in this order and any new row goes after them.
CMN_SYSCALL_SETTER(l_hostid_record_set_system_call, s_syscalls)

/* One row per type code, in code order; a range row covers code..last. Whether a value is
   six bytes, a number, an address or words, and so whether it is written with the "X" mark
   and how two values compare, follows from its form and is not said again; the flags say
   where a type departs from its form. */
static const HostIdTypeInfo s_types[] = {
    /* clang-format off */
    /* code                   last               long keyword            short   form           words collector            flags                                                        parse minor */
    {IDT_DEFAULT_REQUEST,     0,                 NULL,                   NULL,   VALUE_NONE,    0,    COLLECT_ADAPTERS,    HOSTID_REQUEST_ONLY,                                         0},
    {IDT_NUMBER,              0,                 NULL,                   NULL,   VALUE_NUMBER,  0,    COLLECT_ADAPTERS,    0,                                                           0},
    {IDT_ETHER,               0,                 NULL,                   NULL,   VALUE_ETHER,   0,    COLLECT_ADAPTERS,    HOSTID_VOLATILE,                                             0},
    {IDT_USER,                0,                 "USER=",                NULL,   VALUE_TEXT,    0,    COLLECT_USER,        HOSTID_PARSE_FIRST | HOSTID_NAME_TEXT,                       0},
    {IDT_DISPLAY,             0,                 "DISPLAY=",             NULL,   VALUE_TEXT,    0,    COLLECT_DISPLAY,     HOSTID_PARSE_FIRST | HOSTID_NAME_TEXT,                       0},
    {IDT_HOSTNAME,            0,                 "HOSTNAME=",            NULL,   VALUE_TEXT,    0,    COLLECT_HOST_NAME,   HOSTID_PARSE_FIRST | HOSTID_NAME_TEXT | HOSTID_MATCH_HOST,   0},
    {IDT_ID_STRING,           0,                 "ID_STRING=",           "IDS=", VALUE_TEXT,    0,    COLLECT_ADAPTERS,    HOSTID_PARSE_FIRST,                                          0},
    {IDT_DISK_SERIAL_NUM,     0,                 "DISK_SERIAL_NUM=",     "VSN=", VALUE_NUMBER,  0,    COLLECT_VOLUME,      0,                                                           0},
    {IDT_INTERNET,            0,                 "INTERNET=",            NULL,   VALUE_ADDRESS, 0,    COLLECT_INTERNET,    0,                                                           0},
    {IDT_ID,                  0,                 "ID=",                  NULL,   VALUE_TEXT,    0,    COLLECT_ADAPTERS,    HOSTID_PARSE_FIRST | HOSTID_MATCH_ANY,                       HOSTID_MINOR_BAD_ID},
    {IDT_DOMAIN,              0,                 "DOMAIN=",              NULL,   VALUE_TEXT,    0,    COLLECT_EMPTY,       HOSTID_PARSE_FIRST | HOSTID_NAME_TEXT | HOSTID_MATCH_DOMAIN, 0},
    {IDT_HEXWORDS1,           0,                 NULL,                   NULL,   VALUE_WORDS,   1,    COLLECT_UNSUPPORTED, 0,                                                           0},
    {IDT_HEXWORDS2,           0,                 NULL,                   NULL,   VALUE_WORDS,   2,    COLLECT_UNSUPPORTED, 0,                                                           0},
    {IDT_HEXWORDS3,           0,                 NULL,                   NULL,   VALUE_WORDS,   3,    COLLECT_UNSUPPORTED, 0,                                                           0},
    {IDT_CPU,                 0,                 "CPU=",                 NULL,   VALUE_NUMBER,  0,    COLLECT_CPU,         0,                                                           0},
    {IDT_DRIVE_GEOMETRY,      0,                 "DRIVE_GEOMETRY=",      NULL,   VALUE_NUMBER,  0,    COLLECT_GEOMETRY,    0,                                                           0},
    {IDT_BIOS,                0,                 "BIOS=",                NULL,   VALUE_NUMBER,  0,    COLLECT_BIOS,        0,                                                           0},
    {IDT_COMPOSITE,           0,                 "COMPOSITE=",           NULL,   VALUE_TEXT,    0,    COLLECT_COMPOSITE,   HOSTID_VOLATILE,                                             0},
    {IDT_HWETHERNET,          0,                 "HWETHERNET=",          NULL,   VALUE_ETHER,   0,    COLLECT_HW_ETHER,    HOSTID_PARSE_FIRST,                                          HOSTID_MINOR_BAD_TEXT},
    /* Routed to IDT_INTERNET before the cache, which collects them like codes without a type. */
    {IDT_INTERNET_V6,         0,                 NULL,                   NULL,   VALUE_NONE,    0,    COLLECT_ADAPTERS,    HOSTID_REQUEST_ONLY,                                         0},
    {IDT_INTERNET_V4,         0,                 NULL,                   NULL,   VALUE_NONE,    0,    COLLECT_ADAPTERS,    HOSTID_REQUEST_ONLY,                                         0},
    {IDT_VOLATILE_FIRST,      IDT_VOLATILE_LAST, NULL,                   NULL,   VALUE_NONE,    0,    COLLECT_ADAPTERS,    HOSTID_VOLATILE,                                             0},
    {IDT_PHY_DISK_SERIAL_NUM, 0,                 "PHY_DISK_SERIAL_NUM=", NULL,   VALUE_NUMBER,  0,    COLLECT_VOLUME,      0,                                                           0},
    {IDT_PHY_DISPLAY,         0,                 "PHY_DISPLAY=",         NULL,   VALUE_TEXT,    0,    COLLECT_DISPLAY,     HOSTID_PARSE_FIRST | HOSTID_NAME_TEXT,                       0},
    {IDT_PHY_ETHER,           0,                 "PHY_ETHER=",           NULL,   VALUE_ETHER,   0,    COLLECT_ADAPTERS,    HOSTID_VOLATILE | HOSTID_PARSE_FIRST,                        HOSTID_MINOR_BAD_PHY_ETHER},
    {IDT_PHY_HOSTNAME,        0,                 "PHY_HOSTNAME=",        NULL,   VALUE_TEXT,    0,    COLLECT_HOST_NAME,   HOSTID_PARSE_FIRST | HOSTID_NAME_TEXT | HOSTID_MATCH_HOST,   0},
    {IDT_PHY_INTERNET,        0,                 "PHY_INTERNET=",        NULL,   VALUE_ADDRESS, 0,    COLLECT_INTERNET,    0,                                                           0},
    {IDT_PHY_USER,            0,                 "PHY_USER=",            NULL,   VALUE_TEXT,    0,    COLLECT_USER,        HOSTID_PARSE_FIRST | HOSTID_NAME_TEXT,                       0},
    {IDT_VMW_ETHER,           0,                 "VMW_ETHER=",           NULL,   VALUE_ETHER,   0,    COLLECT_ADAPTERS,    0,                                                           HOSTID_MINOR_BAD_VMW_ETHER},
    {IDT_VMW_HOSTNAME,        0,                 "VMW_HOSTNAME=",        NULL,   VALUE_TEXT,    0,    COLLECT_ADAPTERS,    HOSTID_NAME_TEXT,                                            0},
    {IDT_VMW_INTERNET,        0,                 "VMW_INTERNET=",        NULL,   VALUE_ADDRESS, 0,    COLLECT_ADAPTERS,    0,                                                           0},
    {IDT_VMW_UUID,            0,                 "VMW_UUID=",            NULL,   VALUE_TEXT,    0,    COLLECT_VM,          0,                                                           0},
    {IDT_HPV_ETHER,           0,                 "HPV_ETHER=",           NULL,   VALUE_ETHER,   0,    COLLECT_ADAPTERS,    0,                                                           HOSTID_MINOR_BAD_HPV_ETHER},
    {IDT_HPV_HOSTNAME,        0,                 "HPV_HOSTNAME=",        NULL,   VALUE_TEXT,    0,    COLLECT_ADAPTERS,    HOSTID_NAME_TEXT,                                            0},
    {IDT_HPV_INTERNET,        0,                 "HPV_INTERNET=",        NULL,   VALUE_ADDRESS, 0,    COLLECT_ADAPTERS,    0,                                                           0},
    {IDT_HPV_UUID,            0,                 "HPV_UUID=",            NULL,   VALUE_TEXT,    0,    COLLECT_VM,          0,                                                           0},
    {IDT_HPV_DISK_SERIAL_NUM, 0,                 "HPV_DISK_SERIAL_NUM=", NULL,   VALUE_NUMBER,  0,    COLLECT_ADAPTERS,    0,                                                           0},
    {IDT_VM_UUID,             0,                 "VM_UUID=",             NULL,   VALUE_TEXT,    0,    COLLECT_VM,          0,                                                           0},
    {IDT_VM_GENID,            0,                 "VM_GENID=",            NULL,   VALUE_TEXT,    0,    COLLECT_VM,          HOSTID_MATCH_NEVER,                                          0},
    {IDT_VM_FAMILY,           0,                 "VM_FAMILY=",           NULL,   VALUE_TEXT,    0,    COLLECT_VM,          HOSTID_MATCH_NEVER,                                          0},
    {IDT_VM_NAME,             0,                 "VM_NAME=",             NULL,   VALUE_TEXT,    0,    COLLECT_VM,          HOSTID_MATCH_NEVER,                                          0},
    {IDT_VM_VMID,             0,                 "VM_VMID=",             NULL,   VALUE_TEXT,    0,    COLLECT_VM,          HOSTID_MATCH_NEVER,                                          0},
    {IDT_KVB_ETHER,           0,                 "KVB_ETHER=",           NULL,   VALUE_ETHER,   0,    COLLECT_ADAPTERS,    0,                                                           HOSTID_MINOR_BAD_KVB_ETHER},
    {IDT_KVB_INTERNET,        0,                 "KVB_INTERNET=",        NULL,   VALUE_ADDRESS, 0,    COLLECT_ADAPTERS,    0,                                                           0},
    {IDT_KVB_HOSTNAME,        0,                 "KVB_HOSTNAME=",        NULL,   VALUE_TEXT,    0,    COLLECT_ADAPTERS,    HOSTID_NAME_TEXT,                                            0},
    {IDT_CONTAINER_ID,        0,                 "CONTAINER_ID=",        NULL,   VALUE_TEXT,    0,    COLLECT_CONTAINER,   0,                                                           0},
    {IDT_AMZN_EIP,            0,                 "AMZN_EIP=",            NULL,   VALUE_ADDRESS, 0,    COLLECT_CLOUD,       HOSTID_VOLATILE,                                             0},
    {IDT_AMZN_AMI,            0,                 "AMZN_AMI=",            NULL,   VALUE_TEXT,    0,    COLLECT_CLOUD,       HOSTID_VOLATILE,                                             0},
    {IDT_AMZN_IID,            0,                 "AMZN_IID=",            NULL,   VALUE_TEXT,    0,    COLLECT_CLOUD,       HOSTID_VOLATILE,                                             0},
    {IDT_CLOUD_UNNAMED_FIRST, IDT_CLOUD_LAST,    NULL,                   NULL,   VALUE_NONE,    0,    COLLECT_CLOUD,       HOSTID_VOLATILE,                                             0},
    {IDT_VENDORDEF,           IDT_VENDORDEF_MAX, NULL,                   NULL,   VALUE_TEXT,    0,    COLLECT_VENDOR,      HOSTID_VOLATILE | HOSTID_VENDOR_NAMED,                       0},
    /* clang-format on */
};

/* A code without a type writes nothing and, like any code the cache has no source for,
   is collected as adapter addresses. */
static const HostIdTypeInfo s_untyped = {
    IDT_NONE, 0, NULL, NULL, VALUE_NONE, 0, COLLECT_ADAPTERS, 0, 0,
};

// The bound for every scan and search of s_types, and the count l_host_id_types hands out; it
// follows the table on its own, so a new row needs no other change, but it must go in code order
// for the search below to find it.
#define TYPE_ROWS ((int32_t)(sizeof(s_types) / sizeof(s_types[0])))

/* Every request and every identifier written asks for its row, several times: the rows are
   in code order and never overlap, so the last row that starts at or before the code is the
   only one that can hold it. */
const HostIdTypeInfo *l_host_id_type_info(HostIdType type)
{
    // The search keeps [low, high) as the rows not yet ruled out and ends with low at the first
    // row whose code is above type. In the 51-row table, a code one past IDT_VOLATILE_FIRST ends
    // with low at 22, so row 21, the volatile range row, is the one checked.
    int32_t low = 0;
    int32_t high = TYPE_ROWS;
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        // Using "<=" moves low past a row whose code equals type, so low - 1 is that row and not
        // the one before it.
        if (s_types[middle].code <= type) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // When low is 0, type is below the first row's code and falls through to s_untyped.
    if (low > 0) {
        const HostIdTypeInfo *row = &s_types[low - 1];
        // A last of 0 marks a single-code row, so for it only an exact code passes. A code in a
        // gap after a single-code row, one above IDT_HWETHERNET's code but below
        // IDT_INTERNET_V6's, say, fails this test and gets s_untyped.
        HostIdType last = row->last != 0 ? row->last : row->code;
        if (type <= last) {
            return row;
        }
    }
    return &s_untyped;
}

// The table itself is returned, not a copy. count may be null for a caller that only wants the
// rows. s_wordsType in the parser scans it by form and word count.
const HostIdTypeInfo *l_host_id_types(int32_t *count)
{
    if (count != NULL) {
        *count = TYPE_ROWS;
    }
    return s_types;
}

// keyword must be the whole keyword, "=" included, as s_keywordRow builds it. Rows without
// keywords, the untyped codes and the range rows never match. Whether case counts comes from the
// job.
const HostIdTypeInfo *l_host_id_type_of_keyword(Job *job, const char *keyword)
{
    if (keyword == NULL) {
        return NULL;
    }
    int caseSensitive = l_job_case_sensitive(job);
    for (int32_t i = 0; i < TYPE_ROWS; i++) {
        const HostIdTypeInfo *row = &s_types[i];
        // A row matches on either its long or its short keyword, so "IDS=" and "ID_STRING=" both
        // give the IDT_ID_STRING row. The scan is linear and the first match wins.
        if ((row->longKeyword != NULL && l_names_equal(caseSensitive, row->longKeyword, keyword)) ||
            (row->shortKeyword != NULL &&
             l_names_equal(caseSensitive, row->shortKeyword, keyword))) {
            return row;
        }
    }
    return NULL;
}

// With shortForms set, IDT_DISK_SERIAL_NUM gives "VSN=". A row without a short keyword falls back
// to its long one. IDT_NUMBER, IDT_ETHER, the word types and any untyped code give null, since
// they are written without a keyword.
const char *l_host_id_keyword(HostIdType type, int shortForms)
{
    const HostIdTypeInfo *row = l_host_id_type_info(type);
    if (shortForms && row->shortKeyword != NULL) {
        return row->shortKeyword;
    }
    return row->longKeyword;
}

// The record comes back with every byte zeroed. Release it through l_delete_host_id_record,
// because only that frees it with osFree, the allocator's pair.
HostIdRecord *l_new_host_id_record(void)
{
    return (HostIdRecord *)osCalloc(1, sizeof(HostIdRecord));
}

// Only this one record goes; next is not followed, so a chain needs lc_release_host_id_list.
void l_delete_host_id_record(HostIdRecord *record)
{
    if (record == NULL) {
        return;
    }
    // typeName is the name that l_set_vendor_type_name allocated for vendor-defined types. It is
    // released before the record that holds the pointer is freed.
    l_release(record->typeName);
    osFree(record);
}

// job is unused. A null first still passes through the enter and leave calls.
void lc_release_host_id_list(Job *job, HostIdRecord *first)
{
    (void)job;
    l_api_enter(API_RELEASE_HOST_ID_LIST);
    while (first != NULL) {
        // next is read before the delete, because the freed record can no longer be read.
        HostIdRecord *next = first->next;
        l_delete_host_id_record(first);
        first = next;
    }
    l_api_leave();
}

// Types match only on equal codes, so two vendor-defined codes from the IDT_VENDORDEF range are
// different types here.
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
    // A null job, a null found or an empty chain leaves everything as it was.
    if (job == NULL || found == NULL || job->hostIds == NULL) {
        return;
    }
    // Each End pointer holds the link that the next record of its kind is written into, starting
    // at that kind's head.
    HostIdRecord *othersHead = NULL;
    HostIdRecord **othersEnd = &othersHead;
    HostIdRecord *matchHead = NULL;
    HostIdRecord **matchEnd = &matchHead;
    // Every record joins exactly one of the two chains, in chain order. Each link written belongs
    // to a record already passed, so r->next still holds its old successor when the loop moves on.
    // Example: A1 B1 A2 C1 with found of type A gives others B1 C1 and matches A1 A2.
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
    // The example chain becomes B1 C1 A1 A2. With no record of found's type, matchHead is null and
    // the order stays as it was. When every record matches, othersHead was set to matchHead
    // through othersEnd, so the chain again stays as it was.
    job->hostIds = othersHead;
}

// The pointer leads into the record itself and stays valid only as long as the record does.
char *l_host_id_address(HostIdRecord *record)
{
    return record != NULL ? record->addressSlot : NULL;
}

char *l_host_id_saved_address(HostIdRecord *record)
{
    return record != NULL ? record->savedAddressSlot : NULL;
}

// The whole slot is copied, terminator and padding included, so a later l_restore_host_id_address
// gives back exactly the bytes held now.
void l_save_host_id_address(HostIdRecord *record)
{
    if (record != NULL) {
        memcpy(record->savedAddressSlot, record->addressSlot, HOST_ID_ADDRESS_SIZE);
    }
}

// The saved slot is cleared after the copy, so a second restore without a save in between leaves
// addressSlot empty. Save, set, restore, restore ends with no address.
void l_restore_host_id_address(HostIdRecord *record)
{
    if (record != NULL) {
        memcpy(record->addressSlot, record->savedAddressSlot, HOST_ID_ADDRESS_SIZE);
        memset(record->savedAddressSlot, 0, HOST_ID_ADDRESS_SIZE);
    }
}

// s_readKeywordValue reads the value of every address-form keyword through this, with the text
// after the keyword.
void l_set_host_id_address(HostIdRecord *record, const char *text)
{
    if (record == NULL) {
        return;
    }
    // The slot is cleared first so that a shorter address leaves none of the old one's bytes
    // behind.
    memset(record->addressSlot, 0, HOST_ID_ADDRESS_SIZE);
    // A null text leaves both the address and the octets empty.
    if (text == NULL) {
        memset(record->value.octets, 0, sizeof(record->value.octets));
        return;
    }
    // A text that matches the IPv4 pattern fills the slot, and the octets are then taken from the
    // slot, not from text.
    if (l_ipv4_pattern_text(text, record->addressSlot, HOST_ID_ADDRESS_SIZE)) {
        l_ipv4_pattern_octets(record->addressSlot, record->value.octets);
        return;
    }
    // The IPv6 path sets only the slot; value.octets keeps what it held, which is zeros for a
    // record that s_parse zeroed. A text that neither pattern accepts leaves the slot empty,
    // whatever the failed call wrote.
    if (!l_ipv6_pattern_text(text, record->addressSlot, HOST_ID_ADDRESS_SIZE)) {
        memset(record->addressSlot, 0, HOST_ID_ADDRESS_SIZE);
    }
}
