/*
 * Checks the VM attribute record: a checksum over attribute statuses and text bytes that
 * s_vmAttrSeal stores and s_vmAttrVerify recomputes, deep copies, clearing, per-attribute setters
 * with their trace lines, family normalisation, and the public CmnVmGetAttributes call fed from a
 * cache. Records are built through the Record wrapper, which owns its texts and frees them with
 * CmnVmAttrFree. CollectSink gathers reported error codes and trace messages so each test can
 * compare them exactly. The last two tests both write the shared cache through s_vmCacheStore, so
 * each stores its own entry before calling.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/vm/cmn_vm_int.h"
#include "support/collect_sink.h"

namespace {

// One trace message per element, in the order the sink received them.
typedef std::vector<std::string> Trace;

/* A record that owns copies of the given texts; null leaves an attribute unset. */
class Record {
  public:
    // Texts fill attributes in index order: texts[0] becomes FAMILY_NAME, texts[1] PRODUCT_NAME
    // and texts[2] EXTRA. A NULL entry leaves that attribute as CmnVmAttrInit set it, and each
    // given text is strdup'ed so the destructor can free it with the record.
    explicit Record(int32_t family = CMN_VM_FAMILY_NONE,
                    std::vector<const char *> texts = std::vector<const char *>())
    {
        // Init comes before any field is written, so it cannot overwrite the family or texts set
        // below.
        CmnVmAttrInit(&r);
        r.family = family;
        for (size_t i = 0; i < texts.size(); i++) {
            if (texts[i] != NULL) {
                r.attributes[i].status = CMN_VM_ATTR_VALID;
                r.attributes[i].text = strdup(texts[i]);
            }
        }
    }
    ~Record() { CmnVmAttrFree(&r); }
    // Copying is refused because two Records holding the same text pointers would both free them
    // in their destructors.
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;

    // Tests read and change the fields directly; any text they store here must be heap memory,
    // since the destructor frees it.
    CmnVmAttr r;
};

/* ---- Checksum and verification ----------------------------------------------------------- */

TEST(VmAttrChecksumTest, InitialRecordSumsToZeroAndVerifies)
{
    // A freshly initialised record both stores and computes a checksum of 0, so it verifies
    // without being sealed.
    Record record;
    EXPECT_EQ(s_vmAttrChecksum(&record.r, NULL), 0u);
    EXPECT_EQ(record.r.checksum, 0u);
    EXPECT_EQ(s_vmAttrVerify(&record.r, NULL), 0);
}

// Worked value: "VMWARE", "DESKTOP" and "" sum to 996, the 0x3E4 that sealing writes into
// checksum.
TEST(VmAttrChecksumTest, VmwareDesktopRecordSumsTo996)
{
    Record record(CMN_VM_FAMILY_VMWARE, {"VMWARE", "DESKTOP", ""});
    EXPECT_EQ(s_vmAttrChecksum(&record.r, NULL), 996u);
    s_vmAttrSeal(&record.r, NULL);
    EXPECT_EQ(record.r.checksum, 0x3E4u);
    EXPECT_EQ(s_vmAttrVerify(&record.r, NULL), 0);
}

TEST(VmAttrChecksumTest, BytesCountAsSignedAndStatusesAsNumbers)
{
    Record plain(CMN_VM_FAMILY_XEN, {NULL, NULL, "x"});
    Record accent(CMN_VM_FAMILY_XEN, {NULL, NULL, "x\xE9"});
    // Byte 0xE9 counted as a signed char is -23 rather than 233, so the accented text sums 23
    // below the plain one although it is a byte longer.
    EXPECT_EQ(s_vmAttrChecksum(&accent.r, NULL), s_vmAttrChecksum(&plain.r, NULL) - 23u);

    /* A failed attribute counts its code and never its stale text. */
    Record failed(CMN_VM_FAMILY_XEN);
    // unset is the sum with every attribute left unset, the baseline for both checks below.
    uint32_t unset = s_vmAttrChecksum(&failed.r, NULL);
    failed.r.attributes[CMN_VM_ATTR_GENERATION_ID].status = CMN_ERR_PRIVILEGE;
    failed.r.attributes[CMN_VM_ATTR_GENERATION_ID].text = strdup("stale");
    // The stale text is ignored, so the only change is CMN_VM_ATTR_UNSET swapped for
    // CMN_ERR_PRIVILEGE.
    EXPECT_EQ(s_vmAttrChecksum(&failed.r, NULL), unset - CMN_VM_ATTR_UNSET + CMN_ERR_PRIVILEGE);

    /* A valid attribute without text adds nothing but its status 0. */
    Record noText(CMN_VM_FAMILY_XEN);
    noText.r.attributes[CMN_VM_ATTR_FAMILY_NAME].status = CMN_VM_ATTR_VALID;
    // The difference is just UNSET replaced by 0, so the NULL text is skipped rather than read.
    EXPECT_EQ(s_vmAttrChecksum(&noText.r, NULL), unset - CMN_VM_ATTR_UNSET);
}

