#include "list_file.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

namespace qvext {
namespace {

using test::readBytes;
using test::TempDir;

QByteArray b(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

// Save a list holding these entries.
std::optional<FileFailure> save(const QByteArrayList &entries, const QByteArray &path)
{
    FileList list;
    list.assign(entries);
    return saveList(list, path);
}

TEST(SaveList, WritesEachEntryFollowedByCrLf)
{
    TempDir dir;
    const struct {
        QByteArrayList entries;
        std::string bytes;
    } cases[] = {
        {{b("C:\\a.txt"), b("C:\\b.txt"), b("C:\\c.txt")},
         "C:\\a.txt\r\nC:\\b.txt\r\nC:\\c.txt\r\n"},
        {{}, ""},
        {{b("/same"), b("/same")}, "/same\r\n/same\r\n"},
        {{b("/a"), QByteArray(), b("/c")}, "/a\r\n\r\n/c\r\n"},
        {{b("/caf\xc3\xa9.txt")}, "/caf\xc3\xa9.txt\r\n"},
        {{b("/caf\xe9.txt")}, "/caf\xe9.txt\r\n"}, // not UTF-8: the byte stays one byte
    };
    for (const auto &c : cases) {
        const std::string path = dir.write("list.lst", "content from before\r\n");
        EXPECT_FALSE(save(c.entries, b(path)));
        EXPECT_EQ(readBytes(path), c.bytes);
    }
}

TEST(LoadList, EveryLineBecomesAnEntryAsItStands)
{
    const struct {
        std::string bytes;
        QByteArrayList entries;
    } cases[] = {
        {"", {}},
        {"a\r\nb", {b("a"), b("b")}},
        {"a\r\nb\r\n", {b("a"), b("b")}},
        {"a\r\n\r\n", {b("a"), QByteArray()}},
        {"a\rb", {b("a"), b("b")}},
        {"a\nb", {b("a"), b("b")}},
        {"a\n\n", {b("a"), QByteArray()}},
        {"\r\n", {QByteArray()}},
        {" spaced \r\n\"quoted\", with, commas\r\n",
         {b(" spaced "), b("\"quoted\", with, commas")}},
        {"/caf\xe9.txt\r\n", {b("/caf\xe9.txt")}},
    };
    TempDir dir;
    for (const auto &c : cases) {
        FileList list;
        list.assign({b("previous"), b("entries")});
        list.select(1);
        EXPECT_FALSE(loadList(list, b(dir.write("l.lst", c.bytes))));
        EXPECT_EQ(list.entries(), c.entries) << c.bytes;
        EXPECT_EQ(list.selectedIndex(), -1);
    }
}

// Random entries of any bytes but line breaks, against a plain reference of the format, and
// random file bytes split into lines against a plain reference of the line rule.
TEST(ListFile, AgreesWithThePlainFormatOnRandomBytes)
{
    std::mt19937_64 random(3);
    TempDir dir;
    auto randomBytes = [&](std::size_t size, bool lineBreaks) {
        std::string s;
        while (s.size() < size) {
            const char c = static_cast<char>(random() % 256);
            if (lineBreaks || (c != '\r' && c != '\n'))
                s += c;
        }
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        QByteArrayList entries;
        std::string expected;
        const std::size_t count = random() % 50;
        for (std::size_t i = 0; i < count; ++i) {
            // A long entry now and then, past the buffers a list passes through.
            const std::size_t size = random() % 20 == 0 ? random() % 70000 : random() % 300;
            const std::string entry = randomBytes(size, false);
            entries.append(b(entry));
            expected += entry + "\r\n";
        }
        const std::string path = dir.file("random.lst");
        ASSERT_FALSE(save(entries, b(path)));
        ASSERT_TRUE(readBytes(path) == expected);
        FileList loaded;
        ASSERT_FALSE(loadList(loaded, b(path)));
        ASSERT_EQ(loaded.entries(), entries);

        const std::string file = randomBytes(random() % 2000, true);
        QByteArrayList lines; // the line rule: CR LF, CR or LF ends a line
        std::string line;
        for (std::size_t i = 0; i < file.size(); ++i) {
            if (file[i] != '\r' && file[i] != '\n') {
                line += file[i];
                continue;
            }
            lines.append(b(line));
            line.clear();
            if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n')
                ++i;
        }
        if (!line.empty())
            lines.append(b(line));
        ASSERT_EQ(listFileEntries(b(file)), lines);
    }
}

TEST(LoadList, KeepsTheListWhenTheFileCannotBeRead)
{
    TempDir dir;
    FileList list;
    list.assign({b("/kept")});
    const std::string missing = dir.file("missing.lst");
    EXPECT_EQ(loadList(list, b(missing)),
              (FileFailure{missing, FileStep::Read, Cause::System, ENOENT}));
    EXPECT_EQ(loadList(list, b(dir.path())),
              (FileFailure{dir.path(), FileStep::Read, Cause::System, EISDIR}));
    EXPECT_EQ(list.entries(), QByteArrayList{b("/kept")});
}

TEST(SaveList, AFailedSaveIsReported)
{
    TempDir dir;
    const std::string noFolder = dir.file("no-folder/l.lst");
    EXPECT_EQ(save({b("/a")}, b(noFolder)),
              (FileFailure{noFolder, FileStep::Write, Cause::System, ENOENT}));
    EXPECT_EQ(save({b("/a")}, b(dir.path())),
              (FileFailure{dir.path(), FileStep::Write, Cause::System, EISDIR}));
}

TEST(SaveList, AFailedSaveKeepsTheOldFile)
{
    if (!test::permissionsApply())
        GTEST_SKIP() << "running as root without a way to give that up";
    TempDir dir;
    const std::string path = dir.write("old.lst", "/old\r\n");
    ::chmod(path.c_str(), 0444);
    test::giveToChildUser(path);
    const auto result = test::inChild(
        [&] {
            const std::optional<FileFailure> bad = save({b("/new")}, b(path));
            return bad ? std::to_string(bad->error) : std::string("(no error)");
        },
        true);
    EXPECT_EQ(result.output, std::to_string(EACCES));
    EXPECT_EQ(readBytes(path), "/old\r\n");
}

} // namespace
} // namespace qvext
