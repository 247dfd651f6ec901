/*
 * Checks that replaceFileContents puts exactly the given bytes into a file while keeping its mode
 * and any symbolic link, creates missing files, and reports each failure as a readable reason
 * (falsy result on success, reason text otherwise). It also checks that a write cut short by an
 * error or a signal leaves the old file whole, with no file left behind except the partial
 * temporary file of a killed writer. The PendingFiles tests stage replacements through
 * FileReplacement and commitLater: originals stay until flush renames them in, and dropping the
 * PendingFiles object removes the waiting files. A flush that cannot place a file reports its
 * path, reason and replacement count.
 */
#include "safe_save.h"
#include "working_text.h"

#include "test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::TempDir;

// Everything in the folder but the given files: a failed save must leave no litter.
std::vector<std::string> others(const TempDir &dir, std::vector<std::string> expected)
{
    // An empty result means the save left no stray file in the folder.
    std::vector<std::string> names = dir.names();
    std::erase_if(names, [&](const std::string &n) {
        return std::find(expected.begin(), expected.end(), n) != expected.end();
    });
    return names;
}

TEST(ReplaceFileContents, WritesExactlyTheGivenBytes)
{
    TempDir dir;
    const std::string path = dir.write("f.txt", "old content that is longer\r\n");
    // The explicit length of 8 keeps the embedded NUL and the bytes after it, which the C-string
    // constructor would stop at.
    const std::string data("a\r\nb\0\x1a\xff", 8);
    // The old content is longer than the new, so the read-back also proves no old tail survives.
    EXPECT_FALSE(replaceFileContents(path, data));
    EXPECT_EQ(readBytes(path), data);
    EXPECT_EQ(others(dir, {"f.txt"}), std::vector<std::string>{});
}

TEST(ReplaceFileContents, KeepsPermissions)
{
    TempDir dir;
    // The same file is rewritten with "old" for each mode before it is replaced again.
    for (const mode_t mode : {0600, 0640, 0755, 0664}) {
        const std::string path = dir.write("f.txt", "old");
        ::chmod(path.c_str(), mode);
        EXPECT_FALSE(replaceFileContents(path, "new"));
        EXPECT_EQ(test::modeOf(path), mode);
        EXPECT_EQ(readBytes(path), "new");
    }
}

TEST(ReplaceFileContents, WritesThroughASymbolicLink)
{
    TempDir dir;
    const std::string target = dir.write("target.txt", "old");
    const std::string link = dir.file("link.txt");
    // The relative target is resolved against the link's own folder.
    ASSERT_EQ(::symlink("target.txt", link.c_str()), 0);
    EXPECT_FALSE(replaceFileContents(link, "new"));
    struct stat info {};
    // lstat does not follow the link, so this sees the link itself: it must still be a link, not a
    // regular file put in its place.
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(readBytes(target), "new");
}

TEST(ReplaceFileContents, CreatesAMissingFile)
{
    TempDir dir;
    EXPECT_FALSE(replaceFileContents(dir.file("new.lst"), "a\r\n"));
    EXPECT_EQ(readBytes(dir.file("new.lst")), "a\r\n");
}

TEST(ReplaceFileContents, ReportsWhatCannotBeWritten)
{
    TempDir dir;
    ::mkdir(dir.file("sub").c_str(), 0755);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.file("sub"), "cannot write: it is a folder"},
        {dir.file("pipe"), "cannot write: it is not a regular file"},
        {dir.file("no-such-folder/f.txt"), "cannot write: no such file or folder"},
        {"", "no file name was given"},
    };
    // value_or turns a success into the text "(no error)", so a wrong success fails as a readable
    // string mismatch.
    for (const auto &c : cases)
        EXPECT_EQ(replaceFileContents(c.path, "x").value_or("(no error)"), c.reason);
}

TEST(ReplaceFileContents, RespectsAReadOnlyFile)
{
    // Permission bits do not stop root, so this test means nothing there.
    if (!test::permissionsApply())
        GTEST_SKIP() << "running as root without a way to give that up";
    TempDir dir;
    const std::string path = dir.write("ro.txt", "old");
    ::chmod(path.c_str(), 0444);
    test::giveToChildUser(path);
    const auto result = test::inChild(
        [&] { return replaceFileContents(path, "new").value_or("(no error)"); }, true);
    EXPECT_EQ(result.output, "cannot write: permission denied");
    // The refused write must not touch the file.
    EXPECT_EQ(readBytes(path), "old");
}

TEST(ReplaceFileContents, WritesInPlaceWhenTheFolderTakesNoNewFile)
{
    if (!test::permissionsApply())
        GTEST_SKIP() << "running as root without a way to give that up";
    TempDir dir;
    const std::string folder = dir.file("locked");
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/f.txt";
    test::writeBytes(path, "old content, longer than the new one");
    ::chmod(path.c_str(), 0644);
    // The file is handed over before the folder is locked, because handing it over may change its
    // owner.
    test::giveToChildUser(path);
    ::chmod(folder.c_str(), 0555);
    const auto result = test::inChild(
        [&] { return replaceFileContents(path, "new").value_or("(no error)"); }, true);
    EXPECT_EQ(result.output, "(no error)");
    // "new" is shorter than the old content, so this also shows the file was truncated after the
    // in-place write.
    EXPECT_EQ(readBytes(path), "new");
}

