/*
 * Tests the cloud-platform detection against a fake HTTP server on loopback. SetUp swaps
 * collaborators so that sleeps take no time and the metadata endpoint resolves to whichever server
 * port `fakehttp::endpointPort` holds. TearDown points the endpoint at a closed port and drops
 * those doubles. Each case scripts answers by path and runs the provider probe, one mechanism, or
 * the whole detection. It then compares the result fields, the "METHOD path" of every request the
 * server saw, and the detection's own trace lines as filtered by `cloudLines`. Counting socket
 * doubles check that every socket the detection makes is also closed.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/cloud/cmn_cloud_int.h"
#include "support/closed_endpoint.h"
#include "support/collect_sink.h"
#include "support/fake_http_server.h"

namespace {

using fakehttp::Answer;
using fakehttp::okReply;

typedef std::vector<std::string> Trace;

/* ---- Seam doubles: the endpoint on loopback, sleeps that take no time, counted sockets ---- */

/* The detection's own trace lines, oldest first: the metadata client's lines about each
   connection and request are left out. */
Trace cloudLines(CollectSink &sink)
{
    // Prefixes of the detection's own lines. A line is kept once even when it starts with two of
    // them, since the inner loop breaks on the first match. For example, "Provider probe done" and
    // "No provider probe was answered" are each kept by one prefix.
    static const char *const OWN[] = {
        "Looking for a cloud platform",
        "Asking the metadata endpoint",
        "Provider",
        "No provider",
        "Azure metadata version",
        "Metadata token too long",
        "Cloud platform",
        "Running ",
        "Amazon EC2 Mechanism",
        "GoogleCompute Environment Mechanism",
        "Azure PublicCloud Mechanism",
    };
    Trace out;
    for (const std::string &line : sink.messages()) {
        for (const char *own : OWN) {
            // `rfind` starting at position 0 can only match at the very start, so this is a prefix
            // test that never scans the rest of the line.
            if (line.rfind(own, 0) == 0) {
                out.push_back(line);
                break;
            }
        }
    }
    return out;
}

const char TOKEN_PATH[] = "/latest/api/token";
const char PROBE_PATH[] = "/";
const char AZURE_PROBE_PATH[] = "/metadata/versions";
const char EC2_ITEM[] = "/latest/meta-data/instance-id";
const char GOOGLE_ITEM[] = "/computeMetadata/v1/instance/id";
const char TOKEN_LINE[] = "X-aws-ec2-metadata-token: tok-1\r\n";

Answer answer(const std::string &path, const std::string &body)
{
    // The server is scripted by path: the answer pairs the path with the raw bytes of an OK reply
    // carrying `body`.
    return Answer{path, okReply(body).bytes};
}

Answer token()
{
    // The token's text "tok-1" is what `TOKEN_LINE` expects to see sent back as a header in later
    // requests.
    return answer(TOKEN_PATH, "tok-1");
}

/* "METHOD path" of every request the server saw. */
std::vector<std::string> requestLines(const fakehttp::Server &server)
{
    std::vector<std::string> out;
    for (const fakehttp::Request &r : server.requests())
        out.push_back(r.method + " " + r.path);
    return out;
}

/* n tries of a request that is never answered but with a 404. */
std::vector<std::string> tries(const std::string &line, int n = 4)
{
    // The default of 4 matches the attempts the detection makes for an unanswered request. For
    // example, "neither probe answered" expects 4 token PUTs, 4 `GET /` and 4 Azure probes, 12
    // lines in all.
    return std::vector<std::string>(n, line);
}

