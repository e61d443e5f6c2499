/*
 * Tests the container probe against a fake service manager and a fake WMI. The service fake is
 * installed by SetUp and reset per case; a new WMI fake is installed per case through
 * `CmnCloudSetCollaborator`. The cases show that the machine counts as a container only when the
 * "cexecsvc" service is running. Only then is WMI created and asked for `SystemName` from
 * `Win32_Processor`; the first object that has one decides the id. Each case checks the returned
 * status and the one stored in the record, the id's terminator, the container-level trace, that
 * every WMI object was released, and that service handles balance.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "platform/cloud/cmn_cloud_int.h"
#include "support/collect_sink.h"
#include "support/fake_services.h"
#include "support/fake_wmi.h"

namespace {

typedef std::vector<std::string> Trace;

class ContainerTest : public ::testing::Test {
  protected:
    void SetUp() override { services.install(); }

    FakeServices services;
};

const char FOUND[] = "Processor SystemName successfully read";
const char NOT_CONTAINER[] = "Not running in Docker Container";
const char FAILED[] = "Failed to read Processor SystemName";

TEST_F(ContainerTest, ProbeAnswersByServiceAndSystemName)
{
    // `services` and `wmi` adjust the fakes for the case, and `wmiCreates` is how many WMI objects
    // the probe must create.
    struct Case {
        const char *name;
        void (*services)(FakeServices &s);
        void (*wmi)(FakeWmi &wmi);
        uint32_t status;
        std::string id;
        Trace trace;
        int wmiCreates;
    } cases[] = {
        {"no service manager",
         [](FakeServices &s) { s.managerOpens = false; },
         [](FakeWmi &) {},
         CMN_ERR_NOT_CONTAINER,
         "",
         {NOT_CONTAINER},
         0},
        {"no container service",
         [](FakeServices &s) { s.serviceExists = false; },
         [](FakeWmi &) {},
         CMN_ERR_NOT_CONTAINER,
         "",
         {NOT_CONTAINER},
         0},
        {"service installed but stopped",
         [](FakeServices &s) { s.state = SERVICE_STOPPED; },
         [](FakeWmi &wmi) {
             // A stopped service with a readable name is still no container, and WMI is never
             // created, since `wmiCreates` is 0.
             wmi.add("Win32_Processor", {{"SystemName", "ABC"}});
         },
         CMN_ERR_NOT_CONTAINER,
         "",
         {NOT_CONTAINER},
         0},
        {"service that cannot be queried",
         [](FakeServices &s) { s.queryWorks = false; },
         [](FakeWmi &) {},
         CMN_ERR_NOT_CONTAINER,
         "",
         {NOT_CONTAINER},
         0},
        {"a name of 20 characters is cut to 12",
         [](FakeServices &) {},
         [](FakeWmi &wmi) {
             // A 20-character name is cut to its first 12 characters, "0123456789AB".
             wmi.add("Win32_Processor", {{"SystemName", "0123456789ABCDEFGHIJ"}});
         },
         CMN_OK,
         "0123456789AB",
         {FOUND},
         1},
        {"a name of 5 characters",
         [](FakeServices &) {},
         [](FakeWmi &wmi) {
             wmi.add("Win32_Processor", {{"SystemName", "e3f1a"}});
         },
         CMN_OK,
         "e3f1a",
         {FOUND},
         1},
        {"the first object has no name: the second one is used",
         [](FakeServices &) {},
         [](FakeWmi &wmi) {
             // An object without `SystemName` is skipped and the next object's name is used.
             wmi.add("Win32_Processor", {{"Name", "cpu 0"}});
             wmi.add("Win32_Processor", {{"SystemName", "second"}});
         },
         CMN_OK,
         "second",
         {FOUND},
         1},
        {"the first readable name is empty",
         [](FakeServices &) {},
         [](FakeWmi &wmi) {
             // An empty name fails with `CMN_ERR_NO_MEMORY` instead of moving on to "third", so
             // the first object that has a name decides.
             wmi.add("Win32_Processor", {{"Name", "cpu 0"}});
             wmi.add("Win32_Processor", {{"SystemName", ""}});
             wmi.add("Win32_Processor", {{"SystemName", "third"}});
         },
         CMN_ERR_NO_MEMORY,
         "",
         {FAILED},
         1},
        {"no processor object",
         [](FakeServices &) {},
         [](FakeWmi &) {},
         CMN_ERR_NO_MEMORY,
         "",
         {FAILED},
         1},
        {"no WMI object",
         [](FakeServices &) {},
         [](FakeWmi &wmi) { wmi.failCreate = true; },
         CMN_ERR_NO_MEMORY,
         "",
         {"Failed to create WMI object", FAILED},
         1},
        {"the query fails",
         [](FakeServices &) {},
         [](FakeWmi &wmi) { wmi.failQuery("Win32_Processor"); },
         CMN_ERR_NO_MEMORY,
         "",
         {"Error: Cmn Wmi query failed", FAILED},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake is reset before each case's changes so that no case inherits another's
        // settings.
        services.reset();
        c.services(services);
        FakeWmi wmi;
        c.wmi(wmi);
        wmi.install(CmnCloudSetCollaborator);
        CollectSink sink;
        CmnContainerInfo info;
        // Filling the record with 'z' forces the probe to write a terminated id on every path;
        // leftover bytes would fail the id check.
        memset(&info, 'z', sizeof info);
        EXPECT_EQ(c.status, CmnContainerProbe(&info, sink.get()));
        EXPECT_EQ(c.status, info.status);
        EXPECT_EQ(c.id, std::string(info.id));
        EXPECT_EQ('\0', info.id[CMN_CONTAINER_ID_SIZE - 1]);
        EXPECT_EQ(c.trace, sink.messages(CMN_MSG_LEVEL_CONTAINER));
        // The total matches the container-level count, so the probe writes no lines at any other
        // level.
        EXPECT_EQ(c.trace.size(), sink.messages().size());
        EXPECT_EQ(c.wmiCreates, wmi.creates);
        // No WMI object may stay alive after the probe, whichever way it ended.
        EXPECT_EQ(0, wmi.live());
        EXPECT_EQ(services.opens, services.closes) << "every handle opened is closed";
        // The query text is checked only when a WMI object was created and did not fail.
        if (c.wmiCreates > 0 && !wmi.failCreate) {
            EXPECT_EQ((std::vector<std::string>{"SELECT SystemName FROM Win32_Processor"}),
                      wmi.queries);
        }
    }
}

TEST_F(ContainerTest, ServiceIsAskedByNameWithTheLeastAccess)
{
    // The probe asks for "cexecsvc" with only connect access to the manager and query-status
    // access to the service, and closes both handles.
    EXPECT_EQ(1, CmnContainerServiceRunning());
    EXPECT_EQ("cexecsvc", services.serviceAsked);
    EXPECT_EQ((DWORD)SC_MANAGER_CONNECT, services.managerAccess);
    EXPECT_EQ((DWORD)SERVICE_QUERY_STATUS, services.serviceAccess);
    EXPECT_EQ(2, services.closes);
    services.state = SERVICE_START_PENDING;
    // A service still starting counts as not running.
    EXPECT_EQ(0, s_serviceRunning("cexecsvc"));
}

TEST_F(ContainerTest, NullRecordFailsWithoutATrace)
{
    CollectSink sink;
    // A null record is refused with `CMN_ERR_NO_MEMORY` before any service handle is opened or any
    // line traced.
    EXPECT_EQ((uint32_t)CMN_ERR_NO_MEMORY, CmnContainerProbe(NULL, sink.get()));
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_TRUE(sink.codes().empty());
    EXPECT_EQ(0, services.opens);
}

// Runs on the real machine without fakes, since `TEST` has no fixture to install them. Whichever
// way the service state lies, exactly one container-level line is traced.
TEST(ContainerRealTest, ThisMachineIsAContainerExactlyWhenItsServiceRuns)
{
    CollectSink sink;
    CmnContainerInfo info;
    uint32_t status = CmnContainerProbe(&info, sink.get());
    if (CmnContainerServiceRunning() == 0) {
        EXPECT_EQ((uint32_t)CMN_ERR_NOT_CONTAINER, status);
        EXPECT_STREQ("", info.id);
    } else {
        EXPECT_TRUE(status == CMN_OK || status == (uint32_t)CMN_ERR_NO_MEMORY) << status;
    }
    EXPECT_EQ(1u, sink.messages(CMN_MSG_LEVEL_CONTAINER).size());
}

} /* namespace */
