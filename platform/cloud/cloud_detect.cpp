/* Cloud platform detection: whether the machine is an instance of one of three public clouds,
   asked of the instance-metadata endpoint before any hypervisor test. Two probes on one
   connection name the provider; one request of that provider's mechanism then fetches the
   instance's item, and only that answer confirms the cloud. Each provider is one row of
   CLOUD_PROVIDERS, which the probe and the confirmation walk. */
#include "platform/cloud/cmn_cloud_int.h"

/* ---- Hidden texts of the detection itself ---------------------------------------------- */

static const CmnHiddenText CLOUD_PROBE_PATH = CmnHide("/");

static const CmnHiddenText TRACE_DETECTION = CmnHide("Looking for a cloud platform");
static const CmnHiddenText TRACE_PROBING = CmnHide("Asking the metadata endpoint for its provider");
static const CmnHiddenText TRACE_PROVIDER_UNKNOWN = CmnHide("Provider not recognised");
static const CmnHiddenText TRACE_PROBED = CmnHide("Provider probe done");
static const CmnHiddenText TRACE_NO_PROVIDER = CmnHide("No provider probe was answered");
static const CmnHiddenText TRACE_TOKEN_TOO_LONG = CmnHide("Metadata token too long to send");
static const CmnHiddenText TRACE_DETECTED = CmnHide("Cloud platform confirmed, family");
static const CmnHiddenText TRACE_REJECTED = CmnHide("Cloud platform not confirmed");

#define PLAIN_TRACE(sink, text) CMN_TRACE((sink), CMN_MSG_LEVEL_DETECT, (text))

/* ---- Fixed values ---------------------------------------------------------------------- */

#define TOKEN_BUFFER_SIZE 1024
#define TOKEN_LINE_SIZE 256
#define ITEM_PATH_SIZE 640
#define NAME_SIZE 128

static const char EMPTY_TEXT[] = "";

/* ---- One row per provider -------------------------------------------------------------- */

/* What a provider's item request carries besides its path; its preparation step may give it
   an extra line (built in line) and the text of attribute 3. */
typedef struct CloudItem {
    const char *extraLine; /* null: none */
    const char *extraText; /* attribute 3 */
    char line[TOKEN_LINE_SIZE];
} CloudItem;

/* Texts shared with the metadata client are the client's (its reply check guards them) and
   are pointed at; the provider's own are held in the row. CmnHide("") is no text. */
typedef struct CloudProvider {
    int32_t family;                 /* the record's CMN_VM_FAMILY_* code */
    const CmnHiddenText *marker;    /* names the provider in the reply to the first probe;
                                       null: it answers a probe of its own instead */
    const CmnHiddenText *probePath; /* that probe of its own; null: none */
    const CmnHiddenText *itemPath;  /* the item that becomes the UUID attribute, a format of the
                                       version text the probe found */
    CmnHiddenText headerLine;       /* sent with its own probe and its item request */
    CmnHiddenText familyName;       /* attribute 1 */
    CmnHiddenText productName;      /* attribute 2 */
    CmnHiddenText traceFound;       /* the probe named the provider */
    const char *traceRunning;       /* the mechanism starts */
    const char *traceNegative;      /* the item was not had */
    const char *tracePositive;      /* the item confirms the provider */
    /* The preparation step, if any: of the probe, reading the version from the reply to the
       provider's own probe into a CMN_CLOUD_VERSION_SIZE buffer; of the item request, before
       it is sent. */
    void (*readVersion)(const char *reply, char *version, CmnErrSink *sink);
    void (*prepareItem)(CloudItem *item, CmnErrSink *sink);
} CloudProvider;

static void s_cloudAzureVersion(const char *reply, char *version, CmnErrSink *sink);
static void s_cloudEc2Token(CloudItem *item, CmnErrSink *sink);

static const CmnHiddenText AZURE_ITEM_FORMAT =
    CmnHide("/metadata/instance/compute/vmId?api-version=%s&format=text");

/* The order is the order in which the first probe's reply is searched: GoogleCompute first,
   so that a reply holding both markers names GoogleCompute. The EC2 and GoogleCompute items
   are the paths the client's reply check guards, so a directory listing given in place of an
   item is refused there. The Azure service refuses every request that does not carry its
   header line, the probe of its versions among them. */
