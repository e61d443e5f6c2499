/* Reading host-ID texts back: the rules in their order, each refusal, the case rule, the
   caller's vendor-defined types and parse hook, and lists. */
#include "hostid_fixture.h"
#include "support/guarded_text.h"

using namespace hostid_test;

namespace {

struct ParseCase {
    const char *text;
    int type;
    // numberForm is checked only when it is 0 or more.
    int numberForm;      /* -1: not a number */
    const char *written; /* the record written back by the formatter */
};

/* Parses each text and checks the record's type, number form and what it writes. */
void CheckParses(Job *job, const std::vector<ParseCase> &cases)
{
    // Each text must parse into one record with no next record, and formatting that record must
    // give written. This checks the parser and the formatter against each other.
    for (const ParseCase &c : cases) {
        HostIdRecord *r = l_parse_host_id(job, c.text);
        // ASSERT ends the helper at the first null result and reports the minor code the job
        // holds.
        ASSERT_NE(nullptr, r) << c.text << ": minor " << job->error.minor;
        EXPECT_EQ(c.type, r->type) << c.text;
        if (c.numberForm >= 0) {
            EXPECT_EQ(c.numberForm, r->numberForm) << c.text;
        }
        EXPECT_EQ(c.written, Written(job, r)) << c.text;
        EXPECT_EQ(nullptr, r->next);
        l_delete_host_id_record(r);
    }
}

/* The parse of text is refused with minor, the whole text as context. */
void CheckRefused(Job *job, const std::string &text, int minor)
{
    // The error is reset first, so an error left by an earlier call cannot satisfy the checks
    // below.
    l_reset_error(job);
    EXPECT_EQ(nullptr, l_parse_host_id(job, text.c_str())) << text;
    EXPECT_EQ(ERR_BAD_HOST_ID, job->error.code) << text;
    EXPECT_EQ(minor, job->error.minor) << text;
    EXPECT_STREQ(text.c_str(), job->error.context ? job->error.context : "(none)");
    EXPECT_EQ(ERR_DISPLAY_ALL, job->error.displayMask) << text;
}

VendorHostIdType Vendor(const char *name, int type, int keepCase, VendorHostIdType *next = nullptr)
{
    VendorHostIdType v;
    // Zeroing first leaves every field that is not set below at 0. next links the entry into a
    // registry list that starts with the newest entry.
    memset(&v, 0, sizeof(v));
    v.name = name;
    v.type = type;
    v.keepCase = (uint8_t)keepCase;
    v.next = next;
    return v;
}

/* A parse hook that takes texts beginning with "hook" as type 1300, and scribbles on the
   record of every text it declines. */
int &HookCalls()
{
    static int calls = 0;
    return calls;
}

// Returns 0 when it accepts. When it declines, it still writes the mark, the number form and the
// number, so tests can check that the parser discards those writes.
int TestParseHook(HostIdRecord *record, const char *text)
{
    HookCalls()++;
    if (strncmp(text, "hook", 4) == 0) {
        record->type = 1300;
        strcpy(record->value.text, "FROM HOOK");
        return 0;
    }
    record->xPrefix = 1;
    record->numberForm = 2;
    record->value.number = 0xDEAD;
    return 1;
}

/* Counts the host-ID records allocated; fails the one numbered FailAt() (1-based). */
int &FailAt()
{
    static int n = 0;
    return n;
}

int &RecordAllocations()
{
    static int n = 0;
    return n;
}

void *FailingCalloc(size_t count, size_t size)
{
    // The count is at least 1 after the increment, so a FailAt() of 0 never fails an allocation.
    return ++RecordAllocations() == FailAt() ? nullptr : calloc(count, size);
}

void *NoCalloc(size_t, size_t)
{
    return nullptr;
}

class Parse : public ::testing::Test {
  protected:
    // Both setters are called with nulls after every test. The same call is used in the middle of
    // a test to drop the hostid allocator fake before the util fake is installed.
    void TearDown() override
    {
        l_hostid_set_system_call(nullptr, nullptr);
        l_util_set_system_call(nullptr, nullptr);
    }
    BareJob bare{0};
    Job *job = bare.get();
};

} /* namespace */

