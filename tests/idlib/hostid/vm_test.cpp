/*
 * Tests for reading the VM, container and cloud-instance identifiers through lc_read_host_id_text
 * and lc_host_ids_of_type, with what the platform's detection sees scripted by fakes for each
 * case. Machine, FakeCpu, FakeWmi, ScriptedVm and the fake HTTP server are installed into the
 * platform's hooks, and a fresh one is built per case so answers do not carry between rows.
 * Outcome reduces each request to its text or an "error minor (code)" string. That lets one row's
 * expected results be compared as a single vector in VM_TYPES order. The cloud fixture points the
 * metadata endpoint at a local server and puts it back on the closed port at teardown.
 */
#include "hostid_fixture.h"

#include "platform/cloud/cmn_cloud_int.h"
#include "platform/net/cmn_net_int.h"
#include "platform/vm/cmn_vm_int.h"
#include "support/closed_endpoint.h"
#include "support/fake_cpu.h"
#include "support/fake_http_server.h"
#include "support/fake_services.h"
#include "support/fake_wmi.h"
#include "support/scripted_vm.h"

#include <stdio.h>

#include <algorithm>
#include <memory>

using namespace hostid_test;

namespace {

// Every expected-outcome vector follows this order. The last test also reads outcomes[4] as the
// family and looks keywords up by position, so inserting a type shifts all of them.
const int VM_TYPES[] = {IDT_VMW_UUID,  IDT_HPV_UUID, IDT_VM_UUID, IDT_VM_GENID,
                        IDT_VM_FAMILY, IDT_VM_NAME,  IDT_VM_VMID};

std::string Error(int minor, int code)
{
    // Builds the string the tests compare errors by, e.g. Error(14702, ERR_NOT_A_VM) gives "error
    // 14702 (" followed by that code's value and ")".
    return "error " + std::to_string(minor) + " (" + std::to_string(code) + ")";
}

const std::string NOT_A_VM = Error(14702, ERR_NOT_A_VM);
const std::string UNSET = Error(14704, ERR_VM_ATTRIBUTE_UNSET);
const std::string FAILED = Error(14705, ERR_VM_ATTRIBUTE_FAILED);
const std::string UNAVAILABLE = Error(14706, ERR_VM_INFO_UNAVAILABLE);
const std::string CLOUD_NO_ID = Error(14809, ERR_CLOUD_ID_UNAVAILABLE);
// Has the same code as CLOUD_NO_ID and differs from it only by the minor number.
const std::string NOT_CLOUD = Error(14811, ERR_CLOUD_ID_UNAVAILABLE);

/* What a request gives: its text, or its error; a failure never writes the buffer. */
std::string Outcome(Job *job, int type)
{
    char buffer[HOST_ID_LIST_SIZE];
    // A sentinel, so a failure that still wrote into the buffer shows up as ", buffer written" in
    // the compared string instead of passing unnoticed.
    strcpy(buffer, "untouched");
    if (lc_read_host_id_text(job, type, buffer) == 0) {
        return buffer;
    }
    // The job's error is read only after a failure; on success only the buffer's text is returned.
    std::string error = Error(job->error.minor, job->error.code);
    return strcmp(buffer, "untouched") == 0 ? error : error + ", buffer written";
}

std::vector<std::string> VmOutcomes(Job *job)
{
    std::vector<std::string> out;
    // Each VM type is asked once, in VM_TYPES order, all on the same job.
    for (int type : VM_TYPES) {
        out.push_back(Outcome(job, type));
    }
    return out;
}

/* ---- The platform's detection on a machine of the test's making ------------------------ */

const std::string UUID = "564D1234-5678-9ABC-DEF0-123456789ABC";

/* Without the shell's administrator test the generation id reads as refused (15). */
FARPROC WINAPI NoAdministratorTest(HMODULE, LPCSTR)
{
    // Every lookup through GetProcAddress finds nothing, so the administrator check cannot be
    // made.
    return NULL;
}

/* A processor without a hypervisor and WMI that knows the machine's UUID; no metadata
   service answers (the closed local port) and its back-off takes no time. */
struct Machine {
    Machine()
    {
        // The fake CPU and WMI are installed through the VM hooks. The single WMI row supplies the
        // UUID that Guest expects under every UUID type.
        cpu.install(CmnVmSetSystemCall);
        wmi.install(CmnVmSetCollaborator);
        wmi.add("Win32_ComputerSystemProduct", {{"UUID", UUID}});
        CmnVmSetSystemCall("GetProcAddress", (CmnSysCallFn)NoAdministratorTest);
        CmnNetSetCollaborator("CmnSleep", (CmnSysCallFn)fakehttp::noSleep);
    }
    ~Machine()
    {
        // Resets the hooks the constructor set, so the next row's Machine starts again from its
        // own installs.
        CmnVmSetSystemCall(NULL, NULL);
        CmnNetSetCollaborator("CmnSleep", NULL);
    }
    FakeCpu cpu;
    FakeWmi wmi;
};

/* The platform's cached detection as an earlier detection left it, with stale texts that a
   fresh detection must replace. */
void SeedDetection(int32_t family, int32_t status)
{
    CmnVmAttr record;
    CmnVmAttrInit(&record);
    record.status = status;
    record.family = family;
    for (CmnVmAttrValue &value : record.attributes) {
        // Every attribute is seeded as "stale", so an expected "stale" proves the cached record
        // was used and a fresh value proves it was replaced.
        s_vmAttrValueSetText(&value, "stale", NULL);
    }
    s_vmAttrSeal(&record, NULL);
    s_vmCacheStore(&record, NULL);
    CmnVmAttrFree(&record);
}

/* A guest's identifiers: its UUID under every UUID type, and a generation id that cannot be
   read without the administrator test. */
std::vector<std::string> Guest(const std::string &family, const std::string &product)
{
    // The fourth slot, the generation id, is FAILED because NoAdministratorTest leaves the
    // administrator check unavailable.
    return {"VMW_UUID=" + UUID,    "HPV_UUID=" + UUID,   "VM_UUID=" + UUID, FAILED,
            "VM_FAMILY=" + family, "VM_NAME=" + product, "VM_VMID=" + UUID};
}

std::vector<std::string> All(const std::string &outcome)
{
    // One outcome repeated once per VM type: seven copies for the seven entries of VM_TYPES.
    return std::vector<std::string>(sizeof(VM_TYPES) / sizeof(VM_TYPES[0]), outcome);
}

} /* namespace */

