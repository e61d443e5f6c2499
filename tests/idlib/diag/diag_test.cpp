/*
 * Tests how diagnostics output is chosen and shared, and how the logger setting is parsed.
 * l_open_diagnostics picks a stream once: a standard stream by name, or for a leading number it
 * sets the job's level and opens a kurn file named from the process id, trying the configured
 * directory, the current directory, a fixed directory and at last standard error, writing a note
 * for each fallback. Each open counts a reference that l_close_diagnostics drops, a file closing
 * only at the last one, and l_diag_reference adjusts that count directly. l_open_logger parses its
 * setting only the first time and gives every job its own sink over one shared file. Seams replace
 * the process id and lock calls to steer these paths.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "idlib/api/l_job_record.h"
#include "idlib/diag/l_diag.h"
#include "platform/log/cmn_log_int.h"
#include "platform/thread/cmn_thread_int.h"
#include "support/collect_sink.h"
#include "support/read_file.h"

namespace {

// The notes end without a newline, so the next text follows them directly, as the expected file
// contents show.
const char NOTE_CURRENT_DIR[] =
    "Norvik Diagnostic file could not be created at NORVIK_DIAGNOSTICS_PATH thus created in "
    "current directory";
const char NOTE_THIRD_DIR[] =
    "Norvik Diagnostic file could not be created at current directory or at "
    "NORVIK_DIAGNOSTICS_PATH thus created at : ";
const char NOTE_STDERR[] =
    "Norvik Diagnostic file set to stderr, as file could not be created on any path.";
const char THIRD_DIR[] = "C:\\Windows\\Temp";

// True for a directory as well as for a file.
bool exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Process id the fake GetCurrentProcessId answers; tests set it to choose the diagnostics file
// name.
DWORD s_fakePid = 0;
DWORD WINAPI fakeProcessId(void)
{
    return s_fakePid;
}

void setEnv(const char *name, const char *value)
{
    // An empty value removes the variable, so NULL means unset.
    _putenv_s(name, value != NULL ? value : "");
}

/* A job as the set-up hands it to the diagnostics: zeroed, with its state block. */
class DiagTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        job.state = &state;
        // A level the opens can be checked against: a stream chosen by name leaves 7, a numbered
        // setting overwrites it.
        state.diagLevel = 7;
        l_diag_set_system_call("GetCurrentProcessId", (CmnSysCallFn)fakeProcessId);
        setEnv("NORVIK_DIAGNOSTICS", NULL);
        setEnv("NORVIK_DIAGNOSTICS_PATH", NULL);
        setEnv("NORVIK_LOGGER", NULL);
        setEnv("KV_APP_DISABLE_CACHE_READ", "1");
    }
    /* A directory of this test's own, named after the fake process id. */
    std::string makeDir(const char *stem)
    {
        char name[64];
        // Uses the real GetCurrentProcessId; the CreateDirectoryA result is ignored, so an
        // existing directory is reused.
        snprintf(name, sizeof name, "%s_%lu", stem, (unsigned long)GetCurrentProcessId());
        CreateDirectoryA(name, NULL);
        return name;
    }
    Job job = {};
    JobState state = {};
};

TEST_F(DiagTest, StandardStreamsAreChosenByName)
{
    const struct {
        const char *value;
        FILE *stream;
    } cases[] = {{"stdout", stdout}, {"stderr", stderr}};
    for (const auto &c : cases) {
        setEnv("NORVIK_DIAGNOSTICS", c.value);
        l_open_diagnostics(&job);
        EXPECT_EQ(l_diag_stream(), c.stream) << c.value;
        EXPECT_EQ(state.diagLevel, 7);
        /* Standard streams are never closed; the teardown leaves them chosen. */
        l_close_diagnostics();
        EXPECT_EQ(l_diag_stream(), c.stream);
        if (c.stream == stdout) {
            testing::internal::CaptureStdout();
            // l_diag_printf answers the formatted length: "resolved host 5\n" is 16 characters.
            EXPECT_EQ(l_diag_printf("resolved %s %d\n", "host", 5), 16);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "resolved host 5\n");
            break;
        }
    }
}