TEST_F(Parse, EachRuleWithItsExamples)
{
    // Keywords match in any case by default. IDS is written back as ID_STRING, and HWETHERNET
    // digits are written in lower case. Twelve digits form an Ethernet address, while nine or ten
    // decimal digits form a '#' number. Eight hex digits take the HEX8 form, and fewer take plain
    // HEX. "INTERNET=garbage" is accepted but writes no address, and "#" alone is 0.
    CheckParses(
        job,
        {
            {"user=bob", IDT_USER, -1, "USER=bob"},
            {"PHY_USER=u", IDT_PHY_USER, -1, "PHY_USER=u"},
            {"Display=d:0", IDT_DISPLAY, -1, "DISPLAY=d:0"},
            {"IDS=abc", IDT_ID_STRING, -1, "ID_STRING=abc"},
            {"ID_STRING=a=b", IDT_ID_STRING, -1, "ID_STRING=a=b"},
            {"ID=2345678901", IDT_ID, -1, "ID=2345678901"},
            {"ID=12-34", IDT_ID, -1, "ID=12-34"},
            {"ID=", IDT_ID, -1, "ID="},
            {"HOSTNAME=alpha", IDT_HOSTNAME, -1, "HOSTNAME=alpha"},
            {"DOMAIN=example.org", IDT_DOMAIN, -1, "DOMAIN=example.org"},
            {"HWETHERNET=0102030405A6", IDT_HWETHERNET, -1, "HWETHERNET=0102030405a6"},
            {"PHY_ETHER=00aa11bb22cc", IDT_PHY_ETHER, -1, "PHY_ETHER=00aa11bb22cc"},
            {"1a2b3c4d5e6f", IDT_ETHER, -1, "1a2b3c4d5e6f"},
            {"123456789012", IDT_ETHER, -1, "123456789012"},
            {"1234-5678", IDT_HEXWORDS1, -1, "1234-5678"},
            {"0000-0001-0000-00ab", IDT_HEXWORDS2, -1, "0000-0001-0000-00AB"},
            {"DEAD-BEEF-0000-0000-0000-0001", IDT_HEXWORDS3, -1, "DEAD-BEEF-0000-0000-0000-0001"},
            {"VSN=1a2b", IDT_DISK_SERIAL_NUM, -1, "DISK_SERIAL_NUM=1a2b"},
            {"DISK_SERIAL_NUM=ffffffff", IDT_DISK_SERIAL_NUM, -1, "DISK_SERIAL_NUM=ffffffff"},
            {"CPU=0x10", IDT_CPU, -1, "CPU=10"},
            {"INTERNET=10.1.*.*", IDT_INTERNET, -1, "INTERNET=10.1.*.*"},
            {"INTERNET=garbage", IDT_INTERNET, -1, "INTERNET="},
            {"AMZN_EIP=fe80::1", IDT_AMZN_EIP, -1, "AMZN_EIP=fe80::1"},
            {"COMPOSITE=74B9F59DB2EB", IDT_COMPOSITE, -1, "COMPOSITE=74B9F59DB2EB"},
            {"VMW_ETHER=00aa11bb22cc", IDT_VMW_ETHER, -1, "VMW_ETHER=00aa11bb22cc"},
            {"VM_UUID=u-1", IDT_VM_UUID, -1, "VM_UUID=u-1"},
            {"CONTAINER_ID=c1", IDT_CONTAINER_ID, -1, "CONTAINER_ID=c1"},
            {"#42", IDT_NUMBER, HOST_ID_NUMBER_DECIMAL, "#42"},
            {"#", IDT_NUMBER, HOST_ID_NUMBER_DECIMAL, "#0"},
            {"#4294967295", IDT_NUMBER, HOST_ID_NUMBER_DECIMAL, "#4294967295"},
            {"0123456789", IDT_NUMBER, HOST_ID_NUMBER_DECIMAL, "#123456789"},
            {"123456789", IDT_NUMBER, HOST_ID_NUMBER_DECIMAL, "#123456789"},
            {"12345678", IDT_NUMBER, HOST_ID_NUMBER_HEX8, "12345678"},
            {"abc", IDT_NUMBER, HOST_ID_NUMBER_HEX, "abc"},
            {"SITE=abc", IDT_VENDORDEF, -1, "SITE=abc"},
            {"SITE=", IDT_VENDORDEF, -1, "SITE="},
        });

    HostIdRecord *r = l_parse_host_id(job, "INTERNET=10.1.*.*");
    // Each "*" octet is stored as -1.
    const int16_t octets[4] = {10, 1, -1, -1};
    EXPECT_EQ(0, memcmp(octets, r->value.octets, sizeof(octets)));
    l_delete_host_id_record(r);

    r = l_parse_host_id(job, "0000-0001-0000-00AB");
    EXPECT_EQ(1u, r->value.words[1]);
    EXPECT_EQ(171u, r->value.words[0]);
    l_delete_host_id_record(r);

    r = l_parse_host_id(job, "SITE=abc");
    // typeName keeps the keyword as written.
    EXPECT_STREQ("SITE", r->typeName);
    l_delete_host_id_record(r);
}

