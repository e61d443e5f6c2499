/*
 * Exercises the WMI wrapper: creating and destroying CmnWmi objects, running queries, stepping
 * through results with CmnWmiNext, rewinding with CmnWmiReset, and reading string, unsigned,
 * boolean and string-array properties of the current object. The WmiTest cases query the machine's
 * own WMI service, so they check shapes and types rather than exact values. WmiSetupTest routes
 * the COM set-up calls through CmnWmiSetSystemCall to count CoUninitialize and to inject failing
 * HRESULTs. WmiGetterTest plants a hand-built object as the current result so each getter meets
 * chosen VARIANT types, and WmiTableTest swaps entries in the object's operation table to show
 * public calls dispatch through it.
 */
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/wmi/cmn_wmi_int.h"

namespace {

// The length check comes first, so the loop never reads past the end of text; isxdigit accepts
// either case, so "0a:1B:..." fits "xx:xx:...".
bool hasShape(const char *text, const char *shape)
{
    /* 'x' stands for one hexadecimal digit, every other character for itself. */
    if (strlen(text) != strlen(shape)) {
        return false;
    }
    for (size_t i = 0; shape[i] != 0; i++) {
        if (shape[i] == 'x' ? !isxdigit((unsigned char)text[i]) : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// The list must end in a null entry, and the strings and the list itself must come from the C
// allocator, since all are released with free.
void freeList(char **list)
{
    for (char **p = list; *p != NULL; p++) {
        free(*p);
    }
    free(list);
}

class WmiTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Creation must leave no error in the sink, so each test starts from an object that came
        // up cleanly.
        sink = CmnErrSinkCreate(1, 0);
        wmi = CmnWmiCreate(&sink->base);
        ASSERT_NE(wmi, nullptr);
        ASSERT_EQ(sink->errors, nullptr);
    }
    void TearDown() override
    {
        CmnWmiDestroy(wmi);
        CmnErrSinkFree(sink);
    }
    CmnCollectSink *sink = NULL;
    CmnWmi *wmi = NULL;
};

TEST_F(WmiTest, ReadsTheProductUuidAndStopsAtTheEnd)
{
    ASSERT_EQ(CmnWmiExecQuery(wmi, "SELECT UUID FROM Win32_ComputerSystemProduct", &sink->base), 0);
    ASSERT_EQ(CmnWmiNext(wmi, NULL), 1);
    char *uuid = NULL;
    ASSERT_EQ(CmnWmiGetString(wmi, "UUID", &uuid), 0);
    EXPECT_TRUE(hasShape(uuid, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")) << uuid;
    free(uuid);

    // After the only product object, Next returns 0 and clears the current object; a getter then
    // fails with -1 and leaves its output pointer alone.
    EXPECT_EQ(CmnWmiNext(wmi, NULL), 0);
    EXPECT_EQ(wmi->state->current, nullptr);
    char *untouched = (char *)"kept";
    EXPECT_EQ(CmnWmiGetString(wmi, "UUID", &untouched), -1);
    EXPECT_STREQ(untouched, "kept");
    EXPECT_EQ(sink->errors, nullptr);
}

TEST_F(WmiTest, ReadsAdapterPropertiesOfEachType)
{
    ASSERT_EQ(CmnWmiExecQuery(wmi,
                              "SELECT * FROM Win32_NetworkAdapterConfiguration "
                              "WHERE MACAddress IS NOT NULL",
                              &sink->base),
              0);
    int objects = 0;
    while (CmnWmiNext(wmi, NULL) == 1) {
        objects++;
        char *mac = NULL;
        ASSERT_EQ(CmnWmiGetString(wmi, "MACAddress", &mac), 0);
        EXPECT_TRUE(hasShape(mac, "xx:xx:xx:xx:xx:xx")) << mac;
        free(mac);

        uint32_t index = 0;
        // Index reads as an unsigned number and IPEnabled as a boolean, which follows VARIANT_BOOL
        // and comes out as 0 or -1.
        EXPECT_EQ(CmnWmiGetUInt(wmi, "Index", &index), 0);
        EXPECT_NE(index, 0xFFFFFFFFu);
        int32_t enabled = 5;
        EXPECT_EQ(CmnWmiGetBool(wmi, "IPEnabled", &enabled), 0);
        EXPECT_TRUE(enabled == 0 || enabled == -1);

        /* A property read as another type fails and leaves the documented output. */
        index = 7;
        EXPECT_EQ(CmnWmiGetUInt(wmi, "MACAddress", &index), -1);
        EXPECT_EQ(index, 0xFFFFFFFFu);
        enabled = 7;
        EXPECT_EQ(CmnWmiGetBool(wmi, "MACAddress", &enabled), -1);
        EXPECT_EQ(enabled, 0);
        char *text = (char *)"kept";
        EXPECT_EQ(CmnWmiGetString(wmi, "Index", &text), -1);
        EXPECT_STREQ(text, "kept");
        EXPECT_EQ(CmnWmiGetString(wmi, "NoSuchProperty", &text), -1);
        char **list = NULL;
        EXPECT_EQ(CmnWmiGetStringArray(wmi, "MACAddress", &list), -1);
        EXPECT_EQ(list, nullptr);
    }
    EXPECT_GT(objects, 0);
}

TEST_F(WmiTest, ReadsStringArraysAsNullTerminatedLists)
{
    ASSERT_EQ(CmnWmiExecQuery(wmi,
                              "SELECT * FROM Win32_NetworkAdapterConfiguration "
                              "WHERE IPEnabled = TRUE",
                              &sink->base),
              0);
    int lists = 0;
    while (CmnWmiNext(wmi, NULL) == 1) {
        char **addresses = NULL;
        // The array getter returns the number of strings; zero or less means nothing to read and
        // the list stays null.
        int32_t count = CmnWmiGetStringArray(wmi, "IPAddress", &addresses);
        if (count <= 0) {
            EXPECT_EQ(addresses, nullptr);
            continue;
        }
        lists++;
        for (int32_t i = 0; i < count; i++) {
            ASSERT_NE(addresses[i], nullptr);
            EXPECT_TRUE(strchr(addresses[i], '.') != NULL || strchr(addresses[i], ':') != NULL)
                << addresses[i];
        }
        // A successful list always has a null entry just past its last string, which freeList
        // relies on.
        EXPECT_EQ(addresses[count], nullptr);
        freeList(addresses);
    }
    EXPECT_GT(lists, 0);
}

TEST_F(WmiTest, ResetRewindsAndANewQueryReplacesTheResultSet)
{
    ASSERT_EQ(CmnWmiExecQuery(wmi, "SELECT * FROM Win32_BIOS", &sink->base), 0);
    ASSERT_EQ(CmnWmiNext(wmi, NULL), 1);
    ASSERT_EQ(CmnWmiNext(wmi, NULL), 0);
    // Reset rewinds the same result set, so after running off its end Next finds the first object
    // again.
    EXPECT_EQ(CmnWmiReset(wmi), 0);
    ASSERT_EQ(CmnWmiNext(wmi, NULL), 1);

    /* The current object belongs to the old result set and goes with it. */
    IEnumWbemClassObject *first = wmi->state->enumerator;
    // A new query replaces the enumerator and drops the current object, so getters fail until Next
    // is called again.
    ASSERT_EQ(CmnWmiExecQuery(wmi, "SELECT UUID FROM Win32_ComputerSystemProduct", NULL), 0);
    EXPECT_NE(wmi->state->enumerator, first);
    EXPECT_EQ(wmi->state->current, nullptr);
    char *text = NULL;
    EXPECT_EQ(CmnWmiGetString(wmi, "Manufacturer", &text), -1);
    ASSERT_EQ(CmnWmiNext(wmi, NULL), 1);
    ASSERT_EQ(CmnWmiGetString(wmi, "UUID", &text), 0);
    free(text);

    /* A failed query reports code 14 with its HRESULT and keeps the result set. */
    IEnumWbemClassObject *kept = wmi->state->enumerator;
    EXPECT_EQ(CmnWmiExecQuery(wmi, "SELEC FROM WHERE", &sink->base), -1);
    ASSERT_NE(sink->errors, nullptr);
    EXPECT_EQ(sink->errors->code, 14u);
    EXPECT_TRUE(FAILED((HRESULT)sink->errors->osError));
    // The failed query leaves the old enumerator in place, so Reset and Next still work on the
    // earlier result.
    EXPECT_EQ(wmi->state->enumerator, kept);
    EXPECT_EQ(CmnWmiReset(wmi), 0);
    EXPECT_EQ(CmnWmiNext(wmi, NULL), 1);
}

TEST_F(WmiTest, SecondObjectInTheProcessIsCreatedToo)
{
    // A second object alongside the fixture's must be created with no error and run its own query.
    CmnWmi *second = CmnWmiCreate(&sink->base);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(sink->errors, nullptr);
    EXPECT_EQ(CmnWmiExecQuery(second, "SELECT * FROM Win32_BIOS", NULL), 0);
    CmnWmiDestroy(second);
}

TEST(WmiArgumentsTest, MissingHandleStateOrObjectGivesTheFailureValue)
{
    // The first member, the state, is null, so this handle has nothing behind it.
    CmnWmi stateless = {NULL};
    CmnWmi *handles[] = {NULL, &stateless};
    for (CmnWmi *handle : handles) {
        char *text = (char *)"kept";
        uint32_t number = 1;
        int32_t flag = 1;
        char **list = NULL;
        // Each call gives its failure value for both handles: -1, or 0 for Next, with the same
        // per-type outputs as a failed read.
        EXPECT_EQ(CmnWmiExecQuery(handle, "SELECT * FROM Win32_BIOS", NULL), -1);
        EXPECT_EQ(CmnWmiNext(handle, NULL), 0);
        EXPECT_EQ(CmnWmiReset(handle), -1);
        EXPECT_EQ(CmnWmiGetString(handle, "UUID", &text), -1);
        EXPECT_STREQ(text, "kept");
        EXPECT_EQ(CmnWmiGetUInt(handle, "UUID", &number), -1);
        EXPECT_EQ(number, 0xFFFFFFFFu);
        EXPECT_EQ(CmnWmiGetBool(handle, "UUID", &flag), -1);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(CmnWmiGetStringArray(handle, "UUID", &list), -1);
    }
    CmnWmiDestroy(NULL);

    /* An object before its first query or step has nothing to read. */
    CmnCollectSink *sink = CmnErrSinkCreate(1, 0);
    CmnWmi *wmi = CmnWmiCreate(&sink->base);
    ASSERT_NE(wmi, nullptr);
    // Before any query Next returns 0 and Reset -1, and a null query is reported with code 1.
    EXPECT_EQ(CmnWmiNext(wmi, NULL), 0);
    EXPECT_EQ(CmnWmiReset(wmi), -1);
    uint32_t number = 1;
    EXPECT_EQ(CmnWmiGetUInt(wmi, "UUID", &number), -1);
    EXPECT_EQ(number, 0xFFFFFFFFu);
    EXPECT_EQ(CmnWmiExecQuery(wmi, NULL, &sink->base), -1);
    ASSERT_NE(sink->errors, nullptr);
    EXPECT_EQ(sink->errors->code, 1u);
    CmnWmiDestroy(wmi);
    EXPECT_EQ(CmnWmiCreateNamespace(NULL, NULL), nullptr);
    CmnErrSinkFree(sink);
}

/* ---- COM set-up through the seam --------------------------------------------------------- */

int s_uninitializeCalls = 0;
// S_OK passes the call through to COM; any other value is returned instead, so a set-up step can
// be made to fail without COM being called.
HRESULT s_initAnswer = S_OK;
HRESULT s_createAnswer = S_OK;

// Counts each CoUninitialize the wrapper makes, then lets it through so COM stays balanced.
void WINAPI countingCoUninitialize(void)
{
    s_uninitializeCalls++;
    CoUninitialize();
}
HRESULT WINAPI answeringCoInitializeEx(LPVOID reserved, DWORD mode)
{
    return s_initAnswer != S_OK ? s_initAnswer : CoInitializeEx(reserved, mode);
}
HRESULT WINAPI answeringCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                         LPVOID *out)
{
    return s_createAnswer != S_OK ? s_createAnswer
                                  : CoCreateInstance(clsid, outer, context, iid, out);
}

class WmiSetupTest : public ::testing::Test {
  protected:
    // Installs the three replacements before each test and gives it a new sink.
    void SetUp() override
    {
        CmnWmiSetSystemCall("CoUninitialize", (CmnSysCallFn)countingCoUninitialize);
        CmnWmiSetSystemCall("CoInitializeEx", (CmnSysCallFn)answeringCoInitializeEx);
        CmnWmiSetSystemCall("CoCreateInstance", (CmnSysCallFn)answeringCoCreateInstance);
        sink = CmnErrSinkCreate(1, 0);
    }
    void TearDown() override { CmnErrSinkFree(sink); }
    CmnCollectSink *sink = NULL;
};

TEST_F(WmiSetupTest, DestroyUndoesOnlyThisObjectsOwnInitialisation)
{
    CmnWmi *wmi = CmnWmiCreate(&sink->base);
    ASSERT_NE(wmi, nullptr);
    CmnWmiDestroy(wmi);
    // An object that initialised COM itself undoes it once on destroy.
    EXPECT_EQ(s_uninitializeCalls, 1);

    /* A thread already in a single-threaded apartment: joined, not undone. */
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED)));
    wmi = CmnWmiCreate(&sink->base);
    ASSERT_NE(wmi, nullptr);
    EXPECT_EQ(wmi->state->initResult, (int32_t)RPC_E_CHANGED_MODE);
    EXPECT_EQ(CmnWmiExecQuery(wmi, "SELECT * FROM Win32_BIOS", NULL), 0);
    CmnWmiDestroy(wmi);
    EXPECT_EQ(s_uninitializeCalls, 1);
    CoUninitialize();
    EXPECT_EQ(sink->errors, nullptr);
}

