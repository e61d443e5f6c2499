#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <time.h>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"
#include "platform/time/cmn_time_int.h"
#include "support/collect_sink.h"

namespace {

// Microseconds between the FILETIME epoch in 1601 and 1970; below, tick 0 comes out as
// -11644473600 seconds.
const int64_t EPOCH_DIFFERENCE_USEC = 11644473600000000LL;

/* The clock the time module reads, as a time since 1970. */
CmnTime g_clock;
// Turns g_clock into 100-ns ticks since 1601 and splits them into the low and high words. The
// fixture's {1700000000, 250000} becomes (11644473600000000 + 1700000000250000) * 10 ticks.
VOID WINAPI fakeSystemTime(LPFILETIME out)
{
    uint64_t ticks =
        (uint64_t)(EPOCH_DIFFERENCE_USEC + (int64_t)g_clock.sec * 1000000 + g_clock.usec) * 10;
    out->dwLowDateTime = (DWORD)ticks;
    out->dwHighDateTime = (DWORD)(ticks >> 32);
}

// Each requested pause is recorded instead of slept.
std::vector<DWORD> g_sleeps;
VOID WINAPI fakeSleep(DWORD milliseconds)
{
    g_sleeps.push_back(milliseconds);
}

long g_bias;
long g_daylightBias;
errno_t g_biasError;
errno_t g_daylightError;
errno_t fakeTimeZone(long *out)
{
    *out = g_bias;
    return g_biasError;
}
errno_t fakeDstBias(long *out)
{
    *out = g_daylightBias;
    return g_daylightError;
}

struct tm g_local;
bool g_localFails;
// Returns the fixed g_local whatever the seconds are, or null when g_localFails asks for a
// failure.
struct tm *fakeLocalTime(const int64_t *)
{
    return g_localFails ? nullptr : &g_local;
}

// A strftime that writes nothing and sets ERANGE, for the failure path of the ISO 8601 formatting.
size_t failingStrftime(char *, size_t, const char *, const struct tm *)
{
    errno = ERANGE;
    return 0;
}

class TimeTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Each test starts with the clock at 1700000000 s and 250000 us.
        g_clock = CmnTime{1700000000, 250000};
        ASSERT_EQ(0, CmnTimeSetSystemCall("GetSystemTimeAsFileTime", (CmnSysCallFn)fakeSystemTime));
        ASSERT_EQ(0, CmnTimeSetSystemCall("Sleep", (CmnSysCallFn)fakeSleep));
        ASSERT_EQ(0, CmnTimeSetSystemCall("_get_timezone", (CmnSysCallFn)fakeTimeZone));
        ASSERT_EQ(0, CmnTimeSetSystemCall("_get_dstbias", (CmnSysCallFn)fakeDstBias));
        ASSERT_EQ(0, CmnTimeSetSystemCall("localtime", (CmnSysCallFn)fakeLocalTime));
        // The local time is fixed at 2024-03-05 07:08:09 (tm_year counts from 1900, tm_mon from
        // 0), so every ISO 8601 text below shows that date whatever the seconds.
        memset(&g_local, 0, sizeof(g_local));
        g_local.tm_year = 124;
        g_local.tm_mon = 2;
        g_local.tm_mday = 5;
        g_local.tm_hour = 7;
        g_local.tm_min = 8;
        g_local.tm_sec = 9;
    }
};

bool same(const CmnTime &a, const CmnTime &b)
{
    return a.sec == b.sec && a.usec == b.usec;
}

std::string show(const CmnTime &t)
{
    return "{" + std::to_string(t.sec) + ", " + std::to_string(t.usec) + "}";
}

} /* namespace */

