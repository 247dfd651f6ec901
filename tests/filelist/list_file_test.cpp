#include "list_file.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qvext {
namespace {

using test::readBytes;
using test::TempDir;

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// Save a list holding these entries.
FileError save(const QStringList &entries, const QString &path)
{
    FileList list;
    list.assign(entries);
    return saveList(list, path);
}

TEST(SaveList, WritesEachEntryFollowedByCrLf)
{
    TempDir dir;
    const struct {
        QStringList entries;
        std::string bytes;
    } cases[] = {
        {{q("C:\\a.txt"), q("C:\\b.txt"), q("C:\\c.txt")},
         "C:\\a.txt\r\nC:\\b.txt\r\nC:\\c.txt\r\n"},
        {{}, ""},
        {{q("/same"), q("/same")}, "/same\r\n/same\r\n"},
        {{q("/a"), QString(), q("/c")}, "/a\r\n\r\n/c\r\n"},
        {{q("/caf\xc3\xa9.txt")}, "/caf\xc3\xa9.txt\r\n"},
    };
    for (const auto &c : cases) {
        const std::string path = dir.write("list.lst", "content from before\r\n");
        EXPECT_FALSE(save(c.entries, q(path)));
        EXPECT_EQ(readBytes(path), c.bytes);
    }
}

TEST(LoadList, EveryLineBecomesAnEntryAsItStands)
{
    const struct {
        std::string bytes;
        QStringList entries;
    } cases[] = {
        {"", {}},
        {"a\r\nb", {q("a"), q("b")}},
        {"a\r\nb\r\n", {q("a"), q("b")}},
        {"a\r\n\r\n", {q("a"), QString()}},
        {"a\rb", {q("a"), q("b")}},
        {"a\nb", {q("a"), q("b")}},
        {"a\n\n", {q("a"), QString()}},
        {"\r\n", {QString()}},
        {" spaced \r\n\"quoted\", with, commas\r\n",
         {q(" spaced "), q("\"quoted\", with, commas")}},
    };
    TempDir dir;
    for (const auto &c : cases) {
        FileList list;
        list.assign({q("previous"), q("entries")});
        list.select(1);
        EXPECT_FALSE(loadList(list, q(dir.write("l.lst", c.bytes))));
        EXPECT_EQ(list.entries(), c.entries) << c.bytes;
        EXPECT_EQ(list.selectedIndex(), -1);
    }
}

TEST(ListFile, SaveThenLoadGivesTheSameList)
{
    TempDir dir;
    const QStringList entries = {q("/x/a b.txt"), QString(), q("/x/a b.txt"), q("\t/tab"),
                                 q("/\xce\xb1\xce\xb2.txt")};
    const QString path = q(dir.file("round.lst"));
    ASSERT_FALSE(save(entries, path));
    FileList loaded;
    ASSERT_FALSE(loadList(loaded, path));
    EXPECT_EQ(loaded.entries(), entries);
}

TEST(LoadList, KeepsTheListWhenTheFileCannotBeRead)
{
    TempDir dir;
    FileList list;
    list.assign({q("/kept")});
    EXPECT_EQ(loadList(list, q(dir.file("missing.lst"))).value_or(""),
              "cannot read: no such file or folder");
    EXPECT_EQ(loadList(list, q(dir.path())).value_or(""), "cannot read: it is a folder");
    EXPECT_EQ(list.entries(), QStringList{q("/kept")});
}

TEST(SaveList, AFailedSaveIsReported)
{
    TempDir dir;
    EXPECT_EQ(save({q("/a")}, q(dir.file("no-folder/l.lst"))).value_or(""),
              "cannot write: no such file or folder");
    EXPECT_EQ(save({q("/a")}, q(dir.path())).value_or(""), "cannot write: it is a folder");
}

TEST(SaveList, AFailedSaveKeepsTheOldFile)
{
    if (!test::permissionsApply())
        GTEST_SKIP() << "running as root without a way to give that up";
    TempDir dir;
    const std::string path = dir.write("old.lst", "/old\r\n");
    ::chmod(path.c_str(), 0444);
    test::giveToChildUser(path);
    const auto result =
        test::inChild([&] { return save({q("/new")}, q(path)).value_or("(no error)"); }, true);
    EXPECT_EQ(result.output, "cannot write: permission denied");
    EXPECT_EQ(readBytes(path), "/old\r\n");
}

} // namespace
} // namespace qvext