TEST(VmAttrVerifyTest, RefusesUnusableRecordsWithoutSumming)
{
    CollectSink sink;
    // A NULL record and a record carrying status 3 are both refused with CMN_ERR_BAD_ARGUMENT.
    EXPECT_EQ(s_vmAttrVerify(NULL, sink.get()), CMN_ERR_BAD_ARGUMENT);
    Record record;
    record.r.status = 3;
    record.r.checksum = 12345; /* would not verify either */
    EXPECT_EQ(s_vmAttrVerify(&record.r, sink.get()), CMN_ERR_BAD_ARGUMENT);
    EXPECT_EQ(sink.codes(), (std::vector<uint32_t>{CMN_ERR_BAD_ARGUMENT, CMN_ERR_BAD_ARGUMENT}));
    // No checksum trace appears, so the refused record was never summed despite its wrong checksum
    // of 12345.
    EXPECT_TRUE(sink.messages().empty());
}

TEST(VmAttrVerifyTest, MismatchTracesBothSumsAndReportsChecksum)
{
    Record record(CMN_VM_FAMILY_VMWARE, {"VMWARE", "DESKTOP", ""});
    s_vmAttrSeal(&record.r, NULL);
    // Lowercasing the first byte of "DESKTOP" adds 32: 996 + 32 = 1028, the 0x404 in the trace
    // below.
    record.r.attributes[CMN_VM_ATTR_PRODUCT_NAME].text[0] = 'd';
    CollectSink sink;
    EXPECT_EQ(s_vmAttrVerify(&record.r, sink.get()), CMN_ERR_CHECKSUM);
    EXPECT_EQ(sink.codes(), (std::vector<uint32_t>{CMN_ERR_CHECKSUM}));
    EXPECT_EQ(sink.messages(CMN_MSG_LEVEL_DETECT),
              (Trace{"Expected checksum=000003e4, Actual checksum=00000404\n"}));
    // Without a sink the same code still comes back.
    EXPECT_EQ(s_vmAttrVerify(&record.r, NULL), CMN_ERR_CHECKSUM);
}

/* ---- Copies ------------------------------------------------------------------------------ */

TEST(VmAttrCopyTest, CopyDuplicatesTextsAndKeepsTheChecksumAndErrorFields)
{
    // The NULL entries leave UUID and GENERATION_ID without text; GENERATION_ID then gets an error
    // status.
    Record source(CMN_VM_FAMILY_HYPERV, {"MICROSOFT", "HYPERV", "", NULL, NULL});
    source.r.attributes[CMN_VM_ATTR_GENERATION_ID].status = CMN_ERR_PRIVILEGE;
    source.r.checksum = 77; /* copied as it is, not recomputed */
    source.r.errCode = 9;
    Record destination(CMN_VM_FAMILY_VMWARE, {"old", "old", "old", "old", "old"});
    destination.r.errCode = 15;
    destination.r.errLine = 120;

    CollectSink sink;
    EXPECT_EQ(CmnVmAttrCopy(&destination.r, &source.r, sink.get()), 0);
    EXPECT_EQ(destination.r.family, CMN_VM_FAMILY_HYPERV);
    // Family and checksum come from the source, while errCode and errLine keep the destination's
    // 15 and 120 instead of the source's 9.
    EXPECT_EQ(destination.r.checksum, 77u);
    EXPECT_STREQ(destination.r.attributes[CMN_VM_ATTR_FAMILY_NAME].text, "MICROSOFT");
    // Different pointers show the text was duplicated, so each record frees its own.
    EXPECT_NE(destination.r.attributes[CMN_VM_ATTR_FAMILY_NAME].text,
              source.r.attributes[CMN_VM_ATTR_FAMILY_NAME].text);
    EXPECT_STREQ(destination.r.attributes[CMN_VM_ATTR_EXTRA].text, "");
    // The destination's old UUID text is replaced by the source's unset state, not kept.
    EXPECT_EQ(destination.r.attributes[CMN_VM_ATTR_UUID].status, CMN_VM_ATTR_UNSET);
    EXPECT_EQ(destination.r.attributes[CMN_VM_ATTR_UUID].text, nullptr);
    EXPECT_EQ(destination.r.attributes[CMN_VM_ATTR_GENERATION_ID].status, CMN_ERR_PRIVILEGE);
    EXPECT_EQ(destination.r.errCode, 15);
    EXPECT_EQ(destination.r.errLine, 120);
    // A successful copy reports nothing.
    EXPECT_TRUE(sink.codes().empty());
}