// A write that fails part-way (here at the file size limit) leaves the old file whole.
TEST(ReplaceFileContents, FailedPartialWriteKeepsTheOldFile)
{
    TempDir dir;
    const std::string old = "the old content\r\n";
    const std::string path = dir.write("f.txt", old);
    const auto result = test::inChild([&] {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // process, so replaceFileContents gets to report it.
        std::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes is far below the 100000 being written, so the write fails part-way.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return replaceFileContents(path, std::string(100000, 'n')).value_or("(no error)");
    });
    EXPECT_EQ(result.output, "cannot write: the file is too large");
    EXPECT_EQ(readBytes(path), old);
    EXPECT_EQ(others(dir, {"f.txt"}), std::vector<std::string>{});
}

// A process killed in the middle of writing the temporary file leaves the old file whole.
TEST(ReplaceFileContents, KilledWhileWritingKeepsTheOldFile)
{
    TempDir dir;
    const std::string old = "the old content\r\n";
    const std::string path = dir.write("f.txt", old);
    const auto result = test::inChild([&] {
        const rlimit limit{4096, 4096}; // SIGXFSZ kills the writer at 4 KiB
        ::setrlimit(RLIMIT_FSIZE, &limit);
        replaceFileContents(path, std::string(100000, 'n'));
        return std::string("finished");
    });
    // Without the signal ignored, the child dies, so "finished" is never returned.
    EXPECT_EQ(result.signal, SIGXFSZ);
    EXPECT_EQ(readBytes(path), old);
    const std::vector<std::string> left = others(dir, {"f.txt"});
    ASSERT_EQ(left.size(), 1u); // the partial temporary file, never renamed
    // The leftover holds exactly the 4096 bytes the limit let through.
    EXPECT_EQ(readBytes(dir.file(left[0])).size(), 4096u);
}

// Writes content as a run does: into a replacement that waits among the pending files.
FileError writeLater(const std::string &path, const std::string &content, PendingFiles &pending)
{
    FileFacts facts;
    std::string old;
    SilentObserver quiet;
    // Loading fills facts about the file, which FileReplacement and pending.holds go by.
    if (FileError bad = loadWorkingText(path, old, quiet, &facts))
        return bad;
    FileReplacement replacement(path, &facts);
    // The calls run in this order: begin with the old size, the new content as one piece, end,
    // then commitLater with a replacement count of 1, which a failed flush reports back.
    replacement.begin(old.size());
    replacement.piece(content);
    replacement.end();
    return replacement.commitLater(pending, 1);
}

TEST(PendingFiles, OriginalsStayUntilCommit)
{
    TempDir dir;
    const std::string a = dir.write("a.txt", "old a");
    const std::string b = dir.write("b.txt", "old b");
    PendingFiles pending;
    ASSERT_FALSE(writeLater(a, "new a", pending));
    ASSERT_FALSE(writeLater(b, "new b", pending));
    EXPECT_EQ(readBytes(a), "old a");
    // Two originals plus one waiting temporary file for each.
    EXPECT_EQ(dir.names().size(), 4u) << "two waiting temporary files";
    // A file can be looked up by its path or by the facts from loading it.
    EXPECT_TRUE(pending.holds(a));
    FileFacts facts;
    std::string text;
    SilentObserver quiet;
    loadWorkingText(b, text, quiet, &facts);
    EXPECT_TRUE(pending.holds(facts));

    // flush returns only the files it could not place, so empty means both were renamed in.
    EXPECT_TRUE(pending.flush().empty());
    EXPECT_EQ(readBytes(a), "new a");
    EXPECT_EQ(readBytes(b), "new b");
    EXPECT_EQ(others(dir, {"a.txt", "b.txt"}), std::vector<std::string>{});
    EXPECT_FALSE(pending.holds(a));
}

TEST(PendingFiles, UncommittedFilesAreRemovedAndOriginalsKept)
{
    TempDir dir;
    const std::string a = dir.write("a.txt", "old a");
    {
        PendingFiles pending;
        ASSERT_FALSE(writeLater(a, "new a", pending));
    }
    EXPECT_EQ(readBytes(a), "old a");
    EXPECT_EQ(others(dir, {"a.txt"}), std::vector<std::string>{});
}

TEST(PendingFiles, AFileThatVanishedIsReportedWithItsReplacements)
{
    TempDir dir;
    ::mkdir(dir.file("sub").c_str(), 0755);
    const std::string a = dir.write("sub/a.txt", "old a");
    PendingFiles pending;
    ASSERT_FALSE(writeLater(a, "new a", pending));
    // The folder is renamed away under the run: the new content has nowhere to go.
    ::rename(dir.file("sub").c_str(), dir.file("moved").c_str());
    const auto failed = pending.flush();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].path, a);
    EXPECT_EQ(failed[0].reason, "cannot write: no such file or folder");
    // The count given to commitLater comes back with the failure.
    EXPECT_EQ(failed[0].replacements, 1);
}

} // namespace
} // namespace qvext
