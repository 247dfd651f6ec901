/*
 * Tests collectTree, which walks folder roots and returns the matching files in order, together
 * with counts of everything it skipped and why. SiteTree builds one fixed tree that holds each
 * kind of thing the walk leaves out by default, plus a link that loops back to the top and one
 * that leads outside. The tests walk that tree with the defaults, with every switch on, from
 * several roots, with names that hold line breaks, cancelled, and with a folder that cannot be
 * read. PlainWalk restates the rules by plain recursion over stat and readdir. The random test
 * requires collectTree to agree with it on the file list, its order and every skip count.
 */
#include "folder_tree.h"

#include "name_pattern.h"
#include "path_text.h"
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::TempDir;

// Paths are passed and compared as bytes, so the conversion keeps every byte, including bytes that
// are not UTF-8.
QByteArray b(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

void makeFolder(const std::string &path)
{
    // A failed ASSERT here returns from this helper only, though the failure is still recorded
    // against the test; the mode is cut down by the umask.
    ASSERT_EQ(::mkdir(path.c_str(), 0777), 0) << path;
}

void makeLink(const std::string &target, const std::string &path)
{
    // The target is stored as given, so a relative target such as ".." resolves from the folder
    // that holds the link, not from the current folder.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// A NUL byte at position at of a file of size bytes.
std::string withNulAt(std::size_t size, std::size_t at)
{
    std::string bytes(size, 'x');
    bytes[at] = '\0';
    return bytes;
}

TreeResult walk(const std::string &root, const QString &pattern, const TreeOptions &options)
{
    // Walks a single root and drops the progress counts, for tests that look only at the result.
    TreeProgress progress;
    return collectTree({{b(root)}, pattern, options}, progress);
}

QByteArrayList under(const std::string &root, const std::vector<std::string> &names)
{
    // Joins each name to root in the order given, so an expected list also spells out the order
    // the walk must produce.
    QByteArrayList paths;
    for (const std::string &name : names)
        paths.append(b(root + "/" + name));
    return paths;
}

// A site with what a walk must leave out by default, and a link that loops.
class SiteTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string r = dir.path();
        dir.write("b.html", "<p>b</p>");
        dir.write("A.HTML", "<p>A</p>");
        dir.write("c.txt", "not matched");
        dir.write("bin.html", std::string("ab\0cd", 5));
        // The NUL is the last byte inside the first kBinaryCheckBytes, so this file is taken as
        // binary.
        dir.write("late-nul.html", withNulAt(kBinaryCheckBytes, kBinaryCheckBytes - 1));
        // Here the NUL is the first byte past the checked span, so this file passes as text and is
        // taken.
        dir.write("after-nul.html", withNulAt(kBinaryCheckBytes + 1, kBinaryCheckBytes));
        dir.write("x.min.html", "excluded");
        // A link to a file is taken like the file itself.
        makeLink("b.html", r + "/link-file.html");
        // Matches the pattern but resolves to nothing, so it is counted as unreadable with ENOENT.
        makeLink("nowhere.html", r + "/dangling.html");
        // A named pipe matches the pattern but is no regular file.
        ASSERT_EQ(::mkfifo((r + "/pipe.html").c_str(), 0600), 0);
        makeFolder(r + "/.hidden");
        dir.write(".hidden/in.html", "hidden");
        makeFolder(r + "/node_modules");
        dir.write("node_modules/m.html", "module");
        makeFolder(r + "/sub");
        dir.write("sub/page.html", "page");
        // sub/loop points back to the top folder; with links followed it must be met as a folder
        // seen before, not walked a second time.
        makeLink("..", r + "/sub/loop");
        makeFolder(r + "/Zed");
        dir.write("Zed/z.html", "z");
        makeFolder(outside.path() + "/far");
        outside.write("far/away.html", "away");
        // An absolute link to a folder outside the root, whose file is reached only when folder
        // links are followed.
        makeLink(outside.path() + "/far", r + "/linked");
    }

    TempDir dir;
    TempDir outside;
};

