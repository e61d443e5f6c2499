/* Name resolution against a scripted resolver: family order, address choice, canonical names,
   warnings on the diagnostics stream, and that every answer is released. */
#include <direct.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idlib/diag/l_diag.h"
#include "idlib/sock/l_sock.h"

namespace {

// One scripted answer. family is AF_INET or AF_INET6 and decides how fakeGetaddrinfo parses
// address. A null canonical gives the answer no canonical name.
struct Row {
    int family;
    const char *address;
    const char *canonical;
};

// Script and record of the fake resolver. lookups counts getaddrinfo calls. outstanding counts
// answer nodes handed out and not yet freed, and TearDown checks it is zero. families records the
// hint family of each call in order, or 0 when there are no hints.
struct Resolver {
    std::map<std::string, std::vector<Row>> hosts; /* a missing host fails with 11001 */
    std::vector<Row> anyOther;                     /* answer for names not listed, when set */
    int lookups = 0;
    int outstanding = 0;
    std::vector<int> families;
};

// One instance serves the whole test process, because the fakes are plain functions with no
// context argument. SetUp rewrites only the hosts it lists, so anyOther, the counters and any
// hosts added by a test carry over into later tests.
Resolver &resolver()
{
    static Resolver r;
    return r;
}

// Stands in for getaddrinfo. It looks the name up in the script, treating a null name as the empty
// string, and falls back to anyOther. It then builds one node per row whose family passes the
// hint. A host whose rows all differ from the hinted family, like v4only asked for AF_INET6,
// returns success with an empty list rather than an error.
int WSAAPI fakeGetaddrinfo(const char *name, const char *, const addrinfo *hints, addrinfo **out)
{
    Resolver &r = resolver();
    r.lookups++;
    r.families.push_back(hints ? hints->ai_family : 0);
    *out = NULL;
    auto it = r.hosts.find(name ? name : "");
    const std::vector<Row> *rows = it != r.hosts.end() ? &it->second : NULL;
    if (rows == NULL && !r.anyOther.empty())
        rows = &r.anyOther;
    if (rows == NULL)
        return WSAHOST_NOT_FOUND;
    addrinfo **tail = out;
    for (const Row &row : *rows) {
        if (hints && hints->ai_family != AF_UNSPEC && hints->ai_family != row.family)
            continue;
        addrinfo *ai = (addrinfo *)calloc(1, sizeof *ai);
        // Every node gets storage the size of sockaddr_in6, which is large enough for either
        // family, so the IPv4 branch can reuse it as a sockaddr_in.
        sockaddr_in6 *sa = (sockaddr_in6 *)calloc(1, sizeof *sa);
        ai->ai_family = row.family;
        ai->ai_addr = (sockaddr *)sa;
        if (row.family == AF_INET) {
            sockaddr_in *v4 = (sockaddr_in *)sa;
            v4->sin_family = AF_INET;
            l_inet_pton(L_AF_INET, row.address, &v4->sin_addr);
            ai->ai_addrlen = sizeof *v4;
        } else {
            sa->sin6_family = AF_INET6;
            l_inet_pton(L_AF_INET6, row.address, &sa->sin6_addr);
            ai->ai_addrlen = sizeof *sa;
        }
        // _strdup gives each node its own copy of the name, which fakeFreeaddrinfo releases along
        // with the node.
        ai->ai_canonname = row.canonical ? _strdup(row.canonical) : NULL;
        *tail = ai;
        tail = &ai->ai_next;
        // The count is kept per node, so a caller that freed only part of a list would leave
        // outstanding above zero.
        r.outstanding++;
    }
    return 0;
}

// Walks the whole chain and decrements outstanding once per node, mirroring the increments in
// fakeGetaddrinfo.
void WSAAPI fakeFreeaddrinfo(addrinfo *ai)
{
    while (ai != NULL) {
        addrinfo *next = ai->ai_next;
        free(ai->ai_canonname);
        free(ai->ai_addr);
        free(ai);
        resolver().outstanding--;
        ai = next;
    }
}

/* An address the scripted resolver answers with but cannot print. */
const char UNPRINTABLE[] = "192.0.2.99";

// Prints the address from its bytes, so a row scripted as FEC0::9 comes back in lowercase. Numeric
// requests get the plain text, and other requests get a name-of- prefix that lets tests tell
// reverse names from addresses. A result that does not fit fails with WSAEFAULT: 2001:db8::7 needs
// 12 bytes, so a 5-byte host buffer is refused.
int WSAAPI fakeGetnameinfo(const sockaddr *sa, socklen_t, char *host, DWORD hostLength, char *,
                           DWORD, int flags)
{
    char text[64];
    const void *bytes = sa->sa_family == AF_INET ? (const void *)&((sockaddr_in *)sa)->sin_addr
                                                 : (const void *)&((sockaddr_in6 *)sa)->sin6_addr;
    l_inet_ntop(sa->sa_family == AF_INET ? L_AF_INET : L_AF_INET6, bytes, text, sizeof text);
    // UNPRINTABLE resolves but never prints, so callers meet a getnameinfo failure after a
    // successful lookup.
    if (strcmp(text, UNPRINTABLE) == 0)
        return WSAEAFNOSUPPORT;
    std::string result = (flags & NI_NUMERICHOST) ? text : std::string("name-of-") + text;
    if (result.size() + 1 > hostLength)
        return WSAEFAULT;
    memcpy(host, result.c_str(), result.size() + 1);
    return 0;
}

// Makes l_system_error_text predictable: the text is the code in decimal, and the return value is
// the snprintf count.
DWORD WINAPI fakeFormatMessage(DWORD, LPCVOID, DWORD code, DWORD, LPSTR out, DWORD size, va_list *)
{
    return (DWORD)snprintf(out, size, "system text %lu", (unsigned long)code);
}

class Resolution : public ::testing::Test {
  protected:
    void SetUp() override
    {
        l_sock_set_system_call("getaddrinfo", (CmnSysCallFn)&fakeGetaddrinfo);
        l_sock_set_system_call("freeaddrinfo", (CmnSysCallFn)&fakeFreeaddrinfo);
        l_sock_set_system_call("getnameinfo", (CmnSysCallFn)&fakeGetnameinfo);
        l_sock_set_system_call("FormatMessageA", (CmnSysCallFn)&fakeFormatMessage);
        Resolver &r = resolver();
        // dual answers two IPv4 addresses, then a link-local IPv6 address and two global IPv6
        // addresses. Only its first row carries a canonical name.
        r.hosts["dual"] = {{AF_INET, "10.0.0.5", "dual.example.org"},
                           {AF_INET, "10.0.0.6", NULL},
                           {AF_INET6, "fe80::1", NULL},
                           {AF_INET6, "2001:db8::5", NULL},
                           {AF_INET6, "2001:db8::6", NULL}};
        r.hosts["v4only"] = {{AF_INET, "10.0.0.7", NULL}};
        r.hosts["fec0host"] = {{AF_INET6, "2001:db8::1", NULL},
                               {AF_INET6, "FEC0::9", NULL},
                               {AF_INET6, "2001:db8::2", NULL}};
        r.hosts["linklocal"] = {{AF_INET6, "fe80::1", NULL}, {AF_INET6, "FE80::2", NULL}};
        r.hosts["loopback"] = {
            {AF_INET, "127.0.1.1", NULL}, {AF_INET, "127.0.0.1", NULL}, {AF_INET, "0.0.0.0", NULL}};
        r.hosts["mixed"] = {{AF_INET, "127.0.1.1", NULL},
                            {AF_INET, "10.1.2.3", NULL},
                            {AF_INET6, "fe80::1", NULL},
                            {AF_INET6, "2001:db8::7", NULL}};
        // empty resolves successfully with no answers, and the warning tests expect a different
        // message for it than for a failed lookup.
        r.hosts["empty"] = {};
        r.hosts["unprintable"] = {{AF_INET, UNPRINTABLE, NULL}};
    }
    // Every fixture test ends by checking that each node handed out was given back to
    // fakeFreeaddrinfo.
    void TearDown() override { EXPECT_EQ(resolver().outstanding, 0) << "an answer was not freed"; }