TEST(VmAttrCopyTest, NullRecordsAreRefused)
{
    Record record;
    CollectSink sink;
    // Either NULL pointer makes the copy return 1 and report CMN_ERR_BAD_ARGUMENT once per call.
    EXPECT_EQ(CmnVmAttrCopy(NULL, &record.r, sink.get()), 1);
    EXPECT_EQ(CmnVmAttrCopy(&record.r, NULL, sink.get()), 1);
    EXPECT_EQ(sink.codes(), (std::vector<uint32_t>{CMN_ERR_BAD_ARGUMENT, CMN_ERR_BAD_ARGUMENT}));
}

TEST(VmAttrCopyTest, CopyOntoItselfKeepsTheRecord)
{
    Record record(CMN_VM_FAMILY_VMWARE, {"VMWARE", "DESKTOP", ""});
    s_vmAttrSeal(&record.r, NULL);
    // Copying onto itself must not release texts it is about to read; texts and sealed checksum
    // survive.
    EXPECT_EQ(CmnVmAttrCopy(&record.r, &record.r, NULL), 0);
    EXPECT_STREQ(record.r.attributes[CMN_VM_ATTR_FAMILY_NAME].text, "VMWARE");
    EXPECT_STREQ(record.r.attributes[CMN_VM_ATTR_PRODUCT_NAME].text, "DESKTOP");
    EXPECT_EQ(s_vmAttrVerify(&record.r, NULL), 0);
}

// Replacement allocator that always returns NULL, installed below so duplicating a text fails.
void *failingMalloc(size_t)
{
    return NULL;
}

TEST(VmAttrCopyTest, ATextLostOnTheWayFailsVerification)
{
    Record source(CMN_VM_FAMILY_VMWARE, {"VMWARE", "DESKTOP", ""});
    s_vmAttrSeal(&source.r, NULL);
    Record copy;
    // While this allocator is installed, s_vmAttrCopy cannot duplicate any text.
    ASSERT_EQ(CmnGuardedSetSystemCall("malloc", (CmnSysCallFn)failingMalloc), 0);
    s_vmAttrCopy(&copy.r, &source.r);
    // Restored before any assertion so later allocations and the Record destructors work normally.
    CmnGuardedSetSystemCall(NULL, NULL);
    // The copy keeps the VALID status with a NULL text, so its sum lacks the text bytes and no
    // longer matches the copied checksum.
    EXPECT_EQ(copy.r.attributes[CMN_VM_ATTR_FAMILY_NAME].status, CMN_VM_ATTR_VALID);
    EXPECT_EQ(copy.r.attributes[CMN_VM_ATTR_FAMILY_NAME].text, nullptr);
    CollectSink sink;
    EXPECT_EQ(s_vmAttrVerify(&copy.r, sink.get()), CMN_ERR_CHECKSUM);
}

TEST(VmAttrRecordTest, ClearReleasesTextsButKeepsErrorFields)
{
    Record record(CMN_VM_FAMILY_XEN, {"XEN", "XEN", ""});
    record.r.checksum = 5;
    record.r.errCode = 14;
    record.r.errOsError = 0x80041003;
    record.r.errLine = 42;
    // Clearing frees the texts and resets family, checksum and every attribute, but leaves the
    // error fields alone.
    s_vmAttrClear(&record.r);
    EXPECT_EQ(record.r.family, CMN_VM_FAMILY_NONE);
    EXPECT_EQ(record.r.checksum, 0u);
    for (const CmnVmAttrValue &value : record.r.attributes) {
        EXPECT_EQ(value.status, CMN_VM_ATTR_UNSET);
        EXPECT_EQ(value.text, nullptr);
    }
    EXPECT_EQ(record.r.errCode, 14);
    EXPECT_EQ(record.r.errLine, 42);
    // Both calls accept NULL without effect.
    CmnVmAttrInit(NULL);
    CmnVmAttrFree(NULL);
}