TEST_F(SiteTree, LeavesOutExcludedHiddenBinaryAndLinkedByDefault)
{
    // Every switch off, with an exclude list that names one folder and one file pattern.
    const TreeResult result = walk(dir.path(), QStringLiteral("*.html"),
                                   {QStringLiteral("node_modules;*.min.*"), false, false, false});
    // A folder's own files come before those of its subfolders, and names sort by case-folded
    // shown text: A.HTML precedes after-nul.html because '.' sorts before 'f', and sub precedes
    // Zed.
    EXPECT_EQ(result.files, under(dir.path(), {"A.HTML", "after-nul.html", "b.html",
                                               "link-file.html", "sub/page.html", "Zed/z.html"}));
    // c.txt is in none of these counts, since a name the pattern does not match is passed over
    // silently. binaryFiles is bin.html and late-nul.html, folderLinks is sub/loop and linked,
    // unreadableFiles is dangling.html, and notRegularFiles is pipe.html.
    TreeSkips skipped;
    skipped.binaryFiles = 2;
    skipped.excludedFiles = 1;
    skipped.excludedFolders = 1;
    skipped.hiddenFolders = 1;
    skipped.folderLinks = 2;
    skipped.unreadableFiles = 1;
    skipped.notRegularFiles = 1;
    EXPECT_EQ(result.skipped, skipped);
    // The first unreadable entry is kept with its path and errno.
    ASSERT_TRUE(result.firstUnreadable);
    EXPECT_EQ(result.firstUnreadable->path, dir.file("dangling.html"));
    EXPECT_EQ(result.firstUnreadable->error, ENOENT);
    EXPECT_FALSE(result.cancelled);
}

TEST_F(SiteTree, TakesWhatItIsAskedForAndListsAFolderOnlyOnce)
{
    // Every switch on and no exclude list, so only the dangling link, the pipe and the loop are
    // left out.
    const TreeResult result =
        walk(dir.path(), QStringLiteral("*.html"), {QString(), true, true, true});
    // The loop back to the top is met and not walked again; the folder outside is walked
    // through its link.
    EXPECT_EQ(
        result.files,
        under(dir.path(), {"A.HTML", "after-nul.html", "b.html", "bin.html", "late-nul.html",
                           "link-file.html", "x.min.html", ".hidden/in.html", "linked/away.html",
                           "node_modules/m.html", "sub/page.html", "Zed/z.html"}));
    TreeSkips skipped;
    skipped.foldersSeenBefore = 1;
    skipped.unreadableFiles = 1;
    skipped.notRegularFiles = 1;
    EXPECT_EQ(result.skipped, skipped);
}

TEST_F(SiteTree, RootsAreWalkedInTurnAndAFileRootIsTakenAsItIs)
{
    TreeProgress progress;
    // Four roots: a folder, a binary file, a folder that holds the loop link, and a path that does
    // not exist; the options are the defaults.
    const TreeResult result = collectTree(
        {{b(dir.file("Zed")), b(dir.file("bin.html")), b(dir.file("sub")), b(dir.file("gone"))},
         QStringLiteral("*.html"),
         {}},
        progress);
    // Roots keep the order they were given in rather than being sorted, and bin.html is taken
    // though binary.
    EXPECT_EQ(result.files, under(dir.path(), {"Zed/z.html", "bin.html", "sub/page.html"}));
    // That count is sub/loop, a folder link under the defaults.
    EXPECT_EQ(result.skipped.folderLinks, 1);
    EXPECT_EQ(result.skipped.unreadableFiles, 1); // the root that is gone
    // Only Zed and sub count as folders walked; the file root and the missing root do not.
    EXPECT_EQ(progress.folders, 2);
    EXPECT_EQ(progress.checked, 2);
}

