/*
 * Tests the formatter that writes one host-ID record as text, the writer that joins a chain of
 * records into one list text, and the helpers that check and convert Ethernet-address text. The
 * small builders below make a record of a chosen type and fill its number, text or mark fields.
 * Format wraps l_format_host_id with a full-size buffer. Each test builds records, compares the
 * text they produce, and frees them with l_delete_host_id_record, or with lc_release_host_id_list
 * for chains. Buffer limits are checked by pre-filling the output with '#' and testing the byte
 * just past the size allowed, and further tests run list formatting on several threads at once.
 */
#include "hostid_fixture.h"

#include "support/run_together.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace hostid_test;

namespace {

// Builds an IDT_NUMBER record. The table below shows what form selects: 0 gives plain hex, 2 gives
// eight zero-padded hex digits, and 1 gives decimal after '#'. With x set, form 1 writes "X" and
// hex instead, so 171 becomes "Xab".
HostIdRecord *Number(uint32_t value, int form, int x = 0)
{
    HostIdRecord *r = Record(IDT_NUMBER);
    r->value.number = value;
    r->numberForm = (int16_t)form;
    r->xPrefix = (int16_t)x;
    return r;
}

// Makes a record of any type and copies value into its text field as it is, with no case change or
// length check.
HostIdRecord *Text(int type, const char *value)
{
    HostIdRecord *r = Record(type);
    strcpy(r->value.text, value);
    return r;
}

// Sets the mark on the record it is given and returns that same record, so it can wrap a builder
// call inside a case. The cases show that the mark adds "X" to Ethernet types but not to CPU or
// HOSTNAME.
HostIdRecord *Marked(HostIdRecord *r)
{
    r->xPrefix = 1;
    return r;
}

// The returned pointer is copied into the std::string before out goes out of scope.
std::string Format(Job *job, const HostIdRecord *r, int shortForms)
{
    char out[HOST_ID_FORMAT_SIZE];
    return l_format_host_id(job, r, shortForms, out, (int)sizeof(out));
}

} /* namespace */

TEST(HostIdText, EveryOwnTypeWritesItsForm)
{
    // make builds a new record for each case, so every case formats and frees its own record.
    // shortForms set to 1 chooses the short keywords, for example VSN instead of DISK_SERIAL_NUM
    // and IDS instead of ID_STRING.
    struct Case {
        std::function<HostIdRecord *()> make;
        int shortForms;
        const char *expected;
    };
    const Case cases[] = {
        {[] { return Number(0xFFFFFFFFu, 0); }, 0, "ffffffff"},
        {[] { return Number(4660, 2); }, 0, "00001234"},
        {[] { return Number(305, 1); }, 0, "#305"},
        {[] { return Number(171, 1, 1); }, 0, "Xab"},
        {[] { return EtherRecord("001a2b0c4d5e"); }, 0, "001a2b0c4d5e"},
        {[] { return Marked(EtherRecord("001a2b0c4d5e")); }, 0, "X001a2b0c4d5e"},
        {[] { return Marked(EtherRecord("001a2b0c4d5e", IDT_PHY_ETHER)); }, 0,
         "XPHY_ETHER=001a2b0c4d5e"},
        {[] { return EtherRecord("010203040506", IDT_HWETHERNET); }, 0, "HWETHERNET=010203040506"},
        {[] {
             // Words are written from the highest index down, each as two upper-case four-digit
             // groups. words[1]=1 therefore comes first as "0000-0001", and words[0]=171 follows
             // as "0000-00AB".
             HostIdRecord *r = Record(IDT_HEXWORDS2);
             r->value.words[1] = 1;
             r->value.words[0] = 171;
             return r;
         },
         0, "0000-0001-0000-00AB"},
        {[] {
             // With three words, six groups are written, and words[2] leads.
             HostIdRecord *r = Record(IDT_HEXWORDS3);
             r->value.words[2] = 0xDEADBEEF;
             return r;
         },
         0, "DEAD-BEEF-0000-0000-0000-0000"},
        {[] {
             // 6699 is 0x1a2b, which is written as lower-case hex with no padding.
             HostIdRecord *r = Record(IDT_DISK_SERIAL_NUM);
             r->value.number = 6699;
             return r;
         },
         0, "DISK_SERIAL_NUM=1a2b"},
        {[] {
             HostIdRecord *r = Record(IDT_DISK_SERIAL_NUM);
             r->value.number = 6699;
             return r;
         },
         1, "VSN=1a2b"},
        {[] { return Marked(Record(IDT_CPU)); }, 0, "CPU=0"},
        {[] { return Text(IDT_ID_STRING, "abc"); }, 1, "IDS=abc"},
        {[] { return Text(IDT_ID_STRING, "abc"); }, 0, "ID_STRING=abc"},
        {[] { return Marked(Text(IDT_HOSTNAME, "host1")); }, 0, "HOSTNAME=host1"},
        {[] { return Text(IDT_COMPOSITE, "70839E99E9F0"); }, 0, "COMPOSITE=70839E99E9F0"},
        {[] { return Record(IDT_DOMAIN); }, 0, "DOMAIN="},
        {[] { return Record(IDT_INTERNET); }, 0, "INTERNET="},
        {[] {
             HostIdRecord *r = Record(IDT_PHY_INTERNET);
             l_set_host_id_address(r, "10.1.2.3");
             return r;
         },
         0, "PHY_INTERNET=10.1.2.3"},
        {[] {
             // When typeName is set it replaces the VENDORDEF keyword. The next case leaves
             // typeName unset and gets "VENDORDEF==v1".
             HostIdRecord *r = Text(2000, "v1");
             r->typeName = strdup("SITE");
             return r;
         },
         0, "SITE=v1"},
        {[] { return Text(2000, "v1"); }, 0, "VENDORDEF==v1"},
        {[] { return Record(7); }, 0, ""},
        {[] { return Record(504); }, 0, ""},
        {[] { return Record(0); }, 0, ""},
    };
    for (const Case &c : cases) {
        HostIdRecord *r = c.make();
        // A null job is accepted for every record type in the table.
        EXPECT_EQ(c.expected, Format(nullptr, r, c.shortForms));
        l_delete_host_id_record(r);
    }
    // A null record formats as an empty string.
    EXPECT_EQ("", Format(nullptr, nullptr, 0));
}