static constexpr CloudProvider CLOUD_PROVIDERS[] = {
    {
        CMN_VM_FAMILY_GOOGLE,                                  /* family */
        &CMN_GOOGLE_MARKER,                                    /* marker */
        NULL,                                                  /* probePath */
        &CMN_REPLY_CHECK_PATH_2,                               /* itemPath */
        CmnHide("Metadata-Flavor: Google"),                    /* headerLine */
        CmnHide("GOOGLE"),                                     /* familyName */
        CmnHide("COMPUTEENGINE"),                              /* productName */
        CmnHide("Provider: GoogleCompute"),                    /* traceFound */
        "Running GoogleCompute Environment Mechanism",         /* traceRunning */
        "GoogleCompute Environment Mechanism negative result", /* traceNegative */
        "GoogleCompute Environment Mechanism positve result",  /* tracePositive */
        NULL,                                                  /* readVersion */
        NULL,                                                  /* prepareItem */
    },
    {
        CMN_VM_FAMILY_AMAZON,                   /* family */
        &CMN_EC2_MARKER,                        /* marker */
        NULL,                                   /* probePath */
        &CMN_REPLY_CHECK_PATH_1,                /* itemPath */
        CmnHide(""),                            /* headerLine: the token's, if one is had */
        CmnHide("AMAZON"),                      /* familyName */
        CmnHide("EC2"),                         /* productName */
        CmnHide("Provider: Amazon EC2"),        /* traceFound */
        "Running Amazon EC2 Mechanism",         /* traceRunning */
        "Amazon EC2 Mechanism negative result", /* traceNegative */
        "Amazon EC2 Mechanism positive result", /* tracePositive */
        NULL,                                   /* readVersion */
        s_cloudEc2Token,                        /* prepareItem */
    },
    {
        CMN_VM_FAMILY_AZURE,                           /* family */
        NULL,                                          /* marker */
        &CMN_AZURE_PROBE_PATH,                         /* probePath */
        &AZURE_ITEM_FORMAT,                            /* itemPath */
        CmnHide("Metadata: true"),                     /* headerLine */
        CmnHide("MICROSOFT"),                          /* familyName */
        CmnHide("AZURE"),                              /* productName */
        CmnHide("Provider: Azure"),                    /* traceFound */
        "Running Azure PublicCloud Mechanism",         /* traceRunning */
        "Azure PublicCloud Mechanism negative result", /* traceNegative */
        "Azure PublicCloud Mechanism positve result",  /* tracePositive */
        s_cloudAzureVersion,                           /* readVersion */
        NULL,                                          /* prepareItem */
    },
};

#define PROVIDER_COUNT (sizeof CLOUD_PROVIDERS / sizeof CLOUD_PROVIDERS[0])

/* The row of a family, or null for an endpoint of no known provider. */
static const CloudProvider *s_cloudProvider(int32_t family)
{
    for (size_t i = 0; i < PROVIDER_COUNT; i++)
        if (CLOUD_PROVIDERS[i].family == family)
            return &CLOUD_PROVIDERS[i];
    return NULL;
}

/* ---- Names of the providers ------------------------------------------------------------

   Filled once per process and never freed, one beside each row. Only the VM detection runs
   this code, under its lock, so the names and the EC2 version need no lock of their own. */

typedef struct CloudNames {
    int32_t filled; /* 0 until filled, then -1 */
    char family[NAME_SIZE];
    char product[NAME_SIZE];
} CloudNames;

static CloudNames s_cloudNames[PROVIDER_COUNT];

/* A text that cannot be revealed for want of memory is tried again on the next call. */
static const CloudNames *s_cloudFillNames(const CloudProvider *provider)
{
    CloudNames *names = &s_cloudNames[provider - CLOUD_PROVIDERS];
    if (names->filled != 0)
        return names;
    char *family = CmnHiddenTextReveal(&provider->familyName, NULL);
    char *product = CmnHiddenTextReveal(&provider->productName, NULL);
    if (family != NULL && product != NULL) {
        CmnStrNCpy(names->family, family, NAME_SIZE - 1, NULL);
        CmnStrNCpy(names->product, product, NAME_SIZE - 1, NULL);
        names->filled = -1;
    }
    CmnFree(family);
    CmnFree(product);
    return names;
}

void s_cloudAmazonEc2Texts(void)
{
    s_cloudFillNames(s_cloudProvider(CMN_VM_FAMILY_AMAZON));
}

void s_cloudGoogleComputeTexts(void)
{
    s_cloudFillNames(s_cloudProvider(CMN_VM_FAMILY_GOOGLE));
}

