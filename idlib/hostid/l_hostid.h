/* Internal calls of the host-ID component: records, text form, retrieval and cache,
   fixed-value collectors, composite identifier and SHA-1. */
#ifndef L_HOSTID_H
#define L_HOSTID_H

#include "idlib.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Job;
struct JobState;

/* ---- records ---- */
HostIdRecord *l_new_host_id_record(void);
void l_delete_host_id_record(HostIdRecord *record);
int l_host_id_types_match(int typeA, int typeB);
void l_move_host_ids_to_end(struct Job *job, HostIdRecord *found, HostIdRecord *tail);
char *l_host_id_address(HostIdRecord *record);
char *l_host_id_saved_address(HostIdRecord *record);
void l_save_host_id_address(HostIdRecord *record);
void l_restore_host_id_address(HostIdRecord *record);
void l_set_host_id_address(HostIdRecord *record, const char *text);
/* Keyword of a type ("USER=" ...), the short one when shortForms is set and the type has one;
   null for types written bare or without a text form. */
const char *l_host_id_keyword(int type, int shortForms);

/* ---- text form ----
   Writes one identifier's text into out (outSize bytes, always terminated when outSize > 0). */
char *l_format_host_id(struct Job *job, const HostIdRecord *record, int shortForms, char *out,
                       int outSize);
char *l_format_host_id_list(struct Job *job, const HostIdRecord *first, int shortForms);
char *l_host_id_list_text(struct Job *job, const HostIdRecord *first);
/* 1 when a record of the type holds a text value; 0 for numbers, addresses and words. */
int l_host_id_value_is_text(int type);
int l_count_ether_list(const char *text, int *count);
/* 1 and six bytes when the text starts with twelve hexadecimal digits; 0 (bytes untouched)
   otherwise. */
int l_ether_text_to_bytes(const char *text, unsigned char *bytes);

/* ---- retrieval and cache ---- */
int l_read_host_id_text(struct Job *job, int type, char *buffer);
HostIdRecord *l_host_ids_of_type(struct Job *job, int type);
HostIdRecord *l_default_host_ids(struct Job *job);
HostIdRecord *l_cached_host_ids(struct Job *job, int type, int ipChoice);
HostIdRecord *l_collect_host_ids(struct Job *job, int type);
int l_host_id_cache_lifetime(struct Job *job);

/* Minor numbers of the retrieval's own failures. */
#define HOSTID_MINOR_UNSUPPORTED 520
#define HOSTID_MINOR_NO_ADDRESS 525 /* INTERNET: no address for this machine */
#define HOSTID_MINOR_NO_RECORD 526  /* memory for a record */
#define HOSTID_MINOR_NOTHING 527    /* a collection yielded nothing and said nothing */
#define HOSTID_MINOR_NO_BUFFER 528  /* lc_read_host_id_text without a buffer */
int l_host_id_type_is_volatile(int type);

/* ---- volume serial and fixed values ---- */
uint32_t l_volume_serial_number(void);
uint32_t l_fixed_drive_volume_serial(void);
uint32_t l_cpu_id_value(void);
uint32_t l_drive_geometry_value(void);
uint32_t l_bios_id_value(void);
/* addresses holds *count six-byte slots; on return *count is the number written. */
int l_hw_ether_value(unsigned char *addresses, int *count);

/* ---- composite identifier ---- */
typedef struct CompositePart {
    char text[HOST_ID_TEXT_MAX + 1];
    struct CompositePart *next;
} CompositePart;

int l_define_composite_id(struct Job *job, const int *types, int count);
HostIdRecord *l_compute_composite_ids(struct Job *job);
CompositePart *l_new_composite_part(struct Job *job);
void l_free_composite_parts(CompositePart *before, CompositePart *ether, CompositePart *after);
void l_free_composite_definition(struct JobState *state);

/* ---- SHA-1 ---- */
#define SHA1_CONTEXT_TAG 0x4543544Bu
#define SHA1_DIGEST_LENGTH 20

enum {
    SHA1_OK = 0,
    SHA1_CORE_FAILED = 3,
    SHA1_NO_CONTEXT = 5,
    SHA1_NOT_BEGUN = 10,
    SHA1_NO_DATA = 11,
    SHA1_NO_OUTPUT = 13
};

typedef struct Sha1Context {
    uint32_t tag;
    uint32_t state[5];
    uint32_t byteCountLow;
    uint32_t byteCountHigh;
    uint32_t blockUsed;
    unsigned char block[64];
} Sha1Context;

typedef struct Sha1Digest {
    uint32_t length;
    unsigned char bytes[SHA1_DIGEST_LENGTH];
} Sha1Digest;

int l_sha1_begin(Sha1Context *context);
int l_sha1_update(uint32_t length, const void *data, Sha1Context *context);
int l_sha1_end(Sha1Context *context, Sha1Digest *output);
int l_sha1_of_text(struct Job *job, const void *data, uint32_t length, unsigned char *out,
                   uint32_t capacity, const void *prefix, uint32_t prefixLength);
void l_sha1_init(Sha1Context *context);
void l_sha1_absorb(Sha1Context *context, const unsigned char *data, uint32_t length);
void l_sha1_finish(Sha1Context *context, unsigned char *digest);
void l_sha1_compress(uint32_t state[5], const unsigned char block[64]);

#ifdef __cplusplus
}
#endif

#endif