TEST(VmIdentifiers, EachTypeOfEachFamilyThroughTheDetection)
{
    const int32_t DETECTED = 0;
    // A row marker, not a family. Such rows seed FAMILY_NONE and let the fake CPU decide.
    const int32_t BY_SIGNATURE = -1;
    struct Row {
        const char *name;
        int32_t family; /* the family found before; BY_SIGNATURE: an unknown hypervisor's */
        int32_t status;
        std::vector<std::string> outcomes;
    } rows[] = {
        {"VMware", CMN_VM_FAMILY_VMWARE, DETECTED, Guest("VMWARE", "VMWARE")},
        {"Hyper-V", CMN_VM_FAMILY_HYPERV, DETECTED, Guest("MICROSOFT", "HYPERV")},
        {"VirtualPC", CMN_VM_FAMILY_VIRTUALPC, DETECTED, Guest("MICROSOFT", "VIRTUALPC")},
        {"XEN", CMN_VM_FAMILY_XEN, DETECTED, Guest("XEN", "XEN")},
        {"VirtualBox", CMN_VM_FAMILY_VIRTUALBOX, DETECTED, Guest("VIRTUALBOX", "VIRTUALBOX")},
        {"QEMU", CMN_VM_FAMILY_QEMU, DETECTED, Guest("QEMU", "QEMU")},
        {"Parallels", CMN_VM_FAMILY_PARALLELS, DETECTED, Guest("PARALLELS", "PARALLELS")},
        {"Everrun", CMN_VM_FAMILY_EVERRUN, DETECTED, Guest("STRATUS", "EVERRUN")},
        {"Nutanix", CMN_VM_FAMILY_NUTANIX, DETECTED, Guest("NUTANIX", "NUTANIX")},
        {"unknown hypervisor: names, but no identifiers",
         BY_SIGNATURE,
         DETECTED,
         {UNSET, UNSET, UNSET, UNSET, "VM_FAMILY=UNKNOWNVM", "VM_NAME=UNKNOWNVM", UNSET}},
        {"a cloud that is not confirmed again keeps its attributes",
         CMN_VM_FAMILY_AMAZON,
         DETECTED,
         {"VMW_UUID=stale", "HPV_UUID=stale", "VM_UUID=stale", "VM_GENID=stale", "VM_FAMILY=stale",
          "VM_NAME=stale", "VM_VMID=stale"}},
        {"physical machine", CMN_VM_FAMILY_PHYSICAL, DETECTED, All(NOT_A_VM)},
        {"a detection that fails", CMN_VM_FAMILY_VMWARE, CMN_VM_ATTR_UNSET, All(UNAVAILABLE)},
    };
    // Each row gets its own Machine, seeded cache and job, so no fake answer or cached detection
    // leaks into the next row.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Machine machine;
        if (row.family == BY_SIGNATURE) {
            // The hypervisor bit is set with an empty signature at the hypervisor leaf, so no
            // known family matches. The names come out as UNKNOWNVM and every identifier as UNSET.
            machine.cpu.signature(0x40000000, "", 0x40000001).hypervisorBit(true);
            SeedDetection(CMN_VM_FAMILY_NONE, DETECTED);
        } else {
            SeedDetection(row.family, row.status);
        }
        BareJob bare;
        EXPECT_EQ(row.outcomes, VmOutcomes(bare.get()));
        // After all seven reads the fake WMI must report nothing live.
        EXPECT_EQ(0, machine.wmi.live());
    }
}