TEST_F(TimeTest, ArithmeticNormalises)
{
    // Each case writes into an output preset to {-7, -7}, so any field left unwritten shows, and
    // the call must return that output pointer.
    struct Case {
        const char *what;
        std::function<CmnTime *(CmnTime *)> call;
        CmnTime expected;
    } cases[] = {
        {"add 1 ms across a second",
         [](CmnTime *o) {
             CmnTime a{5, 999999};
             return CmnTimeAddMs(o, &a, 1, nullptr);
         },
         {6, 999}},
        {"add -1500 ms",
         [](CmnTime *o) {
             CmnTime a{10, 0};
             return CmnTimeAddMs(o, &a, -1500, nullptr);
         },
         {8, 500000}},
        {"sub 1500 ms",
         [](CmnTime *o) {
             CmnTime a{10, 0};
             return CmnTimeSubMs(o, &a, 1500, nullptr);
         },
         {8, 500000}},
        {"sub -1 ms",
         [](CmnTime *o) {
             CmnTime a{5, 999999};
             return CmnTimeSubMs(o, &a, -1, nullptr);
         },
         {6, 999}},
        {"sub with borrow",
         [](CmnTime *o) {
             CmnTime a{5, 0}, b{4, 500000};
             return CmnTimeSub(o, &a, &b, nullptr);
         },
         {0, 500000}},
        {"sub negative",
         [](CmnTime *o) {
             CmnTime a{4, 0}, b{5, 0};
             return CmnTimeSub(o, &a, &b, nullptr);
         },
         {-1, 0}},
        {"add with carry",
         [](CmnTime *o) {
             CmnTime a{1, 600000}, b{2, 700000};
             return CmnTimeAdd(o, &a, &b, nullptr);
         },
         {4, 300000}},
        {"add unnormalised",
         [](CmnTime *o) {
             // 2500000 us plus -3000000 us is -500000 us. Normalising borrows a second to give
             // {-1, 500000}, keeping usec within 0 to 999999.
             CmnTime a{0, 2500000}, b{0, -3000000};
             return CmnTimeAdd(o, &a, &b, nullptr);
         },
         {-1, 500000}},
        {"normalise -1 us",
         [](CmnTime *o) {
             *o = CmnTime{0, -1};
             // A negative microsecond count borrows a whole second: {0, -1} becomes {-1, 999999}.
             return CmnTimeNormalize(o, nullptr);
         },
         {-1, 999999}},
        {"normalise 2.5 s of us",
         [](CmnTime *o) {
             *o = CmnTime{0, 2500000};
             return CmnTimeNormalize(o, nullptr);
         },
         {2, 500000}},
        {"clear",
         [](CmnTime *o) {
             *o = CmnTime{7, 7};
             return CmnTimeClear(o, nullptr);
         },
         {0, 0}},
        {"deadline", [](CmnTime *o) { return CmnTimeDeadline(o, 1750, nullptr); }, {1700000002, 0}},
        /* A wait too long for the seconds field ends at the latest time it holds, not in the past. */
        {"deadline beyond 2038",
         [](CmnTime *o) { return CmnTimeDeadline(o, INT64_MAX, nullptr); },
         {INT32_MAX, 999999}},
    };
    for (const Case &c : cases) {
        CmnTime out{-7, -7};
        EXPECT_EQ(&out, c.call(&out)) << c.what;
        EXPECT_TRUE(same(c.expected, out)) << c.what << ": " << show(out);
    }
    /* The result may be one of the inputs. */
    CmnTime t{1, 900000};
    CmnTimeAdd(&t, &t, &t, nullptr);
    EXPECT_TRUE(same(CmnTime{3, 800000}, t)) << show(t);
}

