/*
 * Holds the host-ID type table to an independently written list. For each code it checks the
 * keywords, value form, word count, source, flags and parse minor code, including codes that have
 * no type. Further tests walk the library's own table. They check that its rows are sorted, that
 * their code ranges do not overlap, and that each row is found again by either end of its range
 * and by either keyword. They also cover keyword matching under the job's case option. Finally,
 * they check how codes 65536 above a type are read, including a composite definition that would
 * name itself.
 */
#include "hostid_fixture.h"

using namespace hostid_test;

namespace {

// One row per code, giving what l_host_id_type_info must return for it. The words field counts
// only for VALUE_WORDS rows, and parseMinor is compared exactly as given, 0 in most rows.
struct Expected {
    int code;
    const char *longKeyword;
    const char *shortKeyword;
    HostIdValueForm form;
    int words;
    HostIdCollector collector;
    uint32_t flags;
    int parseMinor;
};

// One-letter names for the commonest flag bits keep the table rows on one line. The other flags
// are spelt out in full.
const uint32_t V = HOSTID_VOLATILE;
const uint32_t R = HOSTID_REQUEST_ONLY;
const uint32_t F = HOSTID_PARSE_FIRST;
const uint32_t N = HOSTID_NAME_TEXT;

/* The codes, keywords and value readings of the host-ID types, the volatile ones of the cache,
   the source each is collected from, what the parser and the comparison make of them beyond
   their form, written out independently of the library's table. */
const Expected kTypes[] = {
    {-1, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, R, 0},
    {1, nullptr, nullptr, VALUE_NUMBER, 0, COLLECT_ADAPTERS, 0, 0},
    {2, nullptr, nullptr, VALUE_ETHER, 0, COLLECT_ADAPTERS, V, 0},
    {4, "USER=", nullptr, VALUE_TEXT, 0, COLLECT_USER, F | N, 0},
    {5, "DISPLAY=", nullptr, VALUE_TEXT, 0, COLLECT_DISPLAY, F | N, 0},
    {6, "HOSTNAME=", nullptr, VALUE_TEXT, 0, COLLECT_HOST_NAME, F | N | HOSTID_MATCH_HOST, 0},
    {9, "ID_STRING=", "IDS=", VALUE_TEXT, 0, COLLECT_ADAPTERS, F, 0},
    {11, "DISK_SERIAL_NUM=", "VSN=", VALUE_NUMBER, 0, COLLECT_VOLUME, 0, 0},
    {12, "INTERNET=", nullptr, VALUE_ADDRESS, 0, COLLECT_INTERNET, 0, 0},
    {18, "ID=", nullptr, VALUE_TEXT, 0, COLLECT_ADAPTERS, F | HOSTID_MATCH_ANY, 297},
    {19, "DOMAIN=", nullptr, VALUE_TEXT, 0, COLLECT_EMPTY, F | N | HOSTID_MATCH_DOMAIN, 0},
    {24, nullptr, nullptr, VALUE_WORDS, 1, COLLECT_UNSUPPORTED, 0, 0},
    {25, nullptr, nullptr, VALUE_WORDS, 2, COLLECT_UNSUPPORTED, 0, 0},
    {26, nullptr, nullptr, VALUE_WORDS, 3, COLLECT_UNSUPPORTED, 0, 0},
    {28, "CPU=", nullptr, VALUE_NUMBER, 0, COLLECT_CPU, 0, 0},
    {29, "DRIVE_GEOMETRY=", nullptr, VALUE_NUMBER, 0, COLLECT_GEOMETRY, 0, 0},
    {30, "BIOS=", nullptr, VALUE_NUMBER, 0, COLLECT_BIOS, 0, 0},
    {31, "COMPOSITE=", nullptr, VALUE_TEXT, 0, COLLECT_COMPOSITE, V, 0},
    {32, "HWETHERNET=", nullptr, VALUE_ETHER, 0, COLLECT_HW_ETHER, F, 298},
    {33, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, R, 0},
    {49, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, R, 0},
    {50, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, V, 0},
    {77, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, V, 0},
    {100, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, V, 0},
    {101, "PHY_DISK_SERIAL_NUM=", nullptr, VALUE_NUMBER, 0, COLLECT_VOLUME, 0, 0},
    {102, "PHY_DISPLAY=", nullptr, VALUE_TEXT, 0, COLLECT_DISPLAY, F | N, 0},
    {103, "PHY_ETHER=", nullptr, VALUE_ETHER, 0, COLLECT_ADAPTERS, V | F, 299},
    {104, "PHY_HOSTNAME=", nullptr, VALUE_TEXT, 0, COLLECT_HOST_NAME, F | N | HOSTID_MATCH_HOST, 0},
    {105, "PHY_INTERNET=", nullptr, VALUE_ADDRESS, 0, COLLECT_INTERNET, 0, 0},
    {106, "PHY_USER=", nullptr, VALUE_TEXT, 0, COLLECT_USER, F | N, 0},
    {121, "VMW_ETHER=", nullptr, VALUE_ETHER, 0, COLLECT_ADAPTERS, 0, 300},
    {122, "VMW_HOSTNAME=", nullptr, VALUE_TEXT, 0, COLLECT_ADAPTERS, N, 0},
    {123, "VMW_INTERNET=", nullptr, VALUE_ADDRESS, 0, COLLECT_ADAPTERS, 0, 0},
    {124, "VMW_UUID=", nullptr, VALUE_TEXT, 0, COLLECT_VM, 0, 0},
    {141, "HPV_ETHER=", nullptr, VALUE_ETHER, 0, COLLECT_ADAPTERS, 0, 314},
    {142, "HPV_HOSTNAME=", nullptr, VALUE_TEXT, 0, COLLECT_ADAPTERS, N, 0},
    {143, "HPV_INTERNET=", nullptr, VALUE_ADDRESS, 0, COLLECT_ADAPTERS, 0, 0},
    {144, "HPV_UUID=", nullptr, VALUE_TEXT, 0, COLLECT_VM, 0, 0},
    {145, "HPV_DISK_SERIAL_NUM=", nullptr, VALUE_NUMBER, 0, COLLECT_ADAPTERS, 0, 0},
    {181, "VM_UUID=", nullptr, VALUE_TEXT, 0, COLLECT_VM, 0, 0},
    {182, "VM_GENID=", nullptr, VALUE_TEXT, 0, COLLECT_VM, HOSTID_MATCH_NEVER, 0},
    {183, "VM_FAMILY=", nullptr, VALUE_TEXT, 0, COLLECT_VM, HOSTID_MATCH_NEVER, 0},
    {184, "VM_NAME=", nullptr, VALUE_TEXT, 0, COLLECT_VM, HOSTID_MATCH_NEVER, 0},
    {185, "VM_VMID=", nullptr, VALUE_TEXT, 0, COLLECT_VM, HOSTID_MATCH_NEVER, 0},
    {201, "KVB_ETHER=", nullptr, VALUE_ETHER, 0, COLLECT_ADAPTERS, 0, 21036},
    {202, "KVB_INTERNET=", nullptr, VALUE_ADDRESS, 0, COLLECT_ADAPTERS, 0, 0},
    {203, "KVB_HOSTNAME=", nullptr, VALUE_TEXT, 0, COLLECT_ADAPTERS, N, 0},
    {351, "CONTAINER_ID=", nullptr, VALUE_TEXT, 0, COLLECT_CONTAINER, 0, 0},
    {501, "AMZN_EIP=", nullptr, VALUE_ADDRESS, 0, COLLECT_CLOUD, V, 0},
    {502, "AMZN_AMI=", nullptr, VALUE_TEXT, 0, COLLECT_CLOUD, V, 0},
    {503, "AMZN_IID=", nullptr, VALUE_TEXT, 0, COLLECT_CLOUD, V, 0},
    {504, nullptr, nullptr, VALUE_NONE, 0, COLLECT_CLOUD, V, 0},
    {520, nullptr, nullptr, VALUE_NONE, 0, COLLECT_CLOUD, V, 0},
    {1000, nullptr, nullptr, VALUE_TEXT, 0, COLLECT_VENDOR, V | HOSTID_VENDOR_NAMED, 0},
    {32767, nullptr, nullptr, VALUE_TEXT, 0, COLLECT_VENDOR, V | HOSTID_VENDOR_NAMED, 0},
    /* Codes without a type. */
    {-32768, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, 0, 0},
    {-2, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, 0, 0},
    {0, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, 0, 0},
    {3, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, 0, 0},
    {7, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, 0, 0},
    {107, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, 0, 0},
    {521, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, 0, 0},
    {999, nullptr, nullptr, VALUE_NONE, 0, COLLECT_ADAPTERS, 0, 0},
};

// Turns a null keyword into "(none)", so a missing keyword compares as a string and prints
// readably in a failure message.
std::string Text(const char *text)
{
    return text != nullptr ? text : "(none)";
}

} /* namespace */

