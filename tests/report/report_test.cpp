/*
 * Runs the built report program as a child process and checks what it prints. run_report sets the
 * requested environment variables in this process so the child inherits them, sends the child's
 * standard output and error to pipes emptied by two reader threads, waits for the child, then
 * removes the variables again. lines_of splits the captured output into lines without trailing
 * carriage returns, and is_id_list matches the identifier fields. The tests check the six report
 * lines, check that command-line arguments change nothing but the date line, and check that a
 * refused time zone ends the run early with the job's error as the exit status.
 */
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "idlib.h"

namespace {

struct ReportRun {
    std::string out;
    std::string err;
    // The status stays at 0xFFFFFFFF when the process never started, so such a run cannot pass as
    // exit status 0.
    DWORD status = 0xFFFFFFFF;
};

/* Reads a pipe to its end on a thread of its own, so that neither pipe can fill up and stall
   the child. */
DWORD WINAPI drain(void *param)
{
    auto *ctx = static_cast<std::pair<HANDLE, std::string *> *>(param);
    char buffer[4096];
    DWORD got = 0;
    // ReadFile fails once every write end is closed and the child has exited, which ends the loop;
    // a zero-byte read also ends it.
    while (ReadFile(ctx->first, buffer, sizeof buffer, &got, NULL) && got > 0)
        ctx->second->append(buffer, got);
    return 0;
}

/* Runs the built program under the given extra environment variables (name, value; a null
   value removes the variable) and collects both output streams and the exit status. */
ReportRun run_report(const std::vector<std::pair<const char *, const char *>> &env,
                     const std::string &args = "")
{
    for (const auto &e : env)
        SetEnvironmentVariableA(e.first, e.second);
    ReportRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    EXPECT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
    EXPECT_TRUE(CreatePipe(&errRead, &errWrite, &inherit, 0));
    // Only the write ends go to the child; the read ends stay with this process alone.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process = {};
    // args is appended directly after the closing quote, so it must bring its own leading space,
    // as the second test's " -x ..." does.
    std::string command = "\"Z:" HOSTID_EXE "\"" + args;
    // CreateProcessA may write into its command line, so it gets a writable, null-terminated copy
    // instead of the string's buffer.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    BOOL started =
        CreateProcessA(NULL, line.data(), NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    EXPECT_TRUE(started) << GetLastError();
    // Closing this process's copies of the write ends lets the drain threads see end of file when
    // the child exits; left open, ReadFile would block until the wait times out.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    std::pair<HANDLE, std::string *> outCtx(outRead, &run.out), errCtx(errRead, &run.err);
    HANDLE readers[2] = {CreateThread(NULL, 0, drain, &outCtx, 0, NULL),
                         CreateThread(NULL, 0, drain, &errCtx, 0, NULL)};
    if (started) {
        // Waits at most 50 seconds; if the child is still running then, GetExitCodeProcess reports
        // STILL_ACTIVE as the status.
        WaitForSingleObject(process.hProcess, 50000);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    // The 10-second cap keeps a stuck reader from hanging the test.
    WaitForMultipleObjects(2, readers, TRUE, 10000);
    CloseHandle(readers[0]);
    CloseHandle(readers[1]);
    CloseHandle(outRead);
    CloseHandle(errRead);
    // Variables are removed, not restored, so any value they had before the run is lost.
    for (const auto &e : env)
        SetEnvironmentVariableA(e.first, NULL);
    return run;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        // Drops one carriage return so CRLF output compares equal; text after the last newline
        // still becomes a line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

/* One identifier, or several blank-separated ones inside one pair of double quotes. */
bool is_id_list(const std::string &text, const std::string &one)
{
    std::regex single(one);
    // The quoted form needs at least two identifiers, so one identifier inside quotes matches
    // neither pattern.
    std::regex several("\"(" + one + ")( (" + one + "))+\"");
    return std::regex_match(text, single) || std::regex_match(text, several);
}

TEST(Report, PrintsSixLinesAndExitsWithZero)
{
    ReportRun run = run_report({{"NORVIK_BATCH", "1"}});
    EXPECT_EQ(0u, run.status) << run.err;
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(6u, lines.size()) << run.out << run.err;
    EXPECT_EQ("Pelmora Solutions Norvik hostid generator", lines[0]);
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(" Date:      \\w{3} \\w{3} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex(" System:    Windows_NT V\\d+\\.\\d+ build:\\d+ ID:2 .*")))
        << lines[2];
    char computer[256] = {0};
    GetEnvironmentVariableA("COMPUTERNAME", computer, sizeof computer);
    EXPECT_EQ(std::string(" Host Name: ") + computer, lines[3]);

    const std::string norvik = " Norvik ID: ";
    ASSERT_EQ(0u, lines[4].rfind(norvik, 0)) << lines[4];
    std::string ids = lines[4].substr(norvik.size());
    // "ffffffff" is accepted in place of any identifier list.
    EXPECT_TRUE(ids == "ffffffff" || is_id_list(ids, "[0-9a-f]{12}")) << ids;

    const std::string hostId = " Host ID:   ";
    ASSERT_EQ(0u, lines[5].rfind(hostId, 0)) << lines[5];
    std::string composite = lines[5].substr(hostId.size());
    EXPECT_TRUE(is_id_list(composite, "COMPOSITE=[0-9A-F]{12}")) << composite;
}

TEST(Report, ArgumentsChangeNothing)
{
    ReportRun plain = run_report({{"NORVIK_BATCH", "1"}});
    ReportRun withArgs = run_report({{"NORVIK_BATCH", "1"}}, " -x \"some thing\" 42");
    EXPECT_EQ(plain.status, withArgs.status);
    std::vector<std::string> a = lines_of(plain.out), b = lines_of(withArgs.out);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        if (i != 1) { /* the date line moves on between the runs */
            EXPECT_EQ(a[i], b[i]);
        }
    }
}

TEST(Report, TimeZoneFailureEndsTheRunWithTheJobsError)
{
    /* Sixty hours east of UTC: the job's time-zone check refuses it. */
    ReportRun run = run_report({{"NORVIK_BATCH", "1"}, {"TZ", "CCC-60"}});
    // The child's exit status is the library's error code itself.
    EXPECT_EQ((DWORD)ERR_TIME_ZONE, run.status);
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(4u, lines.size()) << run.out;
    EXPECT_EQ("Pelmora Solutions Norvik hostid generator", lines[0]);
    EXPECT_EQ(0u, run.err.rfind("lc_new_job failed: ", 0)) << run.err;
    // The error text must hold the code followed directly by ",182".
    EXPECT_NE(std::string::npos, run.err.find(std::to_string(ERR_TIME_ZONE) + ",182")) << run.err;
}

} /* namespace */