TEST_F(TimeTest, ComparisonsAndMillisecondsUseNormalisedValues)
{
    // {1, 1000000} normalises to {2, 0}, so it is neither less nor greater than early but equal.
    // The comparison leaves the argument as it was given.
    CmnTime late{1, 1000000};
    CmnTime early{2, 0};
    EXPECT_EQ(0, CmnTimeLess(&late, &early, nullptr));
    EXPECT_EQ(0, CmnTimeGreater(&late, &early, nullptr));
    EXPECT_EQ(1, CmnTimeEqual(&late, &early, nullptr));
    EXPECT_TRUE(same(CmnTime{1, 1000000}, late)); /* arguments unchanged */

    CmnTime a{3, 5};
    CmnTime b{3, 6};
    CmnTime c{-1, 999999};
    CmnTime d{0, 0};
    EXPECT_EQ(1, CmnTimeLess(&a, &b, nullptr));
    EXPECT_EQ(1, CmnTimeGreater(&b, &a, nullptr));
    EXPECT_EQ(0, CmnTimeEqual(&a, &b, nullptr));
    // {-1, 999999} is one microsecond before zero.
    EXPECT_EQ(1, CmnTimeLess(&c, &d, nullptr));

    int64_t ms = 0;
    // ToMs truncates: 2 s and 999999 us give 2999 ms, not 3000.
    CmnTime t{2, 999999};
    EXPECT_EQ(&ms, CmnTimeToMs(&t, &ms, nullptr));
    EXPECT_EQ(2999, ms);
}

TEST_F(TimeTest, NullReferencesAreRefused)
{
    CmnTime t{1, 0};
    int64_t ms = 0;
    struct Case {
        const char *what;
        std::function<bool(CmnErrSink *)> neutral;
    } cases[] = {
        {"Deadline", [](CmnErrSink *s) { return CmnTimeDeadline(nullptr, 1, s) == nullptr; }},
        {"Add", [&](CmnErrSink *s) { return CmnTimeAdd(&t, &t, nullptr, s) == nullptr; }},
        {"AddMs", [&](CmnErrSink *s) { return CmnTimeAddMs(nullptr, &t, 1, s) == nullptr; }},
        {"Sub", [&](CmnErrSink *s) { return CmnTimeSub(&t, nullptr, &t, s) == nullptr; }},
        {"SubMs", [&](CmnErrSink *s) { return CmnTimeSubMs(&t, nullptr, 1, s) == nullptr; }},
        {"ToMs", [&](CmnErrSink *s) { return CmnTimeToMs(&t, nullptr, s) == nullptr; }},
        {"Normalize", [](CmnErrSink *s) { return CmnTimeNormalize(nullptr, s) == nullptr; }},
        {"Less", [&](CmnErrSink *s) { return CmnTimeLess(&t, nullptr, s) == 0; }},
        {"Greater", [&](CmnErrSink *s) { return CmnTimeGreater(nullptr, &t, s) == 0; }},
        {"Equal", [](CmnErrSink *s) { return CmnTimeEqual(nullptr, nullptr, s) == 0; }},
        {"Clear", [](CmnErrSink *s) { return CmnTimeClear(nullptr, s) == nullptr; }},
        {"DeadlineRemaining",
         [](CmnErrSink *s) { return CmnDeadlineRemaining(nullptr, nullptr, s) == 0; }},
    };
    // Each call gets a null where a reference is needed and must answer its neutral value, null or
    // 0. It must report exactly one CMN_ERR_BAD_ARGUMENT, and t and ms must come out untouched.
    for (const Case &c : cases) {
        CollectSink sink;
        EXPECT_TRUE(c.neutral(sink.get())) << c.what;
        EXPECT_EQ(std::vector<uint32_t>{CMN_ERR_BAD_ARGUMENT}, sink.codes()) << c.what;
    }
    EXPECT_TRUE(same(CmnTime{1, 0}, t));
    EXPECT_EQ(0, ms);
    // CmnTimeNow answers a null output with -1 instead of reporting to a sink.
    EXPECT_EQ(-1, CmnTimeNow(nullptr));
}

