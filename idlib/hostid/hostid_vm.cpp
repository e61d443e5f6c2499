/* VM, container and cloud-instance identifiers: what the platform layer knows about the
   virtualisation, container and cloud platform, as host identifiers. */
#include "idlib/api/l_job_record.h"
#include "idlib/error/l_error.h"
#include "idlib/hostid/l_hostid.h"
#include "idlib/util/l_util.h"

#include <errno.h>
#include <string.h>

/* Characters of an identifier's whole text, keyword and value together. */
#define VM_ID_TEXT_MAX 1032
#define CONTAINER_ID_TEXT_MAX 26

/* A metadata reply is taken when it holds 2 to 69 bytes. One byte more is asked for than is
   ever taken, so that a longer reply shows itself instead of arriving cut to fit. */
#define CLOUD_REPLY_MIN 2
#define CLOUD_REPLY_MAX 69
#define CLOUD_REPLY_CAPACITY (CLOUD_REPLY_MAX + 1)

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(CmnVmGetAttributes),
#define osCmnVmGetAttributes CMN_OS(s_syscalls, 0, CmnVmGetAttributes)
};

CMN_SYSCALL_SETTER(l_hostid_vm_set_system_call, s_syscalls)

/* The attribute of the VM record each VM type reads; its keyword is the type's own. */
static const struct {
    HostIdType type;
    int32_t attribute;
} s_vmIdentifiers[] = {
    /* clang-format off */
    {IDT_VMW_UUID, CMN_VM_ATTR_UUID},
    {IDT_HPV_UUID, CMN_VM_ATTR_UUID},
    {IDT_VM_UUID, CMN_VM_ATTR_UUID},
    {IDT_VM_GENID, CMN_VM_ATTR_GENERATION_ID},
    {IDT_VM_FAMILY, CMN_VM_ATTR_FAMILY_NAME},
    {IDT_VM_NAME, CMN_VM_ATTR_PRODUCT_NAME},
    {IDT_VM_VMID, CMN_VM_ATTR_UUID},
    /* clang-format on */
};

/* The metadata paths of the cloud-instance identifiers, kept hidden like the platform's own. */
static constexpr CmnHiddenText PUBLIC_ADDRESS_PATH = CmnHide("/latest/meta-data/public-ipv4");
static constexpr CmnHiddenText IMAGE_ID_PATH = CmnHide("/latest/meta-data/ami-id");
static constexpr CmnHiddenText INSTANCE_ID_PATH = CmnHide("/latest/meta-data/instance-id");

static const struct {
    HostIdType type;
    const CmnHiddenText *path;
} s_cloudIdentifiers[] = {
    {IDT_AMZN_EIP, &PUBLIC_ADDRESS_PATH},
    {IDT_AMZN_AMI, &IMAGE_ID_PATH},
    {IDT_AMZN_IID, &INSTANCE_ID_PATH},
};

/* The job's logger; a log sink begins with the fields of an error sink. */
static CmnErrSink *s_loggerSink(Job *job)
{
    return (CmnErrSink *)job->state->logger;
}

/* Called once there is a record: a collection that fails leaves the job's list as it was. */
static HostIdRecord *s_makeJobList(Job *job, HostIdRecord *record)
{
    HostIdRecord *previous = job->hostIds;
    job->hostIds = record;
    lc_release_host_id_list(job, previous);
    return record;
}

/* The record that the text of the type's keyword and the value stands for, at most textMax
   characters of the two, made without parsing that text: a parse would split a value holding
   a blank into two identifiers. */
static HostIdRecord *s_textIdentifier(Job *job, HostIdType type, const char *value, int32_t textMax)
{
    HostIdRecord *record = l_new_host_id_record();
    if (record == NULL) {
        l_raise_error(job, ERR_OUT_OF_MEMORY, HOSTID_MINOR_NO_RECORD, errno, NULL, ERR_DISPLAY_ALL);
        return NULL;
    }
    record->type = type;
    l_copy_text(record->value.text, value, textMax - (int32_t)strlen(l_host_id_keyword(type, 0)));
    return s_makeJobList(job, record);
}

void l_copy_vm_attribute_text(char *destination, const CmnVmAttrValue *attribute)
{
    const char *text = NULL;
    if (attribute != NULL && attribute->status == CMN_VM_ATTR_VALID) {
        text = attribute->text;
    }
    l_copy_text(destination, text, JOB_VM_NAME_MAX);
}

CmnVmAttr *l_job_vm_attributes(Job *job, uint32_t flags)
{
    if (job == NULL || job->state == NULL) {
        return NULL;
    }
    JobState *state = job->state;
    CmnVmAttr *record = &state->vmAttr;
    if (osCmnVmGetAttributes(record, flags, s_loggerSink(job)) != 0) {
        record = NULL;
    }
    l_copy_vm_attribute_text(state->vmFamilyName,
                             record != NULL ? &record->attributes[CMN_VM_ATTR_FAMILY_NAME] : NULL);
    l_copy_vm_attribute_text(state->vmProductName,
                             record != NULL ? &record->attributes[CMN_VM_ATTR_PRODUCT_NAME] : NULL);
    return record;
}