TEST_F(WmiSetupTest, FailedSetUpReportsItsHresultAndBalancesCom)
{
    const struct {
        HRESULT init;
        HRESULT create;
        int uninitialize;
    } cases[] = {
        {E_OUTOFMEMORY, S_OK, 0},
        {S_OK, REGDB_E_CLASSNOTREG, 1},
    };
    // A failed CoInitializeEx needs no CoUninitialize, while a failed CoCreateInstance after a
    // good initialisation needs exactly one; either way the sink holds a single code 14 error
    // carrying the failing HRESULT.
    for (const auto &c : cases) {
        s_initAnswer = c.init;
        s_createAnswer = c.create;
        s_uninitializeCalls = 0;
        CmnErrSinkClear(sink);
        EXPECT_EQ(CmnWmiCreate(&sink->base), nullptr);
        ASSERT_NE(sink->errors, nullptr);
        EXPECT_EQ(sink->errors->code, 14u);
        EXPECT_EQ((HRESULT)sink->errors->osError, c.init != S_OK ? c.init : c.create);
        EXPECT_EQ(sink->errors->next, nullptr);
        EXPECT_EQ(s_uninitializeCalls, c.uninitialize);
    }
    /* Without a sink the failure is still a null object. */
    s_initAnswer = E_OUTOFMEMORY;
    EXPECT_EQ(CmnWmiCreate(NULL), nullptr);
}

