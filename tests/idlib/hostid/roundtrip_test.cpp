/* What the formatter writes, the parser reads back: for every type with a text form, records
   with generated values (random, at the limits of numbers, texts at their length limits) are
   written and parsed, and must come back equal; marked records come back marked and without
   a type. */
#include "hostid_fixture.h"
#include "idlib/sock/l_sock.h"
#include "support/fake_resolver.h"
#include "support/xorshift.h"

#include <ctype.h>

#include <algorithm>

using namespace hostid_test;

namespace {

const int RECORDS_PER_TYPE = 60;

/* Characters a value may hold in the list form: printable, no blank and no double quote. */
std::string Alphabet(bool withEquals, bool lowerCase)
{
    std::string chars;
    for (char c = '!'; c <= '~'; c++) {
        if (c == '"' || (c == '=' && !withEquals) || (c >= 'a' && c <= 'z' && !lowerCase)) {
            continue;
        }
        chars += c;
    }
    return chars;
}

/* Lengths up to limit, the limit and its neighbour among them. */
size_t Length(Xorshift &rng, size_t limit)
{
    switch (rng.Below(4)) {
    case 0: return limit;
    case 1: return limit - 1;
    default: return rng.Below((uint32_t)limit + 1);
    }
}

std::string Text(Xorshift &rng, size_t length, const std::string &alphabet)
{
    std::string text;
    for (size_t i = 0; i < length; i++) {
        text += alphabet[rng.Below((uint32_t)alphabet.size())];
    }
    return text;
}

/* An "ID=" value: "-" and at most ten digits, ten only up to 23... */
std::string IdValue(Xorshift &rng, size_t limit)
{
    size_t length = Length(rng, limit);
    std::string text(length, '-');
    size_t digits = std::min<size_t>(length, rng.Below(11));
    for (size_t i = 0; i < digits; i++) {
        text[rng.Below((uint32_t)length)] = (char)('0' + rng.Below(10));
    }
    if (std::count_if(text.begin(), text.end(), ::isdigit) == 10 && text[0] > '1') {
        text[0] = '1';
    }
    return text;
}

uint32_t Number(Xorshift &rng)
{
    switch (rng.Below(4)) {
    case 0: return 0;
    case 1: return 0xFFFFFFFFu;
    default: return rng.Next();
    }
}

std::string AddressText(Xorshift &rng)
{
    char text[64];
    unsigned char bytes[16];
    for (unsigned char &b : bytes) {
        b = (unsigned char)rng.Below(256);
    }
    switch (rng.Below(4)) {
    case 0: l_inet_ntop4(bytes, text, sizeof(text)); return text;
    case 1: l_inet_ntop6(bytes, text, sizeof(text)); return text;
    case 2: {
        std::string pattern;
        for (int i = 0; i < 4; i++) {
            pattern +=
                (i ? "." : "") + (rng.Below(3) == 0 ? std::string("*") : std::to_string(bytes[i]));
        }
        return pattern;
    }
    default: {
        std::string pattern;
        for (int i = 0; i < 8; i++) {
            pattern += (i ? ":" : "") +
                       (rng.Below(4) == 0 ? std::string("*")
                                          : Text(rng, 1 + rng.Below(4), "0123456789abcdefABCDEF*"));
        }
        return pattern;
    }
    }
}

/* A record of the row's type with a generated value; names and values of at most limit
   characters for text values (the type's own limit when limit is 0). */
HostIdRecord *Generate(Xorshift &rng, const HostIdTypeInfo &row, size_t limit = 0)
{
    HostIdRecord *r = Record(row.code);
    size_t textLimit = (row.flags & HOSTID_NAME_TEXT) ? HOST_ID_NAME_MAX : HOST_ID_TEXT_MAX;
    if (limit != 0) {
        textLimit = std::min(textLimit, limit);
    }
    switch (row.form) {
    case VALUE_NUMBER:
        r->value.number = Number(rng);
        if (row.code == IDT_NUMBER) {
            r->numberForm = (int16_t)rng.Below(3);
        }
        break;
    case VALUE_ETHER:
        for (unsigned char &b : r->value.ether) {
            b = (unsigned char)Number(rng);
        }
        break;
    case VALUE_WORDS:
        for (int w = 0; w < row.words; w++) {
            r->value.words[w] = Number(rng);
        }
        break;
    case VALUE_ADDRESS: l_set_host_id_address(r, AddressText(rng).c_str()); break;
    case VALUE_TEXT: {
        std::string value = row.code == IDT_ID
                                ? IdValue(rng, textLimit)
                                : Text(rng, Length(rng, textLimit), Alphabet(true, true));
        strcpy(r->value.text, value.c_str());
        break;
    }
    case VALUE_NONE: break;
    }
    return r;
}

/* The number form the parser gives back: eight hexadecimal digits read as the eight-digit
   form whichever form wrote them. */
int ReadBackForm(const HostIdRecord *r)
{
    if (r->numberForm == HOST_ID_NUMBER_HEX && r->value.number >= 0x10000000u) {
        return HOST_ID_NUMBER_HEX8;
    }
    return r->numberForm == HOST_ID_NUMBER_DECIMAL || r->numberForm == HOST_ID_NUMBER_HEX8
               ? r->numberForm
               : HOST_ID_NUMBER_HEX;
}

/* Writes r, parses the text and checks what comes back; the parsed record. */
void CheckRoundTrip(Job *job, const HostIdRecord *r, int shortForms)
{
    std::string text = Written(job, r, shortForms);
    HostIdRecord *back = l_parse_host_id(job, text.c_str());
    ASSERT_NE(nullptr, back) << "type " << r->type << ": " << text << " (minor " << job->error.minor
                             << ")";
    EXPECT_EQ(1, l_host_id_lists_equal(job, r, back)) << "type " << r->type << ": " << text;
    EXPECT_STREQ(r->addressSlot, back->addressSlot) << text;
    EXPECT_STREQ(r->typeName ? r->typeName : "", back->typeName ? back->typeName : "") << text;
    if (r->type == IDT_NUMBER) {
        EXPECT_EQ(ReadBackForm(r), back->numberForm) << text;
    }
    EXPECT_EQ(0, back->xPrefix) << text;
    l_delete_host_id_record(back);
}

class RoundTrip : public ::testing::Test {
  protected:
    BareJob bare{0};
    Job *job = bare.get();
    Xorshift rng{0x9E3779B97F4A7C15ull};
};

} /* namespace */

