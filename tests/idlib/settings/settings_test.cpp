/*
 * Tests how settings are found: override entries first, then process environment variables, then
 * registry values under a settings key. Also covered are the early lookup, the sub key named by an
 * environment variable, the Windows version choosing the registry root, and how raw values are
 * decoded. Registry, version and allocation calls are swapped for fakes through
 * l_settings_set_system_call and l_util_set_system_call, so denied keys, refused writes and odd
 * value bytes can be produced on demand. Real registry values are also written, under names
 * carrying the process id, and the tests delete them again. raw_value and machine_value reach the
 * registry directly, so those checks do not depend on the code under test.
 */
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idlib/api/l_job_record.h"
#include "idlib/settings/l_settings.h"
#include "idlib/util/l_util.h"
#include "support/run_together.h"

namespace {

// The version fake_get_version reports, set together with installing the fake by fake_version.
DWORD s_fakeMajor = 0;
BOOL s_fakeVersionWorks = TRUE;

BOOL WINAPI fake_get_version(LPOSVERSIONINFOA info)
{
    if (!s_fakeVersionWorks)
        return FALSE;
    // Only the major version and the NT platform are filled and minor is 0, so the major number
    // alone varies between rows.
    info->dwMajorVersion = s_fakeMajor;
    info->dwMinorVersion = 0;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    return TRUE;
}

void fake_version(BOOL works, DWORD major)
{
    s_fakeVersionWorks = works;
    s_fakeMajor = major;
    ASSERT_EQ(0, l_settings_set_system_call("GetVersionExA", (CmnSysCallFn)fake_get_version));
}

/* Each test case uses value names of its own: test processes run side by side on one
   registry. */
std::string unique(const char *stem)
{
    return std::string(stem) + "_" + std::to_string(GetCurrentProcessId());
}

class Settings : public ::testing::Test {
  protected:
    // Both variables are removed before the job is created, so values left by another test do not
    // turn registry reading off or redirect it to a sub key.
    void SetUp() override
    {
        _putenv("KV_APP_DISABLE_CACHE_READ=");
        _putenv("NORVIK_RC=");
        ASSERT_EQ(0, lc_new_job(NULL, &job));
    }
    void TearDown() override { lc_destroy_job(job); }
    Job *job = NULL;
};

TEST_F(Settings, OverrideThenEnvironmentThenRegistry)
{
    std::string all = unique("P6_ALL"), envReg = unique("P6_ENVREG"), reg = unique("P6_REG");
    // The same registry text goes under all three names, so only source order tells them apart.
    // all has every source, envReg has the environment and the registry, and reg has the registry
    // only.
    for (const std::string &name : {all, envReg, reg})
        ASSERT_EQ(0, lc_write_registry_setting(job, name.c_str(), "from-registry"));
    ASSERT_EQ(0, _putenv((all + "=from-environment").c_str()));
    ASSERT_EQ(0, _putenv((envReg + "=from-environment").c_str()));
    ASSERT_EQ(0, l_override_add(job, all.c_str(), "from-override"));

    EXPECT_STREQ("from-override", l_read_setting(job, all.c_str()));
    EXPECT_STREQ("from-environment", l_read_setting(job, envReg.c_str()));
    EXPECT_STREQ("from-registry", l_read_setting(job, reg.c_str()));
    EXPECT_EQ(nullptr, l_read_setting(job, unique("P6_NOWHERE").c_str()));

    /* Without a job only the environment counts. */
    EXPECT_STREQ("from-environment", l_read_setting(NULL, all.c_str()));
    EXPECT_EQ(nullptr, l_read_setting(NULL, reg.c_str()));
    EXPECT_EQ(nullptr, l_read_setting(job, NULL));

    for (const std::string &name : {all, envReg, reg})
        lc_write_registry_setting(job, name.c_str(), NULL);
}

TEST_F(Settings, OverrideTableKeepsTheFirstOfEqualNamesAndGrows)
{
    EXPECT_EQ(nullptr, l_override_lookup(job, "P6_FIRST"));
    // Adding an existing name keeps the first value, yet the second add still returns 0.
    ASSERT_EQ(0, l_override_add(job, "P6_FIRST", "one"));
    ASSERT_EQ(0, l_override_add(job, "P6_FIRST", "two"));
    // A NULL name and a NULL value are both accepted with 0; the NULL value looks up as null.
    ASSERT_EQ(0, l_override_add(job, NULL, "x"));
    ASSERT_EQ(0, l_override_add(job, "P6_NULL_VALUE", NULL));
    // Twenty-five more entries must all be found afterwards, however many the table held at first.
    for (int i = 0; i < 25; i++) {
        std::string name = "P6_MANY_" + std::to_string(i);
        ASSERT_EQ(0, l_override_add(job, name.c_str(), std::to_string(i * 7).c_str()));
    }
    EXPECT_STREQ("one", l_override_lookup(job, "P6_FIRST"));
    EXPECT_EQ(nullptr, l_override_lookup(job, "p6_first")); /* names compare exactly */
    EXPECT_EQ(nullptr, l_override_lookup(job, "P6_NULL_VALUE"));
    for (int i = 0; i < 25; i++) {
        std::string name = "P6_MANY_" + std::to_string(i);
        EXPECT_EQ(std::to_string(i * 7), l_override_lookup(job, name.c_str()));
    }
    EXPECT_EQ(nullptr, l_override_lookup(NULL, "P6_FIRST"));
    EXPECT_EQ(nullptr, l_override_lookup(job, NULL));
}

TEST_F(Settings, OverridesAddedAndLookedUpOnSeveralThreadsAllStay)
{
    const int threads = 8, pairs = 100;
    std::vector<Job *> jobs(threads, nullptr);
    for (Job *&j : jobs)
        ASSERT_EQ(0, lc_new_job(NULL, &j));
    std::atomic<int> wrong{0};
    // Each thread adds and looks up 100 names on its own job. A lookup that misses or returns
    // another value counts as wrong.
    RunTogether(threads, [&](int t) {
        for (int i = 0; i < pairs; i++) {
            std::string name = "P6_T" + std::to_string(t) + "_" + std::to_string(i);
            std::string value = "v" + std::to_string(t * pairs + i);
            l_override_add(jobs[t], name.c_str(), value.c_str());
            const char *found = l_override_lookup(jobs[t], name.c_str());
            if (found == nullptr || value != found)
                wrong++;
        }
    });
    EXPECT_EQ(0, wrong.load());
    // The fixture's job, which no thread used, finds all 800 entries, so an override added through
    // one job is seen through every other job.
    for (int t = 0; t < threads; t++) {
        for (int i = 0; i < pairs; i++) {
            std::string name = "P6_T" + std::to_string(t) + "_" + std::to_string(i);
            const char *found = l_override_lookup(job, name.c_str());
            ASSERT_NE(nullptr, found) << name;
            EXPECT_EQ("v" + std::to_string(t * pairs + i), found);
        }
    }
    for (Job *j : jobs)
        lc_destroy_job(j);
}

TEST_F(Settings, DisableSwitchAndAttribute130TurnRegistryReadingOff)
{
    std::string name = unique("P6_SWITCH");
    ASSERT_EQ(0, lc_write_registry_setting(job, name.c_str(), "stored"));
    struct Case {
        const char *env;
        bool reads;
    } cases[] = {
        {"KV_APP_DISABLE_CACHE_READ=0", true},  {"KV_APP_DISABLE_CACHE_READ=00", false},
        {"KV_APP_DISABLE_CACHE_READ=1", false}, {"KV_APP_DISABLE_CACHE_READ=no", false},
        {"KV_APP_DISABLE_CACHE_READ=", true}, /* removes the variable */
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, _putenv(c.env));
        const char *value = l_read_setting(job, name.c_str());
        if (c.reads) {
            EXPECT_STREQ("stored", value) << c.env;
        } else {
            EXPECT_EQ(nullptr, value) << c.env;
            // While reading is off, the job holds no last registry value either.
            EXPECT_EQ(nullptr, job->lastRegistryValue) << c.env;
        }
    }
    // Attribute 130 set to 1 also turns registry reading off. lc_read_registry_setting then
    // returns 1 and leaves its output untouched, and setting 0 turns reading back on.
    ASSERT_EQ(0, lc_set_attr(job, 130, 1));
    EXPECT_EQ(nullptr, l_read_setting(job, name.c_str()));
    char *out = (char *)"untouched";
    EXPECT_EQ(1, lc_read_registry_setting(job, name.c_str(), &out));
    EXPECT_STREQ("untouched", out);
    ASSERT_EQ(0, lc_set_attr(job, 130, 0));
    EXPECT_STREQ("stored", l_read_setting(job, name.c_str()));
    lc_write_registry_setting(job, name.c_str(), NULL);
}