    // A null value writes QVR_IP_PRIORITY= with nothing after it, which _putenv treats as removing
    // the variable, so the library's default order applies.
    static void priority(const char *value)
    {
        std::string text = std::string("QVR_IP_PRIORITY=") + (value ? value : "");
        _putenv(text.c_str());
    }
};

TEST_F(Resolution, AddressFamilyPriorityChoosesTheAddress)
{
    // The cases show several rules. The default and 4 choose the first IPv4 answer. 6, and any
    // value starting with 6, choose 2001:db8::6 over the link-local fe80::1. 6not4 yields nothing
    // for an IPv4-only host. ipv4Only set overrides 6not4.
    struct {
        const char *setting;
        const char *host;
        int ipv4Only;
        const char *address; /* null: no entry */
    } cases[] = {
        {NULL, "dual", 0, "10.0.0.5"},       {"4", "dual", 0, "10.0.0.5"},
        {"6", "dual", 0, "2001:db8::6"},     {"6abc", "dual", 0, "2001:db8::6"},
        {"6not4", "dual", 0, "2001:db8::6"}, {"6not4", "dual", 1, "10.0.0.5"},
        {"6", "v4only", 0, "10.0.0.7"},      {"6not4", "v4only", 0, NULL},
        {NULL, "fec0host", 0, "fec0::9"},    {"6", "linklocal", 0, NULL},
        {NULL, "unknown", 0, NULL},          {NULL, "empty", 0, NULL},
        {NULL, "unprintable", 0, NULL},
    };
    for (const auto &c : cases) {
        priority(c.setting);
        HostEntry *entry = l_resolve_host_full(0, c.host, c.ipv4Only);
        std::string label = std::string(c.host) + " with " + (c.setting ? c.setting : "(absent)");
        if (c.address == NULL) {
            EXPECT_EQ(entry, nullptr) << label;
        } else {
            ASSERT_NE(entry, nullptr) << label;
            EXPECT_STREQ(l_host_entry_address_text(entry), c.address) << label;
            EXPECT_STREQ(l_host_entry_query_name(entry), c.host);
            // The expected text decides the family: a colon marks IPv6. 23 and 2 are the Windows
            // values of AF_INET6 and AF_INET.
            int isV6 = strchr(c.address, ':') != NULL;
            EXPECT_EQ(entry->family, isV6 ? 23u : 2u) << label;
            ASSERT_EQ(entry->addressLength, isV6 ? 16u : 4u);
            char back[64];
            // addressBytes is printed back and compared as an address rather than as text, so
            // another spelling of the same bytes still passes.
            l_inet_ntop(isV6 ? L_AF_INET6 : L_AF_INET, entry->addressBytes, back, sizeof back);
            EXPECT_TRUE(l_same_address(back, c.address)) << label;
        }
        l_free_host_entry(entry);
    }
}

// Under 6not4 only an AF_INET6 lookup is made. Under 6, an AF_INET lookup follows once the
// AF_INET6 one comes back empty, and families records that order.
TEST_F(Resolution, SixNotFourNeverRetriesWithIpv4)
{
    priority("6not4");
    resolver().families.clear();
    EXPECT_EQ(l_resolve_host(0, "v4only"), nullptr);
    EXPECT_EQ(resolver().families, std::vector<int>{AF_INET6});

    priority("6");
    resolver().families.clear();
    HostEntry *entry = l_resolve_host(0, "v4only");
    EXPECT_EQ(resolver().families, (std::vector<int>{AF_INET6, AF_INET}));
    l_free_host_entry(entry);
}

TEST_F(Resolution, CanonicalNameRule)
{
    Resolver &r = resolver();
    r.hosts["one"] = {{AF_INET, "10.0.0.1", "plainname"}};
    r.hosts["two"] = {{AF_INET, "10.0.0.1", "plainname"}, {AF_INET, "10.0.0.2", NULL}};
    r.hosts["dotted"] = {{AF_INET, "10.0.0.1", "fe80::1.x"},
                         {AF_INET, "10.0.0.2", "host.example.org"}};
    // A single answer keeps its name even without a dot. With several answers, a dotless name
    // gives no name at all, and fe80::1.x is passed over for host.example.org. For dual, only the
    // first row carries a name.
    struct {
        const char *host;
        const char *canonical;
    } cases[] = {
        {"one", "plainname"},
        {"two", NULL},
        {"dotted", "host.example.org"},
        {"dual", "dual.example.org"},
    };
    priority(NULL);
    for (const auto &c : cases) {
        HostEntry *entry = l_resolve_host(0, c.host);
        ASSERT_NE(entry, nullptr) << c.host;
        if (c.canonical == NULL)
            EXPECT_EQ(l_host_entry_canonical_name(entry), nullptr) << c.host;
        else
            EXPECT_STREQ(l_host_entry_canonical_name(entry), c.canonical) << c.host;
        l_free_host_entry(entry);
    }
}

// Reads the whole diagnostics file from the start. The flush makes buffered warnings visible to
// the read. Seeking back to the end lets later warnings append instead of overwriting.
std::string diagnosticsText()
{
    FILE *stream = l_diag_stream();
    if (stream == NULL)
        return "";
    fflush(stream);
    fseek(stream, 0, SEEK_SET);
    std::string text;
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, stream)) > 0)
        text.append(chunk, n);
    fseek(stream, 0, SEEK_END);
    return text;
}