TEST(VmIdentifiers, GenerationIdAndRefusedSourcesComeFromASecondDetection)
{
    typedef std::vector<ScriptedVm::Attribute> Attributes;
    /* A guest's five attributes, one of them replaced. */
    auto guest = [](int index, int32_t status, const char *text) {
        // Index 0 is the family and index 1 the name, as the cases that replace them show. UUID_AT
        // and GENID_AT pick the other slots by the platform's own constants.
        Attributes a = {{0, "VMWARE"}, {0, "DESKTOP"}, {0, ""}, {0, "u-1"}, {0, "g-1"}};
        a[(size_t)index] = {status, text};
        return a;
    };
    const int UUID_AT = CMN_VM_ATTR_UUID;
    const int GENID_AT = CMN_VM_ATTR_GENERATION_ID;
    const int32_t REFUSED = CMN_ERR_PRIVILEGE;
    struct Case {
        const char *name;
        int type;
        Attributes first;
        int32_t secondFamily; /* 0: no second answer scripted */
        Attributes second;
        std::string outcome;
        size_t reads;
    } cases[] = {
        {"the generation id always", IDT_VM_GENID, guest(GENID_AT, 0, "old"), CMN_VM_FAMILY_VMWARE,
         guest(GENID_AT, 0, "1a:2b"), "VM_GENID=1a:2b", 2},
        {"a UUID refused, then read", IDT_VM_UUID, guest(UUID_AT, REFUSED, nullptr),
         CMN_VM_FAMILY_VMWARE, guest(UUID_AT, 0, "u-2"), "VM_UUID=u-2", 2},
        {"a UUID refused twice", IDT_VM_UUID, guest(UUID_AT, REFUSED, nullptr),
         CMN_VM_FAMILY_VMWARE, guest(UUID_AT, REFUSED, nullptr), FAILED, 2},
        {"a UUID read at once", IDT_VM_UUID, guest(UUID_AT, 0, "u-1"), CMN_VM_FAMILY_VMWARE,
         guest(UUID_AT, 0, "u-2"), "VM_UUID=u-1", 1},
        {"a source that failed otherwise is not asked again", IDT_VM_VMID,
         guest(UUID_AT, CMN_ERR_BUFFER, nullptr), CMN_VM_FAMILY_VMWARE, guest(UUID_AT, 0, "u-2"),
         FAILED, 1},
        {"an empty family name", IDT_VM_FAMILY, guest(0, 0, ""), 0, {}, FAILED, 1},
        {"a valid attribute without a text", IDT_VM_NAME, guest(1, 0, nullptr), 0, {}, FAILED, 1},
        {"an unset family name",
         IDT_VM_FAMILY,
         guest(0, CMN_VM_ATTR_UNSET, nullptr),
         0,
         {},
         UNSET,
         1},
        {"the second detection finds a physical machine", IDT_VM_GENID, guest(GENID_AT, 0, "g"),
         CMN_VM_FAMILY_PHYSICAL, guest(GENID_AT, 0, "g"), NOT_A_VM, 2},
    };
    // Cases with two reads show that the generation id, and a UUID refused for privilege, trigger
    // a second detection whose answer is used. Other errors, and empty, null or unset texts, stop
    // after the first detection.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedVm vm;
        // The first answer is always a VMware guest. Only the second may change family, as in the
        // physical-machine case, which then reads as NOT_A_VM.
        vm.answer(CMN_VM_FAMILY_VMWARE, c.first);
        if (c.secondFamily != 0) {
            vm.answer(c.secondFamily, c.second);
        }
        BareJob bare;
        EXPECT_EQ(c.outcome, Outcome(bare.get(), c.type));
        // vm.flags gains one entry per detection the code asked for, so its length is the number
        // of reads.
        EXPECT_EQ(std::vector<uint32_t>(c.reads, CMN_VM_DETECT_AGAIN), vm.flags)
            << "every read is a fresh detection";
    }

    ScriptedVm failing;
    // Only one answer is scripted and the VM is set to fail. The generation id's second detection
    // therefore fails, and the read reports UNAVAILABLE.
    failing.answer(CMN_VM_FAMILY_VMWARE, guest(GENID_AT, 0, "g")).fail();
    BareJob bare;
    EXPECT_EQ(UNAVAILABLE, Outcome(bare.get(), IDT_VM_GENID)) << "the second detection fails";
}