TEST_F(Settings, RootFollowsTheWindowsVersion)
{
    // For argument 0, versions below 6 and a failing version call give the machine-wide root.
    // Argument 1 gives the user root in every row.
    struct Case {
        BOOL works;
        DWORD major;
        HKEY root;
    } cases[] = {
        {TRUE, 5, HKEY_LOCAL_MACHINE},
        {TRUE, 6, HKEY_CURRENT_USER},
        {TRUE, 10, HKEY_CURRENT_USER},
        {FALSE, 10, HKEY_LOCAL_MACHINE},
    };
    for (const Case &c : cases) {
        fake_version(c.works, c.major);
        EXPECT_EQ(c.root, l_settings_root(0)) << c.major;
        EXPECT_EQ(HKEY_CURRENT_USER, l_settings_root(1));
    }
}

/* Reads one value under a root directly, as a check independent of the code under test. */
std::string raw_value(HKEY root, const char *path, const std::string &name)
{
    char buffer[256] = {0};
    // The zeroed buffer and a size one short of it keep the result terminated even when the value
    // fills all 255 allowed bytes.
    DWORD size = sizeof buffer - 1;
    HKEY key = NULL;
    if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return "<no key>";
    LONG rc = RegQueryValueExA(key, name.c_str(), NULL, NULL, (LPBYTE)buffer, &size);
    RegCloseKey(key);
    // Distinct markers for a missing key and a missing value make a failing check say which one it
    // was.
    return rc == ERROR_SUCCESS ? std::string(buffer) : "<no value>";
}