/* A fresh detection that found a VM; null, with the error recorded, otherwise. */
static const CmnVmAttr *s_detectVm(Job *job)
{
    const CmnVmAttr *record = l_job_vm_attributes(job, CMN_VM_DETECT_AGAIN);
    if (record == NULL) {
        l_raise_error(job, ERR_VM_INFO_UNAVAILABLE, HOSTID_MINOR_VM_UNAVAILABLE, 0, NULL,
                      ERR_DISPLAY_ALL);
        return NULL;
    }
    if (record->family == CMN_VM_FAMILY_PHYSICAL) {
        l_raise_error(job, ERR_NOT_A_VM, HOSTID_MINOR_NOT_A_VM, 0, NULL, ERR_DISPLAY_ALL);
        return NULL;
    }
    return record;
}

HostIdRecord *l_vm_host_ids(Job *job, HostIdType type)
{
    const CmnVmAttr *record = s_detectVm(job);
    if (record == NULL) {
        return NULL;
    }
    int32_t index = -1;
    for (size_t i = 0; i < sizeof(s_vmIdentifiers) / sizeof(s_vmIdentifiers[0]); i++) {
        if (s_vmIdentifiers[i].type == type) {
            index = s_vmIdentifiers[i].attribute;
        }
    }
    if (index < 0) {
        return NULL;
    }
    if (type == IDT_VM_GENID || record->attributes[index].status == CMN_ERR_PRIVILEGE) {
        record = s_detectVm(job);
        if (record == NULL) {
            return NULL;
        }
    }
    const CmnVmAttrValue *value = &record->attributes[index];
    if (value->status == CMN_VM_ATTR_VALID && value->text != NULL && value->text[0] != '\0') {
        return s_textIdentifier(job, type, value->text, VM_ID_TEXT_MAX);
    }
    if (value->status == CMN_VM_ATTR_UNSET) {
        l_raise_error(job, ERR_VM_ATTRIBUTE_UNSET, HOSTID_MINOR_VM_ATTRIBUTE_UNSET, 0, NULL,
                      ERR_DISPLAY_ALL);
    } else {
        l_raise_error(job, ERR_VM_ATTRIBUTE_FAILED, HOSTID_MINOR_VM_ATTRIBUTE_FAILED, 0, NULL,
                      ERR_DISPLAY_ALL);
    }
    return NULL;
}

HostIdRecord *l_container_host_id(Job *job, HostIdType type)
{
    (void)type;
    if (job == NULL || job->state == NULL) {
        return NULL;
    }
    CmnContainerInfo *info = &job->state->containerInfo;
    uint32_t status = CmnContainerProbe(info, s_loggerSink(job));
    if (status != CMN_OK) {
        l_raise_error(
            job, status == CMN_ERR_NOT_CONTAINER ? ERR_NOT_A_CONTAINER : ERR_CONTAINER_PROBE_FAILED,
            HOSTID_MINOR_CONTAINER, 0, NULL, ERR_DISPLAY_ALL);
        return NULL;
    }
    return s_textIdentifier(job, IDT_CONTAINER_ID, info->id, CONTAINER_ID_TEXT_MAX);
}

/* One request for the item: its reply as text in reply (CLOUD_REPLY_CAPACITY + 1 bytes), or 0
   when it cannot be taken. */
static int s_cloudReply(const CmnHiddenText *hidden, char *reply)
{
    char *path = CmnHiddenTextReveal(hidden, NULL);
    if (path == NULL) {
        return 0;
    }
    int32_t length = CmnCloudMetadataGet(path, 0, reply, CLOUD_REPLY_CAPACITY, NULL);
    CmnFree(path);
    if (length < CLOUD_REPLY_MIN || length > CLOUD_REPLY_MAX) {
        return 0;
    }
    reply[length] = '\0';
    return 1;
}

HostIdRecord *l_cloud_host_id(Job *job, HostIdType type)
{
    const CmnHiddenText *path = NULL;
    for (size_t i = 0; i < sizeof(s_cloudIdentifiers) / sizeof(s_cloudIdentifiers[0]); i++) {
        if (s_cloudIdentifiers[i].type == type) {
            path = s_cloudIdentifiers[i].path;
        }
    }
    char reply[CLOUD_REPLY_CAPACITY + 1] = "";
    if (job == NULL || path == NULL || !s_cloudReply(path, reply)) {
        return NULL;
    }
    HostIdRecord *record = l_new_host_id_record();
    if (record == NULL) {
        return NULL;
    }
    record->type = type;
    if (l_host_id_type_info(type)->form == VALUE_ADDRESS) {
        l_set_host_id_address(record, reply);
    } else {
        l_copy_bounded(record->value.text, reply, HOST_ID_TEXT_MAX + 1);
    }
    return s_makeJobList(job, record);
}