void openDiagnostics()
{
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    // Each process id gets its own directory under the temp path, so separate test runs do not
    // share a diagnostics file. A _mkdir failure because the directory exists is ignored.
    std::string path = std::string(dir) + "p7diag_" + std::to_string(GetCurrentProcessId());
    _mkdir(path.c_str());
    _putenv(("NORVIK_DIAGNOSTICS_PATH=" + path).c_str());
    // The warning tests expect output at level 2. WarningsStayOutWhenFlaggedOrNotAskedFor expects
    // none at level 5 or when the variable is unset.
    _putenv("NORVIK_DIAGNOSTICS=2");
    l_open_diagnostics(NULL);
}

TEST_F(Resolution, WarningsNameTheHostOnTheDiagnosticsStream)
{
    openDiagnostics();
    ASSERT_NE(l_diag_stream(), nullptr);
    // A null host is printed as nothing, so its warning ends in "host " and the newline. empty
    // gets its own message because its lookup succeeded without answers.
    struct {
        const char *setting;
        const char *host;
        const char *warning;
    } cases[] = {
        {NULL, "unknown",
         "WARNING:Hostname to IPv4 and IPv6 address lookup failed for the host "
         "unknown\n"},
        {"6not4", "unknown",
         "WARNING:Hostname to IPv6 address lookup failed for the host unknown\n"},
        {NULL, "empty", "WARNING:Unknown error getting IPv4/IPv6 addrinfo for host empty\n"},
        {"6", "linklocal", "WARNING:Valid IPv6 Address not found for host linklocal\n"},
        {NULL, NULL, "WARNING:Hostname to IPv4 and IPv6 address lookup failed for the host \n"},
    };
    for (const auto &c : cases) {
        priority(c.setting);
        EXPECT_EQ(l_resolve_host(0, c.host), nullptr);
        EXPECT_NE(diagnosticsText().find(c.warning), std::string::npos) << c.warning;
    }
    // FormatMessageA is the fake here, so the text is fixed: 11001 is WSAHOST_NOT_FOUND.
    EXPECT_STREQ(l_system_error_text(WSAHOST_NOT_FOUND), "system text 11001");
}

