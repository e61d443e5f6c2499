/* The composite identifier: a job's ordered list of host-ID types, hashed per adapter address. */
#include "idlib/api/l_api.h"
#include "idlib/api/l_job_record.h"
#include "idlib/error/l_error.h"
#include "idlib/hostid/l_hostid.h"
#include "idlib/util/l_util.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

// Defines and computes composite host identifiers. l_define_composite_id stores an ordered list of
// host-ID types in the job's vendor settings, after checking that each can be read.
// l_compute_composite_ids reads each type's list text into parts and sorts them around the single
// Ethernet entry. For each Ethernet address in that list it joins the parts and that address into
// one text, hashes it with SHA-1 and keeps the first six digest bytes as a twelve-digit hex
// record. The definition must hold at least one entry before computing.
#define ETHER_TEXT_LENGTH 12

// Raises the error on the job and returns the code the job then records, so callers can return it
// directly.
static int s_fail(Job *job, int code, int minor, int systemError)
{
    l_raise_error(job, code, minor, systemError, NULL, ERR_DISPLAY_ALL);
    return job->error.code;
}

// Releases the entries before the definition that owns them, and clears the pointer so a later
// define starts a fresh definition.
static void s_dropDefinition(VendorSettings *vendor)
{
    if (vendor->composite != NULL) {
        l_release(vendor->composite->entries);
        l_release(vendor->composite);
        vendor->composite = NULL;
    }
}

int l_define_composite_id(Job *job, const int *types, int count)
{
    if (job == NULL || job->state == NULL) {
        return ERR_BAD_JOB;
    }
    // A count of zero with no types is accepted and stores an empty definition, which
    // l_compute_composite_ids later refuses as undefined.
    if (count < 0 || (types == NULL && count > 0)) {
        return s_fail(job, ERR_BAD_ARGUMENT, HOSTID_MINOR_COMPOSITE_ARGUMENT, 0);
    }
    /* A composite made of itself would be computed without end. A code is taken as a record
       holds it, in 16 bits, here as on every request, so a wider alias of it is refused too. */
    for (int i = 0; i < count; i++) {
        if ((HostIdType)types[i] == IDT_COMPOSITE) {
            return s_fail(job, ERR_BAD_COMPOSITE, HOSTID_MINOR_BAD_COMPOSITE, 0);
        }
    }
    /* Per thread, as every host-ID text: jobs on other threads read at the same time. */
    static thread_local char text[HOST_ID_LIST_SIZE];
    // Each type is read once only to prove it is readable now; the text itself is discarded.
    for (int i = 0; i < count; i++) {
        if (lc_read_host_id_text(job, types[i], text) != 0) {
            return s_fail(job, ERR_HOST_ID_UNREADABLE, HOSTID_MINOR_READ_FAILED, errno);
        }
    }
    VendorSettings *vendor = &job->state->vendor;
    CompositeTypeEntry *entries = NULL;
    if (count > 0) {
        entries =
            (CompositeTypeEntry *)l_job_calloc(job, sizeof(CompositeTypeEntry) * (size_t)count);
    }
    // On a first definition, both allocations must succeed before anything is attached to the job.
    if (vendor->composite == NULL) {
        CompositeDefinition *definition =
            (CompositeDefinition *)l_job_calloc(job, sizeof(CompositeDefinition));
        if (definition == NULL) {
            l_release(entries);
            return s_fail(job, ERR_OUT_OF_MEMORY, HOSTID_MINOR_DEFINITION_MEMORY, errno);
        }
        if (count > 0 && entries == NULL) {
            l_release(definition);
            return s_fail(job, ERR_OUT_OF_MEMORY, HOSTID_MINOR_ENTRIES_MEMORY, errno);
        }
        vendor->composite = definition;
    } else if (count > 0 && entries == NULL) {
        /* The new types cannot be held: the job keeps no half-made definition. */
        int minor = vendor->composite->entries == NULL ? HOSTID_MINOR_REDEFINE_MEMORY
                                                       : HOSTID_MINOR_REPLACE_MEMORY;
        s_dropDefinition(vendor);
        return s_fail(job, ERR_OUT_OF_MEMORY, minor, errno);
    } else {
        // Replacing an existing definition: the old entries go and the definition itself is
        // reused.
        l_release(vendor->composite->entries);
    }
    for (int i = 0; i < count; i++) {
        entries[i].type = (HostIdType)types[i];
    }
    // With count zero, entries stays NULL and the definition keeps no types.
    vendor->composite->entries = entries;
    vendor->composite->count = count;
    return 0;
}