TEST_F(Settings, WritesLandUnderTheRootOfTheVersion)
{
    std::string name = unique("P6_ROOT");
    // Writing with the version at 5 and then at 6 puts the two values under the machine-wide root
    // and the user root respectively.
    fake_version(TRUE, 5);
    ASSERT_EQ(0, lc_write_registry_setting(job, name.c_str(), "old-system"));
    fake_version(TRUE, 6);
    ASSERT_EQ(0, lc_write_registry_setting(job, name.c_str(), "new-system"));
    EXPECT_EQ("old-system", raw_value(HKEY_LOCAL_MACHINE, SETTINGS_KEY, name));
    EXPECT_EQ("new-system", raw_value(HKEY_CURRENT_USER, SETTINGS_KEY, name));

    /* The early lookup reads the machine-wide key whatever the version says. */
    EXPECT_STREQ("old-system", l_early_setting(name.c_str()));
    // An environment variable of the same name wins over the registry for the early lookup too.
    ASSERT_EQ(0, _putenv((name + "=env").c_str()));
    EXPECT_STREQ("env", l_early_setting(name.c_str()));

    // Each value is deleted with the version set to pick its root, since a write of NULL goes
    // under the root the current version chooses.
    fake_version(TRUE, 5);
    lc_write_registry_setting(job, name.c_str(), NULL);
    fake_version(TRUE, 6);
    lc_write_registry_setting(job, name.c_str(), NULL);
}