/* ---- Attributes -------------------------------------------------------------------------- */

TEST(VmAttrValueTest, TraceShowsTheStatusAndOnlyAValidText)
{
    // A 300-character text checks that the trace line is not cut short.
    std::string longText(300, 'L');
    // Each case pairs a status and text with the one expected trace line: the text appears only
    // for status 0, a NULL text prints <null>, any other status prints <undefined> even with a
    // stale text, and the status is shown as unsigned hex, so -1 becomes 0xffffffff.
    const struct {
        int32_t status;
        const char *text;
        std::string line;
    } cases[] = {
        {0, "VMWARE", "status=0x0,value=VMWARE"},
        {0, "", "status=0x0,value="},
        {0, NULL, "status=0x0,value=<null>"},
        {CMN_ERR_PRIVILEGE, "stale", "status=0xf,value=<undefined>"},
        {CMN_VM_ATTR_UNSET, NULL, "status=0x3,value=<undefined>"},
        {-1, NULL, "status=0xffffffff,value=<undefined>"},
        {0, longText.c_str(), "status=0x0,value=" + longText},
    };
    for (const auto &c : cases) {
        // The cast only fits the non-const field; the value is read, never freed.
        CmnVmAttrValue value = {c.status, (char *)c.text};
        CollectSink sink;
        s_vmAttrValueLog(&value, sink.get());
        EXPECT_EQ(sink.messages(CMN_MSG_LEVEL_DETECT), (Trace{c.line}));
        // A NULL sink must be accepted without tracing.
        s_vmAttrValueLog(&value, NULL);
    }
}

TEST(VmAttrValueTest, SettersReplaceTheTextAndTraceIt)
{
    CmnVmAttrValue value;
    // Gives the uninitialised local a defined status and text before a setter replaces them.
    s_vmAttrValueUnset(&value);
    CollectSink sink;
    const char *given = "HYPERV";
    // SetText stores its own duplicate, marks the value valid and traces the new state.
    s_vmAttrValueSetText(&value, given, sink.get());
    EXPECT_EQ(value.status, CMN_VM_ATTR_VALID);
    EXPECT_STREQ(value.text, "HYPERV");
    EXPECT_NE(value.text, given);

    /* Its own text given back stays readable. */
    s_vmAttrValueSetText(&value, value.text, sink.get());
    EXPECT_STREQ(value.text, "HYPERV");

    // Setting an error status drops the text, so the trace shows <undefined>.
    s_vmAttrValueSetStatus(&value, CMN_ERR_BUFFER, sink.get());
    EXPECT_EQ(value.status, CMN_ERR_BUFFER);
    EXPECT_EQ(value.text, nullptr);
    // One line per setter call, three in all.
    EXPECT_EQ(sink.messages(), (Trace{"status=0x0,value=HYPERV", "status=0x0,value=HYPERV",
                                      "status=0x15,value=<undefined>"}));

    CmnVmAttrValue source = {CMN_VM_ATTR_VALID, (char *)"copy me"};
    // Copy duplicates the source text instead of sharing its pointer.
    s_vmAttrValueCopy(&value, &source);
    EXPECT_STREQ(value.text, "copy me");
    EXPECT_NE(value.text, source.text);
    s_vmAttrValueClear(&value);
    EXPECT_EQ(value.status, CMN_VM_ATTR_UNSET);
    EXPECT_EQ(value.text, nullptr);
    EXPECT_EQ(sink.messages().size(), 3u) << "copy and clear do not trace";
}

/* ---- Families and the public calls ------------------------------------------------------- */

TEST(VmFamilyTest, OnlyKnownPlatformsArePublished)
{
    // These families come back unchanged.
    for (int32_t family : {0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13})
        EXPECT_EQ(s_vmFamilyNormalize(family), family) << family;
    // 3, 4 and values above 13 or below 0 all become CMN_VM_FAMILY_PHYSICAL.
    for (int32_t family : {3, 4, 14, 254, 255, 256, -1, -255})
        EXPECT_EQ(s_vmFamilyNormalize(family), CMN_VM_FAMILY_PHYSICAL) << family;
}

