/* Cloud platform detection: whether the machine is an instance of one of three public clouds,
   asked of the instance-metadata endpoint before any hypervisor test. Two probes on one
   connection name the provider; one request of that provider's mechanism then fetches the
   instance's item, and only that answer confirms the cloud. */
#include "platform/cloud/cmn_cloud_int.h"

/* ---- Hidden texts ----------------------------------------------------------------------

   The values are those of the public instance-metadata services. The EC2 and GoogleCompute
   items are the paths the client's reply check guards, so a directory listing given in
   place of an item is refused there. */

static const CmnHiddenText &EC2_ITEM_PATH = CMN_REPLY_CHECK_PATH_1;
static const CmnHiddenText &GOOGLE_ITEM_PATH = CMN_REPLY_CHECK_PATH_2;
static const CmnHiddenText GOOGLE_HEADER_LINE = CmnHide("Metadata-Flavor: Google");
/* The Azure service refuses every request that does not carry this line, the probe of its
   versions among them. */
static const CmnHiddenText AZURE_HEADER_LINE = CmnHide("Metadata: true");
static const CmnHiddenText AZURE_ITEM_FORMAT =
    CmnHide("/metadata/instance/compute/vmId?api-version=%s&format=text");

static const CmnHiddenText EC2_FAMILY_NAME = CmnHide("AMAZON");
static const CmnHiddenText EC2_PRODUCT_NAME = CmnHide("EC2");
static const CmnHiddenText GOOGLE_FAMILY_NAME = CmnHide("GOOGLE");
static const CmnHiddenText GOOGLE_PRODUCT_NAME = CmnHide("COMPUTEENGINE");
static const CmnHiddenText AZURE_FAMILY_NAME = CmnHide("MICROSOFT");
static const CmnHiddenText AZURE_PRODUCT_NAME = CmnHide("AZURE");

static const CmnHiddenText TRACE_DETECTION = CmnHide("Looking for a cloud platform");
static const CmnHiddenText TRACE_PROBING = CmnHide("Asking the metadata endpoint for its provider");
static const CmnHiddenText TRACE_PROVIDER_GOOGLE = CmnHide("Provider: GoogleCompute");
static const CmnHiddenText TRACE_PROVIDER_EC2 = CmnHide("Provider: Amazon EC2");
static const CmnHiddenText TRACE_PROVIDER_UNKNOWN = CmnHide("Provider not recognised");
static const CmnHiddenText TRACE_PROBED = CmnHide("Provider probe done");
static const CmnHiddenText TRACE_NO_PROVIDER = CmnHide("No provider probe was answered");
static const CmnHiddenText TRACE_PROVIDER_AZURE = CmnHide("Provider: Azure");
static const CmnHiddenText TRACE_VERSION = CmnHide("Azure metadata version");
static const CmnHiddenText TRACE_VERSION_TOO_LONG =
    CmnHide("Azure metadata version refused, characters");
static const CmnHiddenText TRACE_TOKEN_TOO_LONG = CmnHide("Metadata token too long to send");
static const CmnHiddenText TRACE_DETECTED = CmnHide("Cloud platform confirmed, family");
static const CmnHiddenText TRACE_REJECTED = CmnHide("Cloud platform not confirmed");

#define PLAIN_TRACE(sink, text) CMN_TRACE((sink), CMN_MSG_LEVEL_DETECT, (text))

/* ---- Fixed values ---------------------------------------------------------------------- */

#define TOKEN_BUFFER_SIZE 1024
#define TOKEN_LINE_SIZE 256
#define AZURE_PATH_SIZE 640
#define NAME_SIZE 128
static const char QUOTE = '"';

/* Attribute 3 of EC2: "1" until a mechanism first obtains a metadata token, "2" from then on
   for the rest of the process. */
static const char EC2_VERSION_WITHOUT_TOKEN[] = "1";
static const char EC2_VERSION_WITH_TOKEN[] = "2";
static const char *s_ec2Version = EC2_VERSION_WITHOUT_TOKEN;

static const char EMPTY_TEXT[] = "";

/* ---- Names of the providers ------------------------------------------------------------

   Filled once per process and never freed. Only the VM detection runs this code, under its
   lock, so the names and the EC2 version need no lock of their own. */

typedef struct CloudNames {
    const CmnHiddenText *familyText;
    const CmnHiddenText *productText;
    int32_t filled; /* 0 until filled, then -1 */
    char family[NAME_SIZE];
    char product[NAME_SIZE];
} CloudNames;