/* Writes a value of the given bytes under the machine-wide settings key. */
void machine_value(const std::string &name, DWORD type, const std::string &bytes)
{
    HKEY key = NULL;
    // RegCreateKeyExA opens the settings key, creating it if it is missing, so the value can be
    // written even on a clean machine.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY, 0, NULL, 0,
                                             KEY_WRITE, NULL, &key, NULL));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name.c_str(), 0, type, (const BYTE *)bytes.data(),
                                            (DWORD)bytes.size()));
    RegCloseKey(key);
}

void machine_value_delete(const std::string &name)
{
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, name.c_str());
        RegCloseKey(key);
    }
}

TEST_F(Settings, EarlyLookupReadsAValueThatFillsAllOf1024Bytes)
{
    std::string name = unique("P6_EARLY");
    /* 1023 characters and the terminator: 1024 bytes, the whole buffer. */
    machine_value(name, REG_SZ, std::string(1023, 'k') + '\0');
    const char *value = l_early_setting(name.c_str());
    ASSERT_NE(nullptr, value) << "a 1024-byte value is present";
    EXPECT_EQ(std::string(1023, 'k'), value);

    /* 1024 bytes without a terminator still end where the value ends. */
    machine_value(name, REG_BINARY, std::string(1024, 'b'));
    value = l_early_setting(name.c_str());
    ASSERT_NE(nullptr, value);
    // The returned text holds all 1024 bytes, with nothing from beyond the stored value.
    EXPECT_EQ(std::string(1024, 'b'), value);

    /* One byte more does not fit the buffer: absent. */
    machine_value(name, REG_SZ, std::string(1024, 'k') + '\0');
    EXPECT_EQ(nullptr, l_early_setting(name.c_str()));
    machine_value_delete(name);
}

TEST_F(Settings, PublicCallsWriteReadAndDelete)
{
    std::string name = unique("P6_PUBLIC");
    const char *text = "gr\xc3\xbc\xc3\x9f dich"; /* UTF-8 survives the round trip */
    ASSERT_EQ(0, lc_write_registry_setting(job, name.c_str(), text));
    char *value = NULL;
    ASSERT_EQ(0, lc_read_registry_setting(job, name.c_str(), &value));
    EXPECT_STREQ(text, value);

    /* The value is the job's; the next read replaces it. */
    ASSERT_EQ(0, lc_write_registry_setting(job, name.c_str(), "second"));
    char *again = NULL;
    ASSERT_EQ(0, lc_read_registry_setting(job, name.c_str(), &again));
    EXPECT_STREQ("second", again);
    // The pointer given back equals job->lastRegistryValue, so the text belongs to the job.
    EXPECT_EQ(job->lastRegistryValue, again);

    // After an empty text is written, the read treats the value as absent: it returns 1 and does
    // not touch its output.
    EXPECT_EQ(0, lc_write_registry_setting(job, name.c_str(), ""));
    char *missing = (char *)"untouched";
    EXPECT_EQ(1, lc_read_registry_setting(job, name.c_str(), &missing));
    EXPECT_STREQ("untouched", missing);
    EXPECT_EQ(0, lc_write_registry_setting(job, name.c_str(), NULL)); /* already gone */
    EXPECT_EQ(0, job->error.code);
}

TEST_F(Settings, SubKeyNamedByNorvikRc)
{
    // The variable's value is appended to the settings key path as a sub key; the returned path is
    // released with l_release.
    ASSERT_EQ(0, _putenv("NORVIK_RC=abc"));
    char *path = l_settings_key_path(job, 0);
    EXPECT_STREQ("SOFTWARE\\Norvik License Manager\\abc", path);
    l_release(path);

    std::string name = unique("P6_RC");
    // The value goes straight under the root that l_settings_root(0) picks, which is the root the
    // reads use.
    HKEY root = l_settings_root(0);
    std::string sub = std::string(SETTINGS_KEY) + "\\abc";
    HKEY key = NULL;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(root, sub.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &key, NULL));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExA(key, name.c_str(), 0, REG_SZ, (const BYTE *)"in-rc", 6));
    RegCloseKey(key);
    EXPECT_STREQ("in-rc", l_read_setting(job, name.c_str()));
    // Writing NULL deletes the value from the sub key, after which the read finds nothing.
    EXPECT_EQ(0, lc_write_registry_setting(job, name.c_str(), NULL));
    EXPECT_EQ(nullptr, l_read_setting(job, name.c_str()));

    /* The variable is kept once seen. */
    ASSERT_EQ(0, _putenv("NORVIK_RC=other"));
    // The path still ends in abc after the variable changed.
    path = l_settings_key_path(job, 0);
    EXPECT_STREQ("SOFTWARE\\Norvik License Manager\\abc", path);
    l_release(path);
}

