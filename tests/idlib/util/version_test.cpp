/*
 * Checks the version record and its text, the tick-counter forms, the local-time helpers and the
 * sleep wrapper. Each version test starts from the record l_fill_version gives and changes
 * release, build or beta to see which part of the text each one controls. GetTickCount and Sleep
 * are replaced through l_sysutil_set_system_call by fakes with fixed values. The local-time checks
 * test only shape and bounds, since the real clock varies.
 */
#include <string.h>

#include <gtest/gtest.h>

#include "idlib/util/l_sysutil.h"

namespace {

TEST(SysVersion, TextFollowsTheRecord)
{
    struct Case {
        const char *release;
        uint32_t build;
        uint16_t beta;
        const char *expected;
    } cases[] = {
        {"", 289015, 0, "v11.19.3.0 build 289015 x64_n6"},
        {"a", 289015, 0, "v11.19.a build 289015 x64_n6"},
        {"", 0, 2, "v11.19.3.0 Beta release 2 x64_n6"},
        {"b", 7, 3, "v11.19.b build 7 Beta release 3 x64_n6"},
    };
    for (const Case &c : cases) {
        VersionRecord record;
        l_fill_version(&record);
        // Copies the terminator too. All releases here are one character.
        memcpy(record.release, c.release, strlen(c.release) + 1);
        record.build = c.build;
        record.beta = c.beta;
        EXPECT_STREQ(c.expected, l_version_text(&record));
        // The returned text is the one written into record.text.
        EXPECT_STREQ(c.expected, record.text);
    }
}

TEST(SysVersion, LibraryVersionFillsTheCallersRecord)
{
    VersionRecord record;
    // The 0xEE fill shows that every checked field was written by the call.
    memset(&record, 0xEE, sizeof record);
    ASSERT_EQ(0, lc_library_version(&record));
    EXPECT_EQ(11, record.major);
    EXPECT_EQ(19, record.minor);
    EXPECT_EQ(3, record.revision);
    EXPECT_EQ(0, record.patch);
    EXPECT_EQ(289015u, record.build);
    EXPECT_EQ(0, record.beta);
    EXPECT_STREQ("", record.release);
    EXPECT_STREQ("v11.19.3.0 build 289015 x64_n6", record.text);

    EXPECT_EQ(ERR_BAD_ARGUMENT, lc_library_version(NULL));
}

TEST(SysVersion, DefaultRecordServesCallersWithoutOne)
{
    EXPECT_STREQ("v11.19.3.0 build 289015 x64_n6", l_version_text(NULL));
    EXPECT_STREQ("x64_n6", l_platform_name());
    EXPECT_STREQ(" build 289015 (ipv6)", l_build_text());
    VersionRecord a, b;
    l_fill_version(&a);
    l_copy_version(&b, &a);
    // The copy must be byte-identical, padding included.
    EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
}

DWORD s_tick = 0;
DWORD WINAPI fake_tick(void)
{
    return s_tick;
}

TEST(SysTime, TickCounterForms)
{
    ASSERT_EQ(0, l_sysutil_set_system_call("GetTickCount", (CmnSysCallFn)fake_tick));
    // Seconds are tick / 1000, and microseconds are the remaining milliseconds × 1000. l_tick_ms
    // keeps tick modulo 10000000, so 10000500 gives 500 and 4294967295 gives 4967295.
    struct Case {
        DWORD tick;
        uint32_t seconds, microseconds, ms;
    } cases[] = {
        {1234, 1, 234000, 1234},
        {10000500, 10000, 500000, 500},
        {9999999, 9999, 999000, 9999999},
        {0xFFFFFFFFu, 4294967, 295000, 4967295},
    };
    for (const Case &c : cases) {
        s_tick = c.tick;
        LTickTime tick;
        l_tick_time(&tick);
        EXPECT_EQ(c.seconds, tick.seconds) << c.tick;
        EXPECT_EQ(c.microseconds, tick.microseconds) << c.tick;
        EXPECT_EQ(c.ms, l_tick_ms()) << c.tick;
    }
}

TEST(SysTime, LocalTimeFormsAgree)
{
    char stamp[16];
    memset(stamp, 'x', sizeof stamp);
    ASSERT_EQ(stamp, l_time_stamp_text(stamp));
    // The stamp is 9 characters, with colons at 2 and 5 and a space at 8.
    EXPECT_EQ(9u, strlen(stamp));
    EXPECT_EQ(':', stamp[2]);
    EXPECT_EQ(':', stamp[5]);
    EXPECT_EQ(' ', stamp[8]);

    LLocalTimeFields fields;
    ASSERT_EQ(&fields, l_local_time_fields(&fields));
    // Year and month are checked only against the bounds 120 and 12.
    EXPECT_GE(fields.year, 120);
    EXPECT_LT(fields.month, 12);
    time_t now = 0;
    time_t returned = l_time(&now);
    EXPECT_EQ(returned, now);
    EXPECT_GT(now, 0);
    ASSERT_NE(nullptr, l_local_time(86400));
}

DWORD s_sleptMs = 0;
void WINAPI fake_sleep(DWORD ms)
{
    s_sleptMs = ms;
}

TEST(SysTime, SleepTakesSeconds)
{
    ASSERT_EQ(0, l_sysutil_set_system_call("Sleep", (CmnSysCallFn)fake_sleep));
    // It returns 1, and 3 seconds reach Sleep as 3000 milliseconds.
    EXPECT_EQ(1, l_sleep_seconds((void *)1, 3));
    EXPECT_EQ(3000u, s_sleptMs);
    // An unknown call name gives CMN_ERR_NOT_FOUND.
    EXPECT_EQ(CMN_ERR_NOT_FOUND, l_sysutil_set_system_call("NoSuchCall", NULL));
}

} /* namespace */