TEST(VmCallsTest, CaptureStoresTheReportInTheRecord)
{
    Record record;
    // The capture returns the code it was given and stores code, OS error and line in the record.
    EXPECT_EQ(s_vmCaptureError(&record.r, CMN_ERR_PRIVILEGE, 5, 321), CMN_ERR_PRIVILEGE);
    EXPECT_EQ(record.r.errCode, CMN_ERR_PRIVILEGE);
    EXPECT_EQ(record.r.errOsError, 5);
    EXPECT_EQ(record.r.errLine, 321);
}

TEST(VmCallsTest, GetAttributesRefusesANullRecordSilently)
{
    CollectSink sink;
    // The public call returns 1 for a NULL record without reporting, while the internal
    // s_vmGetAttributes reports CMN_ERR_BAD_ARGUMENT for the same input.
    EXPECT_EQ(CmnVmGetAttributes(NULL, 0, sink.get()), 1);
    EXPECT_TRUE(sink.codes().empty());
    EXPECT_EQ(s_vmGetAttributes(NULL, 0, sink.get()), 1);
    EXPECT_EQ(sink.codes(), (std::vector<uint32_t>{CMN_ERR_BAD_ARGUMENT}));
}

TEST(VmCallsTest, GetAttributesReplacesTheRecordAndForgetsEarlierErrors)
{
    /* A detection result in the cache: the call without a re-detection hands out a copy. */
    Record cached(CMN_VM_FAMILY_HYPERV, {"MICROSOFT", "HYPERV", ""});
    s_vmAttrSeal(&cached.r, NULL);
    // CmnVmGetAttributes with 0 below reads this entry instead of detecting again.
    ASSERT_EQ(s_vmCacheStore(&cached.r, NULL), 0);

    Record record(CMN_VM_FAMILY_VMWARE, {"VMWARE", "DESKTOP", "", "uuid", "1:2"});
    record.r.errCode = CMN_ERR_CHECKSUM;
    record.r.errOsError = 7;
    record.r.errLine = 99;
    CollectSink sink;
    // Every earlier field is replaced: UUID and GENERATION_ID lose their texts because the cached
    // record has none, and the error fields reset to 0, 0 and -1.
    EXPECT_EQ(CmnVmGetAttributes(&record.r, 0, sink.get()), 0);
    EXPECT_EQ(record.r.family, CMN_VM_FAMILY_HYPERV);
    EXPECT_STREQ(record.r.attributes[CMN_VM_ATTR_PRODUCT_NAME].text, "HYPERV");
    EXPECT_EQ(record.r.attributes[CMN_VM_ATTR_UUID].text, nullptr);
    EXPECT_EQ(record.r.attributes[CMN_VM_ATTR_GENERATION_ID].text, nullptr);
    EXPECT_EQ(record.r.errCode, 0);
    EXPECT_EQ(record.r.errOsError, 0);
    EXPECT_EQ(record.r.errLine, -1);
    EXPECT_TRUE(sink.codes().empty());
    // A successful call reports neither codes nor messages.
    EXPECT_TRUE(sink.messages().empty());
}

TEST(VmCallsTest, ErrorsOfTheCallLandInTheRecord)
{
    /* A cached record that fails verification: the report reaches both the caller's sink
       and the record. */
    Record cached(CMN_VM_FAMILY_XEN, {"XEN", "XEN", ""});
    // A checksum of 1 does not match these texts, so the cached entry fails verification.
    cached.r.checksum = 1;
    ASSERT_EQ(s_vmCacheStore(&cached.r, NULL), 0);
    Record record;
    CollectSink sink;
    // The call returns 1; the checksum error reaches the sink once and is also captured in the
    // record with a line number other than -1.
    EXPECT_EQ(CmnVmGetAttributes(&record.r, 0, sink.get()), 1);
    EXPECT_EQ(sink.codes(), (std::vector<uint32_t>{CMN_ERR_CHECKSUM}));
    EXPECT_EQ(record.r.errCode, CMN_ERR_CHECKSUM);
    EXPECT_NE(record.r.errLine, -1);
}

} /* namespace */
