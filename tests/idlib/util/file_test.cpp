/*
 * Exercises the file, stat and directory-listing wrappers of l_sysutil.h against real files on
 * Windows. The SysFile fixture makes one directory per test process under the temporary path. It
 * keeps that directory's name twice: as UTF-16 in wdir for direct Win32 checks, and as UTF-8 in
 * dir for the wrappers. Each test builds UTF-8 paths from dir, calls a wrapper, and checks the
 * result either through Win32 or through the wrapper's own return codes, including null and empty
 * arguments. TearDown deletes only the names pushed to created, then removes the directory.
 */
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idlib/util/l_sysutil.h"

namespace {

/* A fresh directory of this test process under the temporary directory, in UTF-8. */
class SysFile : public ::testing::Test {
  protected:
    // The process id keeps concurrent test processes apart. The CreateDirectoryW result is
    // ignored, so an existing directory of that name is simply reused.
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        wdir = std::wstring(temp) + L"p6_sysfile_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(wdir.c_str(), NULL);
        // Each UTF-16 unit becomes at most three UTF-8 bytes, hence MAX_PATH * 3. The length -1
        // makes the conversion include the terminator.
        char narrow[MAX_PATH * 3];
        WideCharToMultiByte(CP_UTF8, 0, wdir.c_str(), -1, narrow, sizeof narrow, NULL, NULL);
        dir = narrow;
    }
    // RemoveDirectoryW fails quietly if any file not listed in created is still inside.
    void TearDown() override
    {
        for (const std::wstring &name : created)
            DeleteFileW((wdir + L"\\" + name).c_str());
        RemoveDirectoryW(wdir.c_str());
    }
    // Creates or truncates the file and writes the bytes without a terminator. A failed ASSERT
    // returns from this helper only, not from the calling test.
    void make_file(const std::wstring &name, const char *contents = "")
    {
        HANDLE h = CreateFileW((wdir + L"\\" + name).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        DWORD written = 0;
        // "hello" gives a 5-byte file, which the stat size checks rely on.
        WriteFile(h, contents, (DWORD)strlen(contents), &written, NULL);
        CloseHandle(h);
        created.push_back(name);
    }
    std::wstring wdir;
    std::string dir;
    // Names relative to wdir. Tests whose wrapper creates the file push its name themselves.
    std::vector<std::wstring> created;
};

TEST_F(SysFile, StreamOpensTheFileOfTheUnicodeName)
{
    // The UTF-8 bytes name the same file as the wide literal on the next line, so it is registered
    // for TearDown before it exists.
    std::string path = dir + "\\caf\xc3\xa9_\xe2\x82\xac.txt";
    created.push_back(L"caf\u00e9_\u20ac.txt");
    FILE *stream = l_open_stream(NULL, path.c_str(), "w");
    ASSERT_NE(nullptr, stream);
    fputs("hello", stream);
    EXPECT_EQ(0, l_fclose(stream));
    // Finding the file by its wide name shows the wrapper treated the path as UTF-8.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES,
              GetFileAttributesW((wdir + L"\\caf\u00e9_\u20ac.txt").c_str()));
    EXPECT_EQ(0, l_access(NULL, path.c_str(), 0));

    struct _stat info;
    ASSERT_EQ(0, l_stat(NULL, path.c_str(), &info));
    EXPECT_EQ(5, (int)info.st_size);
    EXPECT_EQ(0, l_mode_is_directory(info.st_mode));

    // An empty path, a null path and a null mode each yield no stream.
    EXPECT_EQ(nullptr, l_open_stream(NULL, "", "r"));
    EXPECT_EQ(nullptr, l_open_stream(NULL, NULL, "r"));
    EXPECT_EQ(nullptr, l_open_stream(NULL, path.c_str(), NULL));
}

