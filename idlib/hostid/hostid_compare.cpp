/* Whether two host identifiers, or two lists of them, denote the same property of a machine.
   The sides are not alike: the first is read from this machine, the second is the one to be
   met and may carry a pattern ("*." host names, "*" address parts). */
#include "idlib/api/l_job_record.h"
#include "idlib/hostid/l_hostid.h"
#include "idlib/hostid/l_names.h"
#include "idlib/sock/l_sock.h"
#include "idlib/util/l_util.h"

#include <string.h>

/* The domain rule asks for this machine's name and its canonical form, which tests answer
   for through l_hostid_set_collaborator. */
static CmnSysCall s_collaborators[] = {
    CMN_SYSCALL_ROW(l_host_name_utf8),
#define osHostName CMN_OS(s_collaborators, 0, l_host_name_utf8)
    CMN_SYSCALL_ROW(l_resolve_host),
#define osResolveHost CMN_OS(s_collaborators, 1, l_resolve_host)
};

CMN_SYSCALL_SETTER(l_hostid_compare_set_collaborator, s_collaborators)

enum { HOST_NAME_ROOM = 1024 };

static uint32_t s_jobFlags(const Job *job)
{
    return job != NULL ? job->jobFlags : 0;
}

/* A registered type compares its values as names; any other is left to the caller's hook. */
static int s_vendorMatch(Job *job, const HostIdRecord *first, const HostIdRecord *second)
{
    if (job != NULL && job->state != NULL) {
        for (const VendorHostIdType *v = job->state->vendor.vendorTypes; v != NULL; v = v->next) {
            if (v->type == first->type) {
                return l_names_equal(l_job_case_sensitive(job), first->value.text,
                                     second->value.text);
            }
        }
    }
    VendorMatchHook hook =
        job != NULL && job->options != NULL ? job->options->vendorMatchHook : NULL;
    return hook != NULL && hook(first, second) != 0;
}

static int s_hostNamesMatch(Job *job, const char *name, const char *pattern)
{
    if (l_names_equal(l_job_case_sensitive(job), name, pattern)) {
        return 1;
    }
    return job != NULL && job->options != NULL && (job->options->flags & OPT_CANONICAL_HOST) &&
           l_host_names_match(job, name, pattern, HOST_NAMES_DOMAIN_PATTERN) == 0;
}

int l_host_ids_match(Job *job, const HostIdRecord *first, const HostIdRecord *second)
{
    if (first == NULL || second == NULL) {
        return first == second;
    }
    if (!l_host_id_types_match(first->type, second->type)) {
        return 0;
    }
    const HostIdTypeInfo *row = l_host_id_type_info(first->type);
    if (row->flags & HOSTID_VENDOR_NAMED) {
        return s_vendorMatch(job, first, second);
    }
    if (row->flags & HOSTID_MATCH_ANY) {
        return 1;
    }
    if (row->flags & HOSTID_MATCH_NEVER) {
        return 0;
    }
    if (row->flags & HOSTID_MATCH_HOST) {
        return s_hostNamesMatch(job, first->value.text, second->value.text);
    }
    if (row->flags & HOSTID_MATCH_DOMAIN) {
        return l_domain_matches(job, first->value.text, second->value.text);
    }
    switch (row->form) {
    case VALUE_NUMBER: return first->value.number == second->value.number;
    case VALUE_ETHER:
        return memcmp(first->value.ether, second->value.ether, sizeof(first->value.ether)) == 0;
    case VALUE_WORDS:
        return memcmp(first->value.words, second->value.words,
                      (size_t)row->words * sizeof(first->value.words[0])) == 0;
    case VALUE_ADDRESS:
        return l_address_matches(s_jobFlags(job), first->addressSlot, second->addressSlot) != 0;
    case VALUE_TEXT:
        return l_names_equal(l_job_case_sensitive(job), first->value.text, second->value.text);
    case VALUE_NONE: break;
    }
    return 0;
}

int l_host_id_lists_match(Job *job, const HostIdRecord *firstList, const HostIdRecord *secondList)
{
    if (firstList == NULL || secondList == NULL) {
        return firstList == secondList;
    }
    for (const HostIdRecord *a = firstList; a != NULL; a = a->next) {
        for (const HostIdRecord *b = secondList; b != NULL; b = b->next) {
            if (l_host_ids_match(job, a, b)) {
                return 1;
            }
        }
    }
    return 0;
}

int l_host_id_lists_equal(Job *job, const HostIdRecord *firstList, const HostIdRecord *secondList)
{
    (void)job;
    const HostIdRecord *a = firstList;
    const HostIdRecord *b = secondList;
    for (; a != NULL && b != NULL; a = a->next, b = b->next) {
        if (!l_host_id_types_match(a->type, b->type) ||
            memcmp(&a->value, &b->value, sizeof(a->value)) != 0) {
            return 0;
        }
    }
    return a == NULL && b == NULL;
}

/* 1 when domain is text itself (when whole is set) or the part of text after one of its
   dots; compared byte for byte. */
static int s_dotSuffix(const char *text, const char *domain, int whole)
{
    if (whole && strcmp(text, domain) == 0) {
        return 1;
    }
    for (const char *dot = strchr(text, '.'); dot != NULL; dot = strchr(dot + 1, '.')) {
        if (strcmp(dot + 1, domain) == 0) {
            return 1;
        }
    }
    return 0;
}

/* A domain is met when it ends the value and holds this machine's canonical name; a machine
   whose name or canonical name cannot be found is taken to be in it. */
int l_domain_matches(Job *job, const char *value, const char *domain)
{
    if (value == NULL || domain == NULL || !s_dotSuffix(value, domain, 1)) {
        return 0;
    }
    char name[HOST_NAME_ROOM];
    memset(name, 0, sizeof(name));
    if (osHostName(name, (int)sizeof(name)) != 0) {
        return 1;
    }
    HostEntry *entry = osResolveHost(s_jobFlags(job), name);
    if (entry == NULL) {
        return 1;
    }
    const char *canonical = entry->canonicalName;
    int match =
        canonical == NULL || strchr(canonical, '.') == NULL || s_dotSuffix(canonical, domain, 0);
    l_free_host_entry(entry);
    return match;
}