/* ---- Getters over crafted values ----------------------------------------------------------

   A result object that answers Get from a fixed list. It carries a hand-made table in the
   layout of IWbemClassObject (IUnknown's three slots, then GetQualifierSet, then Get), which
   is all the getters call. */

struct FakeObject {
    // The table pointer is the first member, so the object starts with a method-table pointer as a
    // COM object does.
    void **table;
};

// A null text gives a null BSTR, which the Odd array uses to plant a null element.
BSTR bstrOf(const wchar_t *text)
{
    return text != NULL ? SysAllocString(text) : NULL;
}

// Builds a zero-based BSTR vector; SafeArrayPutElement stores its own copy of each BSTR, so the
// local one is freed at once.
SAFEARRAY *arrayOf(const std::vector<const wchar_t *> &texts)
{
    SAFEARRAY *array = SafeArrayCreateVector(VT_BSTR, 0, (ULONG)texts.size());
    for (LONG i = 0; i < (LONG)texts.size(); i++) {
        BSTR element = bstrOf(texts[i]);
        SafeArrayPutElement(array, &i, element);
        SysFreeString(element);
    }
    return array;
}

// Set by the test before Odd is read, so the long element can be chosen per test.
std::wstring s_longText;

// Takes the object as its first argument, as methods called through the table do; an unlisted name
// returns WBEM_E_NOT_FOUND without setting a type.
HRESULT STDMETHODCALLTYPE fakeGet(FakeObject *, LPCWSTR name, LONG, VARIANT *value, CIMTYPE *,
                                  LONG *)
{
    std::wstring n = name;
    VariantInit(value);
    if (n == L"Empty") {
        V_VT(value) = VT_BSTR;
        V_BSTR(value) = SysAllocString(L"");
    } else if (n == L"Text") {
        V_VT(value) = VT_BSTR;
        V_BSTR(value) = SysAllocString(L"Gr\u00fc\u00dfe");
    } else if (n == L"Null") {
        V_VT(value) = VT_NULL;
    } else if (n == L"NullBstr") {
        V_VT(value) = VT_BSTR;
        V_BSTR(value) = NULL;
    } else if (n == L"True") {
        V_VT(value) = VT_BOOL;
        V_BOOL(value) = VARIANT_TRUE;
    } else if (n == L"False") {
        V_VT(value) = VT_BOOL;
        V_BOOL(value) = VARIANT_FALSE;
    } else if (n == L"Signed") {
        V_VT(value) = VT_I4;
        V_I4(value) = -5;
    } else if (n == L"Unsigned") {
        V_VT(value) = VT_UI4;
        V_UI4(value) = 5;
    } else if (n == L"Three") {
        V_VT(value) = VT_ARRAY | VT_BSTR;
        V_ARRAY(value) = arrayOf({L"a", L"b\u00e9", L"c"});
    } else if (n == L"None") {
        V_VT(value) = VT_ARRAY | VT_BSTR;
        V_ARRAY(value) = arrayOf({});
    } else if (n == L"Odd") {
        V_VT(value) = VT_ARRAY | VT_BSTR;
        V_ARRAY(value) = arrayOf({NULL, s_longText.c_str(), L"z"});
    } else {
        return WBEM_E_NOT_FOUND;
    }
    return WBEM_S_NO_ERROR;
}