int lc_define_composite_id(Job *job, const int *types, int count)
{
    l_reset_error(job);
    l_api_enter(API_DEFINE_COMPOSITE_ID);
    int result = l_define_composite_id(job, types, count);
    l_api_leave();
    return result;
}

void l_free_composite_definition(JobState *state)
{
    if (state != NULL) {
        s_dropDefinition(&state->vendor);
    }
}

// On failure the error is already raised here, which is why callers abandon with code 0.
CompositePart *l_new_composite_part(Job *job)
{
    CompositePart *part = (CompositePart *)l_job_calloc(job, sizeof(CompositePart));
    if (part == NULL) {
        l_raise_error(job, ERR_OUT_OF_MEMORY, HOSTID_MINOR_PART_MEMORY, errno, NULL,
                      ERR_DISPLAY_ALL);
    }
    return part;
}

static void s_freeParts(CompositePart *part)
{
    while (part != NULL) {
        CompositePart *next = part->next;
        l_release(part);
        part = next;
    }
}

void l_free_composite_parts(CompositePart *before, CompositePart *ether, CompositePart *after)
{
    s_freeParts(before);
    s_freeParts(ether);
    s_freeParts(after);
}

// beforeEnd and afterEnd point at the link slot that the next part fills, so each append takes one
// step and keeps definition order.
typedef struct CompositeWork {
    CompositePart *before;
    CompositePart **beforeEnd;
    CompositePart *ether;
    CompositePart *after;
    CompositePart **afterEnd;
} CompositeWork;

// Frees all parts and any records built so far, and raises only when code is nonzero; always
// returns NULL so callers can return its result.
static HostIdRecord *s_abandon(Job *job, CompositeWork *work, HostIdRecord *values, int code,
                               int minor, int systemError)
{
    l_free_composite_parts(work->before, work->ether, work->after);
    lc_release_host_id_list(job, values);
    if (code != 0) {
        l_raise_error(job, code, minor, systemError, NULL, ERR_DISPLAY_ALL);
    }
    return NULL;
}

/* Appends an item and a blank to the digest text as far as the buffer holds them. */
static void s_appendItem(char *text, const char *item, int itemLength)
{
    // Blank is added only when room remains after the item. For example, with three characters
    // left and a twelve-character address, three characters are copied and no blank is added.
    size_t used = strlen(text);
    size_t room = HOST_ID_LIST_SIZE - 1 - used;
    size_t n = (size_t)itemLength < room ? (size_t)itemLength : room;
    memcpy(text + used, item, n);
    text[used + n] = '\0';
    if (n < room) {
        text[used + n] = ' ';
        text[used + n + 1] = '\0';
    }
}

/* The digest text of address k: the before parts, the address, the after parts, in the
   definition's order, each followed by a blank. */
static void s_digestText(const CompositeDefinition *definition, const CompositeWork *work, int k,
                         char *text)
{
    text[0] = '\0';
    const CompositePart *before = work->before;
    const CompositePart *after = work->after;
    int etherDone = 0;
    // Before parts were collected from entries ahead of the Ethernet entry, so taking them first,
    // then the address, then the after parts reproduces the definition's order.
    for (int i = 0; i < definition->count; i++) {
        if (definition->entries[i].type == IDT_ETHER && !etherDone && work->ether != NULL) {
            const char *list = work->ether->text;
            // Addresses sit thirteen characters apart (twelve digits and a blank) after an
            // optional opening quote. For a list "\"0a1b2c3d4e5f 112233445566\"", k = 1 gives
            // offset 1 + 13 = 14, the start of 112233445566.
            const char *address = list + (list[0] == '"' ? 1 : 0) + (ETHER_TEXT_LENGTH + 1) * k;
            s_appendItem(text, address, ETHER_TEXT_LENGTH);
            etherDone = 1;
        } else if (before != NULL) {
            s_appendItem(text, before->text, (int)strlen(before->text));
            before = before->next;
        } else if (after != NULL) {
            s_appendItem(text, after->text, (int)strlen(after->text));
            after = after->next;
        }
    }
}