TEST(VmIdentifiers, ValueIsTakenWholeAsOneIdentifier)
{
    /* A value holding a blank or quotes stays one identifier of its type. */
    std::string longName(1100, 'n');
    struct Case {
        int type;
        const char *value;
        std::string text;
    } cases[] = {
        {IDT_VM_UUID, "AB CD", "VM_UUID=AB CD"},
        {IDT_VM_NAME, "\"x y\"", "VM_NAME=\"x y\""},
        {IDT_VM_FAMILY, "USER=alice", "VM_FAMILY=USER=alice"},
        /* Keyword and value together keep 1032 characters. */
        {IDT_VM_NAME, longName.c_str(), "VM_NAME=" + longName.substr(0, 1024)},
        {IDT_VM_FAMILY, longName.c_str(), "VM_FAMILY=" + longName.substr(0, 1022)},
    };
    // The total kept is 1032 characters. "VM_NAME=" takes 8, leaving 1024 of the value, and
    // "VM_FAMILY=" takes 10, leaving 1022.
    for (const Case &c : cases) {
        ScriptedVm vm;
        // The value fills every slot except the blank third one, so whichever slot a type reads
        // holds it.
        vm.answer(CMN_VM_FAMILY_XEN,
                  {{0, c.value}, {0, c.value}, {0, ""}, {0, c.value}, {0, c.value}});
        BareJob bare;
        HostIdRecord *records = lc_host_ids_of_type(bare.get(), c.type);
        ASSERT_NE(nullptr, records) << c.text;
        // Exactly one record of the requested type is expected, whatever the value contains.
        EXPECT_EQ(std::vector<int>{c.type}, Types(records)) << c.text;
        EXPECT_EQ(c.text, Written(bare.get(), records));
    }
}