TEST_F(Settings, WriteUnderAMissingRcKeyFails)
{
    // The process id makes the sub key name one that does not exist. The write does not create it,
    // so it returns 1 with ERR_REGISTRY_WRITE and minor 478.
    std::string rc = "NORVIK_RC=" + unique("p6_missing");
    ASSERT_EQ(0, _putenv(rc.c_str()));
    EXPECT_EQ(1, lc_write_registry_setting(job, "P6_ANY", "x"));
    EXPECT_EQ(ERR_REGISTRY_WRITE, job->error.code);
    EXPECT_EQ(478, job->error.minor);
}

// These fakes refuse every registry change with ERROR_ACCESS_DENIED. Both set variants are
// replaced, so whichever the write path calls is refused.
LONG WINAPI refuse_set_w(HKEY, LPCWSTR, DWORD, DWORD, const BYTE *, DWORD)
{
    return ERROR_ACCESS_DENIED;
}
LONG WINAPI refuse_set_a(HKEY, LPCSTR, DWORD, DWORD, const BYTE *, DWORD)
{
    return ERROR_ACCESS_DENIED;
}
LONG WINAPI refuse_delete(HKEY, LPCSTR)
{
    return ERROR_ACCESS_DENIED;
}

TEST_F(Settings, RefusedSetOrDeleteIsReportedAsAFailedWrite)
{
    std::string name = unique("P6_REFUSED");
    ASSERT_EQ(0, l_settings_set_system_call("RegSetValueExW", (CmnSysCallFn)refuse_set_w));
    ASSERT_EQ(0, l_settings_set_system_call("RegSetValueExA", (CmnSysCallFn)refuse_set_a));
    ASSERT_EQ(0, l_settings_set_system_call("RegDeleteValueA", (CmnSysCallFn)refuse_delete));

    // A write and a delete both return 1 with minor 478, and l_registry_store with raw bytes
    // records ERR_REGISTRY_WRITE; nothing is left to read afterwards.
    EXPECT_EQ(1, lc_write_registry_setting(job, name.c_str(), "text"));
    EXPECT_EQ(478, job->error.minor);
    EXPECT_EQ(1, lc_write_registry_setting(job, name.c_str(), NULL));
    EXPECT_EQ(478, job->error.minor);
    EXPECT_EQ(1, l_registry_store(job, name.c_str(), "\x01\x02", 2, 0));
    EXPECT_EQ(ERR_REGISTRY_WRITE, job->error.code);
    EXPECT_EQ(nullptr, l_read_setting(job, name.c_str()));
}

LONG WINAPI deny_open(HKEY, LPCSTR, DWORD, REGSAM, PHKEY)
{
    return ERROR_ACCESS_DENIED;
}

TEST_F(Settings, DeniedSettingsKeyIsRecordedAndTreatedAsAbsent)
{
    // Denying the key open makes a read return null, as if the value were absent, while recording
    // ERR_REGISTRY_DENIED with minor 403.
    ASSERT_EQ(0, l_settings_set_system_call("RegOpenKeyExA", (CmnSysCallFn)deny_open));
    EXPECT_EQ(nullptr, l_read_setting(job, "P6_DENIED"));
    EXPECT_EQ(ERR_REGISTRY_DENIED, job->error.code);
    EXPECT_EQ(403, job->error.minor);
}