std::vector<std::string> join(std::vector<std::vector<std::string>> parts)
{
    // Parts are appended in the order given, so the expected request and trace lists read in the
    // order things happen.
    std::vector<std::string> out;
    for (const auto &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

/* The five texts of a result, "<null>" for none. */
std::vector<std::string> texts(const CmnCloudResult &result)
{
    std::vector<std::string> out;
    for (const char *text : result.texts)
        out.push_back(text != NULL ? text : "<null>");
    return out;
}

class CloudTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // `ASSERT_EQ` stops the test if a collaborator cannot be set, so no case ever reaches a
        // real endpoint or a real sleep.
        ASSERT_EQ(0, CmnNetSetCollaborator("CmnSleep", (CmnSysCallFn)fakehttp::noSleep));
        ASSERT_EQ(
            0, CmnNetSetCollaborator("s_httpEndpoint", (CmnSysCallFn)fakehttp::loopbackEndpoint));
        // A zeroed result starts with null texts and family 0; the "untouched" expectations and
        // the family check in the mechanism test rely on this.
        memset(&result, 0, sizeof result);
    }
    void TearDown() override
    {
        // Restoring the sleep and aiming the endpoint at a closed port keeps a later test from
        // waiting for real or reaching a server this test destroyed.
        CmnNetSetCollaborator("CmnSleep", NULL);
        closedendpoint::pointMetadataAtClosedPort();
        // This drops the socket and close doubles that `countSockets` installs.
        CmnNetSetSystemCall(NULL, NULL);
    }

    /* A connection to the server for the probe or a mechanism, as the detection opens it. */
    CmnSocket *connect(const fakehttp::Server &server)
    {
        // `loopbackEndpoint` reads this port, so it must be set before connecting or the
        // connection goes to the previous server.
        fakehttp::endpointPort = server.port();
        CmnSocket *holder = NULL;
        // The holder is passed by address to the function under test, and the test closes whatever
        // it holds afterwards.
        EXPECT_EQ(0, s_httpConnect(&holder, NULL));
        return holder;
    }

    void countSockets()
    {
        // The counters are reset before the doubles are installed, so each case counts only its
        // own sockets.
        fakehttp::socketsMade = 0;
        fakehttp::socketsClosed = 0;
        ASSERT_EQ(0, CmnNetSetSystemCall("socket", (CmnSysCallFn)fakehttp::countingSocket));
        ASSERT_EQ(0, CmnNetSetSystemCall("closesocket", (CmnSysCallFn)fakehttp::countingClose));
    }

    CmnCloudResult result;
    CollectSink sink;
};

/* ---- The provider probe ------------------------------------------------------------------ */

