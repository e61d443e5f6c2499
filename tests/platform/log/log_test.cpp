/*
 * Tests the file log sink and the event-log writer through replaceable system calls. LogFileTest
 * fixes the time and process id, so each line begins with a known prefix. Sinks that open the same
 * path text share one counted CmnLogFile, which s_logFileLookup finds until the last sink closes.
 * Each line holds, separated by commas, the time, process id, context in hex, source line, kind,
 * code, and then the text or OS error. EventLogTest replaces the three event-log calls with fakes
 * that record their arguments in s_events.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/log/cmn_log_int.h"
#include "platform/wmi/cmn_wmi_int.h"
#include "support/read_file.h"

namespace {

// Builds the file name from the process id, so runs in separate processes write separate files.
std::string uniquePath(const char *stem)
{
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s_%lu.log", stem, (unsigned long)GetCurrentProcessId());
    return path;
}

/* 2024-03-05T07:08:09Z from process 4242. */
time_t fixedTime(time_t *out)
{
    // Like time(), it accepts a null out argument and fills it only when one is given.
    if (out != NULL) {
        *out = 1709622489;
    }
    return 1709622489;
}
DWORD WINAPI fixedProcessId(void)
{
    return 4242;
}

class LogFileTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Installed before each test, so every line written below starts with the same fixed time
        // and process id 4242.
        CmnLogSetSystemCall("time", (CmnSysCallFn)fixedTime);
        CmnLogSetSystemCall("GetCurrentProcessId", (CmnSysCallFn)fixedProcessId);
    }
};

TEST_F(LogFileTest, SinksOnOnePathShareOneCountedStream)
{
    std::string path = uniquePath("shared");
    CmnLogSink *first = CmnLogSinkOpen(path.c_str(), 1, 1, NULL);
    CmnLogSink *second = CmnLogSinkOpen(path.c_str(), 1, 0, NULL);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // With a null context, the sink uses itself as its context.
    EXPECT_EQ(first->context, first);
    EXPECT_EQ(first->file, second->file);
    // The second open of the same path text reuses the first file entry and counts it.
    EXPECT_EQ(first->file->refCount, 2);
    EXPECT_STREQ(first->file->path, path.c_str());
    // The registry is keyed by the path text.
    EXPECT_EQ(s_logFileLookup(path.c_str()), first->file);

    // Closing one sink only lowers the count; the entry stays for the other sink.
    CmnLogSinkClose(first);
    CmnLogFile *file = s_logFileLookup(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->refCount, 1);

    CmnLogSinkClose(second);
    // The last close removes the entry.
    EXPECT_EQ(s_logFileLookup(path.c_str()), nullptr);
    /* The stream is closed, so the file can go. */
    EXPECT_EQ(remove(path.c_str()), 0);
}

TEST_F(LogFileTest, TwoTextsForOneFileAreTwoEntries)
{
    std::string path = uniquePath("twonames");
    // Names the same file with different text, so the registry sees two paths.
    std::string dotted = "./" + path;
    CmnLogSink *plain = CmnLogSinkOpen(path.c_str(), 1, 1, (void *)0x1);
    CmnLogSink *withDot = CmnLogSinkOpen(dotted.c_str(), 1, 1, (void *)0x2);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(withDot, nullptr);
    EXPECT_NE(plain->file, withDot->file);
    EXPECT_NE(plain->file->stream, withDot->file->stream);
    EXPECT_EQ(plain->file->refCount, 1);
    EXPECT_EQ(withDot->file->refCount, 1);

    // Contexts 1 and 2 appear in hex as the third field of each line.
    plain->onMessage(plain->context, 1, "one", 10);
    withDot->onMessage(withDot->context, 2, "two", 20);
    CmnLogSinkClose(plain);
    CmnLogSinkClose(withDot);
    // Both streams reach the same file, and the two closes flush a line each.
    EXPECT_EQ(readFile(path), "2024-03-05T07:08:09Z,4242,1,10,Debug,1,one\n"
                              "2024-03-05T07:08:09Z,4242,2,20,Debug,2,two\n");
    remove(path.c_str());
}

TEST_F(LogFileTest, SinkWithoutWritersHoldsTheFileOpen)
{
    std::string path = uniquePath("silent");
    // With both flags 0, neither callback is set.
    CmnLogSink *sink = CmnLogSinkOpen(path.c_str(), 0, 0, NULL);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->onError, nullptr);
    EXPECT_EQ(sink->onMessage, nullptr);
    /* Reports through the sink are dropped, but the failure code still comes back. */
    EXPECT_EQ(CmnErrSinkReport((CmnErrSink *)sink, 14, 5, 1), 14);
    CmnErrSinkTrace((CmnErrSink *)sink, 9, "dropped", 2);
    EXPECT_NE(s_logFileLookup(path.c_str()), nullptr);
    CmnLogSinkClose(sink);
    EXPECT_EQ(s_logFileLookup(path.c_str()), nullptr);
    EXPECT_EQ(readFile(path), "");
    remove(path.c_str());
}