TEST_F(Resolution, WarningsStayOutWhenFlaggedOrNotAskedFor)
{
    openDiagnostics();
    ASSERT_NE(l_diag_stream(), nullptr);
    priority(NULL);
    // Each of these flag values alone is expected to keep the failure warning off the stream.
    for (uint32_t flags : {0x4u, 0x10u, 0x20u})
        EXPECT_EQ(l_resolve_host(flags, "quiet-flagged"), nullptr);
    _putenv("NORVIK_DIAGNOSTICS=5");
    EXPECT_EQ(l_resolve_host(0, "quiet-level"), nullptr);
    _putenv("NORVIK_DIAGNOSTICS=");
    EXPECT_EQ(l_resolve_host(0, "quiet-unset"), nullptr);
    // Every host name in this test starts with quiet, so one search for that word covers all five
    // lookups.
    EXPECT_EQ(diagnosticsText().find("quiet"), std::string::npos);
}

TEST_F(Resolution, WarningWithoutAnOpenStreamIsDropped)
{
    _putenv("NORVIK_DIAGNOSTICS=2"); /* asked for, but no job has opened the stream */
    ASSERT_EQ(l_diag_stream(), nullptr);
    priority(NULL);
    // With no stream open there is no output to check, so the lookups only have to fail. The null
    // host is tried with ipv4Only set.
    for (const char *host : {"unknown", "empty", "linklocal", (const char *)NULL})
        EXPECT_EQ(l_resolve_host_full(0, host, host == NULL), nullptr);
}