TEST_F(CloudTest, ProviderProbeNamesTheProvider)
{
    const Trace probing = {"Asking the metadata endpoint for its provider"};
    const std::vector<std::string> tokenAndProbe = {"PUT /latest/api/token", "GET /"};
    /* No token, the first probe refused four times, then the Azure probe. */
    const std::vector<std::string> toAzure =
        join({tries("PUT /latest/api/token"), tries("GET /"), {"GET /metadata/versions"}});
    const Trace azure = {"Asking the metadata endpoint for its provider", "Provider: Azure"};
    // `result` is the probe's return value (0 answered, 1 nothing answered); `requests` and `own`
    // are the expected server request lines and filtered trace. An answered first probe without a
    // marker still returns 0 with family unknown and no Azure probe.
    struct Case {
        const char *name;
        std::vector<Answer> script;
        int32_t result;
        int32_t family;
        std::string version;
        std::vector<std::string> requests;
        Trace own;
    } cases[] = {
        {"both markers: GoogleCompute is looked for first",
         {token(), answer(PROBE_PATH, "0.1/\ncomputeMetadata/\nlatest/\n")},
         0,
         CMN_VM_FAMILY_GOOGLE,
         "",
         tokenAndProbe,
         join({probing, {"Provider: GoogleCompute", "Provider probe done"}})},
        {"the EC2 marker",
         {token(), answer(PROBE_PATH, "1.0\n2009-04-04\nlatest\n")},
         0,
         CMN_VM_FAMILY_AMAZON,
         "",
         tokenAndProbe,
         join({probing, {"Provider: Amazon EC2", "Provider probe done"}})},
        {"neither marker: one probe, no Azure probe",
         {token(), answer(PROBE_PATH, "<html>router</html>")},
         0,
         CMN_VM_FAMILY_UNKNOWN,
         "",
         tokenAndProbe,
         join({probing, {"Provider not recognised", "Provider probe done"}})},
        {"Azure: the text between the last two quotes",
         {answer(AZURE_PROBE_PATH, "{\"apiVersions\":[\"2017-03-01\",\"b12\"]}")},
         0,
         CMN_VM_FAMILY_AZURE,
         "b12",
         toAzure,
         join({azure, {"Azure metadata version b12"}})},
        {"Azure: no quote at all",
         {answer(AZURE_PROBE_PATH, "apiVersions: none")},
         0,
         CMN_VM_FAMILY_AZURE,
         "",
         toAzure,
         join({azure, {"Azure metadata version "}})},
        {"Azure: adjacent quotes",
         {answer(AZURE_PROBE_PATH, "{\"apiVersions\":[\"\"]}")},
         0,
         CMN_VM_FAMILY_AZURE,
         "",
         toAzure,
         join({azure, {"Azure metadata version "}})},
        {"Azure: one quote only",
         {answer(AZURE_PROBE_PATH, "apiVersions 2017\"")},
         0,
         CMN_VM_FAMILY_AZURE,
         "",
         toAzure,
         join({azure, {"Azure metadata version "}})},
        {"Azure: a quoted text of 14 characters fills the version",
         {answer(AZURE_PROBE_PATH, "{\"apiVersions\":[\"2021-12-13-x12\"]}")},
         0,
         CMN_VM_FAMILY_AZURE,
         "2021-12-13-x12",
         toAzure,
         join({azure, {"Azure metadata version 2021-12-13-x12"}})},
        {"Azure: a quoted text of 15 characters is refused",
         {answer(AZURE_PROBE_PATH, "{\"apiVersions\":[\"2021-12-13-x123\"]}")},
         0,
         CMN_VM_FAMILY_AZURE,
         "",
         toAzure,
         join({azure,
               {"Azure metadata version refused, characters 15", "Azure metadata version "}})},
        {"Azure: a quoted text with a line break or a blank is no version",
         {answer(AZURE_PROBE_PATH, "{\"apiVersions\":[\"1\r\nX-Injected\"]}")},
         0,
         CMN_VM_FAMILY_AZURE,
         "",
         toAzure,
         join({azure, {"Azure metadata version "}})},
        {"neither probe answered",
         {},
         1,
         0,
         "",
         join({tries("PUT /latest/api/token"), tries("GET /"), tries("GET /metadata/versions")}),
         join({probing, {"No provider probe was answered"}})},
    };
    // Each case gets a fresh server, but the fixture's sink is shared, so it is cleared after
    // connecting and before the probe runs.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fakehttp::Server server(c.script);
        CmnSocket *holder = connect(server);
        sink.clear();
        int32_t family = 0;
        // The "old" preset proves that the probe writes an empty string for each Azure case that
        // finds no version. The version is compared only for Azure; for other families it is
        // expected to be "".
        char version[CMN_CLOUD_VERSION_SIZE] = "old";
        EXPECT_EQ(c.result, s_cloudProviderDetection(&holder, &family, version, sink.get()));
        CmnSocketClose(holder);
        EXPECT_EQ(c.family, family);
        EXPECT_EQ(c.version, c.family == CMN_VM_FAMILY_AZURE ? std::string(version) : "");
        EXPECT_EQ(c.requests, requestLines(server));
        EXPECT_EQ(c.own, cloudLines(sink));
    }
}

TEST_F(CloudTest, ProbesCarryTheTokenToTheFirstAndTheAzureLineToTheSecond)
{
    // Only the token and the Azure probe are answered, so the `GET /` probe is refused four times:
    // 1 PUT + 4 GET + 1 Azure = 6 requests.
    fakehttp::Server server({token(), answer(AZURE_PROBE_PATH, "\"apiVersions\" \"v1\"")});
    CmnSocket *holder = connect(server);
    int32_t family = 0;
    char version[CMN_CLOUD_VERSION_SIZE] = "";
    ASSERT_EQ(0, s_cloudProviderDetection(&holder, &family, version, NULL));
    CmnSocketClose(holder);
    EXPECT_EQ(CMN_VM_FAMILY_AZURE, family);
    EXPECT_STREQ("v1", version);
    std::vector<fakehttp::Request> requests = server.requests();
    ASSERT_EQ(1u + 4u + 1u, requests.size());
    // `requests[1]` is the first `GET /` probe, which must carry the token line. The Azure probe,
    // last, must not carry it.
    EXPECT_NE(std::string::npos, requests[1].text.find(TOKEN_LINE));
    EXPECT_EQ(std::string::npos, requests.back().text.find("X-aws-ec2-metadata-token"));
    /* The Azure service answers nothing without its own header line. */
    EXPECT_NE(std::string::npos, requests.back().text.find("\r\nMetadata: true\r\n"));
}