TEST_F(LogFileTest, WritesExactErrorAndDebugLines)
{
    std::string path = uniquePath("lines");
    // Only the low 32 bits of the context appear in the lines, as hex: "234abcd0".
    CmnLogSink *sink = CmnLogSinkOpen(path.c_str(), 1, 1, (void *)(uintptr_t)0x1234ABCD0ull);
    ASSERT_NE(sink, nullptr);
    /* The log sink's callback answers 0; the report still carries the failure code. */
    EXPECT_EQ(CmnErrSinkReport((CmnErrSink *)sink, 14, 0x80041010u, 358), 14);
    EXPECT_EQ(sink->onMessage(sink->context, 9, "QEMU detected", 77), 0);
    // Null text gives an empty last field.
    EXPECT_EQ(sink->onMessage(sink->context, 3, NULL, 78), 0);
    EXPECT_EQ(sink->onError(sink->context, 3, 0, 12), 0);
    CmnLogSinkClose(sink);
    EXPECT_EQ(readFile(path), "2024-03-05T07:08:09Z,4242,234abcd0,358,Error,14,-2147217392\n"
                              "2024-03-05T07:08:09Z,4242,234abcd0,77,Debug,9,QEMU detected\n"
                              "2024-03-05T07:08:09Z,4242,234abcd0,78,Debug,3,\n"
                              "2024-03-05T07:08:09Z,4242,234abcd0,12,Error,3,0\n");
    remove(path.c_str());
}

TEST_F(LogFileTest, OpenOfAnUnwritablePathGivesNullAndLeavesNoEntry)
{
    // The directory does not exist, so the open fails and no entry is left behind.
    const char *path = "no_such_directory_here\\x.log";
    EXPECT_EQ(CmnLogSinkOpen(path, 1, 1, NULL), nullptr);
    EXPECT_EQ(s_logFileLookup(path), nullptr);
    EXPECT_EQ(CmnLogSinkOpen(NULL, 1, 1, NULL), nullptr);
    // Closing null is accepted.
    CmnLogSinkClose(NULL);
}

HRESULT WINAPI failingCoInitializeEx(LPVOID, DWORD)
{
    return E_OUTOFMEMORY;
}

TEST_F(LogFileTest, PlatformFailureLoggedThroughTheSinkStaysAFailure)
{
    std::string path = uniquePath("wmifail");
    CmnLogSink *sink = CmnLogSinkOpen(path.c_str(), 1, 0, (void *)0x10);
    ASSERT_NE(sink, nullptr);
    // With COM initialization failing, creation gives null, and the sink logs code 14 with
    // E_OUTOFMEMORY as a signed decimal.
    CmnWmiSetSystemCall("CoInitializeEx", (CmnSysCallFn)failingCoInitializeEx);
    EXPECT_EQ(CmnWmiCreate((CmnErrSink *)sink), nullptr);
    CmnWmiSetSystemCall("CoInitializeEx", NULL);
    CmnLogSinkClose(sink);
    std::string text = readFile(path);
    EXPECT_EQ(text.rfind("2024-03-05T07:08:09Z,4242,10,", 0), 0u) << text;
    EXPECT_NE(text.find(",Error,14,-2147024882\n"), std::string::npos) << text;
    remove(path.c_str());
}

/* Sinks outlive the exit-time clean-up when their owners never close them. The handler
   below is registered before the log files' own, so it runs after their clean-up. */
CmnLogSink *s_lateSink = NULL;
std::string s_latePath;
std::string s_otherPath;

// Runs at exit, after the log clean-up. Writing through the sink and closing it must leave the
// file unchanged. _exit(3) gives a failing exit status, since the gtest results have already been
// reported by then.
void closeAfterCleanup(void)
{
    std::string before = readFile(s_latePath);
    s_lateSink->onMessage(s_lateSink->context, 1, "after clean-up", 1);
    s_lateSink->onError(s_lateSink->context, 1, 0, 2);
    CmnLogSinkClose(s_lateSink);
    std::string after = readFile(s_latePath);
    remove(s_latePath.c_str());
    remove(s_otherPath.c_str());
    if (before != "2024-03-05T07:08:09Z,4242,0,5,Debug,1,before\n" || after != before) {
        _exit(3);
    }
}

TEST_F(LogFileTest, SinkClosedAfterExitCleanupTouchesNothingFreed)
{
    s_latePath = uniquePath("late");
    // atexit runs handlers in reverse order of registration, which is why this one is registered
    // before any sink is opened.
    atexit(closeAfterCleanup);
    s_lateSink = CmnLogSinkOpen(s_latePath.c_str(), 1, 1, NULL);
    ASSERT_NE(s_lateSink, nullptr);
    s_lateSink->onMessage(s_lateSink->context, 1, "before", 5);
    /* A second path makes the clean-up walk more than one entry. */
    s_otherPath = uniquePath("late_other");
    // This sink is never closed, so the clean-up has a second entry to release.
    ASSERT_NE(CmnLogSinkOpen(s_otherPath.c_str(), 1, 1, NULL), nullptr);
}

/* ---- Event log ------------------------------------------------------------------------- */