TEST_F(DiagTest, LevelOpensTheNumberedFileInTheConfiguredDirectory)
{
    std::string dir = makeDir("diagdir");
    setEnv("NORVIK_DIAGNOSTICS", "3");
    setEnv("NORVIK_DIAGNOSTICS_PATH", dir.c_str());
    // The name keeps the process id modulo 1000, taken on its magnitude as a signed value: 123456
    // gives 456, 42 stays 42, 7000 gives 0 and (DWORD)-2345 gives 345.
    const struct {
        DWORD pid;
        const char *name;
    } cases[] = {
        {123456, "kurn456.log"},
        {42, "kurn42.log"},
        {7000, "kurn0.log"},
        {(DWORD)-2345, "kurn345.log"},
    };
    for (const auto &c : cases) {
        s_fakePid = c.pid;
        l_open_diagnostics(&job);
        EXPECT_EQ(state.diagLevel, 3);
        FILE *stream = l_diag_stream();
        ASSERT_NE(stream, nullptr);
        EXPECT_NE(stream, stderr);
        EXPECT_EQ(l_diag_printf("line %d\n", 1), 7);
        l_close_diagnostics();
        // The open's reference was the only one, so this close closes the file and forgets the
        // stream, and the next case chooses again.
        EXPECT_EQ(l_diag_stream(), nullptr);
        std::string path = dir + "/" + c.name;
        EXPECT_EQ(readFile(path), "line 1\n") << path;
        remove(path.c_str());
    }
    RemoveDirectoryA(dir.c_str());
}

TEST_F(DiagTest, UnusableDirectoryFallsBackToTheCurrentDirectoryWithANote)
{
    const struct {
        DWORD pid;
        std::string dir;
    } cases[] = {
        {901, "no_such_diag_directory"},
        /* A joined path that does not fit counts as a failed open. */
        {902, std::string(5000, 'd')},
    };
    // Only the leading digits count as the level: "2xyz" gives 2.
    setEnv("NORVIK_DIAGNOSTICS", "2xyz");
    for (const auto &c : cases) {
        s_fakePid = c.pid;
        setEnv("NORVIK_DIAGNOSTICS_PATH", c.dir.c_str());
        l_open_diagnostics(&job);
        EXPECT_EQ(state.diagLevel, 2);
        EXPECT_EQ(l_diag_printf("%s\n", "next text"), 10);
        l_close_diagnostics();
        std::string name = "kurn" + std::to_string(c.pid) + ".log";
        // After the configured directory fails, the file lands in the current directory, the note
        // ahead of the first text.
        EXPECT_EQ(readFile(name), std::string(NOTE_CURRENT_DIR) + "next text\n");
        remove(name.c_str());
    }
}

TEST_F(DiagTest, LastResortsAreTheHiddenDirectoryThenStandardError)
{
    setEnv("NORVIK_DIAGNOSTICS", "1");
    setEnv("NORVIK_DIAGNOSTICS_PATH", "no_such_diag_directory");
    /* A directory where the file should be makes that open fail. */
    s_fakePid = 903;
    std::string name = "kurn903.log";
    std::string hidden = std::string(THIRD_DIR) + "\\" + name;
    // A directory named kurn903.log blocks the current directory too, so the file goes to
    // THIRD_DIR, whose note ends with a space and that directory.
    ASSERT_TRUE(CreateDirectoryA(name.c_str(), NULL));
    l_open_diagnostics(&job);
    EXPECT_NE(l_diag_stream(), stderr);
    l_diag_printf("x\n");
    l_close_diagnostics();
    EXPECT_EQ(readFile(hidden), std::string(NOTE_THIRD_DIR) + " " + THIRD_DIR + "x\n");
    remove(hidden.c_str());

    // With the third place blocked as well, the stream is standard error and only the note is
    // written there.
    ASSERT_TRUE(CreateDirectoryA(hidden.c_str(), NULL));
    testing::internal::CaptureStderr();
    l_open_diagnostics(&job);
    std::string captured = testing::internal::GetCapturedStderr();
    EXPECT_EQ(l_diag_stream(), stderr);
    EXPECT_EQ(captured, NOTE_STDERR);
    RemoveDirectoryA(hidden.c_str());
    RemoveDirectoryA(name.c_str());
}

TEST_F(DiagTest, FileStaysOpenUntilTheLastReferenceIsDropped)
{
    s_fakePid = 904;
    std::string name = "kurn904.log";
    setEnv("NORVIK_DIAGNOSTICS", "1");
    l_open_diagnostics(&job);
    FILE *stream = l_diag_stream();
    ASSERT_NE(stream, nullptr);
    /* Once chosen, the stream is not chosen again. */
    setEnv("NORVIK_DIAGNOSTICS", "stdout");
    l_open_diagnostics(&job);
    EXPECT_EQ(l_diag_stream(), stream);

    l_close_diagnostics();
    // One reference is still held, so the file stays open and writable.
    EXPECT_EQ(l_diag_stream(), stream);
    EXPECT_EQ(l_diag_printf("still open\n"), 11);
    l_close_diagnostics();
    EXPECT_EQ(l_diag_stream(), nullptr);
    // With the directory setting unset, the file lands in the current directory behind the note.
    EXPECT_EQ(readFile(name), std::string(NOTE_CURRENT_DIR) + "still open\n");
    remove(name.c_str());
}