// The hook's answer is shared static state, so the test can change what the hook says between
// calls.
static const char *s_hookText;

static const char *FormatHook(const HostIdRecord *)
{
    return s_hookText;
}

// The type name comes from the job's vendorTypes list when the record's type is registered there.
// For any other type, the job's vendorFormatHook supplies the whole text.
TEST(HostIdText, VendorNamesComeFromTheRegisteredTypeThenTheHook)
{
    BareJob bare;
    Job *job = bare.get();
    VendorHostIdType site = {"SITE", 2000, 0, nullptr, nullptr};
    // site lives on this test's stack, so the job's pointer to it is cleared again before the test
    // returns.
    job->state->vendor.vendorTypes = &site;
    job->options->vendorFormatHook = FormatHook;
    HostIdRecord *registered = Text(2000, "V1");
    HostIdRecord *other = Text(2001, "V2");
    s_hookText = "HOOKED=V2";
    EXPECT_EQ("SITE=V1", Format(job, registered, 0));
    EXPECT_EQ("HOOKED=V2", Format(job, other, 0));
    s_hookText = nullptr;
    EXPECT_EQ("", Format(job, other, 0)) << "a hook with nothing to say prints empty";
    job->state->vendor.vendorTypes = nullptr;
    l_delete_host_id_record(registered);
    l_delete_host_id_record(other);
}

// With a size of 10, the write holds the 9 characters of "HOSTNAME=" plus the terminator. out[10]
// keeps its '#', which shows that nothing was written past the size given.
TEST(HostIdText, SingleRecordWriteStopsAtTheCallersBuffer)
{
    HostIdRecord *r = Text(IDT_HOSTNAME, "a-rather-long-host-name");
    char out[16];
    memset(out, '#', sizeof(out));
    l_format_host_id(nullptr, r, 0, out, 10);
    EXPECT_STREQ("HOSTNAME=", out);
    EXPECT_EQ('#', out[10]);
    l_delete_host_id_record(r);
}

/* Each size of the caller's buffer keeps as much of the text as fits before the terminator,
   and the buffer's bytes past it stay as they were. */