// Placed in every table slot first, so a call to anything but AddRef, Release or Get returns
// E_NOTIMPL.
HRESULT STDMETHODCALLTYPE fakeUnused(FakeObject *)
{
    return E_NOTIMPL;
}
// AddRef and Release always answer 1, so the getters and destroy can release the planted object
// without it ever being freed.
ULONG STDMETHODCALLTYPE fakeRefCount(FakeObject *)
{
    return 1;
}

class WmiGetterTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Slots 1 and 2 are AddRef and Release, slot 4 is Get; slot 0 QueryInterface and slot 3
        // GetQualifierSet stay E_NOTIMPL.
        for (void *&slot : table) {
            slot = (void *)fakeUnused;
        }
        table[1] = (void *)fakeRefCount;
        table[2] = (void *)fakeRefCount;
        table[4] = (void *)fakeGet;
        object.table = table;
        // Created without a sink; the planted object then becomes the current result, so no query
        // or step is needed.
        wmi = CmnWmiCreate(NULL);
        ASSERT_NE(wmi, nullptr);
        wmi->state->current = (IWbemClassObject *)&object;
    }
    void TearDown() override { CmnWmiDestroy(wmi); }
    void *table[32];
    FakeObject object;
    CmnWmi *wmi = NULL;
};

TEST_F(WmiGetterTest, ScalarsByTypeAndTheirFailureOutputs)
{
    char *text = NULL;
    // An empty BSTR still counts as a string and comes back as an empty text.
    EXPECT_EQ(CmnWmiGetString(wmi, "Empty", &text), 0);
    EXPECT_STREQ(text, "");
    free(text);
    EXPECT_EQ(CmnWmiGetString(wmi, "Text", &text), 0);
    // ü and ß come back as their two-byte UTF-8 forms; the literal is split because a hex escape
    // running into e would absorb it.
    EXPECT_STREQ(text, "Gr\xc3\xbc\xc3\x9f"
                       "e");
    free(text);
    // VT_NULL, a null BSTR, a number and a missing property all fail and leave the output pointer
    // alone.
    for (const char *name : {"Null", "NullBstr", "Signed", "Missing"}) {
        text = (char *)"kept";
        EXPECT_EQ(CmnWmiGetString(wmi, name, &text), -1) << name;
        EXPECT_STREQ(text, "kept");
    }

    int32_t flag = 0;
    EXPECT_EQ(CmnWmiGetBool(wmi, "True", &flag), 0);
    // VARIANT_TRUE comes back as -1; a non-boolean fails and writes 0.
    EXPECT_EQ(flag, -1);
    EXPECT_EQ(CmnWmiGetBool(wmi, "False", &flag), 0);
    EXPECT_EQ(flag, 0);
    flag = 3;
    EXPECT_EQ(CmnWmiGetBool(wmi, "Signed", &flag), -1);
    EXPECT_EQ(flag, 0);

    uint32_t number = 0;
    // A VT_I4 of -5 is accepted and read as its 32-bit two's complement, 0xFFFFFFFB, while the
    // VT_UI4 value is refused and writes 0xFFFFFFFF.
    EXPECT_EQ(CmnWmiGetUInt(wmi, "Signed", &number), 0);
    EXPECT_EQ(number, 0xFFFFFFFBu);
    number = 0;
    EXPECT_EQ(CmnWmiGetUInt(wmi, "Unsigned", &number), -1);
    EXPECT_EQ(number, 0xFFFFFFFFu);
}