TEST_F(DiagTest, JobSetUpWithoutAStreamGivesItsReferenceBack)
{
    /* A job of its own before the setting appears, then one that chooses the file: the
       file closes with the second job's teardown. */
    l_open_diagnostics(&job);
    // Without the setting no stream is chosen, yet the open still counts a reference that the
    // close gives back.
    EXPECT_EQ(l_diag_stream(), nullptr);
    l_close_diagnostics();

    s_fakePid = 906;
    std::string name = "kurn906.log";
    setEnv("NORVIK_DIAGNOSTICS", "1");
    l_open_diagnostics(&job);
    ASSERT_NE(l_diag_stream(), nullptr);
    l_close_diagnostics();
    EXPECT_EQ(l_diag_stream(), nullptr);
    // Taking a reference answers the new count; 1 shows the count was back at 0 after the second
    // close.
    EXPECT_EQ(l_diag_reference(1), 1);
    /* Closed, so the file can go. */
    EXPECT_EQ(remove(name.c_str()), 0);
}

TEST_F(DiagTest, FormattedTextIsBoundedByItsBuffer)
{
    std::string whole(32767, 'w');
    // With no stream chosen the lengths are still answered: 32767 formatted characters and 3 for
    // "abc".
    EXPECT_EQ(l_diag_printf("%s", whole.c_str()), 32767);
    EXPECT_EQ(l_diag_write("abc"), 3);

    s_fakePid = 905;
    std::string dir = makeDir("diagbig");
    setEnv("NORVIK_DIAGNOSTICS", "1");
    setEnv("NORVIK_DIAGNOSTICS_PATH", dir.c_str());
    l_open_diagnostics(&job);
    ASSERT_NE(l_diag_stream(), nullptr);
    EXPECT_EQ(l_diag_printf("%s", whole.c_str()), 32767);
    std::string tooLong(40000, 'L');
    // 40000 characters are cut to the buffer's 32767, and only those reach the file.
    EXPECT_EQ(l_diag_printf("%s", tooLong.c_str()), 32767);
    EXPECT_EQ(l_diag_write("end"), 3);
    l_close_diagnostics();
    std::string path = dir + "/kurn905.log";
    EXPECT_EQ(readFile(path), whole + std::string(32767, 'L') + "end");
    remove(path.c_str());
    RemoveDirectoryA(dir.c_str());
}

/* ---- Logger setting ---------------------------------------------------------------------- */

struct LoggerCase {
    // A valid setting is a kind letter, the code 5c3a in either letter case, a colon and a path;
    // the flags give whether a sink should open and which callbacks it has.
    const char *name;
    const char *value;
    bool opens;
    bool errors;
    bool debug;
};

class LoggerSettingTest : public DiagTest, public ::testing::WithParamInterface<LoggerCase> {};

TEST_P(LoggerSettingTest, OpensTheSinkTheSettingDescribes)
{
    const LoggerCase &c = GetParam();
    setEnv("NORVIK_LOGGER", c.value);
    // l_open_logger answers 0 whether or not the setting is accepted.
    EXPECT_EQ(l_open_logger(&job), 0);
    if (!c.opens) {
        EXPECT_EQ(state.logger, nullptr);
        return;
    }
    ASSERT_NE(state.logger, nullptr);
    EXPECT_EQ(state.logger->onError != NULL, c.errors);
    EXPECT_EQ(state.logger->onMessage != NULL, c.debug);
    EXPECT_EQ(state.logger->owner, &job);
    // c.value + 6 skips the six-character prefix, such as "A5c3a:", leaving the path.
    EXPECT_STREQ(state.logger->file->path, c.value + 6);
    CmnLogSinkClose(state.logger);
    remove(c.value + 6);
}

// A, E and D choose both callbacks, errors only or debug only; another code, another letter, an
// empty path, a misplaced colon, a non-hex digit or an empty value leaves no sink.
INSTANTIATE_TEST_SUITE_P(
    Forms, LoggerSettingTest,
    ::testing::Values(LoggerCase{"All", "A5c3a:logger_a.log", true, true, true},
                      LoggerCase{"ErrorsOnly", "E5c3a:logger_e.log", true, true, false},
                      LoggerCase{"DebugOnly", "D5c3a:logger_d.log", true, false, true},
                      LoggerCase{"UpperCaseDigits", "A5C3A:logger_upper.log", true, true, true},
                      LoggerCase{"OtherCode", "A1234:logger_code.log", false, false, false},
                      LoggerCase{"OtherKind", "X5c3a:logger_kind.log", false, false, false},
                      LoggerCase{"NoPath", "A5c3a:", false, false, false},
                      LoggerCase{"ColonMisplaced", "A5c3:alogger_colon.log", false, false, false},
                      LoggerCase{"NotHex", "A5c3g:logger_digit.log", false, false, false},
                      LoggerCase{"Empty", "", false, false, false}),
    [](const ::testing::TestParamInfo<LoggerCase> &info) { return std::string(info.param.name); });

