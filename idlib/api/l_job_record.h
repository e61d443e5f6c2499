/* The job's record: the library's context object with its option and state blocks, their
   flags and the small tests that read them. It sits on the ground floor, beside the API frame,
   because every floor is handed a job and reads it; the job's life and attributes, which make
   and change the record, are the top floor's (idlib/job/l_job.h). It calls nothing. */
#ifndef L_JOB_RECORD_H
#define L_JOB_RECORD_H

#include "idlib.h"
#include "platform.h"

#define JOB_TYPE_LIVE 102u

/* Bits of JobOptions.flags (visible through attribute 78). */
#define OPT_DIAG_COPY 0x4u
#define OPT_LONG_TEXTS 0x400u
#define OPT_MESSAGE_BOX 0x20000u
#define OPT_CANONICAL_HOST 0x20000000u

/* Bit of JobState.stateFlags: settings are not read from the registry (attribute 130). */
#define STATE_NO_REGISTRY 0x40000000u

/* Bit of VendorSettings.nameOptions: names compare case-sensitively (attribute 69). */
#define NAME_CASE_SENSITIVE 0x800u

#define JOB_NAME_SIZE 1025
#define JOB_HOST_ADDRESS_SIZE 61
#define JOB_STATE_TEXT_SIZE 1024
#define JOB_LOCAL_IPV4_SIZE 23
#define JOB_LOCAL_IPV6_SIZE 66
#define JOB_VM_NAME_MAX 256 /* characters of a VM family or product name */

typedef struct JobOptions {
    char userName[JOB_NAME_SIZE];
    char hostName[JOB_NAME_SIZE];
    char hostAddress[JOB_HOST_ADDRESS_SIZE];
    char displayName[JOB_NAME_SIZE];
    VendorMatchHook vendorMatchHook;
    VendorFormatHook vendorFormatHook;
    uint32_t flags;
    uint16_t physicalAdapters;
} JobOptions;

typedef struct VendorSettings {
    uint32_t nameOptions;
    VendorParseHook vendorParseHook;
    VendorCollectHook vendorCollectHook;
    VendorHostIdType *vendorTypes;
    uint32_t physicalAdaptersFlag;
    CompositeDefinition *composite;
} VendorSettings;

typedef struct JobState {
    char hostNameText[JOB_STATE_TEXT_SIZE];
    char userNameText[JOB_STATE_TEXT_SIZE];
    char displayText[JOB_STATE_TEXT_SIZE];
    VendorSettings vendor;
    uint32_t stateFlags;
    CmnVmAttr vmAttr;
    char vmFamilyName[JOB_VM_NAME_MAX + 1];  /* attribute 211 */
    char vmProductName[JOB_VM_NAME_MAX + 1]; /* attribute 212 */
    CmnContainerInfo containerInfo;
    int32_t diagLevel;
    CmnLogSink *logger;
} JobState;

struct Job {
    uint32_t type;
    Job *chainHead;
    Job *chainNext;
    ErrorRecord error;
    JobOptions *options;
    HostIdRecord *hostIds;
    int64_t hostIdsTime;
    uint32_t jobFlags;
    char *lastRegistryValue;
    JobState *state;
    char localIpv4[JOB_LOCAL_IPV4_SIZE];
    char localIpv6[JOB_LOCAL_IPV6_SIZE];
};

#ifdef __cplusplus
extern "C" {
#endif

/* Tests of the record itself, here beside it so that every folder that is handed a job may
   make them without calling up into the job's own folder. */

/* 1 when job points at a live job record. */
static inline int l_job_is_live(const Job *job)
{
    return job != NULL && job->type == JOB_TYPE_LIVE;
}

/* The job's case rule for names (attribute 69): 1 when they compare byte for byte. */
static inline int l_job_case_sensitive(const Job *job)
{
    return job != NULL && job->state != NULL &&
           (job->state->vendor.nameOptions & NAME_CASE_SENSITIVE) != 0;
}

#ifdef __cplusplus
}
#endif

#endif