/* The endpoint's host text cannot be made for the failingCall-th request or connection. */
int g_endpointCalls;
// Counts the calls to the endpoint collaborator; the one whose number equals `g_failingCall` gets
// no host text.
int g_failingCall;
char *endpointFailingOnce(int32_t *port)
{
    // A port of 0 and a null host are what the detection sees as the endpoint failing; the test
    // expects this to be reported as "Out of memory".
    if (++g_endpointCalls == g_failingCall) {
        *port = 0;
        return NULL;
    }
    return fakehttp::loopbackEndpoint(port);
}

TEST_F(CloudTest, FirstProbeWithoutMemoryIsNoAnswerOfTheEndpoint)
{
    /* Were the failure taken for a refused probe, the Azure probe would follow, and this
       endpoint would answer it. */
    fakehttp::Server server({token(), answer(PROBE_PATH, "latest\n"),
                             answer(AZURE_PROBE_PATH, "{\"apiVersions\":[\"v1\"]}")});
    // The connection is made before the failing collaborator is installed, so the count covers
    // only the detection's own calls.
    CmnSocket *holder = connect(server);
    g_endpointCalls = 0;
    g_failingCall = 3; /* the token's connection and request come first */
    ASSERT_EQ(0, CmnNetSetCollaborator("s_httpEndpoint", (CmnSysCallFn)endpointFailingOnce));
    sink.clear();
    int32_t family = 0;
    char version[CMN_CLOUD_VERSION_SIZE] = "";
    // Return 1 with only the token PUT seen shows that the failure ends the probing. The Azure
    // probe, which this server would answer, is never sent.
    EXPECT_EQ(1, s_cloudProviderDetection(&holder, &family, version, sink.get()));
    CmnSocketClose(holder);
    EXPECT_EQ(0, family);
    EXPECT_EQ((std::vector<std::string>{"PUT /latest/api/token"}), requestLines(server));
    EXPECT_EQ((Trace{"Asking the metadata endpoint for its provider"}), cloudLines(sink));
    const Trace lines = sink.messages();
    // "Out of memory" is not one of the detection's own prefixes, so it is looked for among all of
    // the sink's lines.
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Out of memory"));
}

/* ---- The mechanisms ---------------------------------------------------------------------- */

