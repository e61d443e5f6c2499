#ifndef CMN_CLOUD_INT_H
#define CMN_CLOUD_INT_H

/* Internals of the cloud module: the cloud platform detection that the VM detection runs
   first, the container probe's parts, and the seams its tests drive. */

#include "platform.h"
#include "platform/net/cmn_net_int.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Seams ----------------------------------------------------------------------------- */

/* The service manager calls of the container probe, rows named after the call:
   "OpenSCManagerA", "OpenServiceA", "QueryServiceStatus", "CloseServiceHandle". 0, or 32 for
   an unknown name; a null fn restores the row, a null name every row. */
int32_t CmnCloudSetSystemCall(const char *name, CmnSysCallFn fn);

/* The platform calls a test stands in for: "CmnWmiCreate", "CmnWmiDestroy". Same answers. */
int32_t CmnCloudSetCollaborator(const char *name, CmnSysCallFn fn);

/* ---- Cloud platform detection ---------------------------------------------------------- */

/* The Azure metadata version: at most 14 characters and the terminator. */
#define CMN_CLOUD_VERSION_SIZE 15
/* A reply buffer; a reply fills at most all but its last byte, which stays the terminator. */
#define CMN_CLOUD_REPLY_SIZE 1024

/* What a detected cloud says about itself. The detection cannot write the VM record (it lies
   below the VM module), so it hands this up and the VM detection copies it in. texts follow
   the VM record's attributes (family name, product name, extra text, UUID, generation id);
   they point at process-wide texts and at item, so they live as long as the result. */
typedef struct CmnCloudResult {
    int32_t family; /* the cloud's CMN_VM_FAMILY_* code once detected, else 0 */
    const char *texts[CMN_VM_ATTR_COUNT];
    char item[CMN_CLOUD_REPLY_SIZE]; /* the reply body that becomes the UUID attribute */
} CmnCloudResult;

/* 0 when a cloud was detected (the result filled), else 1 (the result holds family 0 and no
   texts). One connection for the probes and the mechanism, always closed at the end. */
int32_t s_cloudDetection(CmnCloudResult *result, CmnErrSink *sink);

/* 0 with the provider's family code in family, CMN_VM_FAMILY_UNKNOWN for an endpoint of no
   known provider (the version filled for Azure; version holds at least CMN_CLOUD_VERSION_SIZE
   bytes), or 1 when no probe was answered. */
int32_t s_cloudProviderDetection(CmnSocket **holder, int32_t *family, char *version,
                                 CmnErrSink *sink);

/* Each fetches the provider's item on the held connection: 0 with the result's texts set
   (its family is the detection's to write), or 1 with the result's texts untouched. */
int32_t s_cloudAmazonEc2Mechanism(CmnSocket **holder, CmnCloudResult *result, CmnErrSink *sink);
int32_t s_cloudGoogleComputeMechanism(CmnSocket **holder, CmnCloudResult *result, CmnErrSink *sink);
int32_t s_cloudAzureMechanism(CmnSocket **holder, CmnCloudResult *result, const char *version,
                              CmnErrSink *sink);

/* Fill the provider's family and product names on their first call; later calls do nothing. */
void s_cloudAmazonEc2Texts(void);
void s_cloudGoogleComputeTexts(void);
void s_cloudAzureTexts(void);

/* ---- Container probe ------------------------------------------------------------------- */

/* 0, 33 (not a container) or 3, with the identifier in the 13-byte buffer when 0. */
int32_t s_containerDetection(char *buffer, CmnErrSink *sink);

/* 1 when the named service is running; 0 also when the manager or the service cannot be
   opened. */
int32_t s_serviceRunning(const char *name);

#ifdef __cplusplus
}
#endif

#endif