TEST(VmIdentifiers, JobListIsReplacedOnlyBySuccess)
{
    ScriptedVm vm;
    // The answers are used in order: the first read sees a physical machine, the second a Hyper-V
    // guest.
    vm.answer(CMN_VM_FAMILY_PHYSICAL, {})
        .answer(CMN_VM_FAMILY_HYPERV, {{0, "MICROSOFT"}, {0, "HYPERV"}, {0, ""}, {0, "u-1"}});
    BareJob bare;
    Job *job = bare.get();
    // A sentinel list; the failed read must leave this exact pointer on the job.
    HostIdRecord *kept = Record(IDT_HOSTNAME);
    job->hostIds = kept;

    EXPECT_EQ(nullptr, lc_host_ids_of_type(job, IDT_VM_UUID));
    EXPECT_EQ(kept, job->hostIds);
    EXPECT_EQ(ERR_NOT_A_VM, job->error.code);

    // The successful read replaces the job's list and returns that same list.
    HostIdRecord *records = lc_host_ids_of_type(job, IDT_HPV_UUID);
    ASSERT_NE(nullptr, records);
    EXPECT_EQ(records, job->hostIds);
    EXPECT_EQ(std::vector<int>{IDT_HPV_UUID}, Types(job->hostIds));

    /* A type that is no VM type reads the record and says nothing. */
    l_reset_error(job);
    // The error is cleared first so that a code left by an earlier read cannot satisfy the zero
    // check.
    EXPECT_EQ(nullptr, l_vm_host_ids(job, IDT_HOSTNAME));
    EXPECT_EQ(0, job->error.code);
    EXPECT_EQ(records, job->hostIds);
}

/* ---- The container identifier ----------------------------------------------------------- */

TEST(ContainerIdentifier, RunningContainerGivesItsIdentifierAndAnyOtherAnError)
{
    FakeServices services;
    // The service fake is installed once, and only its state changes from case to case.
    services.install();
    struct Case {
        const char *name;
        DWORD state;
        const char *systemName; /* null: the query fails */
        std::string outcome;
        uint32_t status;
    } cases[] = {
        {"running container", SERVICE_RUNNING, "4f3a9b2c1d0e", "CONTAINER_ID=4f3a9b2c1d0e", 0},
        {"a long SystemName keeps 12 characters", SERVICE_RUNNING, "ABCDEFGHIJKLMNOPQRST",
         "CONTAINER_ID=ABCDEFGHIJKL", 0},
        {"a blank inside stays in the one identifier", SERVICE_RUNNING, "AB CD",
         "CONTAINER_ID=AB CD", 0},
        {"service stopped: no container", SERVICE_STOPPED, "4f3a9b2c1d0e",
         Error(14828, ERR_NOT_A_CONTAINER), CMN_ERR_NOT_CONTAINER},
        {"SystemName unreadable: the probe failed", SERVICE_RUNNING, nullptr,
         Error(14828, ERR_CONTAINER_PROBE_FAILED), CMN_ERR_NO_MEMORY},
    };
    // Worked: the 20-character SystemName keeps its first 12, ABCDEFGHIJKL. A stopped service
    // gives NOT_A_CONTAINER even when a name is available, and a failed query gives the probe
    // error.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        services.state = c.state;
        // A fresh WMI fake per case, installed through the cloud hook, answers the Win32_Processor
        // query.
        FakeWmi wmi;
        if (c.systemName != nullptr) {
            wmi.add("Win32_Processor", {{"SystemName", c.systemName}});
        } else {
            wmi.failQuery("Win32_Processor");
        }
        wmi.install(CmnCloudSetCollaborator);
        BareJob bare;
        Job *job = bare.get();
        HostIdRecord *kept = Record(IDT_USER);
        job->hostIds = kept;
        EXPECT_EQ(c.outcome, Outcome(job, IDT_CONTAINER_ID));
        // The status kept in the job's state tells a missing container from a failed probe,
        // although both surface with minor 14828.
        EXPECT_EQ(c.status, job->state->containerInfo.status);
        // Only success replaces the list; both failures leave the sentinel record in place.
        if (c.status == 0) {
            EXPECT_EQ(std::vector<int>{IDT_CONTAINER_ID}, Types(job->hostIds));
        } else {
            EXPECT_EQ(kept, job->hostIds);
        }
    }
}