TEST_F(RoundTrip, EveryTypeWithATextFormComesBackEqual)
{
    int32_t count = 0;
    const HostIdTypeInfo *rows = l_host_id_types(&count);
    int types = 0;
    for (int32_t i = 0; i < count; i++) {
        const HostIdTypeInfo &row = rows[i];
        if (row.form == VALUE_NONE || (row.flags & HOSTID_VENDOR_NAMED)) {
            continue;
        }
        types++;
        for (int n = 0; n < RECORDS_PER_TYPE; n++) {
            HostIdRecord *r = Generate(rng, row);
            CheckRoundTrip(job, r, n % 2);
            l_delete_host_id_record(r);
        }
    }
    EXPECT_EQ(45, types) << "every own type with a text form";
}

TEST_F(RoundTrip, VendorDefinedTypesComeBackUnderTheirNames)
{
    /* Upper-case values only for a type whose values are upper-cased when read. */
    VendorHostIdType upper;
    memset(&upper, 0, sizeof(upper));
    upper.name = "SITE_UPPER";
    upper.type = 1200;
    VendorHostIdType kept = upper;
    kept.name = "SITE_KEPT";
    kept.type = 1201;
    kept.keepCase = 1;
    kept.next = &upper;
    job->state->vendor.vendorTypes = &kept;
    for (int n = 0; n < RECORDS_PER_TYPE; n++) {
        for (const VendorHostIdType *v : {&upper, &kept}) {
            HostIdRecord *r = Record(v->type);
            /* The value is what follows the name in the text's first 1033 characters. */
            size_t limit = HOST_ID_TEXT_MAX - strlen(v->name) - 1;
            strcpy(r->value.text,
                   Text(rng, Length(rng, limit), Alphabet(true, v->keepCase != 0)).c_str());
            r->typeName = l_job_strdup(job, v->name);
            CheckRoundTrip(job, r, 0);
            l_delete_host_id_record(r);
        }

        /* Unregistered: written under its own name, read back as a free-form identifier. */
        HostIdRecord *r = Record(IDT_VENDORDEF);
        std::string name = "SITE_" + Text(rng, rng.Below(20), "ABCDEFGHIJ0123456789_");
        strcpy(r->value.text,
               Text(rng, Length(rng, HOST_ID_TEXT_MAX), Alphabet(false, true)).c_str());
        r->typeName = l_job_strdup(job, name.c_str());
        CheckRoundTrip(job, r, 0);
        r->type = 1500;
        HostIdRecord *back = l_parse_host_id(job, Written(job, r, 0).c_str());
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(IDT_VENDORDEF, back->type);
        EXPECT_STREQ(r->typeName, back->typeName);
        EXPECT_STREQ(r->value.text, back->value.text);
        l_delete_host_id_record(back);
        l_delete_host_id_record(r);
    }
}

/* The "X" mark is written before numbers and adapter addresses; such a text comes back as a
   marked record without a type. */
TEST_F(RoundTrip, MarkedRecordsComeBackMarkedWithoutAType)
{
    int32_t count = 0;
    const HostIdTypeInfo *rows = l_host_id_types(&count);
    for (int32_t i = 0; i < count; i++) {
        const HostIdTypeInfo &row = rows[i];
        if (!(row.form == VALUE_ETHER || (row.form == VALUE_NUMBER && row.longKeyword == NULL))) {
            continue;
        }
        HostIdRecord *r = Generate(rng, row);
        r->xPrefix = 1;
        std::string text = Written(job, r, 0);
        HostIdRecord *back = l_parse_host_id(job, text.c_str());
        ASSERT_NE(nullptr, back) << text;
        EXPECT_EQ(1, back->xPrefix) << text;
        EXPECT_EQ(IDT_NONE, back->type) << text;
        l_delete_host_id_record(back);
        l_delete_host_id_record(r);
    }
}