TEST_F(DiagTest, LoggerIsParsedOnceAndEveryJobGetsItsOwnSink)
{
    std::string path = "logger_two_" + std::to_string(GetCurrentProcessId()) + ".log";
    std::string value = "D5c3a:" + path;
    setEnv("NORVIK_LOGGER", value.c_str());
    l_open_logger(&job);

    setEnv("NORVIK_LOGGER", "E5c3a:logger_ignored.log");
    Job second = {};
    JobState secondState = {};
    second.state = &secondState;
    // The changed setting is not read: the second sink still has kind D from the first parse and
    // logger_ignored.log is never made.
    l_open_logger(&second);

    ASSERT_NE(state.logger, nullptr);
    ASSERT_NE(secondState.logger, nullptr);
    EXPECT_NE(state.logger, secondState.logger);
    EXPECT_EQ(state.logger->file, secondState.logger->file);
    // Both sinks share one file, counted once for each.
    EXPECT_EQ(state.logger->file->refCount, 2);
    EXPECT_EQ(secondState.logger->onError, nullptr);
    EXPECT_NE(secondState.logger->onMessage, nullptr);
    EXPECT_EQ(secondState.logger->owner, &second);
    EXPECT_FALSE(exists("logger_ignored.log"));

    /* Two set-ups, two references on the diagnostics stream. */
    l_open_diagnostics(&job);
    l_open_diagnostics(&second);
    // Each open counted a reference though no stream was chosen, so one more take answers 3 and a
    // drop answers 2.
    EXPECT_EQ(l_diag_reference(1), 3);
    EXPECT_EQ(l_diag_reference(0), 2);

    CmnLogSinkClose(state.logger);
    CmnLogSinkClose(secondState.logger);
    remove(path.c_str());
}

TEST_F(DiagTest, RejectedLoggerSettingIsNotReadAgain)
{
    setEnv("NORVIK_LOGGER", "X5c3a:logger_rejected.log");
    l_open_logger(&job);
    EXPECT_EQ(state.logger, nullptr);
    setEnv("NORVIK_LOGGER", "A5c3a:logger_too_late.log");
    // The rejection is remembered, so the later valid setting is never read and its file never
    // made.
    l_open_logger(&job);
    EXPECT_EQ(state.logger, nullptr);
    EXPECT_FALSE(exists("logger_too_late.log"));
}

TEST_F(DiagTest, LoggerPathIsCutTo259Characters)
{
    /* The "./" steps keep the cut path naming a file in the current directory. */
    std::string kept;
    for (int i = 0; i < 122; i++) {
        kept += "./";
    }
    kept += "logger_cut_.log";
    // 122 "./" pairs make 244 characters and the file name 15 more.
    ASSERT_EQ(kept.size(), 259u);
    std::string value = "A5c3a:" + kept + "EXTRA";
    setEnv("NORVIK_LOGGER", value.c_str());
    l_open_logger(&job);
    ASSERT_NE(state.logger, nullptr);
    // Everything past 259 characters, here EXTRA, is dropped from the path.
    EXPECT_EQ(std::string(state.logger->file->path), kept);
    CmnLogSinkClose(state.logger);
    EXPECT_TRUE(exists("logger_cut_.log"));
    remove("logger_cut_.log");
}

TEST(DiagLockTest, LockIsMadeOnDemandAndTheSeamKnowsItsCalls)
{
    // The first call makes the lock; the second finds it and also answers 0.
    EXPECT_EQ(l_diag_lock_ensure(NULL), 0);
    EXPECT_EQ(l_diag_lock_ensure(NULL), 0);
    // The count starts at 0 in this test, so one take answers 1 and one drop answers 0.
    EXPECT_EQ(l_diag_reference(1), 1);
    EXPECT_EQ(l_diag_reference(0), 0);
    // An unknown call name is rejected.
    EXPECT_EQ(l_diag_set_system_call("NoSuchCall", NULL), CMN_ERR_NOT_FOUND);
}

int refuseLock(pthread_mutex_t *)
{
    return EDEADLK;
}

TEST(DiagLockTest, FailedSetUpReportsThePosixResult)
{
    // The diagnostics lock is taken through the thread module's seam, so refusing it there fails
    // the set-up.
    ASSERT_EQ(CmnThreadSetSystemCall("pthread_mutex_lock", (CmnSysCallFn)refuseLock), 0);
    CollectSink sink;
    EXPECT_NE(l_diag_lock_ensure(sink.get()), 0);
    CmnThreadSetSystemCall("pthread_mutex_lock", NULL);
    ASSERT_EQ(sink.codes(), std::vector<uint32_t>{20});
    EXPECT_EQ(sink.newest()->osError, (uint32_t)EDEADLK);
    EXPECT_EQ(sink.newest()->sourceLine, 1071u);
}

} /* namespace */