TEST(HostIdType, EveryCodeHasItsKeywordsFormVolatilityAndSource)
{
    // Every listed code must get a row back, including those without a type, from -32768 to 999.
    // An untyped code answers with a row that has no keywords, VALUE_NONE and flags 0, never with
    // null.
    for (const Expected &e : kTypes) {
        const HostIdTypeInfo *row = l_host_id_type_info((HostIdType)e.code);
        ASSERT_NE(nullptr, row) << "code " << e.code;
        EXPECT_EQ(Text(e.longKeyword), Text(row->longKeyword)) << "code " << e.code;
        EXPECT_EQ(Text(e.shortKeyword), Text(row->shortKeyword)) << "code " << e.code;
        EXPECT_EQ(e.form, row->form) << "code " << e.code;
        // Only word rows carry a word count, so the words field of other rows goes unchecked.
        if (e.form == VALUE_WORDS) {
            EXPECT_EQ(e.words, row->words) << "code " << e.code;
        }
        EXPECT_EQ(e.collector, row->collector) << "code " << e.code;
        EXPECT_EQ(e.flags, row->flags) << "code " << e.code;
        EXPECT_EQ(e.parseMinor, row->parseMinor) << "code " << e.code;
    }
}

TEST(HostIdType, RowsAreInCodeOrderAndEachAnswersForItsOwnCodes)
{
    int32_t count = 0;
    const HostIdTypeInfo *rows = l_host_id_types(&count);
    ASSERT_GT(count, 0);
    // -32769 is one below the lowest 16-bit code, so the first row passes the strictly-greater
    // check even if its code is -32768.
    int previousLast = -32769;
    for (int32_t i = 0; i < count; i++) {
        const HostIdTypeInfo *row = &rows[i];
        // A row covers the codes from code to last, and a last of 0 means it covers only its own
        // code. Both ends must look up to this same row, and each row must start above the
        // previous row's last code, so ranges stay sorted and never overlap.
        int last = row->last != 0 ? row->last : row->code;
        EXPECT_GT(row->code, previousLast) << "rows overlap or are out of order at " << row->code;
        EXPECT_LE(row->code, last);
        EXPECT_EQ(row, l_host_id_type_info(row->code));
        EXPECT_EQ(row, l_host_id_type_info((HostIdType)last));
        /* A keyword leads back to its own row, in either form. */
        if (row->longKeyword != nullptr) {
            // The lookup is given a null job, and keywords must still resolve.
            EXPECT_EQ(row, l_host_id_type_of_keyword(nullptr, row->longKeyword));
        }
        if (row->shortKeyword != nullptr) {
            EXPECT_EQ(row, l_host_id_type_of_keyword(nullptr, row->shortKeyword));
        }
        previousLast = last;
    }
}

