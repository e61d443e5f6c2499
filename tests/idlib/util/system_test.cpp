/*
 * Tests the user-name, environment and command-line helpers, with their results measured in UTF-8
 * bytes. GetUserNameW and GetCommandLineW are replaced through l_sysutil_set_system_call by fakes
 * that read the file-level pointers s_userName and s_commandLine. Tests change those pointers
 * between calls. The replaced rows are not restored afterwards.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idlib/util/l_sysutil.h"

namespace {

const wchar_t *s_userName = L"abcdef";

// Behaves like GetUserNameW. With no buffer or too few units it reports the units needed,
// terminator included, and ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI fake_user_name(LPWSTR buffer, LPDWORD units)
{
    DWORD needed = (DWORD)wcslen(s_userName) + 1;
    if (buffer == NULL || *units < needed) {
        *units = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    wcscpy(buffer, s_userName);
    *units = needed;
    return TRUE;
}

TEST(SysNames, UserNameIsCutToTheBuffer)
{
    ASSERT_EQ(0, l_sysutil_set_system_call("GetUserNameW", (CmnSysCallFn)fake_user_name));
    char buffer[16];
    memset(buffer, 'x', sizeof buffer);
    // A 4-byte buffer takes "abc" plus the terminator and returns 3. buffer[4] stays 'x', so
    // nothing is written past the size.
    EXPECT_EQ(3, l_user_name_utf8(buffer, 4));
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ('x', buffer[4]);

    memset(buffer, 'x', sizeof buffer);
    // The whole name returns 7, six bytes plus the terminator. The remaining 9 bytes of the buffer
    // are zeroed.
    EXPECT_EQ(7, l_user_name_utf8(buffer, (int)sizeof buffer));
    EXPECT_STREQ("abcdef", buffer);
    EXPECT_EQ(std::string(sizeof buffer - 7, '\0'), std::string(buffer + 7, sizeof buffer - 7));

    // A null buffer with size 0 asks for the size. A null buffer with size 4 gives 0.
    EXPECT_EQ(7, l_user_name_utf8(NULL, 0));
    EXPECT_EQ(0, l_user_name_utf8(NULL, 4));

    s_userName = L"J\u00fcrgen"; /* the ü takes two UTF-8 bytes */
    // Six characters, one taking two bytes, plus the terminator make 8.
    EXPECT_EQ(8, l_user_name_utf8(NULL, 0));
    EXPECT_EQ(8, l_user_name_utf8(buffer, (int)sizeof buffer));
    EXPECT_STREQ("J\xc3\xbcrgen", buffer);
}

TEST(SysNames, EnvironmentValuesAreMeasuredInUtf8Bytes)
{
    /* Three UTF-16 units, but five UTF-8 bytes with the terminator. */
    ASSERT_TRUE(SetEnvironmentVariableW(L"P6_WIDE_VALUE", L"\u00e9\u00e9"));
    EXPECT_EQ(5, l_environment_value(NULL, "P6_WIDE_VALUE", NULL, 0));

    char buffer[8];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(5, l_environment_value(NULL, "P6_WIDE_VALUE", buffer, (int)sizeof buffer));
    EXPECT_STREQ("\xc3\xa9\xc3\xa9", buffer);

    memset(buffer, 'x', sizeof buffer);
    // Three bytes hold one two-byte character and the terminator, so it returns 2. The second
    // character is not split and buffer[3] is untouched.
    EXPECT_EQ(2, l_environment_value(NULL, "P6_WIDE_VALUE", buffer, 3));
    EXPECT_EQ(std::string("\xc3\xa9\0", 3), std::string(buffer, 3));
    EXPECT_EQ('x', buffer[3]);

    EXPECT_EQ(0, l_environment_value(NULL, "P6_NOT_SET_AT_ALL", buffer, (int)sizeof buffer));
    EXPECT_EQ(0, l_environment_value(NULL, NULL, buffer, (int)sizeof buffer));
}

const wchar_t *s_commandLine = L"";
LPWSTR WINAPI fake_command_line(void)
{
    return (LPWSTR)s_commandLine;
}

// count starts at -1 so an unwritten count shows up. The array is freed with its count.
std::vector<std::string> split(const wchar_t *line)
{
    s_commandLine = line;
    EXPECT_EQ(0, l_sysutil_set_system_call("GetCommandLineW", (CmnSysCallFn)fake_command_line));
    int count = -1;
    char **args = l_command_line_args(&count);
    std::vector<std::string> result;
    for (int i = 0; i < count; i++)
        result.push_back(args[i]);
    l_free_text_array(count, args);
    return result;
}

TEST(SysNames, CommandLineSplitsAtBlanksAndQuotes)
{
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"prog.exe", "a b", "c"}), split(L"prog.exe \"a b\"  c"));
    // An unclosed quote runs to the end of the line.
    EXPECT_EQ((V{"x", "open"}), split(L"  x \"open"));
    EXPECT_EQ((V{"\xc3\xa9t\xc3\xa9"}), split(L"\u00e9t\u00e9"));
    EXPECT_EQ(V{}, split(L""));
    EXPECT_EQ(V{}, split(L"    "));

    std::wstring longArgument(3000, L'q');
    V cut = split(longArgument.c_str());
    ASSERT_EQ(1u, cut.size());
    // A 3000-character argument is cut to 2047 bytes.
    EXPECT_EQ(std::string(2047, 'q'), cut[0]);

    // A null count pointer gives null.
    EXPECT_EQ(nullptr, l_command_line_args(NULL));
}

} /* namespace */