TEST(HostIdText, EveryBufferSizeKeepsTheTextsBeginning)
{
    struct Case {
        std::function<HostIdRecord *()> make;
        std::string whole;
    };
    const Case cases[] = {
        {[] { return EtherRecord("001a2b0c4d5e"); }, "001a2b0c4d5e"},
        {[] { return Marked(EtherRecord("f0e1d2c3b4a5", IDT_PHY_ETHER)); },
         "XPHY_ETHER=f0e1d2c3b4a5"},
        {[] { return Text(IDT_COMPOSITE, "70839E99E9F0"); }, "COMPOSITE=70839E99E9F0"},
        {[] {
             HostIdRecord *r = Record(IDT_PHY_INTERNET);
             l_set_host_id_address(r, "10.1.2.3");
             return r;
         },
         "PHY_INTERNET=10.1.2.3"},
        /* A value that fills the record without a terminator is read no further than its
           longest text. */
        {[] {
             HostIdRecord *r = Record(IDT_HOSTNAME);
             memset(r->value.text, 'v', sizeof(r->value.text));
             return r;
         },
         "HOSTNAME=" + std::string(HOST_ID_TEXT_MAX, 'v')},
    };
    for (const Case &c : cases) {
        HostIdRecord *r = c.make();
        EXPECT_EQ(c.whole, Format(nullptr, r, 0));
        // Sizes run from 1, which leaves only the terminator, up to two past the whole text, where
        // the text fits with room to spare.
        for (size_t size = 1; size <= c.whole.size() + 2; size++) {
            // One more byte than size, pre-set to '#', detects any write past the stated size.
            std::vector<char> out(size + 1, '#');
            l_format_host_id(nullptr, r, 0, out.data(), (int)size);
            // A size of n keeps the first n-1 characters. For example, size 5 on "001a2b0c4d5e"
            // gives "001a".
            EXPECT_EQ(c.whole.substr(0, size - 1), std::string(out.data())) << size;
            EXPECT_EQ('#', out[size]) << size;
        }
        l_delete_host_id_record(r);
    }
}

// One record is written bare. Several records are joined by single blanks, and the whole text is
// wrapped in double quotes.
TEST(HostIdText, ListsAreBareForOneRecordAndQuotedForSeveral)
{
    HostIdRecord *one = EtherRecord("0a1b2c3d4e5f");
    EXPECT_STREQ("0a1b2c3d4e5f", l_host_id_list_text(nullptr, one));
    l_delete_host_id_record(one);

    for (int n = 2; n <= 5; n++) {
        std::vector<HostIdRecord *> records;
        for (int i = 0; i < n; i++) {
            char hex[13];
            // Builds twelve hex digits, ten zeros followed by i in two digits, so every address
            // differs.
            snprintf(hex, sizeof(hex), "0000000000%02x", i);
            records.push_back(EtherRecord(hex));
        }
        HostIdRecord *chain = Chain(records);
        std::string text = l_host_id_list_text(nullptr, chain);
        // n addresses of 12 digits, n-1 blanks and 2 quotes make 13n+1 characters, which is 27 for
        // n=2.
        EXPECT_EQ((size_t)(13 * n + 1), text.size());
        EXPECT_EQ('"', text.front());
        EXPECT_EQ('"', text.back());
        EXPECT_EQ("\"000000000000 000000000001", text.substr(0, 26));
        int count = 0;
        // The written list must be accepted by l_count_ether_list, and the count must come back as
        // n.
        EXPECT_EQ(1, l_count_ether_list(text.c_str(), &count));
        EXPECT_EQ(n, count);
        lc_release_host_id_list(nullptr, chain);
    }

    HostIdRecord *untyped = Chain({Record(7), Record(504)});
    // Types that write nothing still get their separator and quotes.
    EXPECT_STREQ("\" \"", l_host_id_list_text(nullptr, untyped));
    lc_release_host_id_list(nullptr, untyped);
    EXPECT_STREQ("", l_host_id_list_text(nullptr, nullptr));
}

TEST(HostIdText, ListTextNeverRunsPastItsBuffer)
{
    /* Five names of 1000 characters need far more than the list buffer holds. */
    std::vector<HostIdRecord *> records;
    std::string name(1000, 'n');
    for (int i = 0; i < 5; i++) {
        records.push_back(Text(IDT_HOSTNAME, name.c_str()));
    }
    HostIdRecord *chain = Chain(records);
    const char *text = l_host_id_list_text(nullptr, chain);
    // Text that is too long is cut to fill the list buffer exactly, one byte short of
    // HOST_ID_LIST_SIZE, leaving room for the terminator.
    EXPECT_EQ((size_t)HOST_ID_LIST_SIZE - 1, strlen(text));
    EXPECT_EQ(0, strncmp(text, "\"HOSTNAME=nnn", 13));
    lc_release_host_id_list(nullptr, chain);
}