TEST_F(TimeTest, NowAndDeadlinesFollowTheSystemClock)
{
    CmnTime now{};
    EXPECT_EQ(0, CmnTimeNow(&now));
    EXPECT_TRUE(same(CmnTime{1700000000, 250000}, now)) << show(now);

    CmnTime past{};
    CmnTimeSubMs(&past, &now, 1000, nullptr);
    CmnTime untouched{-7, -7};
    // A passed deadline answers 1 and leaves the remaining output as it was.
    EXPECT_EQ(1, CmnDeadlineRemaining(&past, &untouched, nullptr));
    EXPECT_TRUE(same(CmnTime{-7, -7}, untouched));

    /* The deadline itself has not passed yet: nothing remains. */
    CmnTime remaining{};
    EXPECT_EQ(0, CmnDeadlineRemaining(&now, &remaining, nullptr));
    EXPECT_TRUE(same(CmnTime{0, 0}, remaining));

    CmnTime deadline{};
    // The deadline is 1700000000.25 s + 2.5 s = 1700000002.75 s. With the clock moved to
    // 1700000001.0 s, 1.75 s remain.
    CmnTimeDeadline(&deadline, 2500, nullptr);
    g_clock = CmnTime{1700000001, 0};
    EXPECT_EQ(0, CmnDeadlineRemaining(&deadline, &remaining, nullptr));
    EXPECT_TRUE(same(CmnTime{1, 750000}, remaining)) << show(remaining);
    // The remaining output may be null when only the answer is wanted.
    EXPECT_EQ(0, CmnDeadlineRemaining(&deadline, nullptr, nullptr));
}

/* Whole seconds of a raw FILETIME, the way the runtime's time() counts them: the ticks of a
   started second never round it up, and before 1970 a started second counts as the earlier
   one. */
namespace {
uint64_t g_fileTimeTicks;
VOID WINAPI fakeFileTime(LPFILETIME out)
{
    out->dwLowDateTime = (DWORD)g_fileTimeTicks;
    out->dwHighDateTime = (DWORD)(g_fileTimeTicks >> 32);
}
} /* namespace */

TEST(TimeSeconds, SecondsOfTheSystemClock)
{
    // EPOCH_TICKS is 1970 in FILETIME ticks, and SECOND is ten million 100-ns ticks. Seconds are
    // the floor of (ticks - EPOCH_TICKS) / SECOND, so one tick before the epoch gives -1 and the
    // last tick of the first second still gives 0.
    const uint64_t EPOCH_TICKS = 116444736000000000ULL;
    const uint64_t SECOND = 10000000ULL;
    struct Case {
        const char *what;
        uint64_t ticks;
        int64_t seconds;
    } cases[] = {
        {"the epoch", EPOCH_TICKS, 0},
        {"one tick before the epoch", EPOCH_TICKS - 1, -1},
        {"one second before the epoch", EPOCH_TICKS - SECOND, -1},
        {"the last tick of the first second", EPOCH_TICKS + SECOND - 1, 0},
        {"the first tick of the second second", EPOCH_TICKS + SECOND, 1},
        {"a time with 100-ns ticks", EPOCH_TICKS + 1700000000ULL * SECOND + 2500001, 1700000000},
        {"past 2038", EPOCH_TICKS + 4102444800ULL * SECOND + 9999999, 4102444800LL},
        {"the FILETIME epoch", 0, -11644473600LL},
    };
    ASSERT_EQ(0, CmnTimeSetSystemCall("GetSystemTimeAsFileTime", (CmnSysCallFn)fakeFileTime));
    for (const Case &c : cases) {
        g_fileTimeTicks = c.ticks;
        // out starts at 12345 so a missing write shows, and the same answer must come back when
        // out is null.
        int64_t out = 12345;
        EXPECT_EQ(c.seconds, CmnTimeSeconds(&out)) << c.what;
        EXPECT_EQ(c.seconds, out) << c.what;
        EXPECT_EQ(c.seconds, CmnTimeSeconds(nullptr)) << c.what;
    }
    EXPECT_EQ(0, CmnTimeSetSystemCall(nullptr, nullptr));
}

TEST(TimeSeconds, TheRealClockAgreesWithTheRuntime)
{
    // The layer's seconds must lie between two time() readings taken around it. This is checked
    // three times, each allowing at most one second to pass between the readings.
    for (int i = 0; i < 3; i++) {
        int64_t before = (int64_t)time(NULL);
        int64_t seconds = CmnTimeSeconds(nullptr);
        int64_t after = (int64_t)time(NULL);
        EXPECT_LE(before, seconds);
        EXPECT_LE(seconds, after);
        EXPECT_LE(after - before, 1);
    }
}