/* ---- Cloud-instance identifiers --------------------------------------------------------- */

namespace {

// Every metadata exchange the fakes script starts with a token request at this path.
const char TOKEN_PATH[] = "/latest/api/token";

// Stands in for calloc so that allocating the record fails.
void *NoMemory(size_t, size_t)
{
    return nullptr;
}
const char INSTANCE_ID_PATH[] = "/latest/meta-data/instance-id";

class CloudIdentifiers : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Retries against the closed port then cost no time.
        ASSERT_EQ(0, CmnNetSetCollaborator("CmnSleep", (CmnSysCallFn)fakehttp::noSleep));
        NewJob();
    }
    void TearDown() override
    {
        bare.reset();
        CmnNetSetCollaborator("CmnSleep", NULL);
        // Returns the endpoint to the closed port so the next test cannot reach a stale fake
        // server's port.
        closedendpoint::pointMetadataAtClosedPort();
    }

    /* A job on a machine known to be an EC2 instance, with nothing cached. */
    void NewJob()
    {
        bare.reset(new BareJob());
        job = bare->get();
        // Marking the state as an AMAZON family lets a read go straight to the item, so Serve
        // scripts only a token and the item.
        job->state->vmAttr.family = CMN_VM_FAMILY_AMAZON;
    }

    /* A server that hands out a token, then answers the item's path with the body. */
    std::unique_ptr<fakehttp::Server> Serve(const std::string &path, const std::string &body)
    {
        std::unique_ptr<fakehttp::Server> server(new fakehttp::Server(
            {{TOKEN_PATH, fakehttp::okReply("tok").bytes}, {path, fakehttp::okReply(body).bytes}}));
        PointAt(*server);
        return server;
    }

    static void PointAt(const fakehttp::Server &server)
    {
        // The endpoint hook sends requests to loopback on this port.
        fakehttp::endpointPort = server.port();
        EXPECT_EQ(
            0, CmnNetSetCollaborator("s_httpEndpoint", (CmnSysCallFn)fakehttp::loopbackEndpoint));
    }

    /* What the service answers to one detection of the platform: a token and the provider
       probe, then a token and the instance id for the EC2 mechanism. */
    static std::vector<fakehttp::Answer> DetectionAnswers(const std::string &instanceId)
    {
        // Two token exchanges: one before the provider probe at "/", another before the instance
        // id.
        return {{TOKEN_PATH, fakehttp::okReply("tok-1").bytes},
                {"/", fakehttp::okReply("latest\n").bytes},
                {TOKEN_PATH, fakehttp::okReply("tok-2").bytes},
                {INSTANCE_ID_PATH, fakehttp::okReply(instanceId).bytes}};
    }

    static int Asked(const fakehttp::Server &server, const std::string &path)
    {
        int count = 0;
        for (const fakehttp::Request &request : server.requests()) {
            // Counts only GET requests whose path matches exactly; each comparison adds 0 or 1.
            count += request.method == "GET" && request.path == path;
        }
        return count;
    }

    std::unique_ptr<BareJob> bare;
    Job *job = nullptr;
};

} /* namespace */