TEST(HostIdText, AnotherThreadsListLeavesThisThreadsTextAlone)
{
    HostIdRecord *mine = Chain({Text(IDT_HOSTNAME, "mine"), Text(IDT_USER, "me")});
    HostIdRecord *theirs = Text(IDT_DISPLAY, "theirs");
    // text is read only after the other thread has finished its own list call. A buffer shared
    // between threads would show that thread's "DISPLAY=theirs" here.
    const char *text = l_host_id_list_text(nullptr, mine);
    std::thread([&] { l_host_id_list_text(nullptr, theirs); }).join();
    EXPECT_STREQ("\"HOSTNAME=mine USER=me\"", text);
    lc_release_host_id_list(nullptr, mine);
    lc_release_host_id_list(nullptr, theirs);
}

TEST(HostIdText, ThreadsFormattingAtOnceEachGetTheirOwnList)
{
    const int threads = 8;
    std::vector<HostIdRecord *> chains;
    std::vector<std::string> expected;
    for (int t = 0; t < threads; t++) {
        // Each name differs in both digits and length (40*(t+1) 'x's), so text taken from another
        // thread's list cannot match by accident.
        std::string name = "host" + std::to_string(t) + std::string(40 * (t + 1), 'x');
        chains.push_back(Chain({Text(IDT_HOSTNAME, name.c_str()), Text(IDT_USER, "u")}));
        expected.push_back("\"HOSTNAME=" + name + " USER=u\"");
    }
    std::atomic<int> wrong{0};
    // Each thread t formats only chains[t], 2000 times, and counts every result that differs from
    // its own expected text.
    RunTogether(threads, [&](int t) {
        for (int i = 0; i < 2000; i++) {
            std::string text = l_host_id_list_text(nullptr, chains[t]);
            if (text != expected[t]) {
                wrong++;
            }
        }
    });
    EXPECT_EQ(0, wrong.load());
    for (HostIdRecord *chain : chains) {
        lc_release_host_id_list(nullptr, chain);
    }
}

TEST(HostIdText, CountEtherListAcceptsOnlyTheExactListForm)
{
    struct Case {
        const char *text;
        int ok;
        int count;
    };
    // A single bare address is accepted. A quoted list needs two or more addresses, exactly one
    // blank between them, and the closing quote as its last character. Upper-case hex digits are
    // allowed. On any refusal count is set to 0, not left at -1.
    const Case cases[] = {
        {"0a1b2c3d4e5f", 1, 1},
        {"0A1B2C3D4E5F", 1, 1},
        {"\"0a1b2c3d4e5f 0a1b2c3d4e60\"", 1, 2},
        {"\"0a1b2c3d4e5f 0a1b2c3d4e60 000000000001\"", 1, 3},
        {"ffffffff", 0, 0},
        {"0a1b2c3d4e5g", 0, 0},
        {"\"0a1b2c3d4e5f\"", 0, 0},
        {"\"0a1b2c3d4e5f  0a1b2c3d4e60\"", 0, 0},
        {"\"0a1b2c3d4e5f 0a1b2c3d4e60\"x", 0, 0},
        {"\"0a1b2c3d4e5f 0a1b2c3d4e60 \"", 0, 0},
        {"\"0a1b2c3d4e5f 0a1b2c3d4e60", 0, 0},
        {"0a1b2c3d4e5f 0a1b2c3d4e60", 0, 0},
        {"", 0, 0},
        {nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        int count = -1;
        EXPECT_EQ(c.ok, l_count_ether_list(c.text, &count)) << (c.text ? c.text : "(null)");
        EXPECT_EQ(c.count, count) << (c.text ? c.text : "(null)");
    }
}

TEST(HostIdText, EtherTextToBytesReadsOnlyTwelveHexDigits)
{
    unsigned char bytes[6] = {9, 9, 9, 9, 9, 9};
    // Only the first twelve hex digits are read, and whatever follows them is ignored.
    EXPECT_EQ(1, l_ether_text_to_bytes("0A1b2C3d4E5f and more", bytes));
    const unsigned char expected[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    EXPECT_EQ(0, memcmp(expected, bytes, 6));

    // Fewer than twelve digits, or a non-hex character among the twelve, is refused, and the
    // output bytes stay untouched.
    const char *refused[] = {"0a1b", "0a1b2c3d4e5", "0a1b2c3d4e5z", "ffffffff", ""};
    for (const char *text : refused) {
        unsigned char untouched[6] = {7, 7, 7, 7, 7, 7};
        EXPECT_EQ(0, l_ether_text_to_bytes(text, untouched)) << text;
        EXPECT_EQ(7, untouched[0]) << text;
    }
    EXPECT_EQ(0, l_ether_text_to_bytes(nullptr, bytes));
}