TEST_F(RoundTrip, ListsComeBackWholeThroughTheirText)
{
    int32_t count = 0;
    const HostIdTypeInfo *rows = l_host_id_types(&count);
    std::vector<const HostIdTypeInfo *> typed;
    for (int32_t i = 0; i < count; i++) {
        if (rows[i].form != VALUE_NONE && !(rows[i].flags & HOSTID_VENDOR_NAMED)) {
            typed.push_back(&rows[i]);
        }
    }
    for (int n = 0; n < 200; n++) {
        std::vector<HostIdRecord *> records;
        for (uint32_t k = 0, length = 2 + rng.Below(5); k < length; k++) {
            records.push_back(Generate(rng, *typed[rng.Below((uint32_t)typed.size())], 60));
        }
        HostIdRecord *chain = Chain(records);
        HostIdRecord *copy = nullptr;
        ASSERT_EQ(0, l_parse_record_host_id_list(job, &copy, chain))
            << l_host_id_list_text(job, chain);
        EXPECT_EQ(1, l_host_id_lists_equal(job, chain, copy)) << l_host_id_list_text(job, chain);
        for (HostIdRecord *a = chain, *b = copy; a != NULL && b != NULL; a = a->next, b = b->next) {
            EXPECT_STREQ(a->addressSlot, b->addressSlot);
        }
        lc_release_host_id_list(job, copy);
        lc_release_host_id_list(job, chain);
    }
}

/* An address identifier names one address, whatever blanks precede its text: the identifier
   read, and the one read back from what was written, match the address the text spells and
   not the one a decimal reading of an octal part, or an IPv4 reading of an IPv6 text, would
   give; an identifier without a star matches itself and its copy. */
TEST_F(RoundTrip, AddressesNameOneAddressBeforeAndAfterTheirText)
{
    fakeresolver::Install({}); /* no address is this machine's */
    struct Case {
        const char *text;
        const char *named;
        const char *other;
    };
    const Case cases[] = {
        {"INTERNET=077.1.2.3x", "63.1.2.3", "77.1.2.3"},
        {"INTERNET=  077.1.2.3", "63.1.2.3", "77.1.2.3"},
        {"INTERNET=010.001.002.003", "8.1.2.3", "10.1.2.3"},
        {"INTERNET=010.001.002.*", "8.1.2.77", "10.1.2.77"},
        {"PHY_INTERNET= 010.1.*.3 tail", "8.1.9.3", "10.1.9.3"},
        {"INTERNET=::ffff:10.1.2.3", "::ffff:10.1.2.3", "::ffff:10.1.2.4"},
        {"INTERNET= ::ffff:10.1.2.3", "::ffff:10.1.2.3", "::10.1.2.3"},
        {"VMW_INTERNET=::10.1.2.3", "::10.1.2.3", "::ffff:10.1.2.3"},
        {"INTERNET=0:0:0:0:0:0:82:0", "::0.130.0.0", "::0.130.0.1"},
    };
    for (const Case &c : cases) {
        HostIdRecord *read = l_parse_host_id(job, c.text);
        ASSERT_NE(nullptr, read) << c.text;
        std::string written = Written(job, read);
        HostIdRecord *back = l_parse_host_id(job, written.c_str());
        ASSERT_NE(nullptr, back) << written;
        std::string keyword(c.text, strcspn(c.text, "=") + 1);
        HostIdRecord *named = l_parse_host_id(job, (keyword + c.named).c_str());
        HostIdRecord *other = l_parse_host_id(job, (keyword + c.other).c_str());
        ASSERT_TRUE(named != nullptr && other != nullptr) << c.text;
        for (HostIdRecord *r : {read, back}) {
            EXPECT_EQ(1, l_host_ids_match(job, named, r)) << c.text << " / " << r->addressSlot;
            EXPECT_EQ(0, l_host_ids_match(job, other, r)) << c.text << " / " << r->addressSlot;
        }
        if (strchr(c.text, '*') == nullptr) {
            EXPECT_EQ(1, l_host_ids_match(job, read, read)) << c.text;
            EXPECT_EQ(1, l_host_ids_match(job, back, back)) << written;
            EXPECT_EQ(1, l_host_ids_match(job, read, back)) << c.text;
            EXPECT_EQ(1, l_host_ids_match(job, back, read)) << c.text;
        }
        EXPECT_EQ(1, l_host_id_lists_equal(job, read, back)) << c.text << ": the octets kept";
        EXPECT_EQ(written, Written(job, back)) << "a second round trip changes nothing";
        for (HostIdRecord *r : {read, back, named, other}) {
            l_delete_host_id_record(r);
        }
    }
}