TEST_F(SysFile, PathWrappersRenameAndRemove)
{
    // The literal is split so that "1" is not taken into the \xbc hex escape.
    std::string first = dir + "\\\xc3\xbc"
                              "1.txt";
    std::string second = dir + "\\\xc3\xbc"
                               "2.txt";
    // _O_CREAT needs a permission argument. Read and write permission keeps the file removable.
    int fd = l_open_fd(NULL, first.c_str(), _O_CREAT | _O_WRONLY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, l_close(fd));
    EXPECT_EQ(0, l_rename(NULL, first.c_str(), second.c_str()));
    EXPECT_EQ(-1, l_access(NULL, first.c_str(), 0));
    EXPECT_EQ(0, l_access(NULL, second.c_str(), 0));
    // The file was never pushed to created, since the test deletes it here. The unlink of the now
    // missing name must return -1.
    EXPECT_EQ(0, l_remove(NULL, second.c_str()));
    EXPECT_EQ(-1, l_unlink(NULL, second.c_str()));

    // A null path gives -1, or a null stream from l_reopen_stream.
    EXPECT_EQ(-1, l_access(NULL, NULL, 0));
    EXPECT_EQ(-1, l_open_fd(NULL, NULL, _O_RDONLY, 0));
    EXPECT_EQ(-1, l_remove(NULL, NULL));
    EXPECT_EQ(-1, l_unlink(NULL, NULL));
    EXPECT_EQ(-1, l_rename(NULL, NULL, second.c_str()));
    EXPECT_EQ(nullptr, l_reopen_stream(NULL, NULL, "r", stdin));
}

TEST_F(SysFile, StatOfADirectoryWithTrailingBackslash)
{
    struct _stat info;
    // Both a directory ending in a separator and a drive root must stat as directories.
    ASSERT_EQ(0, l_stat(NULL, (dir + "\\").c_str(), &info));
    EXPECT_NE(0, l_mode_is_directory(info.st_mode));
    ASSERT_EQ(0, l_stat(NULL, "C:\\", &info));
    EXPECT_NE(0, l_mode_is_directory(info.st_mode));
    // A null output record gives -1.
    EXPECT_EQ(-1, l_stat(NULL, dir.c_str(), NULL));
    EXPECT_EQ(-1, l_stat(NULL, (dir + "\\missing").c_str(), &info));
}

TEST_F(SysFile, StatPathReadsTheRecordOfTheNamedFile)
{
    make_file(L"plain.txt", "hello");
    std::string path = dir + "\\plain.txt";
    struct _stat info;
    ASSERT_EQ(0, l_stat_path(path.c_str(), &info));
    EXPECT_EQ(5, (int)info.st_size);
    EXPECT_EQ(0, l_mode_is_directory(info.st_mode));
    ASSERT_EQ(0, l_stat_path(dir.c_str(), &info));
    EXPECT_NE(0, l_mode_is_directory(info.st_mode));
    EXPECT_EQ(-1, l_stat_path((dir + "\\missing").c_str(), &info));
}

