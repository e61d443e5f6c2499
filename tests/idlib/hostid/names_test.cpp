/* User, display and host names of a job: overrides, fall-backs, the canonical host name, the
   remote-session display and the host-name matcher. */
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "idlib/api/l_job_record.h"
#include "idlib/hostid/l_names.h"
#include "idlib/util/l_sysutil.h"
#include "support/fake_winsock.h"

namespace {

/* The resolver knows "first" only, with a fully qualified canonical name. */
int WSAAPI fakeGetaddrinfo(const char *name, const char *, const addrinfo *hints, addrinfo **out)
{
    *out = NULL;
    // Only the name "first" resolves, and IPv6 requests are refused, so every other host name is
    // unresolvable.
    if (strcmp(name, "first") != 0 || (hints && hints->ai_family == AF_INET6))
        return WSAHOST_NOT_FOUND;
    // The three pieces are allocated with calloc and _strdup so that fakeFreeaddrinfo can release
    // them with free.
    addrinfo *ai = (addrinfo *)calloc(1, sizeof *ai);
    sockaddr_in *sa = (sockaddr_in *)calloc(1, sizeof *sa);
    sa->sin_family = AF_INET;
    // This is the same address that fakeGetnameinfo writes back as text.
    sa->sin_addr.s_addr = htonl(0x0a000001);
    ai->ai_family = AF_INET;
    ai->ai_addr = (sockaddr *)sa;
    ai->ai_addrlen = sizeof *sa;
    // The canonical name is what the canonical-host mode is expected to return.
    ai->ai_canonname = _strdup("first.example.org");
    *out = ai;
    return 0;
}

// Frees the three allocations that fakeGetaddrinfo made.
void WSAAPI fakeFreeaddrinfo(addrinfo *ai)
{
    free(ai->ai_canonname);
    free(ai->ai_addr);
    free(ai);
}

int WSAAPI fakeGetnameinfo(const sockaddr *, socklen_t, char *host, DWORD length, char *, DWORD,
                           int)
{
    if (length < 9)
        return WSAEFAULT;
    strcpy(host, "10.0.0.1");
    return 0;
}

// Reports zero size with access denied, so the user-name lookup fails and the fall-backs run.
BOOL WINAPI failingGetUserName(LPWSTR, LPDWORD size)
{
    *size = 0;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

/* The remote desktop side: version, metrics, the session mutex and wtsapi32. */
struct Session {
    // GetVersion layout: the major version sits in the low byte and the minor in the second byte.
    DWORD version = 0x0106; /* 6.1 */
    // The value fakeGetSystemMetrics returns for SM_REMOTESESSION. Every other index gives 0.
    int remote = 0;
    // Counts metrics calls, so tests can see whether the system was asked at all.
    int metricsCalls = 0;
    std::string mutexName;
    // Setting this to NULL makes the session query fail.
    const char *clientName = "CLIENTPC";
    // Counts the client-name buffers released through fakeWtsFree.
    int freed = 0;
    // Setting this to false makes LoadLibraryA fail for wtsapi32.dll.
    bool haveWtsLibrary = true;
    // Setting this to false hides the WTSFreeMemory entry from GetProcAddress.
    bool haveWtsFree = true;
    int unloads = 0;
};

// The state is a function-local static, so it lasts for the whole process. Fields set by one test
// remain for the tests after it.
Session &session()
{
    static Session s;
    return s;
}

DWORD WINAPI fakeGetVersion(void)
{
    return session().version;
}
int WINAPI fakeGetSystemMetrics(int index)
{
    session().metricsCalls++;
    return index == SM_REMOTESESSION ? session().remote : 0;
}
// Records the name that was asked for, then creates an unnamed real mutex so the caller still
// receives a working handle.
HANDLE WINAPI fakeCreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL owned, LPCSTR name)
{
    session().mutexName = name;
    return CreateMutexA(attributes, owned, NULL);
}
HMODULE WINAPI fakeLoadLibrary(LPCSTR name)
{
    // Returns a made-up non-null handle. Both GetProcAddress and FreeLibrary are faked as well, so
    // the handle is never used as a real module.
    return _stricmp(name, "wtsapi32.dll") == 0 && session().haveWtsLibrary ? (HMODULE)0x4000 : NULL;
}
BOOL WINAPI fakeFreeLibrary(HMODULE)
{
    session().unloads++;
    return TRUE;
}
BOOL WINAPI fakeWtsQuery(HANDLE, DWORD, int infoClass, LPSTR *text, DWORD *bytes)
{
    const char *client = session().clientName;
    // Only info class 10 is answered. On success the caller gets a _strdup copy, and the byte
    // count includes the terminator.
    if (infoClass != 10 || client == NULL) {
        *bytes = 0;
        return FALSE;
    }
    *text = _strdup(client);
    *bytes = (DWORD)strlen(client) + 1;
    return TRUE;
}
void WINAPI fakeWtsFree(PVOID text)
{
    free(text);
    session().freed++;
}
// Hands out the query function always, and the free function only while haveWtsFree is true.
FARPROC WINAPI fakeGetProcAddress(HMODULE, LPCSTR name)
{
    if (strcmp(name, "WTSQuerySessionInformationA") == 0)
        return fakews::asProc((void *)&fakeWtsQuery);
    if (strcmp(name, "WTSFreeMemory") == 0 && session().haveWtsFree)
        return fakews::asProc((void *)&fakeWtsFree);
    return NULL;
}

class MachineNames : public ::testing::Test {
  protected:
    Job *job = nullptr;