static CloudNames s_ec2Names = {&EC2_FAMILY_NAME, &EC2_PRODUCT_NAME, 0, "", ""};
static CloudNames s_googleNames = {&GOOGLE_FAMILY_NAME, &GOOGLE_PRODUCT_NAME, 0, "", ""};
static CloudNames s_azureNames = {&AZURE_FAMILY_NAME, &AZURE_PRODUCT_NAME, 0, "", ""};

/* A text that cannot be revealed for want of memory is tried again on the next call. */
static void s_cloudFillNames(CloudNames *names)
{
    if (names->filled != 0)
        return;
    char *family = CmnHiddenTextReveal(names->familyText, NULL);
    char *product = CmnHiddenTextReveal(names->productText, NULL);
    if (family != NULL && product != NULL) {
        CmnStrNCpy(names->family, family, NAME_SIZE - 1, NULL);
        CmnStrNCpy(names->product, product, NAME_SIZE - 1, NULL);
        names->filled = -1;
    }
    CmnFree(family);
    CmnFree(product);
}

void s_cloudAmazonEc2Texts(void)
{
    s_cloudFillNames(&s_ec2Names);
}

void s_cloudGoogleComputeTexts(void)
{
    s_cloudFillNames(&s_googleNames);
}

void s_cloudAzureTexts(void)
{
    s_cloudFillNames(&s_azureNames);
}

/* ---- Requests -------------------------------------------------------------------------- */

/* A metadata token as the header line that carries it: 0 with the line, or 1 with the line
   empty when no token could be had or its line would not fit. The token comes over a
   connection of its own. */
static int32_t s_cloudTokenLine(char *line, size_t size, CmnErrSink *sink)
{
    line[0] = '\0';
    char token[TOKEN_BUFFER_SIZE];
    uint64_t length = sizeof token;
    if (CmnHttpGetEc2MetadataToken(token, &length, sink) != CMN_OK)
        return 1;
    if (CmnHttpFormat(line, size, "%s%s", CMN_EC2_TOKEN_HEADER, token) != CMN_OK) {
        CMN_CLOUD_TRACE(sink, TRACE_TOKEN_TOO_LONG);
        return 1;
    }
    return 0;
}

/* A GET whose reply is kept as text: the client fills all but the buffer's last byte, which
   stays the terminator. */
static int32_t s_cloudGet(CmnSocket **holder, const char *path, const char *extraLine, char *reply,
                          int32_t keepOpen, CmnErrSink *sink)
{
    reply[CMN_CLOUD_REPLY_SIZE - 1] = '\0';
    uint64_t length = CMN_CLOUD_REPLY_SIZE - 1;
    return CmnHttpRequest(holder, path, extraLine, reply, &length, keepOpen, CMN_HTTP_GET, sink);
}

/* ---- Provider probe -------------------------------------------------------------------- */

/* The first probe's markers in the order they are looked for: GoogleCompute first. */
static const struct {
    const CmnHiddenText *marker;
    int32_t family;
    const CmnHiddenText *trace;
} PROVIDER_MARKERS[] = {
    {&CMN_GOOGLE_MARKER, CMN_CLOUD_GOOGLE, &TRACE_PROVIDER_GOOGLE},
    {&CMN_EC2_MARKER, CMN_CLOUD_AMAZON_EC2, &TRACE_PROVIDER_EC2},
};

static int32_t s_cloudProviderOf(const char *reply, CmnErrSink *sink)
{
    for (size_t i = 0; i < sizeof PROVIDER_MARKERS / sizeof PROVIDER_MARKERS[0]; i++) {
        char *marker = CmnHiddenTextReveal(PROVIDER_MARKERS[i].marker, sink);
        int found = marker != NULL && CmnStrStr(reply, marker, sink) != NULL;
        CmnFree(marker);
        if (found) {
            CmnCloudTrace(sink, PROVIDER_MARKERS[i].trace, __LINE__);
            return PROVIDER_MARKERS[i].family;
        }
    }
    CMN_CLOUD_TRACE(sink, TRACE_PROVIDER_UNKNOWN);
    return CMN_CLOUD_UNRECOGNISED;
}

/* The text between the reply's last two double quotes, the last one searched from the
   reply's end down to its second character. The version buffer is cleared first; a reply
   without two quotes, or whose quoted text would not fit the buffer or holds a blank or a
   control character, leaves it empty. */