TEST_F(TimeTest, SleepsInMilliseconds)
{
    // Pauses truncate to milliseconds: 2 s and 345678901 ns give 2345 ms, 1500000 us gives 1500,
    // and 999 us gives 0.
    EXPECT_EQ(0, CmnSleep(2, 345678901, nullptr));
    EXPECT_EQ(0, CmnSleepSeconds(3, nullptr));
    EXPECT_EQ(0, CmnSleepMicroseconds(1500000, nullptr));
    EXPECT_EQ(0, CmnSleepMicroseconds(999, nullptr));
    /* A negative pause is no pause, not a wait of weeks. */
    EXPECT_EQ(0, CmnSleep(-1, 0, nullptr));
    EXPECT_EQ((std::vector<DWORD>{2345, 3000, 1500, 0, 0}), g_sleeps);
}

TEST_F(TimeTest, ZoneOffsetIncludesTheDaylightBias)
{
    struct Case {
        long bias;
        long daylightBias;
        errno_t biasError;
        errno_t daylightError;
        int32_t result;
        int32_t offset;
    } cases[] = {
        {-3600, -3600, 0, 0, 0, 7200},        {18000, -3600, 0, 0, 0, -14400},
        {-19800, 0, 0, 0, 0, 19800},          {-3600, -3600, EINVAL, 0, EINVAL, 0},
        {-3600, -3600, 0, EINVAL, EINVAL, 0},
    };
    // The offset is -(bias + daylight bias) seconds east of UTC: -3600 and -3600 give 7200, while
    // 18000 and -3600 give -14400. Either error is returned as it is, with the offset set to 0.
    for (const Case &c : cases) {
        g_bias = c.bias;
        g_daylightBias = c.daylightBias;
        g_biasError = c.biasError;
        g_daylightError = c.daylightError;
        int32_t offset = 99;
        EXPECT_EQ(c.result, CmnTimeZoneOffset(&offset)) << c.bias << " " << c.daylightBias;
        EXPECT_EQ(c.offset, offset) << c.bias << " " << c.daylightBias;
    }
}

TEST_F(TimeTest, Iso8601TextEndsInTheZoneOffset)
{
    struct Case {
        long bias;
        long daylightBias;
        errno_t biasError;
        const char *text;
    } cases[] = {
        {-3600, -3600, 0, "2024-03-05T07:08:09+0200"}, /* one hour east, summer offset always */
        {19800, 0, 0, "2024-03-05T07:08:09-0530"},
        {-19800, 0, 0, "2024-03-05T07:08:09+0530"},
        {0, 0, 0, "2024-03-05T07:08:09+0000"},
        {18000, -3600, 0, "2024-03-05T07:08:09-0400"},
        {-3600, -3600, EINVAL, "2024-03-05T07:08:09+0000"}, /* offset unknown: 0 */
    };
    int32_t seconds = 1709618889;
    for (const Case &c : cases) {
        g_bias = c.bias;
        g_daylightBias = c.daylightBias;
        g_biasError = c.biasError;
        g_daylightError = 0;
        // 25 bytes hold the 24 characters and the terminator. The '#' fill makes a missing
        // terminator show, and strnlen stops at 25.
        char buffer[25];
        memset(buffer, '#', sizeof(buffer));
        CollectSink sink;
        EXPECT_EQ(0, CmnTimeFormatIso8601(buffer, sizeof(buffer), 0, &seconds, sink.get()));
        EXPECT_EQ(std::string(c.text), std::string(buffer, strnlen(buffer, sizeof(buffer))));
        EXPECT_TRUE(sink.codes().empty());
    }
}

