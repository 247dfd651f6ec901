/*
 * Tests for loadWorkingText, which reads a named file into a caller's string and returns an
 * optional error text, with no value meaning success. A Recorder collects the status lines it
 * reports, and TempDir holds the files each case writes. The cases check that bytes come back
 * unchanged, whatever the line breaks or encoding, and that a large file is read whole. Each
 * failure gets its own reason, with the text left empty and no status reported.
 */
#include "working_text.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qvext {
namespace {

using test::Recorder;
using test::TempDir;

TEST(LoadWorkingText, KeepsTheFilesBytesExactly)
{
    // The explicit length keeps the embedded NUL, since the C-string constructor would stop at it.
    const std::string cases[] = {
        "a\r\nb\r\n",    "a\r\nb",     "",         "a\rb",
        "a\nb\n",        "a\r\n\r\nb", "no break", std::string("nul\0ctrl-z\x1a", 12),
        "\xe9t\xe9\xff",
    };
    TempDir dir;
    for (const std::string &bytes : cases) {
        const std::string path = dir.write("f.txt", bytes);
        // Filled beforehand, so that an append instead of a replace would fail the comparison
        // below.
        std::string text = "left over from before";
        Recorder recorder;
        EXPECT_FALSE(loadWorkingText(path, text, recorder));
        EXPECT_EQ(text, bytes);
        // Exactly one status line per successful load, and nothing more.
        EXPECT_EQ(recorder.statuses, std::vector<std::string>{"Loading file into memory..."});
    }
}

TEST(LoadWorkingText, ReadsALargeFileWhole)
{
    TempDir dir;
    // The size is just over three mebibytes and not a round number, with one NUL in the middle, so
    // a read that stops early or at the NUL shows up as a shorter text.
    std::string bytes(3 * 1024 * 1024 + 17, 'q');
    bytes[12345] = '\0';
    const std::string path = dir.write("big.txt", bytes);
    std::string text;
    Recorder recorder;
    EXPECT_FALSE(loadWorkingText(path, text, recorder));
    EXPECT_EQ(text, bytes);
}

TEST(LoadWorkingText, ReportsWhyAFileCannotBeRead)
{
    TempDir dir;
    dir.write("plain.txt", "x");
    // A named pipe exists but is not a regular file, which gives the "not a regular file" reason.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.file("missing.txt"), "cannot read: no such file or folder"},
        {dir.path(), "cannot read: it is a folder"},
        {dir.file("pipe"), "cannot read: it is not a regular file"},
        {dir.file("plain.txt/inside"), "cannot read: a part of the path is not a folder"},
        {"", "no file name was given"},
        {dir.file(std::string("a\0b", 3)), "not a valid path"},
        {dir.file(std::string(5000, 'n')), "cannot read: the path is too long"},
    };
    for (const auto &c : cases) {
        // On any failure the loader must clear the text, not leave what the caller had in it.
        std::string text = "stale";
        Recorder recorder;
        EXPECT_EQ(loadWorkingText(c.path, text, recorder).value_or("(no error)"), c.reason);
        EXPECT_TRUE(text.empty());
        EXPECT_TRUE(recorder.statuses.empty()) << "no loading status before the file is open";
    }
}

TEST(LoadWorkingText, ReportsAFileWithoutReadPermission)
{
    // Root ignores permission bits, so the check only means something when it can run as another
    // user.
    if (!test::permissionsApply())
        GTEST_SKIP() << "running as root without a way to give that up";
    TempDir dir;
    const std::string path = dir.write("secret.txt", "x");
    ::chmod(path.c_str(), 0200);
    test::giveToChildUser(path);
    // The load runs in a child process, and the child's output is the string the lambda returns.
    const auto result = test::inChild(
        [&] {
            std::string text;
            Recorder recorder;
            return loadWorkingText(path, text, recorder).value_or("(no error)");
        },
        true);
    EXPECT_EQ(result.output, "cannot read: permission denied");
}

} // namespace
} // namespace qvext