// Reads through handle until l_read_dir returns null. While reading, each entry's state must equal
// its name length. Names are sorted so the listing can be compared without relying on search
// order.
std::vector<std::string> list(LDirHandle *handle)
{
    std::vector<std::string> names;
    for (LDirEntry *e = l_read_dir(handle, handle); e != NULL; e = l_read_dir(handle, handle)) {
        EXPECT_EQ((int16_t)strlen(e->name), e->state);
        names.push_back(e->name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SysFile, DirectoryListingGivesEveryEntryThenStaysAtTheEnd)
{
    make_file(L"a.txt");
    make_file(L"\u00e9.txt");
    for (const std::string &path : {dir, dir + "\\"}) {
        LDirHandle handle;
        ASSERT_EQ(&handle, l_open_dir(&handle, path.c_str())) << path;
        EXPECT_EQ(DIR_STATE_BEFORE_FIRST, handle.entry.state);
        // "." and ".." come from the search itself. std::string compares bytes as unsigned, so
        // 0xC3 sorts after 'a'.
        EXPECT_EQ((std::vector<std::string>{".", "..", "a.txt", "\xc3\xa9.txt"}), list(&handle));
        // Two reads past the end show the handle stays put: null, DIR_STATE_AFTER_LAST and an
        // empty name each time.
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(nullptr, l_read_dir(&handle, &handle));
            EXPECT_EQ(DIR_STATE_AFTER_LAST, handle.entry.state);
            EXPECT_STREQ("", handle.entry.name);
        }
        // The first close returns 0 and clears find. A second one on the closed handle returns -1.
        EXPECT_EQ(0, l_close_dir_if_same(&handle, &handle));
        EXPECT_EQ(nullptr, handle.find);
        EXPECT_EQ(-1, l_close_dir_if_same(&handle, &handle));
        l_close_dir(&handle);
    }
}

TEST_F(SysFile, ReadingThroughAnotherHandleChangesNothing)
{
    LDirHandle handle, other;
    ASSERT_EQ(&handle, l_open_dir(&handle, dir.c_str()));
    // Reading through a handle other than the opened one returns null and leaves handle before its
    // first entry.
    EXPECT_EQ(nullptr, l_read_dir(&handle, &other));
    EXPECT_EQ(DIR_STATE_BEFORE_FIRST, handle.entry.state);
    // The close is refused too, so find stays open and the real handle still reads.
    EXPECT_EQ(-1, l_close_dir_if_same(&handle, &other));
    EXPECT_NE(nullptr, handle.find);
    ASSERT_NE(nullptr, l_read_dir(&handle, &handle));
    l_close_dir(&handle);
}

TEST_F(SysFile, DirectoriesThatCannotBeSearchedAreRefused)
{
    LDirHandle handle;
    // A missing directory, an empty path, a null path and a null handle each give null.
    EXPECT_EQ(nullptr, l_open_dir(&handle, (dir + "\\missing").c_str()));
    EXPECT_EQ(nullptr, l_open_dir(&handle, ""));
    EXPECT_EQ(nullptr, l_open_dir(&handle, NULL));
    EXPECT_EQ(nullptr, l_open_dir(NULL, dir.c_str()));
}

/* The search pattern (path, separator, "*") must fit 261 bytes: 258 characters without a
   closing separator, 259 with one. A longer path to a real directory is refused, never cut
   short to another one. */
TEST_F(SysFile, DirectoryPathMustLeaveRoomForThePattern)
{
    struct Case {
        size_t length;
        bool closingSeparator;
        bool opens;
    } cases[] = {
        {258, false, true},
        {259, false, false},
        {258, true, true},
        {259, true, false},
    };
    for (const Case &c : cases) {
        // The subtraction makes dir + "\\" + name total c.length bytes; with a 40-unit wdir the
        // name is 217 long for 258. This holds when the temporary path is ASCII, so wdir.size()
        // equals dir's byte length.
        size_t nameLength = c.length - wdir.size() - 1;
        std::wstring sub = wdir + L"\\" + std::wstring(nameLength, L's');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + sub).c_str(), NULL) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
        std::string path = dir + "\\" + std::string(nameLength, 's');
        if (c.closingSeparator)
            path += "\\";
        LDirHandle handle;
        LDirHandle *opened = l_open_dir(&handle, path.c_str());
        EXPECT_EQ(c.opens, opened != NULL) << path.size();
        // Called with the result whether or not the open succeeded.
        l_close_dir(opened);
        RemoveDirectoryW((L"\\\\?\\" + sub).c_str());
    }
}

TEST_F(SysFile, FindRecordOutsideASearch)
{
    // A fresh record holds INVALID_HANDLE_VALUE. Before any search, name is null, the UTF-8
    // conversion returns 0 and find_next returns -1.
    LFindRecord *record = l_new_find_record();
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(INVALID_HANDLE_VALUE, record->handle);
    EXPECT_EQ(nullptr, l_find_name(record));
    EXPECT_EQ(0, l_find_name_to_utf8(record));
    EXPECT_EQ(-1, l_find_next(record));
    make_file(L"only.txt");
    // The pattern matches the single file, so the next find_next returns -1.
    ASSERT_EQ(0, l_find_first((dir + "\\only*").c_str(), record));
    EXPECT_STREQ("only.txt", l_find_name(record));
    EXPECT_EQ(-1, l_find_next(record));
    l_find_close(record);
    // After l_find_close the record has no name again. The record itself is released with free.
    EXPECT_EQ(nullptr, l_find_name(record));
    free(record);
}

} /* namespace */