/* The "X" mark comes first: nothing after it is read, and the record has no type. */
TEST_F(Parse, TheMarkStopsReading)
{
    for (const char *text :
         {"X1234", "x1a2b3c4d5e6f", "XPHY_ETHER=00aa11bb22cc", "Xnot=any=form"}) {
        HostIdRecord *r = l_parse_host_id(job, text);
        ASSERT_NE(nullptr, r) << text;
        EXPECT_EQ(1, r->xPrefix) << text;
        EXPECT_EQ(IDT_NONE, r->type) << text;
        EXPECT_EQ(0u, r->value.number) << text;
        l_delete_host_id_record(r);
    }
}

TEST_F(Parse, TextValuesKeepTheirTypesLimit)
{
    struct Case {
        const char *keyword;
        size_t limit;
    };
    const Case cases[] = {
        {"USER=", HOST_ID_NAME_MAX},         {"DOMAIN=", HOST_ID_NAME_MAX},
        {"KVB_HOSTNAME=", HOST_ID_NAME_MAX}, {"ID_STRING=", HOST_ID_TEXT_MAX},
        {"VM_NAME=", HOST_ID_TEXT_MAX},      {"COMPOSITE=", HOST_ID_TEXT_MAX},
    };
    for (const Case &c : cases) {
        // The lengths are one short of the limit, at it, one past it, and far past it. Each value
        // comes back cut to the limit, never refused.
        for (size_t length : {c.limit - 1, c.limit, c.limit + 1, (size_t)4096}) {
            std::string value(length, 'v');
            HostIdRecord *r = l_parse_host_id(job, (c.keyword + value).c_str());
            ASSERT_NE(nullptr, r) << c.keyword << length;
            EXPECT_EQ(std::min(length, c.limit), strlen(r->value.text)) << c.keyword << length;
            l_delete_host_id_record(r);
        }
    }
    // Vendor-defined values are cut to HOST_ID_TEXT_MAX.
    HostIdRecord *r = l_parse_host_id(job, ("SITE=" + std::string(2000, 'v')).c_str());
    EXPECT_EQ((size_t)HOST_ID_TEXT_MAX, strlen(r->value.text));
    l_delete_host_id_record(r);
}