static void s_cloudAzureVersion(const char *reply, char *version, CmnErrSink *sink)
{
    CmnMemSet(version, 0, CMN_CLOUD_VERSION_SIZE, sink);
    int64_t last = (int64_t)CmnStrLen(reply, sink) - 1;
    while (last >= 1 && reply[last] != QUOTE)
        last--;
    if (last < 1)
        return;
    int64_t first = last - 1;
    while (first >= 0 && reply[first] != QUOTE)
        first--;
    if (first < 0)
        return;
    int64_t count = last - first - 1;
    if (count > CMN_CLOUD_VERSION_SIZE - 1) {
        CMN_CLOUD_TRACE_NUMBER(sink, TRACE_VERSION_TOO_LONG, count);
        return;
    }
    /* The version goes into a request's path: a blank, a line break or another control
       character would end the path or the request line, so such a text is no version. */
    for (int64_t i = first + 1; i < last; i++) {
        unsigned char c = (unsigned char)reply[i];
        if (c <= ' ' || c >= 0x7F)
            return;
    }
    if (count > 0)
        CmnMemCpy(version, reply + first + 1, (uint64_t)count, sink);
}

static int32_t s_cloudProbe(CmnSocket **holder, const char *probePath, const char *azurePath,
                            int32_t *family, char *version, CmnErrSink *sink)
{
    char line[TOKEN_LINE_SIZE];
    const char *extraLine = s_cloudTokenLine(line, sizeof line, sink) == 0 ? line : NULL;
    char reply[CMN_CLOUD_REPLY_SIZE];
    int32_t first = s_cloudGet(holder, probePath, extraLine, reply, 1, sink);
    if (first == CMN_OK) {
        *family = s_cloudProviderOf(reply, sink);
        CMN_CLOUD_TRACE(sink, TRACE_PROBED);
        return 0;
    }
    /* Memory that ran out says nothing of the endpoint: the second probe is asked only when
       the endpoint has refused the first, or an Azure answer could name a machine that the
       first probe never ruled out. */
    if (first == CMN_HTTP_NO_MEMORY)
        return 1;
    char *azureLine = CmnHiddenTextReveal(&AZURE_HEADER_LINE, sink);
    int32_t azure = azureLine != NULL ? s_cloudGet(holder, azurePath, azureLine, reply, 1, sink)
                                      : CMN_ERR_NO_MEMORY;
    CmnFree(azureLine);
    if (azure != CMN_OK) {
        CMN_CLOUD_TRACE(sink, TRACE_NO_PROVIDER);
        return 1;
    }
    *family = CMN_CLOUD_AZURE;
    CMN_CLOUD_TRACE(sink, TRACE_PROVIDER_AZURE);
    s_cloudAzureVersion(reply, version, sink);
    CMN_CLOUD_TRACE_TEXT(sink, TRACE_VERSION, version);
    return 0;
}

int32_t s_cloudProviderDetection(CmnSocket **holder, int32_t *family, char *version,
                                 CmnErrSink *sink)
{
    if (family == NULL || version == NULL)
        return 1;
    char *probePath = CmnHiddenTextReveal(&CMN_CLOUD_PROBE_PATH, sink);
    char *azurePath = CmnHiddenTextReveal(&CMN_AZURE_PROBE_PATH, sink);
    CMN_CLOUD_TRACE(sink, TRACE_PROBING);
    int32_t result = 1;
    if (probePath != NULL && azurePath != NULL)
        result = s_cloudProbe(holder, probePath, azurePath, family, version, sink);
    CmnFree(probePath);
    CmnFree(azurePath);
    return result;
}

/* ---- Mechanisms ------------------------------------------------------------------------ */

typedef struct CloudMechanism {
    CloudNames *names;
    const char *negative;
    const char *positive;
} CloudMechanism;

static const CloudMechanism EC2_MECHANISM = {&s_ec2Names, "Amazon EC2 Mechanism negative result",
                                             "Amazon EC2 Mechanism positive result"};
static const CloudMechanism GOOGLE_MECHANISM = {
    &s_googleNames, "GoogleCompute Environment Mechanism negative result",
    "GoogleCompute Environment Mechanism positve result"};
static const CloudMechanism AZURE_MECHANISM = {&s_azureNames,
                                               "Azure PublicCloud Mechanism negative result",
                                               "Azure PublicCloud Mechanism positve result"};

/* What every mechanism does after its own preparation: the provider's names, the item
   request (none when the path could not be built) and the verdict with the texts. */