    // Installs fake winsock with the host name "first" and routes the resolver calls and the names
    // module's Windows calls to the fakes above. The job is made last, and TearDown destroys it.
    void SetUp() override
    {
        fakews::install();
        fakews::state().hostName = "first";
        l_sock_set_system_call("getaddrinfo", (CmnSysCallFn)&fakeGetaddrinfo);
        l_sock_set_system_call("freeaddrinfo", (CmnSysCallFn)&fakeFreeaddrinfo);
        l_sock_set_system_call("getnameinfo", (CmnSysCallFn)&fakeGetnameinfo);
        l_names_set_system_call("GetVersion", (CmnSysCallFn)&fakeGetVersion);
        l_names_set_system_call("GetSystemMetrics", (CmnSysCallFn)&fakeGetSystemMetrics);
        l_names_set_system_call("CreateMutexA", (CmnSysCallFn)&fakeCreateMutexA);
        l_names_set_system_call("LoadLibraryA", (CmnSysCallFn)&fakeLoadLibrary);
        l_names_set_system_call("GetProcAddress", (CmnSysCallFn)&fakeGetProcAddress);
        l_names_set_system_call("FreeLibrary", (CmnSysCallFn)&fakeFreeLibrary);
        ASSERT_EQ(lc_new_job(NULL, &job), 0);
    }
    void TearDown() override { lc_destroy_job(job); }
};

TEST_F(MachineNames, UserNamePrefersTheOverrideAndFillsItOnce)
{
    // A buffer of 1025 bytes with a limit of 1024 leaves room for the terminator.
    char system[1025] = "";
    ASSERT_GT(l_user_name_utf8(system, 1024), 0);

    EXPECT_STREQ(lc_job_user_name(job, 1), system);
    EXPECT_STREQ(job->options->userName, system); /* the first name read becomes the override */

    // Once set, the override is what mode 1 returns. Mode 0 still asks the system and leaves the
    // override as it is.
    strcpy(job->options->userName, "alice");
    EXPECT_STREQ(lc_job_user_name(job, 1), "alice");
    EXPECT_STREQ(lc_job_user_name(job, 0), system);
    EXPECT_STREQ(job->options->userName, "alice");
}

TEST_F(MachineNames, UserNameFallsBackToTheHostNameThenUnknown)
{
    // With GetUserNameW failing, the user name falls back to the host name. When the host name
    // cannot be read either, it becomes "Unknown".
    l_sysutil_set_system_call("GetUserNameW", (CmnSysCallFn)&failingGetUserName);
    EXPECT_STREQ(lc_job_user_name(job, 0), "first");
    fakews::state().hostName = std::string(2000, 'h'); /* does not fit: gethostname fails */
    EXPECT_STREQ(lc_job_user_name(job, 0), "Unknown");
    // The override keeps the first name it was filled with, even though later lookups return other
    // names.
    EXPECT_STREQ(job->options->userName, "first");
}

TEST_F(MachineNames, HostNameModes)
{
    EXPECT_STREQ(lc_job_host_name(job, HOST_NAME_NO_OVERRIDE), "first");
    EXPECT_STREQ(job->options->hostName, ""); /* 2999 never fills the override */

    // Mode 0 asks the system and fills the override only while the override is empty. After the
    // rename below, the override therefore stays "first".
    EXPECT_STREQ(lc_job_host_name(job, 0), "first");
    EXPECT_STREQ(job->options->hostName, "first");

    fakews::state().hostName = "second"; /* the machine is renamed */
    // Modes 1 and 7 return the stored override. Modes 0 and HOST_NAME_NO_OVERRIDE ask the system
    // again.
    struct {
        int mode;
        const char *name;
    } cases[] = {{1, "first"}, {7, "first"}, {0, "second"}, {HOST_NAME_NO_OVERRIDE, "second"}};
    for (const auto &c : cases)
        EXPECT_STREQ(lc_job_host_name(job, c.mode), c.name) << c.mode;
    EXPECT_STREQ(job->options->hostName, "first");
}

TEST_F(MachineNames, CanonicalHostNameWhenAsked)
{
    // With OPT_CANONICAL_HOST set, the host name becomes the resolver's canonical name.
    job->options->flags |= OPT_CANONICAL_HOST;
    EXPECT_STREQ(lc_job_host_name(job, HOST_NAME_NO_OVERRIDE), "first.example.org");

    fakews::state().hostName = "unresolvable"; /* no resolver answer: the plain name stays */
    EXPECT_STREQ(lc_job_host_name(job, HOST_NAME_NO_OVERRIDE), "unresolvable");

    char buffer[8] = "keep";
    // A null job fails with ERR_BAD_JOB and leaves the buffer as it was.
    EXPECT_EQ(l_canonical_host_name(NULL, buffer, sizeof buffer), ERR_BAD_JOB);
    EXPECT_STREQ(buffer, "keep");
    fakews::state().hostName = "first";
    EXPECT_EQ(l_canonical_host_name(job, buffer, sizeof buffer), 0);
    // "first.example.org" is cut to the 7 characters that fit in 8 bytes.
    EXPECT_STREQ(buffer, "first.e"); /* cut to the buffer */
}

TEST_F(MachineNames, DisplayIsThisMachineOutsideARemoteSession)
{
    // Outside a remote session the display is the host name. Mode 1 later returns the stored
    // "first", and mode 0 returns the renamed host.
    EXPECT_STREQ(lc_job_display_name(job, 1), "first");
    EXPECT_STREQ(job->options->displayName, "first");
    fakews::state().hostName = "second";
    EXPECT_STREQ(lc_job_display_name(job, 1), "first");
    EXPECT_STREQ(lc_job_display_name(job, 0), "second");
    // The display lookup creates a mutex whose name ends in the current process id.
    EXPECT_EQ(session().mutexName,
              "TerminalServerNorvikMutex_" + std::to_string(GetCurrentProcessId()));
}

TEST_F(MachineNames, DisplayIsTheClientNameInARemoteSession)
{
    session().remote = 1;
    EXPECT_STREQ(lc_job_display_name(job, 0), "CLIENTPC");
    // The client-name buffer from the session query is released exactly once.
    EXPECT_EQ(session().freed, 1);

    char small[5];
    // Returns the caller's buffer, cut to 4 characters plus the terminator.
    EXPECT_EQ(l_read_session_display(job, small, sizeof small), small);
    EXPECT_STREQ(small, "CLIE");

    session().clientName = NULL; /* no client name: this machine's name */
    EXPECT_STREQ(lc_job_display_name(job, 0), "first");
    EXPECT_EQ(session().metricsCalls, 1); /* the session test runs once per process */
}

TEST_F(MachineNames, RemoteDisplayWithoutTheSessionLibrary)
{
    session().remote = 1;
    struct {
        bool library;
        bool freeEntry;
        const char *display;
        int unloads;
    } cases[] = {
        {false, true, "first", 0}, /* not loadable: this machine's name */
        {true, false, "keep", 1},  /* an entry missing: unloaded, buffer as it was */
    };
    for (const auto &c : cases) {
        session().haveWtsLibrary = c.library;
        session().haveWtsFree = c.freeEntry;
        session().unloads = 0;
        char buffer[16] = "keep";
        EXPECT_EQ(l_read_session_display(job, buffer, sizeof buffer), buffer);
        EXPECT_STREQ(buffer, c.display);
        EXPECT_EQ(session().unloads, c.unloads);
    }
    // Neither case gets as far as a successful query, so nothing is freed.
    EXPECT_EQ(session().freed, 0);
}

TEST_F(MachineNames, NoNetworkGivesTheConsoleDisplay)
{
    // _putenv sets KV_NO_NETWORK for the rest of the process. With it set, the display is
    // "console" and the remote-session state is not asked for.
    _putenv("KV_NO_NETWORK=1");
    session().remote = 1;
    EXPECT_STREQ(lc_job_display_name(job, 0), "console");
    EXPECT_EQ(session().metricsCalls, 0);
}

TEST(RemoteSession, OnlyNtClassesAskTheSystem)
{
    l_names_set_system_call("GetVersion", (CmnSysCallFn)&fakeGetVersion);
    l_names_set_system_call("GetSystemMetrics", (CmnSysCallFn)&fakeGetSystemMetrics);
    // With major version 4 the check answers 0 and makes no metrics call.
    session().version = 0x0004; /* 4.0 */
    session().remote = 1;
    EXPECT_EQ(l_is_remote_session(), 0);
    EXPECT_EQ(session().metricsCalls, 0);
    session().version = 0x0106;
    EXPECT_EQ(l_is_remote_session(), 0); /* the answer is kept for the process */
}

TEST(VersionClass, FollowsTheMajorAndMinorVersion)
{
    l_names_set_system_call("GetVersion", (CmnSysCallFn)&fakeGetVersion);
    struct {
        DWORD version; /* minor in the second byte, major in the low byte */
        int versionClass;
    } cases[] = {{0x0205, 6}, {0x0005, 6}, {0x0006, 7}, {0x0106, 7}, {0x000a, 7},
                 {0x0004, 4}, {0x0104, 3}, {0x0003, 5}, {0x3303, 0}, {0x0002, 0}};
    for (const auto &c : cases) {
        session().version = c.version;
        EXPECT_EQ(l_windows_version_class(), c.versionClass) << std::hex << c.version;
    }
    // Passing NULL drops the fake, so the real GetVersion answers.
    l_names_set_system_call("GetVersion", NULL);
    EXPECT_EQ(l_windows_version_class(), 7); /* the system under test is NT 6 or later */
}

TEST(HostNamesMatch, DomainPatternsAndExactNames)
{
    Job *job = (Job *)1; /* the matcher only tests the job for presence */
    struct {
        const char *name;
        const char *pattern;
        int options;
        int result; /* 0: match */
    } cases[] = {
        {"alpha.example.org", "*.example.org", 1, 0},
        {"alpha.example.org", "ALPHA.example.org", 1, 0},
        {"alpha.example.org", "*.EXAMPLE.ORG", 1, 0},
        {"alpha", "*.example.org", 1, 1},
        {"alpha.example.org", "beta.example.org", 1, 1},
        {"alpha.example.org", "*.example.com", 1, 1},
        {"alpha.example.org", "*.example.org", 0, 1},
        {"alpha.example.org", "alpha.example.org", 0, 0},
        {"alpha.example.org", NULL, 1, 1},
        {NULL, "*.example.org", 1, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(l_host_names_match(job, c.name, c.pattern, c.options), c.result)
            << (c.name ? c.name : "null") << " ~ " << (c.pattern ? c.pattern : "null");
    // A null job gives no match, even for equal names.
    EXPECT_EQ(l_host_names_match(NULL, "a", "a", 1), 1);
}

TEST_F(MachineNames, MatchUnderTheJobsCaseRule)
{
    EXPECT_EQ(l_host_names_match_flags(job, "alpha.example.org", "*.EXAMPLE.org", 1), 0);
    // NAME_CASE_SENSITIVE on the job makes the domain comparison exact, so "*.EXAMPLE.org" no
    // longer matches.
    job->state->vendor.nameOptions |= NAME_CASE_SENSITIVE;
    EXPECT_EQ(l_host_names_match_flags(job, "alpha.example.org", "*.EXAMPLE.org", 1), 1);
    EXPECT_EQ(l_host_names_match_flags(job, "alpha.example.org", "*.example.org", 1), 0);

    char buffer[4];
    // Copies as much as fits before the terminator and returns 0. A null source returns nonzero.
    EXPECT_EQ(l_copy_host_name("abcdef", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_NE(l_copy_host_name(NULL, buffer, sizeof buffer), 0);
}

} /* namespace */