TEST_F(Parse, EachRefusalHasItsMinor)
{
    struct Case {
        const char *text;
        int minor;
    };
    // ID= accepts up to 2399999999 and refuses 2400000000 and above, eleven digits, or a
    // non-digit. "#123456789012" is larger than 4294967295, which parses. The Ethernet keywords
    // refuse wrong lengths or non-hex digits with a minor code of their own.
    const Case cases[] = {
        {"ID=2399999999", 0},
        {"ID=2400000000", HOSTID_MINOR_BAD_ID},
        {"ID=3000000000", HOSTID_MINOR_BAD_ID},
        {"ID=12345678901", HOSTID_MINOR_BAD_ID},
        {"ID=12a", HOSTID_MINOR_BAD_ID},
        {"1a2b3c4d5e6g", HOSTID_MINOR_BAD_TEXT},
        {"=abc", HOSTID_MINOR_BAD_TEXT},
        {"a=b=c", HOSTID_MINOR_BAD_TEXT},
        {"qrs", HOSTID_MINOR_BAD_TEXT},
        {"", HOSTID_MINOR_BAD_TEXT},
        {"#123456789012", HOSTID_MINOR_BAD_TEXT},
        {"#12a", HOSTID_MINOR_BAD_TEXT},
        {"PHY_ETHER=00aa11bb22", HOSTID_MINOR_BAD_PHY_ETHER},
        {"PHY_ETHER=00aa11bb22cc00", HOSTID_MINOR_BAD_PHY_ETHER},
        {"VMW_ETHER=00aa11bb22cg", HOSTID_MINOR_BAD_VMW_ETHER},
        {"HPV_ETHER=", HOSTID_MINOR_BAD_HPV_ETHER},
        {"KVB_ETHER=00aa11bb22c", HOSTID_MINOR_BAD_KVB_ETHER},
    };
    for (const Case &c : cases) {
        // A minor of 0 marks a text that must parse.
        if (c.minor == 0) {
            HostIdRecord *r = l_parse_host_id(job, c.text);
            EXPECT_NE(nullptr, r) << c.text;
            l_delete_host_id_record(r);
        } else {
            CheckRefused(job, c.text, c.minor);
        }
    }
    l_reset_error(job);
    // A null text is refused as bad text.
    EXPECT_EQ(nullptr, l_parse_host_id(job, nullptr));
    EXPECT_EQ(HOSTID_MINOR_BAD_TEXT, job->error.minor);
}

/* A word group is "HHHH-HHHH": a half that is not all hexadecimal digits would leave its
   word unset, so the text is refused. */
TEST_F(Parse, WordGroupsAreReadWholeOrRefused)
{
    for (const char *text :
         {"1234-56zz", "12G4-5678", "1234- 678", "+123-5678", "1234-5678x1234-5678",
          "1234-5678-1234-567-", "abcd-ef01-2345-6789-0abc-deg0"}) {
        CheckRefused(job, text, HOSTID_MINOR_BAD_TEXT);
    }
}

/* The value after "HWETHERNET=" is read only as far as the text goes: twelve hexadecimal
   digits, or a refusal. The text ends against a page the process may not read. */
TEST_F(Parse, HardwareEthernetValuesAreTwelveDigitsOrRefused)
{
    GuardedText text;
    // Each value is empty, too short, has a non-hex digit, or runs one digit past twelve. Every
    // one is refused as bad text, and the guarded text stays intact.
    for (const char *value :
         {"", "01", "0102030405", "01020304050", "zz0203040506", "0102030405060"}) {
        std::string whole = std::string("HWETHERNET=") + value;
        l_reset_error(job);
        EXPECT_EQ(nullptr, l_parse_host_id(job, text.Place(whole))) << whole;
        EXPECT_EQ(HOSTID_MINOR_BAD_TEXT, job->error.minor) << whole;
        EXPECT_TRUE(text.Intact());
    }
}

TEST_F(Parse, KeywordsFollowTheJobsCaseRule)
{
    HostIdRecord *r = l_parse_host_id(job, "user=bob");
    EXPECT_EQ(IDT_USER, r->type);
    EXPECT_STREQ("bob", r->value.text);
    l_delete_host_id_record(r);

    // Under the exact case rule, "user" is no longer a keyword. It falls to the vendor-defined
    // rule and becomes the type name, while "VSN" still matches.
    job->state->vendor.nameOptions |= NAME_CASE_SENSITIVE;
    r = l_parse_host_id(job, "user=bob");
    EXPECT_EQ(IDT_VENDORDEF, r->type);
    EXPECT_STREQ("user", r->typeName);
    EXPECT_STREQ("bob", r->value.text);
    l_delete_host_id_record(r);
    CheckParses(job, {{"USER=bob", IDT_USER, -1, "USER=bob"},
                      {"vsn=1a", IDT_VENDORDEF, -1, "vsn=1a"},
                      {"VSN=1a", IDT_DISK_SERIAL_NUM, -1, "DISK_SERIAL_NUM=1a"}});
}