HostIdRecord *l_compute_composite_ids(Job *job)
{
    if (job == NULL) {
        return NULL;
    }
    CompositeWork work = {NULL, NULL, NULL, NULL, NULL};
    work.beforeEnd = &work.before;
    work.afterEnd = &work.after;
    const CompositeDefinition *definition =
        job->state != NULL ? job->state->vendor.composite : NULL;
    // A missing, empty or entry-less definition yields no composite.
    if (definition == NULL || definition->count < 1 || definition->entries == NULL) {
        return s_abandon(job, &work, NULL, ERR_COMPOSITE_UNDEFINED,
                         HOSTID_MINOR_COMPOSITE_UNDEFINED, errno);
    }
    for (int i = 0; i < definition->count; i++) {
        HostIdType type = (HostIdType)definition->entries[i].type;
        if (type == IDT_COMPOSITE) {
            return s_abandon(job, &work, NULL, ERR_BAD_COMPOSITE, HOSTID_MINOR_BAD_COMPOSITE, 0);
        }
        // Records come back per type; an unreadable type abandons the whole computation.
        HostIdRecord *records = l_host_ids_of_type(job, type);
        if (records == NULL) {
            return s_abandon(job, &work, NULL, ERR_HOST_ID_UNREADABLE, HOSTID_MINOR_TYPE_UNREADABLE,
                             errno);
        }
        // A second Ethernet entry is refused, since each output record is keyed to one address
        // from one Ethernet list.
        if (type == IDT_ETHER && work.ether != NULL) {
            return s_abandon(job, &work, NULL, ERR_BAD_COMPOSITE, HOSTID_MINOR_BAD_COMPOSITE, 0);
        }
        CompositePart *part = l_new_composite_part(job);
        if (part == NULL) {
            return s_abandon(job, &work, NULL, 0, 0, 0);
        }
        if (type == IDT_ETHER) {
            work.ether = part;
        } else if (work.ether == NULL) {
            *work.beforeEnd = part;
            work.beforeEnd = &part->next;
        } else {
            *work.afterEnd = part;
            work.afterEnd = &part->next;
        }
        l_copy_bounded(part->text, l_host_id_list_text(job, records), (int32_t)sizeof(part->text));
        // An empty text would hash to a value that names nothing, so it is treated as a bad
        // composite.
        if (part->text[0] == '\0') {
            return s_abandon(job, &work, NULL, ERR_BAD_COMPOSITE, HOSTID_MINOR_BAD_COMPOSITE, 0);
        }
    }
    int values = 1;
    // With no Ethernet entry values stays 1, giving one composite. Otherwise it gives one
    // composite per address, and a malformed list aborts.
    if (work.ether != NULL && !l_count_ether_list(work.ether->text, &values)) {
        return s_abandon(job, &work, NULL, ERR_BAD_ETHER_LIST, HOSTID_MINOR_BAD_ETHER_LIST, 0);
    }
    HostIdRecord *first = NULL;
    HostIdRecord **end = &first;
    /* The digest text, per thread: other threads compute their jobs' composites at once. */
    static thread_local char text[HOST_ID_LIST_SIZE];
    for (int k = 0; k < values; k++) {
        s_digestText(definition, &work, k, text);
        unsigned char digest[SHA1_DIGEST_LENGTH];
        // The text is reused for every k, since s_digestText clears it first.
        if (!l_sha1_of_text(job, text, (uint32_t)strlen(text), digest, sizeof(digest), NULL, 0)) {
            return s_abandon(job, &work, first, ERR_BAD_COMPOSITE, HOSTID_MINOR_BAD_COMPOSITE, 0);
        }
        HostIdRecord *record = l_new_host_id_record();
        if (record == NULL) {
            return s_abandon(job, &work, first, ERR_OUT_OF_MEMORY, HOSTID_MINOR_PART_MEMORY, errno);
        }
        record->type = IDT_COMPOSITE;
        // Only six of the digest bytes are kept, written as twelve uppercase hex digits.
        snprintf(record->value.text, sizeof(record->value.text), "%02X%02X%02X%02X%02X%02X",
                 digest[0], digest[1], digest[2], digest[3], digest[4], digest[5]);
        *end = record;
        end = &record->next;
    }
    // The parts are no longer needed once all records are built. The job's own host-ID list is
    // then released and cleared, leaving the returned composite list as the caller's to release.
    l_free_composite_parts(work.before, work.ether, work.after);
    HostIdRecord *lastType = job->hostIds;
    job->hostIds = NULL;
    lc_release_host_id_list(job, lastType);
    return first;
}