void s_cloudAzureTexts(void)
{
    s_cloudFillNames(s_cloudProvider(CMN_VM_FAMILY_AZURE));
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
    if (s_getEc2MetadataToken(token, &length, sink) != CMN_OK)
        return 1;
    if (s_httpFormat(line, size, "%s%s", CMN_EC2_TOKEN_HEADER, token) != CMN_OK) {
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
    return s_httpRequest(holder, path, extraLine, reply, &length, keepOpen, CMN_HTTP_GET, sink);
}

/* ---- Preparation steps ----------------------------------------------------------------- */

/* Attribute 3 of EC2: "1" until a mechanism first obtains a metadata token, "2" from then on
   for the rest of the process. */
static const char EC2_VERSION_WITHOUT_TOKEN[] = "1";
static const char EC2_VERSION_WITH_TOKEN[] = "2";
static const char *s_ec2Version = EC2_VERSION_WITHOUT_TOKEN;

/* The item goes with a metadata token when one can be had, without one otherwise. */
static void s_cloudEc2Token(CloudItem *item, CmnErrSink *sink)
{
    if (s_cloudTokenLine(item->line, sizeof item->line, sink) == 0) {
        item->extraLine = item->line;
        s_ec2Version = EC2_VERSION_WITH_TOKEN;
    }
    item->extraText = s_ec2Version;
}

static const CmnHiddenText TRACE_VERSION = CmnHide("Azure metadata version");
static const CmnHiddenText TRACE_VERSION_TOO_LONG =
    CmnHide("Azure metadata version refused, characters");
static const char QUOTE = '"';

/* The text between the reply's last two double quotes, the last one searched from the
   reply's end down to its second character. The version buffer is cleared first; a reply
   without two quotes, or whose quoted text would not fit the buffer or holds a blank or a
   control character, leaves it empty. */
static void s_cloudQuotedVersion(const char *reply, char *version, CmnErrSink *sink)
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

/* The service's list of versions names the one its item path is asked with. */
static void s_cloudAzureVersion(const char *reply, char *version, CmnErrSink *sink)
{
    s_cloudQuotedVersion(reply, version, sink);
    CMN_CLOUD_TRACE_TEXT(sink, TRACE_VERSION, version);
}

/* ---- Provider probe -------------------------------------------------------------------- */

/* The provider whose marker the first probe's reply holds, in the rows' order, or null. */
static const CloudProvider *s_cloudMarkedProvider(const char *reply, CmnErrSink *sink)
{
    for (size_t i = 0; i < PROVIDER_COUNT; i++) {
        if (CLOUD_PROVIDERS[i].marker == NULL)
            continue;
        char *marker = CmnHiddenTextReveal(CLOUD_PROVIDERS[i].marker, sink);
        int found = marker != NULL && CmnStrStr(reply, marker, sink) != NULL;
        CmnFree(marker);
        if (found)
            return &CLOUD_PROVIDERS[i];
    }
    return NULL;
}

/* The request of a provider's own probe, or of its item: its header line, if it has one, is
   revealed into *line; 0, or 1 when that failed. */
static int32_t s_cloudHeaderLine(const CloudProvider *provider, char **line, CmnErrSink *sink)
{
    *line = NULL;
    if (CmnHiddenTextIsEmpty(provider->headerLine))
        return 0;
    *line = CmnHiddenTextReveal(&provider->headerLine, sink);
    return *line != NULL ? 0 : 1;
}

/* A provider's own probe on the detection's connection: 0 when it was answered. */
static int32_t s_cloudOwnProbe(CmnSocket **holder, const CloudProvider *provider, char *reply,
                               CmnErrSink *sink)
{
    char *path = CmnHiddenTextReveal(provider->probePath, sink);
    char *line = NULL;
    int32_t rc = CMN_ERR_NO_MEMORY;
    if (path != NULL && s_cloudHeaderLine(provider, &line, sink) == 0)
        rc = s_cloudGet(holder, path, line, reply, 1, sink);
    CmnFree(line);
    CmnFree(path);
    return rc;
}

static int32_t s_cloudProbe(CmnSocket **holder, const char *probePath, int32_t *family,
                            char *version, CmnErrSink *sink)
{
    char line[TOKEN_LINE_SIZE];
    const char *extraLine = s_cloudTokenLine(line, sizeof line, sink) == 0 ? line : NULL;
    char reply[CMN_CLOUD_REPLY_SIZE];
    int32_t first = s_cloudGet(holder, probePath, extraLine, reply, 1, sink);
    if (first == CMN_OK) {
        const CloudProvider *provider = s_cloudMarkedProvider(reply, sink);
        if (provider != NULL) {
            s_cloudTrace(sink, &provider->traceFound, __LINE__);
            *family = provider->family;
        } else {
            CMN_CLOUD_TRACE(sink, TRACE_PROVIDER_UNKNOWN);
            *family = CMN_VM_FAMILY_UNKNOWN;
        }
        CMN_CLOUD_TRACE(sink, TRACE_PROBED);
        return 0;
    }
    /* Memory that ran out says nothing of the endpoint: the probes of their own are asked only
       when the endpoint has refused the first, or such an answer could name a machine that the
       first probe never ruled out. */
    if (first == CMN_HTTP_NO_MEMORY)
        return 1;
    for (size_t i = 0; i < PROVIDER_COUNT; i++) {
        const CloudProvider *provider = &CLOUD_PROVIDERS[i];
        if (provider->probePath == NULL || s_cloudOwnProbe(holder, provider, reply, sink) != CMN_OK)
            continue;
        *family = provider->family;
        s_cloudTrace(sink, &provider->traceFound, __LINE__);
        if (provider->readVersion != NULL)
            provider->readVersion(reply, version, sink);
        return 0;
    }
    CMN_CLOUD_TRACE(sink, TRACE_NO_PROVIDER);
    return 1;
}

int32_t s_cloudProviderDetection(CmnSocket **holder, int32_t *family, char *version,
                                 CmnErrSink *sink)
{
    if (family == NULL || version == NULL)
        return 1;
    char *probePath = CmnHiddenTextReveal(&CLOUD_PROBE_PATH, sink);
    CMN_CLOUD_TRACE(sink, TRACE_PROBING);
    int32_t result = 1;
    if (probePath != NULL)
        result = s_cloudProbe(holder, probePath, family, version, sink);
    CmnFree(probePath);
    return result;
}

/* ---- Mechanisms ------------------------------------------------------------------------ */

/* The item's path, its format given the version: 1 when it was built. */
static int s_cloudItemPath(const CloudProvider *provider, const char *version, char *path,
                           CmnErrSink *sink)
{
    char *format = CmnHiddenTextReveal(provider->itemPath, sink);
    int built = format != NULL && version != NULL &&
                s_httpFormat(path, ITEM_PATH_SIZE, format, version) == CMN_OK;
    CmnFree(format);
    return built;
}

/* Every mechanism: its preparation, the provider's names, the item request and the verdict
   with the texts. No request goes out when the path or the header line could not be built. */
static int32_t s_cloudMechanism(CmnSocket **holder, const CloudProvider *provider,
                                const char *version, CmnCloudResult *result, CmnErrSink *sink)
{
    char path[ITEM_PATH_SIZE];
    int built = s_cloudItemPath(provider, version, path, sink);
    char *header = NULL;
    built = s_cloudHeaderLine(provider, &header, sink) == 0 && built;
    CloudItem item = {header, EMPTY_TEXT, ""};
    PLAIN_TRACE(sink, provider->traceRunning);
    if (provider->prepareItem != NULL)
        provider->prepareItem(&item, sink);
    const CloudNames *names = s_cloudFillNames(provider);
    int32_t rc = 1;
    if (built && result != NULL &&
        s_cloudGet(holder, path, item.extraLine, result->item, 0, sink) == CMN_OK) {
        const char *texts[CMN_VM_ATTR_COUNT] = {names->family, names->product, item.extraText,
                                                result->item, EMPTY_TEXT};
        CmnMemCpy(result->texts, texts, sizeof texts, sink);
        rc = 0;
    }
    PLAIN_TRACE(sink, rc == 0 ? provider->tracePositive : provider->traceNegative);
    CmnFree(header);
    return rc;
}

int32_t s_cloudAmazonEc2Mechanism(CmnSocket **holder, CmnCloudResult *result, CmnErrSink *sink)
{
    return s_cloudMechanism(holder, s_cloudProvider(CMN_VM_FAMILY_AMAZON), "", result, sink);
}

int32_t s_cloudGoogleComputeMechanism(CmnSocket **holder, CmnCloudResult *result, CmnErrSink *sink)
{
    return s_cloudMechanism(holder, s_cloudProvider(CMN_VM_FAMILY_GOOGLE), "", result, sink);
}

int32_t s_cloudAzureMechanism(CmnSocket **holder, CmnCloudResult *result, const char *version,
                              CmnErrSink *sink)
{
    return s_cloudMechanism(holder, s_cloudProvider(CMN_VM_FAMILY_AZURE), version, result, sink);
}

/* ---- Detection ------------------------------------------------------------------------- */

int32_t s_cloudDetection(CmnCloudResult *result, CmnErrSink *sink)
{
    if (result == NULL)
        return 1;
    CmnMemSet(result, 0, sizeof *result, sink);
    CMN_CLOUD_TRACE(sink, TRACE_DETECTION);
    CmnSocket *connection = NULL;
    if (s_httpConnect(&connection, sink) != CMN_OK)
        return 1;
    int32_t family = 0;
    char version[CMN_CLOUD_VERSION_SIZE] = "";
    int32_t rc = s_cloudProviderDetection(&connection, &family, version, sink);
    if (rc == 0) {
        /* An endpoint of no known provider is no cloud. */
        const CloudProvider *provider = s_cloudProvider(family);
        rc = provider != NULL ? s_cloudMechanism(&connection, provider, version, result, sink) : 1;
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