TEST_F(Parse, RegisteredVendorTypesComeBetweenTheTwoKeywordTables)
{
    VendorHostIdType older = Vendor("SITE", 1200, 0);
    VendorHostIdType cpu = Vendor("CPU", 1400, 1, &older);
    VendorHostIdType user = Vendor("USER", 1500, 1, &cpu);
    VendorHostIdType newer = Vendor("site", 1250, 1, &user);
    // The registry reads newer, user, cpu, older. Under the default rule, "Site" first meets newer
    // ("site", 1250). keepCase 1 keeps "abc" as it was written.
    job->state->vendor.vendorTypes = &newer;

    /* The last registered is found first; names compare under the case rule. */
    HostIdRecord *r = l_parse_host_id(job, "Site=abc");
    EXPECT_EQ(1250, r->type);
    EXPECT_STREQ("abc", r->value.text) << "kept as written";
    EXPECT_STREQ("Site", r->typeName);
    l_delete_host_id_record(r);

    // USER is taken by the first built-in keyword table before any registered type, while CPU
    // comes after the registered types and so becomes 1400.
    CheckParses(job, {{"USER=bob", IDT_USER, -1, "USER=bob"}, /* before vendor types */
                      {"CPU=ab", 1400, -1, "CPU=ab"}});       /* after them */

    job->state->vendor.nameOptions |= NAME_CASE_SENSITIVE;
    // Under the exact rule, only older's "SITE" matches. Its keepCase of 0 upper-cases the value.
    r = l_parse_host_id(job, "SITE=abc");
    EXPECT_EQ(1200, r->type);
    EXPECT_STREQ("ABC", r->value.text) << "upper-cased without keepCase";
    l_delete_host_id_record(r);
    r = l_parse_host_id(job, "Site=abc");
    EXPECT_EQ(IDT_VENDORDEF, r->type) << "no registered name under the exact rule";
    l_delete_host_id_record(r);

    r = Record(IDT_NONE);
    // Neither call changes the record's type.
    EXPECT_EQ(0, l_match_vendor_type(job, r, "SITE"));
    EXPECT_EQ(0, l_match_vendor_type(nullptr, r, "SITE=x"));
    EXPECT_EQ(IDT_NONE, r->type);
    l_delete_host_id_record(r);
}

TEST_F(Parse, TheParseHookSeesEveryTextThatReachesTheVendorRule)
{
    job->state->vendor.vendorParseHook = TestParseHook;

    // An accepted text keeps the type and value the hook gave, and typeName is taken from the text
    // before "=".
    HostIdRecord *r = l_parse_host_id(job, "hook=1");
    EXPECT_EQ(1300, r->type);
    EXPECT_STREQ("FROM HOOK", r->value.text);
    EXPECT_STREQ("hook", r->typeName);
    l_delete_host_id_record(r);
    r = l_parse_host_id(job, "hookless");
    EXPECT_STREQ("hookless", r->typeName) << "a text without \"=\" names the type whole";
    l_delete_host_id_record(r);

    /* A hook that declines leaves nothing of what it wrote. */
    HookCalls() = 0;
    // Each of these three texts calls the hook once, which declines. The built-in rules still give
    // the normal result, and none of the hook's writes remain.
    CheckParses(job, {{"abc", IDT_NUMBER, HOST_ID_NUMBER_HEX, "abc"},
                      {"1a2b3c4d5e6f", IDT_ETHER, -1, "1a2b3c4d5e6f"},
                      {"VSN=1", IDT_DISK_SERIAL_NUM, -1, "DISK_SERIAL_NUM=1"}});
    EXPECT_EQ(3, HookCalls());
    CheckParses(job, {{"USER=u", IDT_USER, -1, "USER=u"}, {"X12", IDT_NONE, -1, ""}});
    EXPECT_EQ(3, HookCalls()) << "rules 1 and 2 come before the hook";
    // The hook declines "qrs", so the text is refused as bad text, and the count rises to 4.
    CheckRefused(job, "qrs", HOSTID_MINOR_BAD_TEXT);
    EXPECT_EQ(4, HookCalls());
}

TEST_F(Parse, VendorTypeNames)
{
    HostIdRecord *r = Record(IDT_VENDORDEF);
    // The type name is taken up to the first "=". A second call replaces the first name and cuts
    // it to HOST_ID_TEXT_MAX.
    EXPECT_EQ(0, l_set_vendor_type_name(job, r, "NAME=value=more"));
    EXPECT_STREQ("NAME", r->typeName);
    EXPECT_EQ(0, l_set_vendor_type_name(job, r, std::string(2000, 'n').c_str()));
    EXPECT_EQ((size_t)HOST_ID_TEXT_MAX, strlen(r->typeName)) << "replaced, and cut";
    l_delete_host_id_record(r);
}