TEST_F(WmiGetterTest, StringArraysCountTheirTextsAndEndInNull)
{
    char **list = NULL;
    // The count excludes the closing null entry, and é converts to its two UTF-8 bytes.
    ASSERT_EQ(CmnWmiGetStringArray(wmi, "Three", &list), 3);
    EXPECT_STREQ(list[0], "a");
    EXPECT_STREQ(list[1], "b\xc3\xa9");
    EXPECT_STREQ(list[2], "c");
    EXPECT_EQ(list[3], nullptr);
    freeList(list);

    list = NULL;
    // An empty array returns 0 with a null list; a scalar returns -1.
    EXPECT_EQ(CmnWmiGetStringArray(wmi, "None", &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(CmnWmiGetStringArray(wmi, "Text", &list), -1);
    EXPECT_EQ(list, nullptr);

    /* A null element reads as empty; a long one is cut to whole characters within 259
       bytes (258 ASCII bytes leave no room for the two bytes of the e-acute). */
    s_longText = std::wstring(258, L'x') + L"\u00e9tail";
    ASSERT_EQ(CmnWmiGetStringArray(wmi, "Odd", &list), 3);
    EXPECT_STREQ(list[0], "");
    EXPECT_EQ(std::string(list[1]), std::string(258, 'x'));
    EXPECT_STREQ(list[2], "z");
    EXPECT_EQ(list[3], nullptr);
    freeList(list);
}

/* ---- The table of operations ------------------------------------------------------------- */

int32_t fakeGetString(CmnWmi *, const char *name, char **out)
{
    *out = strdup(name);
    return 0;
}
// Like fakeGetString, which echoes the property name, this replaces an entry in the object's
// table; it always reports a current object.
int32_t fakeNext(CmnWmi *, CmnErrSink *)
{
    return 1;
}

TEST(WmiTableTest, PublicCallsGoThroughTheObjectsTable)
{
    CmnWmi *wmi = CmnWmiCreate(NULL);
    ASSERT_NE(wmi, nullptr);
    // Replacing table entries changes what the public calls do: Next returns 1 with no query run,
    // and GetString echoes the name asked for.
    wmi->state->getString = fakeGetString;
    wmi->state->next = fakeNext;
    EXPECT_EQ(CmnWmiNext(wmi, NULL), 1);
    char *text = NULL;
    EXPECT_EQ(CmnWmiGetString(wmi, "PNPDeviceID", &text), 0);
    EXPECT_STREQ(text, "PNPDeviceID");
    free(text);
    CmnWmiDestroy(wmi);
    // An unknown system call name is refused with a non-zero code.
    EXPECT_EQ(CmnWmiSetSystemCall("NoSuchCall", NULL), 32);
}

} /* namespace */