TEST_F(Resolution, LocalTextsSkipLoopbackAndLinkLocalAddresses)
{
    struct {
        int v6;
        const char *host;
        int size;
        int result;
        const char *text;
    } cases[] = {
        {0, "loopback", 60, 0, ""},
        {0, "mixed", 60, 1, "10.1.2.3"},
        {0, "unknown", 60, 0, ""},
        {1, "mixed", 60, 1, "2001:db8::7"},
        {1, "linklocal", 60, 0, ""},
        {1, "mixed", 5, 0, ""}, /* the resolver cannot print into 5 bytes */
        {1, "empty", 60, 0, ""},
    };
    for (const auto &c : cases) {
        char out[64];
        // The buffer is filled with x so that any byte written past size shows up.
        memset(out, 'x', sizeof out);
        int result =
            c.v6 ? l_local_ipv6_text(c.host, out, c.size) : l_local_ipv4_text(c.host, out, c.size);
        EXPECT_EQ(result, c.result) << c.host;
        EXPECT_STREQ(out, c.text) << c.host;
        EXPECT_EQ(out[c.size], 'x') << c.host; /* nothing written past the size */
    }
}

TEST_F(Resolution, LocalAddressTest)
{
    resolver().anyOther = {{AF_INET, "10.9.8.7", NULL}}; /* this machine's name */
    priority(NULL);
    int before = resolver().lookups;
    // Loopback and unspecified literals, including the spelled-out 0:0::1, are expected to be
    // judged local from the text alone, and the unchanged lookup count checks this.
    for (const char *address : {"127.0.0.1", "0.0.0.0", "::1", "0:0::1"})
        EXPECT_EQ(l_is_local_address(0, address), 1) << address;
    EXPECT_EQ(resolver().lookups, before); /* decided without resolving */

    EXPECT_EQ(l_is_local_address(0, "10.9.8.7"), 1);
    EXPECT_EQ(l_is_local_address(0, "::ffff:10.9.8.7"), 1);
    EXPECT_EQ(l_is_local_address(0, "10.9.8.6"), 0);
    EXPECT_EQ(l_is_local_address(0, "::ffff:127.0.0.1"), 0);
    EXPECT_EQ(l_name_is_local(0, "v4only"), 0);
    EXPECT_EQ(l_name_is_local(0, "anything-else"), 1);
}

TEST_F(Resolution, ReverseLookups)
{
    priority(NULL);
    // The reverse entry swaps roles: the query name holds the name getnameinfo found, and the
    // address text holds the name passed in.
    HostEntry *entry = l_resolve_host_reverse("v4only");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(l_host_entry_query_name(entry), "name-of-10.0.0.7");
    EXPECT_STREQ(l_host_entry_address_text(entry), "v4only");
    EXPECT_EQ(entry->family, 2u);
    l_free_host_entry(entry);
    EXPECT_EQ(l_resolve_host_reverse("unknown"), nullptr);

    char out[1024] = "";
    EXPECT_EQ(l_reverse_lookup_name("dual", out), 1);
    EXPECT_STREQ(out, "name-of-10.0.0.5");
    EXPECT_EQ(l_reverse_lookup_name("unknown", out), 0);
}

TEST(RealResolver, LocalhostAndThisMachine)
{
    // This test is not part of the fixture, so SetUp does not run and no outstanding-answer check
    // is made.
    HostEntry *entry = l_resolve_host(0, "localhost");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(l_is_local_address(0, l_host_entry_address_text(entry)), 1);
    l_free_host_entry(entry);

    // The buffer is one byte larger than the 60 passed, so the text and its terminator always fit
    // with a byte to spare.
    char out[61];
    if (l_local_ipv4_text(NULL, out, 60)) {
        EXPECT_EQ(l_is_ipv4_text(out, NULL, 0), 1);
        EXPECT_NE(strncmp(out, "127.", 4), 0);
    } else {
        EXPECT_STREQ(out, "");
    }
    /* A cleanup by a caller of the binding does not leave the resolver unstarted. */
    l_ws_WSACleanup();
    entry = l_resolve_host(0, "localhost");
    EXPECT_NE(entry, nullptr);
    l_free_host_entry(entry);
}

TEST(RealResolver, HostNameNeedsRoom)
{
    char buffer[256];
    memset(buffer, 'x', sizeof buffer);
    // A size of 0 is refused before anything is written, and a null buffer is refused whatever the
    // size.
    EXPECT_EQ(-1, l_host_name_utf8(buffer, 0));
    EXPECT_EQ('x', buffer[0]);
    EXPECT_EQ(-1, l_host_name_utf8(NULL, 10));
    ASSERT_EQ(0, l_host_name_utf8(buffer, (int)sizeof buffer));
    EXPECT_GT(strlen(buffer), 0u);
}

} /* namespace */