/* A REG_SZ value stored without its terminator, and an odd byte count. */
LONG WINAPI unterminated_text(HKEY, LPCWSTR, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    // Seven bytes: three UTF-16 characters and one odd byte, with no terminating zero.
    static const BYTE bytes[] = {'a', 0, 'b', 0, 'c', 0, 'd'};
    *type = REG_SZ;
    // This follows the query protocol: with no buffer it only reports the size, and with a buffer
    // too small it returns ERROR_MORE_DATA.
    if (data != NULL) {
        if (*size < sizeof bytes)
            return ERROR_MORE_DATA;
        memcpy(data, bytes, sizeof bytes);
    }
    *size = sizeof bytes;
    return ERROR_SUCCESS;
}

/* Blocks handed out with what lies beyond the asked size filled with 'X', as a reused heap
   block may be: a text read past its buffer then picks up those bytes. */
void *dirty_tail_calloc(size_t count, size_t size)
{
    size_t total = count * size;
    // The asked-for part is zeroed as calloc would do, while the 16 extra bytes are filled with
    // 'X'.
    unsigned char *block = (unsigned char *)malloc(total + 16);
    if (block != NULL) {
        memset(block, 0, total);
        memset(block + total, 'X', 16);
    }
    return block;
}

TEST(SettingsValue, TextWithoutTerminatorEndsAtItsLastCharacter)
{
    ASSERT_EQ(0, l_settings_set_system_call("RegQueryValueExW", (CmnSysCallFn)unterminated_text));
    // With the dirty allocator, any decoder that reads past the value's bytes would show 'X' in
    // the text.
    ASSERT_EQ(0, l_util_set_system_call("calloc", (CmnSysCallFn)dirty_tail_calloc));
    DWORD type = 0;
    int length = 0;
    char *text = l_registry_query_value(HKEY_CURRENT_USER, "any", &type, &length);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ((DWORD)REG_SZ, type);
    // The odd last byte still becomes a character, so the text is "abcd". The length of 5 covers
    // those four characters and the terminator.
    EXPECT_STREQ("abcd", text);
    EXPECT_EQ(5, length);
    l_release(text);
    // Putting the real calloc back keeps later allocations ordinary.
    l_util_set_system_call("calloc", NULL);
}

TEST(SettingsValue, NonTextValuesComeBackAsRawBytes)
{
    std::string name = unique("P6_DWORD");
    HKEY key = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, SETTINGS_KEY, 0, NULL, 0,
                                             KEY_ALL_ACCESS, NULL, &key, NULL));
    DWORD number = 0x12345678;
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExA(key, name.c_str(), 0, REG_DWORD, (const BYTE *)&number, 4));
    DWORD type = 0;
    int length = 0;
    // A REG_DWORD value comes back as its four raw bytes with type REG_DWORD and length 4, with no
    // text conversion.
    char *raw = l_registry_query_value(key, name.c_str(), &type, &length);
    ASSERT_NE(nullptr, raw);
    EXPECT_EQ((DWORD)REG_DWORD, type);
    EXPECT_EQ(4, length);
    EXPECT_EQ(0, memcmp(raw, &number, 4));
    l_release(raw);

    // A missing value returns null and sets both the type and the length to 0.
    EXPECT_EQ(nullptr, l_registry_query_value(key, "P6_NO_SUCH_VALUE", &type, &length));
    EXPECT_EQ(0u, type);
    EXPECT_EQ(0, length);
    RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
}

TEST(SettingsEnvironment, PutenvChangesWhatTheRuntimeReadsAndHandsBackItsAnswer)
{
    char set[] = "P6_PUTENV_PROBE=value";
    ASSERT_EQ(0, l_putenv(set));
    EXPECT_STREQ("value", getenv("P6_PUTENV_PROBE"));
    char clear[] = "P6_PUTENV_PROBE=";
    // A name followed by "=" and nothing else removes the variable, so getenv returns null. A text
    // with no "=" at all is refused with -1.
    ASSERT_EQ(0, l_putenv(clear));
    EXPECT_EQ(nullptr, getenv("P6_PUTENV_PROBE"));
    char refused[] = "P6_PUTENV_PROBE";
    EXPECT_EQ(-1, l_putenv(refused));
}

} /* namespace */