TEST_F(CloudIdentifiers, ReplyOfTwoTo69BytesIsTheIdentifier)
{
    struct Case {
        int type;
        std::string path;
        std::string body;
        std::string outcome;
    } cases[] = {
        {IDT_AMZN_IID, INSTANCE_ID_PATH, "i-0123456789abcdef0", "AMZN_IID=i-0123456789abcdef0"},
        {IDT_AMZN_AMI, "/latest/meta-data/ami-id", "ami-0a1b2c3d", "AMZN_AMI=ami-0a1b2c3d"},
        {IDT_AMZN_EIP, "/latest/meta-data/public-ipv4", "54.12.3.4", "AMZN_EIP=54.12.3.4"},
        {IDT_AMZN_IID, INSTANCE_ID_PATH, "i1", "AMZN_IID=i1"},
        {IDT_AMZN_IID, INSTANCE_ID_PATH, std::string(69, 'x'), "AMZN_IID=" + std::string(69, 'x')},
        {IDT_AMZN_IID, INSTANCE_ID_PATH, "i", CLOUD_NO_ID},
        {IDT_AMZN_IID, INSTANCE_ID_PATH, std::string(70, 'x'), CLOUD_NO_ID},
        {IDT_AMZN_AMI, "/latest/meta-data/ami-id", std::string(200, 'a'), CLOUD_NO_ID},
    };
    // Bodies of 2 and 69 bytes are accepted, while 1, 70 and 200 give CLOUD_NO_ID. Even so, the
    // item is requested exactly once in every case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " with " + std::to_string(c.body.size()) + " bytes");
        // A fresh job per case, so no record or cache from an earlier case answers.
        NewJob();
        std::unique_ptr<fakehttp::Server> server = Serve(c.path, c.body);
        EXPECT_EQ(c.outcome, Outcome(job, c.type));
        EXPECT_EQ(1, Asked(*server, c.path)) << "one request for the item";
        if (c.outcome != CLOUD_NO_ID) {
            EXPECT_EQ(std::vector<int>{c.type}, Types(job->hostIds));
        }
    }
}