TEST(ParseHelpers, AllDigitsAndEtherText)
{
    // An empty string counts as all digits, while a null pointer does not.
    EXPECT_EQ(1, l_all_digits(""));
    EXPECT_EQ(1, l_all_digits("0123456789"));
    EXPECT_EQ(0, l_all_digits("12a"));
    EXPECT_EQ(0, l_all_digits(nullptr));

    HostIdRecord *r = Record(IDT_NONE);
    // The second argument is the text's length and the third is where the digits start. Too few
    // digits, a length greater than the text, or a start past the length all fail. A null text or
    // a null record also fails.
    EXPECT_EQ(0, l_parse_ether_text("K=00AA11bb22c", 13, 2, IDT_KVB_ETHER, r));
    EXPECT_EQ(0, l_parse_ether_text("K=00AA11bb22", 14, 2, IDT_KVB_ETHER, r)) << "overstated";
    EXPECT_EQ(0, l_parse_ether_text("K=00AA11bb22cc", 14, 15, IDT_KVB_ETHER, r));
    EXPECT_EQ(0, l_parse_ether_text(nullptr, 14, 2, IDT_KVB_ETHER, r));
    EXPECT_EQ(IDT_NONE, r->type) << "untouched on failure";
    ASSERT_EQ(1, l_parse_ether_text("K=00AA11bb22cc", 14, 2, IDT_KVB_ETHER, r));
    EXPECT_EQ(IDT_KVB_ETHER, r->type);
    const unsigned char bytes[6] = {0x00, 0xaa, 0x11, 0xbb, 0x22, 0xcc};
    EXPECT_EQ(0, memcmp(bytes, r->value.ether, 6));
    EXPECT_EQ(0, l_parse_ether_text("K=00AA11bb22cc", 14, 2, IDT_KVB_ETHER, nullptr));
    l_delete_host_id_record(r);
}

TEST_F(Parse, ListsSplitAtBlanksAndTabs)
{
    struct Case {
        const char *text;
        std::vector<int> types; /* records kept */
        int minor;              /* 0: the list parsed whole */
    };
    const Case cases[] = {
        {"\"1a2b3c4d5e6f #42\tUSER=bob\"", {IDT_ETHER, IDT_NUMBER, IDT_USER}, 0},
        {"abc", {IDT_NUMBER}, 0},
        {"\"abc\"", {IDT_NUMBER}, 0},
        {"a1  \t  b2", {IDT_NUMBER, IDT_NUMBER}, 0},
        {"a1 b2 ", {IDT_NUMBER, IDT_NUMBER}, HOSTID_MINOR_BAD_TEXT},
        {" a1", {}, HOSTID_MINOR_BAD_TEXT},
        {"", {}, HOSTID_MINOR_BAD_TEXT},
        {"\"", {}, HOSTID_MINOR_BAD_TEXT},
        {"\"\"", {}, HOSTID_MINOR_BAD_TEXT},
        {"a1 qrs b2", {IDT_NUMBER}, HOSTID_MINOR_BAD_TEXT},
        {"a1 PHY_ETHER=1", {IDT_NUMBER}, HOSTID_MINOR_BAD_PHY_ETHER},
    };
    GuardedText guarded;
    for (const Case &c : cases) {
        l_reset_error(job);
        // out starts on a record of its own so the test can show the result replaces it. stale is
        // freed separately.
        HostIdRecord *out = Record(IDT_USER); /* replaced, never appended to */
        HostIdRecord *stale = out;
        int rc = l_parse_host_id_list(job, &out, guarded.Place(c.text));
        EXPECT_EQ(c.minor == 0 ? 0 : ERR_BAD_HOST_ID, rc) << c.text;
        EXPECT_EQ(c.minor, job->error.minor) << c.text;
        EXPECT_EQ(c.types, Types(out)) << c.text;
        EXPECT_TRUE(guarded.Intact()) << c.text;
        lc_release_host_id_list(job, out);
        l_delete_host_id_record(stale);
    }

    HostIdRecord *untouched = nullptr;
    // A null text returns 0 and sets the list to null.
    EXPECT_EQ(0, l_parse_host_id_list(job, &untouched, nullptr));
    EXPECT_EQ(nullptr, untouched);
}