struct EventCalls {
    std::string source;
    int registered = 0;
    int deregistered = 0;
    int reported = 0;
    // A value that no entry type has, so a missing report shows.
    WORD type = 0xFFFF;
    std::string text;
    HANDLE handle = (HANDLE)0x1234;
    // The value that the fake report returns.
    BOOL reportResult = TRUE;
};
EventCalls s_events;

HANDLE WINAPI fakeRegister(LPCSTR server, LPCSTR source)
{
    // A null server means the local machine; a null source is recorded as "(null)".
    EXPECT_EQ(server, nullptr);
    s_events.registered++;
    s_events.source = source != NULL ? source : "(null)";
    return s_events.handle;
}

BOOL WINAPI fakeReport(HANDLE handle, WORD type, WORD category, DWORD id, PSID user, WORD count,
                       DWORD rawSize, LPCSTR *strings, LPVOID raw)
{
    // Checks the fixed form of each report: one string, with no category, id, user or raw data.
    EXPECT_EQ(handle, s_events.handle);
    EXPECT_EQ(category, 0);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(rawSize, 0u);
    EXPECT_EQ(raw, nullptr);
    s_events.reported++;
    s_events.type = type;
    s_events.text = strings[0];
    return s_events.reportResult;
}

BOOL WINAPI fakeDeregister(HANDLE handle)
{
    EXPECT_EQ(handle, s_events.handle);
    s_events.deregistered++;
    return TRUE;
}

class EventLogTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Clears the records from the previous test before the fakes are installed.
        s_events = EventCalls();
        CmnLogSetSystemCall("RegisterEventSourceA", (CmnSysCallFn)fakeRegister);
        CmnLogSetSystemCall("ReportEventA", (CmnSysCallFn)fakeReport);
        CmnLogSetSystemCall("DeregisterEventSource", (CmnSysCallFn)fakeDeregister);
    }
};

TEST_F(EventLogTest, TypeChoosesTheEntryKindAndNullSourceIsTheDefault)
{
    const struct {
        const char *source;
        int32_t type;
        WORD entry;
        const char *registered;
    } cases[] = {
        {NULL, 1, EVENTLOG_ERROR_TYPE, "Quenbar"},
        {"VmWatch", 2, EVENTLOG_WARNING_TYPE, "VmWatch"},
        {NULL, 0, EVENTLOG_INFORMATION_TYPE, "Quenbar"},
        {NULL, 3, EVENTLOG_INFORMATION_TYPE, "Quenbar"},
        {NULL, -7, EVENTLOG_INFORMATION_TYPE, "Quenbar"},
    };
    for (const auto &c : cases) {
        // Reset per case, so each call must deregister exactly once.
        s_events = EventCalls();
        EXPECT_EQ(CmnEventLogPrintf(c.source, c.type, "attr %d changed to %s", 4, "x"), 0);
        EXPECT_EQ(s_events.source, c.registered);
        EXPECT_EQ(s_events.type, c.entry) << c.type;
        EXPECT_EQ(s_events.text, "attr 4 changed to x");
        EXPECT_EQ(s_events.deregistered, 1);
    }
}

TEST_F(EventLogTest, MessageOf511CharactersIsReportedWholeAnd512AreRefused)
{
    std::string longest(511, 'm');
    // 511 characters are reported whole.
    EXPECT_EQ(CmnEventLogPrintf(NULL, 1, "%s", longest.c_str()), 0);
    EXPECT_EQ(s_events.text, longest);

    s_events = EventCalls();
    std::string tooLong(512, 'm');
    // 512 characters are refused with 12 before any source is registered.
    EXPECT_EQ(CmnEventLogPrintf(NULL, 1, "%s", tooLong.c_str()), 12);
    EXPECT_EQ(s_events.registered, 0);
    EXPECT_EQ(s_events.reported, 0);
}

HANDLE WINAPI refusingRegister(LPCSTR, LPCSTR)
{
    return NULL;
}

TEST_F(EventLogTest, FailuresOfTheEventLogReturnOne)
{
    CmnLogSetSystemCall("RegisterEventSourceA", (CmnSysCallFn)refusingRegister);
    // A failed registration gives 1, and nothing is reported or given back.
    EXPECT_EQ(CmnEventLogPrintf("Src", 1, "text"), 1);
    EXPECT_EQ(s_events.reported, 0);
    EXPECT_EQ(s_events.deregistered, 0);

    CmnLogSetSystemCall("RegisterEventSourceA", (CmnSysCallFn)fakeRegister);
    s_events.reportResult = FALSE;
    EXPECT_EQ(CmnEventLogPrintf("Src", 1, "text"), 1);
    EXPECT_EQ(s_events.reported, 1);
    /* The source handle is given back also when the report failed. */
    EXPECT_EQ(s_events.deregistered, 1);
}

TEST(EventLogRealTest, ReportsThroughTheSystemEventLog)
{
    // An unknown call name is refused with 32.
    EXPECT_EQ(CmnLogSetSystemCall("NoSuchCall", NULL), 32);
    // Writes one warning entry, type 2, and expects 0.
    EXPECT_EQ(CmnEventLogPrintf(NULL, 2, "hostid test entry %d", 1), 0);
}

} /* namespace */