TEST_F(CloudIdentifiers, NoAnswerOrNoPathGivesNoRecord)
{
    /* The endpoint is the closed local port: nothing answers. */
    EXPECT_EQ(CLOUD_NO_ID, Outcome(job, IDT_AMZN_IID));
    /* A cloud code without an identifier of its own asks for nothing. */
    std::unique_ptr<fakehttp::Server> server = Serve(INSTANCE_ID_PATH, "i-1");
    EXPECT_EQ(CLOUD_NO_ID, Outcome(job, 510));
    // Not even a token was requested.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(CloudIdentifiers, RecordThatCannotBeMadeLeavesTheJobsListAsItWas)
{
    std::unique_ptr<fakehttp::Server> server = Serve(INSTANCE_ID_PATH, "i-0abc");
    HostIdRecord *kept = Record(IDT_HOSTNAME);
    job->hostIds = kept;
    // Allocation fails only after the reply has arrived. The hook is removed right after the call,
    // so later code allocates normally.
    ASSERT_EQ(0, l_hostid_set_system_call("calloc", (CmnSysCallFn)NoMemory));
    EXPECT_EQ(nullptr, l_cloud_host_id(job, IDT_AMZN_IID));
    l_hostid_set_system_call("calloc", nullptr);
    EXPECT_EQ(1, Asked(*server, INSTANCE_ID_PATH)) << "the reply came; the record did not";
    EXPECT_EQ(kept, job->hostIds);
}

TEST_F(CloudIdentifiers, InstanceKeepsItsNamesWhenItsMetadataServiceIsGone)
{
    /* Found once while the service answered; every later read detects again without it. */
    Machine machine;
    {
        // The server lives only in this block; the endpoint is pointed at the closed port once it
        // ends.
        fakehttp::Server server(DetectionAnswers("i-0abc"));
        PointAt(server);
        ASSERT_EQ("VM_UUID=i-0abc", Outcome(job, IDT_VM_UUID));
    }
    closedendpoint::pointMetadataAtClosedPort();

    // This is still answered after the service is gone, from what the first detection kept.
    EXPECT_EQ("VM_UUID=i-0abc", Outcome(job, IDT_VM_UUID));
    EXPECT_EQ("VM_FAMILY=AMAZON", Outcome(job, IDT_VM_FAMILY));
    const char *family = nullptr;
    const char *product = nullptr;
    // Both calls return 0 and point at texts kept from the detection: AMAZON for the family and
    // EC2 for the product.
    EXPECT_EQ(0, lc_read_attr(job, 211, &family));
    EXPECT_EQ(0, lc_read_attr(job, 212, &product));
    EXPECT_STREQ("AMAZON", family);
    EXPECT_STREQ("EC2", product);
}

TEST_F(CloudIdentifiers, MachineNotYetDetectedIsDetectedOnceThenAsked)
{
    /* The cloud detection's own exchange, then the identifier's. */
    std::vector<fakehttp::Answer> answers = DetectionAnswers("i-0abc");
    answers.push_back({TOKEN_PATH, fakehttp::okReply("tok-3").bytes});
    answers.push_back({INSTANCE_ID_PATH, fakehttp::okReply("i-0abc").bytes});
    fakehttp::Server server(answers);
    PointAt(server);
    Machine machine;
    // Family NONE forces a detection on the first read, even though NewJob set AMAZON.
    job->state->vmAttr.family = CMN_VM_FAMILY_NONE;

    EXPECT_EQ("AMZN_IID=i-0abc", Outcome(job, IDT_AMZN_IID));
    EXPECT_EQ(CMN_VM_FAMILY_AMAZON, job->state->vmAttr.family);
    EXPECT_STREQ("AMAZON", job->state->vmFamilyName);
    // The fake CPU saw no leaf queries.
    EXPECT_TRUE(machine.cpu.leaves.empty()) << "the cloud alone decided";

    // The AMI path is not scripted, so this read finds no identifier.
    EXPECT_EQ(CLOUD_NO_ID, Outcome(job, IDT_AMZN_AMI));
    // A single probe at "/" across both reads shows that the detection ran only once.
    EXPECT_EQ(1, Asked(server, "/")) << "the platform is not detected again";
}

/* ---- This machine ----------------------------------------------------------------------- */

TEST(VmThisMachine, VmTypesAnswerForWhatTheProcessorShows)
{
    /* The real processor and WMI; no metadata service (the closed local port) and no
       container service. */
    ASSERT_EQ(0, CmnNetSetCollaborator("CmnSleep", (CmnSysCallFn)fakehttp::noSleep));
    uint32_t features = 0;
    // The third out-parameter of leaf 1 is tested against FakeCpu::HYPERVISOR_BIT.
    s_vmCpuidLeaf(1, NULL, NULL, &features, NULL);
    const bool hypervisorBit = (features & FakeCpu::HYPERVISOR_BIT) != 0;
    const std::string signature = cpuidSignatureAt(0x40000000);

    BareJob bare;
    Job *job = bare.get();
    std::vector<std::string> outcomes = VmOutcomes(job);
    printf("This machine: hypervisor bit %s, signature \"%s\", VM family %d\n",
           hypervisorBit ? "set" : "clear", signature.c_str(), (int)job->state->vmAttr.family);

    // A signature shorter than 3 characters counts as none.
    if (!hypervisorBit && signature.size() < 3) {
        EXPECT_EQ(All(NOT_A_VM), outcomes) << "no hypervisor shows: a physical machine";
    } else if (hypervisorBit && signature != "Microsoft Hv") {
        /* A Hyper-V signature may be a Hyper-V host's; any other hypervisor makes a VM, and
           every family names itself. */
        EXPECT_EQ(0, (int)std::count(outcomes.begin(), outcomes.end(), NOT_A_VM));
        // Index 4 is IDT_VM_FAMILY in VM_TYPES; it must carry a name after its keyword.
        EXPECT_GT(outcomes[4].size(), strlen("VM_FAMILY="));
        EXPECT_EQ(0u, outcomes[4].rfind("VM_FAMILY=", 0));
    }
    for (size_t i = 0; i < outcomes.size(); i++) {
        const std::string keyword = l_host_id_keyword(VM_TYPES[i], 0);
        // An outcome counts as an identifier only when it starts with its type's keyword and has
        // text after it.
        bool identifier = outcomes[i].rfind(keyword, 0) == 0 && outcomes[i].size() > keyword.size();
        EXPECT_TRUE(identifier || outcomes[i] == NOT_A_VM || outcomes[i] == UNSET ||
                    outcomes[i] == FAILED)
            << outcomes[i];
    }
    // With no container service and the metadata port closed, both reads report their not-present
    // errors; the cloud one carries minor 14811.
    EXPECT_EQ(Error(14828, ERR_NOT_A_CONTAINER), Outcome(job, IDT_CONTAINER_ID));
    EXPECT_EQ(NOT_CLOUD, Outcome(job, IDT_AMZN_IID));
    CmnNetSetCollaborator("CmnSleep", NULL);
}