// A list file holds one name a line: a name with a line break in it would come back as two.
TEST_F(SiteTree, NamesWithALineBreakAreLeftOutAndCounted)
{
    dir.write("line\nbreak.html", "two lines");
    dir.write("carriage\rreturn.html", "two lines");
    // The whole folder is left out, so inside.html is neither taken nor counted.
    makeFolder(dir.file("two\nlines"));
    dir.write("two\nlines/inside.html", "under a folder no list can name");
    // A CR LF pair inside a folder name below sub is caught as well.
    makeFolder(dir.file("sub/also\r\nhere"));
    TreeProgress progress;
    const TreeResult result =
        collectTree({{b(dir.path()), b(dir.file("line\nbreak.html")), b(dir.file("two\nlines"))},
                     QStringLiteral("*.html"),
                     {}},
                    progress);
    for (const QByteArray &path : result.files)
        EXPECT_FALSE(path.contains('\n') || path.contains('\r')) << path.toStdString();
    // The rest of the tree is still walked past the refused names.
    EXPECT_TRUE(result.files.contains(b(dir.file("sub/page.html"))));
    EXPECT_EQ(result.skipped.lineBreakFiles, 3);   // two in the tree, one named as a root
    EXPECT_EQ(result.skipped.lineBreakFolders, 3); // two in the tree, one named as a root
}

TEST_F(SiteTree, ACancelledWalkSaysSo)
{
    CancelToken cancel;
    // Cancelled before the walk starts, so nothing is collected even with an empty pattern, which
    // matches every name.
    cancel.cancel();
    TreeProgress progress;
    const TreeResult result = collectTree({{b(dir.path())}, QString(), {}}, progress, &cancel);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.files.isEmpty());
}

TEST_F(SiteTree, AFolderThatCannotBeReadIsCounted)
{
    if (!test::permissionsApply())
        GTEST_SKIP() << "running as root without a way to give that up";
    ::chmod(dir.file("sub").c_str(), 0);
    const test::ChildResult child = test::inChild(
        [&] {
            const TreeResult result = walk(dir.path(), QStringLiteral("*.html"), {});
            return std::to_string(result.skipped.unreadableFolders) + " " +
                   std::to_string(result.files.contains(b(dir.file("Zed/z.html"))));
        },
        true);
    EXPECT_EQ(child.output, "1 1"); // and the walk goes on past it
}

// The rules read plainly, by recursion, on a tree made at random; the walk must agree on what
// it takes, in which order, and on every count of what it leaves out.
class PlainWalk {
public:
    PlainWalk(const QString &pattern, const TreeOptions &options)
        : m_pattern(pattern)
        , m_exclude(options.exclude)
        , m_options(options)
    {
    }