static int32_t s_cloudFetchItem(CmnSocket **holder, const CloudMechanism *mechanism,
                                const char *path, const char *extraLine, const char *extraText,
                                CmnCloudResult *result, CmnErrSink *sink)
{
    s_cloudFillNames(mechanism->names);
    if (path == NULL || result == NULL ||
        s_cloudGet(holder, path, extraLine, result->item, 0, sink) != CMN_OK) {
        PLAIN_TRACE(sink, mechanism->negative);
        return 1;
    }
    const char *texts[CMN_CLOUD_TEXT_COUNT] = {mechanism->names->family, mechanism->names->product,
                                               extraText, result->item, EMPTY_TEXT};
    CmnMemCpy(result->texts, texts, sizeof texts, sink);
    PLAIN_TRACE(sink, mechanism->positive);
    return 0;
}

int32_t s_cloudAmazonEc2Mechanism(CmnSocket **holder, CmnCloudResult *result, CmnErrSink *sink)
{
    char *path = CmnHiddenTextReveal(&EC2_ITEM_PATH, sink);
    PLAIN_TRACE(sink, "Running Amazon EC2 Mechanism");
    char line[TOKEN_LINE_SIZE];
    const char *extraLine = NULL;
    if (s_cloudTokenLine(line, sizeof line, sink) == 0) {
        extraLine = line;
        s_ec2Version = EC2_VERSION_WITH_TOKEN;
    }
    int32_t rc =
        s_cloudFetchItem(holder, &EC2_MECHANISM, path, extraLine, s_ec2Version, result, sink);
    CmnFree(path);
    return rc;
}

int32_t s_cloudGoogleComputeMechanism(CmnSocket **holder, CmnCloudResult *result, CmnErrSink *sink)
{
    char *path = CmnHiddenTextReveal(&GOOGLE_ITEM_PATH, sink);
    char *header = CmnHiddenTextReveal(&GOOGLE_HEADER_LINE, sink);
    PLAIN_TRACE(sink, "Running GoogleCompute Environment Mechanism");
    /* The service answers nothing without its header line. */
    int32_t rc = s_cloudFetchItem(holder, &GOOGLE_MECHANISM, header != NULL ? path : NULL, header,
                                  EMPTY_TEXT, result, sink);
    CmnFree(path);
    CmnFree(header);
    return rc;
}

int32_t s_cloudAzureMechanism(CmnSocket **holder, CmnCloudResult *result, const char *version,
                              CmnErrSink *sink)
{
    char path[AZURE_PATH_SIZE];
    char *format = CmnHiddenTextReveal(&AZURE_ITEM_FORMAT, sink);
    int built = format != NULL && version != NULL &&
                CmnHttpFormat(path, sizeof path, format, version) == CMN_OK;
    CmnFree(format);
    char *header = CmnHiddenTextReveal(&AZURE_HEADER_LINE, sink);
    PLAIN_TRACE(sink, "Running Azure PublicCloud Mechanism");
    int32_t rc = s_cloudFetchItem(holder, &AZURE_MECHANISM, built && header != NULL ? path : NULL,
                                  header, EMPTY_TEXT, result, sink);
    CmnFree(header);
    return rc;
}

/* ---- Detection ------------------------------------------------------------------------- */

static int32_t s_cloudConfirm(CmnSocket **holder, int32_t family, const char *version,
                              CmnCloudResult *result, CmnErrSink *sink)
{
    switch (family) {
    case CMN_CLOUD_AMAZON_EC2: return s_cloudAmazonEc2Mechanism(holder, result, sink);
    case CMN_CLOUD_GOOGLE: return s_cloudGoogleComputeMechanism(holder, result, sink);
    case CMN_CLOUD_AZURE: return s_cloudAzureMechanism(holder, result, version, sink);
    default: return 1; /* an endpoint of no known provider is no cloud */
    }
}

int32_t s_cloudDetection(CmnCloudResult *result, CmnErrSink *sink)
{
    if (result == NULL)
        return 1;
    CmnMemSet(result, 0, sizeof *result, sink);
    CMN_CLOUD_TRACE(sink, TRACE_DETECTION);
    CmnSocket *connection = NULL;
    if (CmnHttpConnect(&connection, sink) != CMN_OK)
        return 1;
    int32_t family = 0;
    char version[CMN_CLOUD_VERSION_SIZE] = "";
    int32_t rc = s_cloudProviderDetection(&connection, &family, version, sink);
    if (rc == 0) {
        rc = s_cloudConfirm(&connection, family, version, result, sink);
        if (rc == 0) {
            result->family = family;
            CMN_CLOUD_TRACE_NUMBER(sink, TRACE_DETECTED, family);
        } else {
            CMN_CLOUD_TRACE(sink, TRACE_REJECTED);
        }
    }
    /* Whatever the outcome: the probes keep the connection open for what follows. */
    CmnSocketClose(connection);
    return rc;
}