TEST_F(CloudTest, MechanismsFetchTheItemAndFillTheTexts)
{
    enum Which { EC2, GOOGLE, AZURE };
    // A failing mechanism must leave every text slot null.
    const Trace untouched(CMN_VM_ATTR_COUNT, "<null>");
    struct Case {
        const char *name;
        Which which;
        std::vector<Answer> script;
        int32_t result;
        std::vector<std::string> texts;
        // Compared byte for byte, so it pins down the request line, the Host line, the provider's
        // header and the blank line that ends the request.
        std::string itemRequest; /* the item's request text as the server saw it */
        Trace own;
    } cases[] = {
        {"EC2 with a token",
         EC2,
         {token(), answer(EC2_ITEM, "i-0123456789abcdef0")},
         0,
         {"AMAZON", "EC2", "2", "i-0123456789abcdef0", ""},
         std::string("GET ") + EC2_ITEM + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + TOKEN_LINE + "\r\n",
         {"Running Amazon EC2 Mechanism", "Amazon EC2 Mechanism positive result"}},
        {"EC2 item not answered",
         EC2,
         {token()},
         1,
         untouched,
         "",
         {"Running Amazon EC2 Mechanism", "Amazon EC2 Mechanism negative result"}},
        {"GoogleCompute",
         GOOGLE,
         {answer(GOOGLE_ITEM, "4510328794312069876")},
         0,
         {"GOOGLE", "COMPUTEENGINE", "", "4510328794312069876", ""},
         std::string("GET ") + GOOGLE_ITEM +
             " HTTP/1.1\r\nHost: 127.0.0.1\r\nMetadata-Flavor: Google\r\n\r\n",
         {"Running GoogleCompute Environment Mechanism",
          "GoogleCompute Environment Mechanism positve result"}},
        {"GoogleCompute item not answered",
         GOOGLE,
         {},
         1,
         untouched,
         "",
         {"Running GoogleCompute Environment Mechanism",
          "GoogleCompute Environment Mechanism negative result"}},
        {"Azure, the item path built with the version",
         AZURE,
         {answer("/metadata/instance/compute/vmId?api-version=b12&format=text",
                 "02aab8a4-74ef-476e-8182-f6d2ba4166a6")},
         0,
         {"MICROSOFT", "AZURE", "", "02aab8a4-74ef-476e-8182-f6d2ba4166a6", ""},
         "GET /metadata/instance/compute/vmId?api-version=b12&format=text HTTP/1.1\r\n"
         "Host: 127.0.0.1\r\nMetadata: true\r\n\r\n",
         {"Running Azure PublicCloud Mechanism", "Azure PublicCloud Mechanism positve result"}},
        {"Azure item not answered",
         AZURE,
         {},
         1,
         untouched,
         "",
         {"Running Azure PublicCloud Mechanism", "Azure PublicCloud Mechanism negative result"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fakehttp::Server server(c.script);
        CmnSocket *holder = connect(server);
        sink.clear();
        memset(&result, 0, sizeof result);
        // The Azure mechanism takes its metadata version as an argument; "b12" must appear in the
        // item path as `api-version=b12`.
        int32_t rc = c.which == EC2 ? s_cloudAmazonEc2Mechanism(&holder, &result, sink.get())
                     : c.which == GOOGLE
                         ? s_cloudGoogleComputeMechanism(&holder, &result, sink.get())
                         : s_cloudAzureMechanism(&holder, &result, "b12", sink.get());
        CmnSocketClose(holder);
        EXPECT_EQ(c.result, rc);
        EXPECT_EQ(c.texts, texts(result));
        // Mechanisms fill only the texts; the family stays 0 from the memset.
        EXPECT_EQ(0, result.family) << "the family is the detection's to write";
        EXPECT_EQ(c.own, cloudLines(sink));
        // The item request is compared only on success, since a failing case may end with a
        // different request or none at all.
        if (c.result == 0) {
            EXPECT_EQ(c.itemRequest, server.requests().back().text);
        }
    }
}

TEST_F(CloudTest, Ec2VersionBecomesTwoWithTheFirstTokenAndStays)
{
    struct Step {
        const char *name;
        bool tokenAnswered;
        const char *version;
    } steps[] = {
        {"no token yet: version 1", false, "1"},
        {"a token: version 2", true, "2"},
        {"no token after one was had: still 2", false, "2"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        std::vector<Answer> script = {answer(EC2_ITEM, "i-1")};
        if (s.tokenAnswered)
            script.push_back(token());
        fakehttp::Server server(script);
        CmnSocket *holder = connect(server);
        memset(&result, 0, sizeof result);
        ASSERT_EQ(0, s_cloudAmazonEc2Mechanism(&holder, &result, NULL));
        CmnSocketClose(holder);
        EXPECT_STREQ(s.version, result.texts[2]);
        /* Without a token the item goes without the token line. */
        EXPECT_EQ(s.tokenAnswered, server.requests().back().text.find("X-aws-ec2-metadata-token") !=
                                       std::string::npos);
    }
}

TEST_F(CloudTest, RepliesAreKeptAsTextWithinTheirBuffer)
{
    /* A body longer than the buffer fills all of it but the terminator. */
    fakehttp::Server server({token(), answer(EC2_ITEM, std::string(1500, 'x'))});
    CmnSocket *holder = connect(server);
    ASSERT_EQ(0, s_cloudAmazonEc2Mechanism(&holder, &result, NULL));
    CmnSocketClose(holder);
    EXPECT_EQ(std::string(CMN_CLOUD_REPLY_SIZE - 1, 'x'), result.texts[3]);

    /* A probe reply whose marker lies beyond the buffer names no provider. */
    fakehttp::Server probe(
        {token(), answer(PROBE_PATH, std::string(CMN_CLOUD_REPLY_SIZE - 1, 'y') + "latest")});
    holder = connect(probe);
    int32_t family = 0;
    char version[CMN_CLOUD_VERSION_SIZE] = "";
    ASSERT_EQ(0, s_cloudProviderDetection(&holder, &family, version, NULL));
    CmnSocketClose(holder);
    EXPECT_EQ(CMN_VM_FAMILY_UNKNOWN, family);
}

/* ---- The whole detection ----------------------------------------------------------------- */

TEST_F(CloudTest, DetectionConfirmsACloudOnlyByItsMechanismAndAlwaysClosesItsConnection)
{
    const Trace start = {"Looking for a cloud platform",
                         "Asking the metadata endpoint for its provider"};
    // The second case's script answers the token twice, once for the probe and once for the EC2
    // mechanism. Its item is never answered, so the provider named by the probe is not confirmed,
    // and the family and texts stay empty.
    struct Case {
        const char *name;
        std::vector<Answer> script;
        int32_t result;
        int32_t family;
        std::vector<std::string> texts;
        Trace own;
    } cases[] = {
        {"GoogleCompute confirmed",
         {token(), answer(PROBE_PATH, "computeMetadata/\n"), answer(GOOGLE_ITEM, "77")},
         0,
         CMN_VM_FAMILY_GOOGLE,
         {"GOOGLE", "COMPUTEENGINE", "", "77", ""},
         join({start,
               {"Provider: GoogleCompute", "Provider probe done",
                "Running GoogleCompute Environment Mechanism",
                "GoogleCompute Environment Mechanism positve result",
                "Cloud platform confirmed, family 10"}})},
        {"the provider's mechanism fails",
         {token(), answer(PROBE_PATH, "latest\n"), token()},
         1,
         0,
         std::vector<std::string>(CMN_VM_ATTR_COUNT, "<null>"),
         join({start,
               {"Provider: Amazon EC2", "Provider probe done", "Running Amazon EC2 Mechanism",
                "Amazon EC2 Mechanism negative result", "Cloud platform not confirmed"}})},
        {"an endpoint of no known provider",
         {token(), answer(PROBE_PATH, "hello")},
         1,
         0,
         std::vector<std::string>(CMN_VM_ATTR_COUNT, "<null>"),
         join(
             {start,
              {"Provider not recognised", "Provider probe done", "Cloud platform not confirmed"}})},
        {"no probe answered",
         {},
         1,
         0,
         std::vector<std::string>(CMN_VM_ATTR_COUNT, "<null>"),
         join({start, {"No provider probe was answered"}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fakehttp::Server server(c.script);
        // `s_cloudDetection` opens its own connections, so only the port is set and no connection
        // is made here.
        fakehttp::endpointPort = server.port();
        countSockets();
        sink.clear();
        // A family of 99 beforehand shows that the detection itself writes 0 when nothing is
        // confirmed.
        result.family = 99;
        EXPECT_EQ(c.result, s_cloudDetection(&result, sink.get()));
        EXPECT_EQ(c.family, result.family);
        EXPECT_EQ(c.texts, texts(result));
        EXPECT_EQ(c.own, cloudLines(sink));
        // At least one socket must be made so the equality below cannot pass vacuously with zero
        // of each.
        EXPECT_LT(0, fakehttp::socketsMade);
        EXPECT_EQ(fakehttp::socketsMade, fakehttp::socketsClosed) << "every connection is closed";
        // The socket doubles are dropped after each case so that the next `countSockets` starts
        // from the real calls.
        CmnNetSetSystemCall(NULL, NULL);
    }
}

TEST_F(CloudTest, NoEndpointEndsTheDetectionAfterTheConnectionAttempts)
{
    closedendpoint::pointMetadataAtClosedPort();
    countSockets();
    result.family = 99;
    EXPECT_EQ(1, s_cloudDetection(&result, sink.get()));
    EXPECT_EQ(0, result.family);
    // Four connection attempts to the closed port, each socket closed, and no probe line in the
    // trace.
    EXPECT_EQ(4, fakehttp::socketsMade);
    EXPECT_EQ(4, fakehttp::socketsClosed);
    EXPECT_EQ((Trace{"Looking for a cloud platform"}), cloudLines(sink));
    // A null result and a null sink are refused with 1.
    EXPECT_EQ(1, s_cloudDetection(NULL, NULL));
}

} /* namespace */