    // Each folder is known by its device and inode after links are followed, and the root goes in
    // first. A link back to any folder already entered is therefore counted once and not walked.
    void walk(const std::string &folder)
    {
        struct stat info {};
        ::stat(folder.c_str(), &info);
        if (!m_seen.insert({info.st_dev, info.st_ino}).second) {
            ++skipped.foldersSeenBefore;
            return;
        }
        QByteArrayList names;
        // All names are read and sorted before any is acted on, which gives the order the walk
        // must match.
        DIR *listing = ::opendir(folder.c_str());
        while (const dirent *entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(listing);
        sortAsShown(names);
        QByteArrayList subfolders;
        for (const QByteArray &name : std::as_const(names)) {
            const std::string path = folder + "/" + name.toStdString();
            struct stat own {};
            struct stat target {};
            ::lstat(path.c_str(), &own);
            const bool link = S_ISLNK(own.st_mode);
            const bool resolves = ::stat(path.c_str(), &target) == 0;
            const bool excluded = !m_exclude.isEmpty() && m_exclude.matches(name);
            const bool lineBreak = name.contains('\n') || name.contains('\r');
            // For a folder the first rule that applies wins: line break, then exclusion, then a
            // hidden name, then a link. A folder is never tested against the file pattern.
            if (resolves && S_ISDIR(target.st_mode)) {
                if (lineBreak)
                    ++skipped.lineBreakFolders;
                else if (excluded)
                    ++skipped.excludedFolders;
                else if (name.startsWith('.') && !m_options.includeHidden)
                    ++skipped.hiddenFolders;
                else if (link && !m_options.followFolderLinks)
                    ++skipped.folderLinks;
                else
                    subfolders.append(name);
                continue;
            }
            // A file the pattern does not match is passed over without being counted.
            if (!m_pattern.matches(name))
                continue;
            // For a matching file the order is exclusion, not resolving, not regular, line break,
            // then a NUL byte, so an excluded dangling link counts only as excluded.
            if (excluded)
                ++skipped.excludedFiles;
            else if (!resolves)
                ++skipped.unreadableFiles;
            else if (!S_ISREG(target.st_mode))
                ++skipped.notRegularFiles;
            else if (lineBreak)
                ++skipped.lineBreakFiles;
            else if (!m_options.includeBinary &&
                     test::readBytes(path).substr(0, kBinaryCheckBytes).find('\0') !=
                         std::string::npos)
                ++skipped.binaryFiles;
            else
                files.append(b(path));
        }
        // Subfolders are walked only after every file of this folder is dealt with, in sorted
        // order, which puts a folder's own files first.
        for (const QByteArray &name : std::as_const(subfolders))
            walk(folder + "/" + name.toStdString());
    }

    QByteArrayList files;
    TreeSkips skipped;

private:
    NamePattern m_pattern;
    NamePattern m_exclude;
    TreeOptions m_options;
    // Device and inode of each folder entered.
    std::set<std::pair<dev_t, ino_t>> m_seen;
};

TEST(CollectTree, AgreesWithThePlainRulesOnRandomTrees)
{
    // A fixed seed makes every round the same on each run.
    std::mt19937_64 random(21);
    // Stems that hit each rule: a hidden name, one the exclusions catch, a byte that is not UTF-8,
    // and names with LF or CR.
    const char *const names[] = {"a",         "B",  ".h",  "node", "x.min",
                                 "\xe9t\xe9", "Zz", "q.q", "l\ni", "c\rr"};
    const char *const endings[] = {".html", ".HTM", ".txt", ""};
    for (int round = 0; round < 40; ++round) {
        TempDir dir;
        std::vector<std::string> folders{dir.path()};
        // Now and then more folders with files than the walk hands over in one go.
        const std::size_t wanted = round % 8 == 0 ? 300 + random() % 100 : random() % 40;
        std::size_t made = 0;
        for (std::size_t i = 0; i < wanted; ++i) {
            // The parent is any folder made so far, so the tree grows deeper as the round goes on.
            const std::string parent = folders[random() % folders.size()];
            std::string name = names[random() % std::size(names)];
            // The running index keeps every name in a round unique.
            name += std::to_string(i);
            const std::string path = parent + "/" + name;
            switch (random() % 10) {
            case 0: // a link to a folder already made: a loop or a second way in
                // The target may be the link's own parent or an ancestor of it, which makes a
                // loop.
                makeLink(folders[random() % folders.size()], path);
                break;
            case 1:
                // The target is never made, so this is a dangling link ending in .html or .HTM.
                makeLink(path + ".gone", path + endings[random() % 2]);
                break;
            case 2:
            case 3:
                makeFolder(path);
                folders.push_back(path);
                break;
            default: {
                // A third of the files are sized within two bytes either side of
                // kBinaryCheckBytes, and a third get a NUL in one of their last three bytes, so
                // NULs fall on both sides of the checked span.
                const std::size_t size =
                    random() % 3 == 0 ? kBinaryCheckBytes - 2 + random() % 5 : random() % 100;
                std::string bytes(size, 'x');
                if (size > 0 && random() % 3 == 0)
                    bytes[size - 1 - random() % std::min<std::size_t>(size, 3)] = '\0';
                // write takes a path below dir, so the leading dir part and its slash are cut off.
                dir.write(path.substr(dir.path().size() + 1) + endings[random() % 4], bytes);
                ++made;
            }
            }
        }
        const TreeOptions options{random() % 2 ? QStringLiteral("node*;*.min.*") : QString(),
                                  random() % 2 == 0, random() % 2 == 0, random() % 2 == 0};
        // A third of the time the pattern is empty, which matches every name.
        const QString pattern = random() % 3 ? QStringLiteral("*.htm*") : QString();
        PlainWalk plain(pattern, options);
        plain.walk(dir.path());
        const TreeResult result = walk(dir.path(), pattern, options);
        // The lists must agree in order, not just in content.
        ASSERT_EQ(result.files, plain.files) << "round " << round << ", " << made << " files";
        ASSERT_EQ(result.skipped, plain.skipped) << "round " << round;
    }
}

} // namespace
} // namespace qvext