TEST(HostIdType, KeywordsMatchUnderTheJobsCaseRule)
{
    BareJob bare;
    Job *job = bare.get();
    // With default options keywords match in any case, long or short. Here "vsn=" finds the disk
    // serial number row through its short keyword.
    EXPECT_EQ(IDT_DISK_SERIAL_NUM, l_host_id_type_of_keyword(job, "vsn=")->code);
    EXPECT_EQ(IDT_USER, l_host_id_type_of_keyword(job, "User=")->code);
    // The trailing "=" is part of the keyword, so "USER" alone finds nothing. VENDORDEF= has no
    // keyword row, and empty or null text finds nothing.
    EXPECT_EQ(nullptr, l_host_id_type_of_keyword(job, "USER"));
    EXPECT_EQ(nullptr, l_host_id_type_of_keyword(job, "VENDORDEF="));
    EXPECT_EQ(nullptr, l_host_id_type_of_keyword(job, ""));
    EXPECT_EQ(nullptr, l_host_id_type_of_keyword(job, nullptr));

    // With NAME_CASE_SENSITIVE set, only the exact upper-case spelling matches.
    job->state->vendor.nameOptions |= NAME_CASE_SENSITIVE;
    EXPECT_EQ(nullptr, l_host_id_type_of_keyword(job, "vsn="));
    EXPECT_EQ(IDT_DISK_SERIAL_NUM, l_host_id_type_of_keyword(job, "VSN=")->code);
}

TEST(HostIdType, PublicCodesBeyondSixteenBitsAreTakenAsTheRecordHoldsThem)
{
    BareJob bare;
    Job *job = bare.get();
    // The job's host name is what the HOSTNAME reading reports.
    strcpy(job->options->hostName, "host1");
    char buffer[HOST_ID_LIST_SIZE];
    // The extra 65536 is dropped, so the code reads as plain HOSTNAME and gives that type's text.
    ASSERT_EQ(0, lc_read_host_id_text(job, IDT_HOSTNAME + 65536, buffer));
    EXPECT_STREQ("HOSTNAME=host1", buffer);

    /* With a definition in place the alias could be read, and a composite made of itself
       would then recurse without end on the next request. */
    const int hostName[] = {IDT_HOSTNAME};
    // A valid composite of the host name alone is defined first, so the refused definition below
    // can be seen to leave it in place.
    ASSERT_EQ(0, lc_define_composite_id(job, hostName, 1));
    const int itself[] = {IDT_HOSTNAME, IDT_COMPOSITE + 65536};
    // IDT_COMPOSITE plus 65536 is taken as the composite itself, so the definition is refused with
    // ERR_BAD_COMPOSITE and the matching minor code.
    EXPECT_EQ(ERR_BAD_COMPOSITE, lc_define_composite_id(job, itself, 2));
    EXPECT_EQ(HOSTID_MINOR_BAD_COMPOSITE, job->error.minor);
    // The earlier definition still stands: reading the composite succeeds and gives text that
    // starts with COMPOSITE=.
    EXPECT_EQ(0, lc_read_host_id_text(job, IDT_COMPOSITE, buffer));
    EXPECT_EQ(0, strncmp(buffer, "COMPOSITE=", 10)) << buffer;
}