/* Each item answers for itself: an error the job held before the list neither hides a
   failing item nor fails a list that parses whole. */
TEST_F(Parse, AListFailsOnItsOwnItemsWhateverTheJobHeldBefore)
{
    // An error is raised beforehand, so the list result must come from its own items.
    l_raise_error(job, ERR_BAD_HOST_ID, HOSTID_MINOR_BAD_TEXT, 0, "earlier", ERR_DISPLAY_ALL);
    char failing[] = "a1 qrs";
    HostIdRecord *out = nullptr;
    EXPECT_EQ(ERR_BAD_HOST_ID, l_parse_host_id_list(job, &out, failing));
    // The context is the failing item, not the whole list.
    EXPECT_STREQ("qrs", job->error.context);
    EXPECT_EQ((std::vector<int>{IDT_NUMBER}), Types(out));
    lc_release_host_id_list(job, out);

    char whole[] = "a1 b2";
    EXPECT_EQ(0, l_parse_host_id_list(job, &out, whole));
    EXPECT_EQ((std::vector<int>{IDT_NUMBER, IDT_NUMBER}), Types(out));
    lc_release_host_id_list(job, out);
}

/* Memory that runs out in the middle of a list fails the list; the records before stay. */
TEST_F(Parse, AListCutShortByMemoryIsAnError)
{
    // "a1" takes allocation 1, so the record for "b2" is the one that fails.
    FailAt() = 2;
    ASSERT_EQ(0, l_hostid_set_system_call("calloc", (CmnSysCallFn)FailingCalloc));
    char text[] = "a1 b2 c3";
    HostIdRecord *out = nullptr;
    EXPECT_EQ(ERR_OUT_OF_MEMORY, l_parse_host_id_list(job, &out, text));
    EXPECT_EQ(ERR_OUT_OF_MEMORY, job->error.code);
    EXPECT_EQ((std::vector<int>{IDT_NUMBER}), Types(out));
    lc_release_host_id_list(job, out);

    /* One text alone: null, with no error of its own. */
    l_reset_error(job);
    // Fails the very next record allocation.
    FailAt() = RecordAllocations() + 1;
    EXPECT_EQ(nullptr, l_parse_host_id(job, "b2c3"));
    EXPECT_EQ(0, job->error.code);

    /* The type name of a vendor-defined item comes from the library's allocator. */
    l_hostid_set_system_call(nullptr, nullptr);
    // Record allocation is back to normal, so "a1" parses. The vendor type name for "SITE=x" is
    // then refused memory.
    ASSERT_EQ(0, l_util_set_system_call("calloc", (CmnSysCallFn)NoCalloc));
    char vendor[] = "a1 SITE=x";
    EXPECT_EQ(ERR_OUT_OF_MEMORY, l_parse_host_id_list(job, &out, vendor));
    EXPECT_EQ((std::vector<int>{IDT_NUMBER}), Types(out));
    lc_release_host_id_list(job, out);
}

TEST_F(Parse, ARecordListIsCopiedThroughItsText)
{
    HostIdRecord *chain = Chain({EtherRecord("001a2b0c4d5e"), Record(IDT_USER), Record(IDT_ID)});
    strcpy(chain->next->value.text, "alice");
    strcpy(chain->next->next->value.text, "12-34");
    HostIdRecord *copy = nullptr;
    // The copy holds distinct records that compare equal to the source chain.
    ASSERT_EQ(0, l_parse_record_host_id_list(job, &copy, chain));
    EXPECT_NE(chain, copy);
    EXPECT_EQ(1, l_host_id_lists_equal(job, chain, copy));
    lc_release_host_id_list(job, copy);
    lc_release_host_id_list(job, chain);

    copy = Record(IDT_USER);
    HostIdRecord *stale = copy;
    // A null source gives a null list. The record it replaces is freed through stale.
    EXPECT_EQ(0, l_parse_record_host_id_list(job, &copy, nullptr));
    EXPECT_EQ(nullptr, copy);
    l_delete_host_id_record(stale);
}