TEST_F(TimeTest, Iso8601RefusalsInOrder)
{
    int32_t seconds = 0;
    char buffer[32];
    struct Case {
        const char *what;
        char *buffer;
        uint64_t length;
        uint32_t flags;
        const int32_t *seconds;
        bool localFails;
        int32_t result;
    } cases[] = {
        {"flags before everything", nullptr, 0, 1, nullptr, false, CMN_ERR_BAD_ARGUMENT},
        {"null buffer", nullptr, 32, 0, &seconds, false, CMN_ERR_NULL_POINTER},
        {"24 bytes is too small", buffer, 24, 0, &seconds, false, CMN_ERR_BUFFER},
        {"null seconds", buffer, 32, 0, nullptr, false, CMN_ERR_BAD_ARGUMENT},
        {"no local time", buffer, 32, 0, &seconds, true, CMN_ERR_BUFFER},
    };
    // Refusals come in this order: flags before everything else, even with a null buffer, then a
    // null buffer, then a length below 25, then null seconds, then a failed local time. Each
    // refusal is reported once and leaves the buffer's first byte as '#'.
    for (const Case &c : cases) {
        g_localFails = c.localFails;
        CollectSink sink;
        memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(c.result,
                  CmnTimeFormatIso8601(c.buffer, c.length, c.flags, c.seconds, sink.get()))
            << c.what;
        EXPECT_EQ(std::vector<uint32_t>{(uint32_t)c.result}, sink.codes()) << c.what;
        EXPECT_EQ('#', buffer[0]) << c.what;
    }

    g_localFails = false;
    // A failing strftime is reported as CMN_ERR_BUFFER, with errno ERANGE as its OS error.
    ASSERT_EQ(0, CmnTimeSetSystemCall("strftime", (CmnSysCallFn)failingStrftime));
    CollectSink sink;
    EXPECT_EQ(CMN_ERR_BUFFER,
              CmnTimeFormatIso8601(buffer, sizeof(buffer), 0, &seconds, sink.get()));
    ASSERT_NE(nullptr, sink.newest());
    EXPECT_EQ((uint32_t)CMN_ERR_BUFFER, sink.newest()->code);
    EXPECT_EQ((uint32_t)ERANGE, sink.newest()->osError);
    // gmtime is not one of the swappable names, so the seam answers CMN_ERR_NOT_FOUND.
    EXPECT_EQ(CMN_ERR_NOT_FOUND, CmnTimeSetSystemCall("gmtime", nullptr));
}

/* The real runtime: a time before 1970 has no local form and is refused, not dereferenced. */
TEST(TimeRuntime, Iso8601OfTheRealClock)
{
    int64_t now = CmnTimeSeconds(nullptr);
    // The current seconds are cut to 32 bits for the formatting call.
    int32_t seconds = (int32_t)now;
    char buffer[25];
    EXPECT_EQ(0, CmnTimeFormatIso8601(buffer, sizeof(buffer), 0, &seconds, nullptr));
    // The 24 characters are the date, 'T' at index 10, the time, and the sign of the zone offset
    // at index 19.
    EXPECT_EQ(24u, strlen(buffer));
    EXPECT_EQ('T', buffer[10]);
    EXPECT_TRUE(buffer[19] == '+' || buffer[19] == '-') << buffer;

    struct tm *local = CmnLocalTime(&now);
    ASSERT_NE(nullptr, local);
    // atoi reads the leading year digits and stops at the first '-'.
    EXPECT_EQ(local->tm_year + 1900, atoi(buffer));

    int32_t before = -100000;
    EXPECT_EQ(CMN_ERR_BUFFER, CmnTimeFormatIso8601(buffer, sizeof(buffer), 0, &before, nullptr));

    CmnTime clock{};
    EXPECT_EQ(0, CmnTimeNow(&clock));
    // CmnTimeNow and CmnTimeSeconds read the real clock at slightly different moments, so up to 2
    // s of difference is allowed.
    EXPECT_LE(std::abs((int64_t)clock.sec - now), 2);
    EXPECT_GE(clock.usec, 0);
    EXPECT_LT(clock.usec, 1000000);
}
