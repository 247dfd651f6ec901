/*
 * Tests the file list format. saveList writes every entry of a FileList followed by CR LF, and
 * loadList reads such a file back into a list. checkedListEntries splits bytes into lines under
 * ListFileLimits on total bytes, entry count and line length, and gives either the entries or a
 * ListFileProblem for the first rule broken. Read and write failures come back as a FileFailure
 * that holds the path, the step and the errno, and a load that fails or is refused leaves the
 * list's entries and selection as they were. Random rounds check the format, the line rule and the
 * limits against plain restatements, and a named pipe shows that reading stops at the size limit.
 */
#include "list_file.h"

#include "test_support.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::TempDir;

// Entries are bytes, so the conversion keeps every byte as it is.
QByteArray b(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

// Limits no test input reaches, where a test is about the line rule alone.
const ListFileLimits kNoLimits{std::int64_t{1} << 40, std::int64_t{1} << 40, std::int64_t{1} << 40};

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
    // An empty list gives an empty file, and duplicates, empty entries and bytes that are not
    // UTF-8 are all written unchanged.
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
        // Each case first leaves older content at the path, so the save must replace the file
        // rather than add to it.
        const std::string path = dir.write("list.lst", "content from before\r\n");
        // No FileFailure means the save went through.
        EXPECT_FALSE(save(c.entries, b(path)));
        EXPECT_EQ(readBytes(path), c.bytes);
    }
}

TEST(LoadList, EveryLineBecomesAnEntryAsItStands)
{
    // A break after the last line adds no entry, while a last line with no break still counts. CR
    // alone and LF alone each end a line, and spaces, quotes and commas are kept as they stand.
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
        // The list starts with other entries and a selection, so each load must replace the
        // entries and clear the selection to -1.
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
    // Draws random bytes; without lineBreaks, any CR or LF is dropped and another byte is drawn.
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
            std::string entry = randomBytes(size, false);
            std::replace(entry.begin(), entry.end(), '\0', 'x'); // no list holds a NUL
            entries.append(b(entry));
            expected += entry + "\r\n";
        }
        const std::string path = dir.file("random.lst");
        ASSERT_FALSE(save(entries, b(path)));
        ASSERT_TRUE(readBytes(path) == expected);
        FileList loaded;
        // Those long entries are longer than the default line limit, which refuses a line of
        // PATH_MAX bytes, hence kNoLimits.
        ASSERT_FALSE(loadList(loaded, b(path), kNoLimits));
        ASSERT_EQ(loaded.entries(), entries);

        // Second half: raw bytes with line breaks anywhere, split both by checkedListEntries and
        // by the plain rule below.
        std::string file = randomBytes(random() % 2000, true);
        std::replace(file.begin(), file.end(), '\0', 'x');
        QByteArrayList lines; // the line rule: CR LF, CR or LF ends a line
        std::string line;
        for (std::size_t i = 0; i < file.size(); ++i) {
            if (file[i] != '\r' && file[i] != '\n') {
                line += file[i];
                continue;
            }
            lines.append(b(line));
            line.clear();
            // A CR directly followed by LF ends one line, not two, so the bytes a, CR, CR, LF, b
            // give a, an empty line, then b.
            if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n')
                ++i;
        }
        // Bytes after the last break form a line only if there are any, so a final break adds no
        // empty entry.
        if (!line.empty())
            lines.append(b(line));
        ASSERT_EQ(std::get<QByteArrayList>(checkedListEntries(b(file), kNoLimits)), lines);
    }
}

TEST(LoadList, KeepsTheListWhenTheFileCannotBeRead)
{
    TempDir dir;
    FileList list;
    list.assign({b("/kept")});
    const std::string missing = dir.file("missing.lst");
    // A missing file fails at the read step with ENOENT, and a folder fails with EISDIR; neither
    // changes the list.
    EXPECT_EQ(loadList(list, b(missing)),
              ListFileError(FileFailure{missing, FileStep::Read, Cause::System, ENOENT}));
    EXPECT_EQ(loadList(list, b(dir.path())),
              ListFileError(FileFailure{dir.path(), FileStep::Read, Cause::System, EISDIR}));
    EXPECT_EQ(list.entries(), QByteArrayList{b("/kept")});
}

TEST(SaveList, AFailedSaveIsReported)
{
    TempDir dir;
    const std::string noFolder = dir.file("no-folder/l.lst");
    // The same two failures on saving are reported at the write step.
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
            // "(no error)" never equals an errno, so a save that went through fails the check.
            return bad ? std::to_string(bad->error) : std::string("(no error)");
        },
        true);
    EXPECT_EQ(result.output, std::to_string(EACCES));
    // The refused save must leave the old bytes in place.
    EXPECT_EQ(readBytes(path), "/old\r\n");
}

// What makes a file no list, found at its first line that breaks a rule.
TEST(CheckedListEntries, RefusesWhatIsNoListAndNamesTheLine)
{
    using Kind = ListFileProblem::Kind;
    // small allows 40 bytes in all, 3 entries and 5 bytes a line.
    const ListFileLimits small{40, 3, 5};
    const struct {
        const char *name;
        std::string bytes;
        std::optional<ListFileProblem> problem; // none: a list
    } cases[] = {
        {"at every limit", "12345\r\n\r\nabcde", std::nullopt},
        {"a last break adds no line", "a\r\nb\r\nc\r\n", std::nullopt},
        {"one line too many", "a\r\nb\r\nc\r\nd", ListFileProblem{Kind::TooManyEntries, 4, 0, 3}},
        {"an empty line counts", "a\n\nc\n\n", ListFileProblem{Kind::TooManyEntries, 4, 0, 3}},
        {"a line too long", "a\r\n123456\r\n", ListFileProblem{Kind::LineTooLong, 2, 6, 5}},
        {"a NUL byte", std::string("a\rb\n\0c", 6), ListFileProblem{Kind::NulByte, 3, 0, 0}},
        {"a NUL before a long line", std::string("ab\0\r\n1234567", 12),
         ListFileProblem{Kind::NulByte, 1, 0, 0}},
        {"the size comes first", std::string(41, 'a'), ListFileProblem{Kind::TooLarge, 0, 41, 40}},
    };
    for (const auto &c : cases) {
        const auto checked = checkedListEntries(b(c.bytes), small);
        if (c.problem)
            EXPECT_EQ(checked, (std::variant<QByteArrayList, ListFileProblem>(*c.problem)))
                << c.name;
        else
            EXPECT_TRUE(std::holds_alternative<QByteArrayList>(checked)) << c.name;
    }
    // The default limits: a path as long as the system takes, and no longer.
    EXPECT_TRUE(
        std::holds_alternative<QByteArrayList>(checkedListEntries(QByteArray(PATH_MAX - 1, 'a'))));
    EXPECT_EQ(std::get<ListFileProblem>(checkedListEntries(QByteArray(PATH_MAX, 'a'))).kind,
              Kind::LineTooLong);
}

// Random bytes, NULs and long lines among them, against a plain reading of the rules, with
// limits that the inputs cross on either side.
TEST(CheckedListEntries, AgreesWithThePlainRulesOnRandomBytes)
{
    using Kind = ListFileProblem::Kind;
    std::mt19937_64 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        const std::size_t size = random() % 400;
        // NULs range from nearly every letter down to about one byte in 3000.
        const int nulOdds = 1 + static_cast<int>(random() % 3000);
        // Lines ended by CR alone, LF alone, both or neither, densely or now and then.
        const auto cr = random() % 4 * 2;
        const auto lf = random() % 4 * 2;
        while (bytes.size() < size) {
            const auto pick = random() % 40;
            bytes += pick < cr ? '\r'
                     : pick < cr + lf
                         ? '\n'
                         : (random() % nulOdds == 0 ? '\0' : 'a' + static_cast<char>(pick));
        }
        // Limits this small fall on either side of the inputs. A maxEntries of 0 refuses any file
        // with a line, while an empty file is still a list with no entries.
        const ListFileLimits limits{static_cast<std::int64_t>(random() % 500),
                                    static_cast<std::int64_t>(random() % 60),
                                    static_cast<std::int64_t>(random() % 40)};
        // The plain reading: split by the line rule, then look at each line in turn.
        std::optional<ListFileProblem> expected;
        QByteArrayList lines;
        // The total size is tested before anything is split.
        if (static_cast<std::int64_t>(bytes.size()) > limits.maxBytes) {
            expected = ListFileProblem{Kind::TooLarge, 0, static_cast<std::int64_t>(bytes.size()),
                                       limits.maxBytes};
        } else {
            std::string line;
            std::vector<std::string> all;
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (bytes[i] != '\r' && bytes[i] != '\n') {
                    line += bytes[i];
                    continue;
                }
                all.push_back(line);
                line.clear();
                if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                    ++i;
            }
            if (!line.empty())
                all.push_back(line);
            // Lines are checked in turn and the first problem ends the check. Within a line the
            // entry count comes before a NUL, and a NUL before the length.
            for (std::size_t i = 0; i < all.size() && !expected; ++i) {
                const auto number = static_cast<std::int64_t>(i + 1);
                const auto length = static_cast<std::int64_t>(all[i].size());
                if (number > limits.maxEntries)
                    expected = ListFileProblem{Kind::TooManyEntries, number, 0, limits.maxEntries};
                else if (all[i].find('\0') != std::string::npos)
                    expected = ListFileProblem{Kind::NulByte, number, 0, 0};
                else if (length > limits.maxLineBytes)
                    expected =
                        ListFileProblem{Kind::LineTooLong, number, length, limits.maxLineBytes};
                else
                    lines.append(b(all[i]));
            }
        }
        const auto checked = checkedListEntries(b(bytes), limits);
        if (expected)
            ASSERT_EQ(std::get<ListFileProblem>(checked), *expected) << round;
        else
            ASSERT_EQ(std::get<QByteArrayList>(checked), lines) << round;
    }
}

TEST(LoadList, RefusesAFileThatIsNoListAndKeepsTheList)
{
    TempDir dir;
    FileList list;
    list.assign({b("/kept")});
    list.select(0);
    const std::string binary = dir.write("picture.lst", std::string("/a\r\n\x89PNG\0\x1a", 10));
    EXPECT_EQ(loadList(list, b(binary)),
              ListFileError(ListFileProblem{ListFileProblem::Kind::NulByte, 2, 0, 0}));
    // A large file is refused by its size, before it is read.
    const std::string large = dir.write("large.lst", std::string(1000, 'a'));
    const ListFileLimits small{999, 10, 10};
    EXPECT_EQ(loadList(list, b(large), small),
              ListFileError(ListFileProblem{ListFileProblem::Kind::TooLarge, 0, 1000, 999}));
    // Neither refusal changes the entries or the selection.
    EXPECT_EQ(list.entries(), QByteArrayList{b("/kept")});
    EXPECT_EQ(list.selectedIndex(), 0);
    // listFileRefusal turns a problem into the message shown for that path.
    EXPECT_EQ(listFileRefusal(b(binary), ListFileProblem{ListFileProblem::Kind::NulByte, 2, 0, 0}),
              QStringLiteral("The file %1 is not a file list: line 2 holds a NUL byte, which no "
                             "file name can hold.")
                  .arg(QString::fromStdString(binary)));
}

// A pipe is read only up to the size limit, so an endless one is refused, not held.
TEST(ReadListFile, APipeIsReadUpToTheSizeLimit)
{
    TempDir dir;
    const ListFileLimits small{1000, 100, 100};
    const struct {
        std::string bytes;
        bool refused;
    } cases[] = {{std::string(1000, '\n'), true}, {std::string(99, '\n'), false}};
    for (const auto &c : cases) {
        const std::string pipe = dir.file("list.pipe");
        ::unlink(pipe.c_str());
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        // The child writes into the pipe while the parent reads it.
        const pid_t writer = ::fork();
        if (writer == 0) {
            // Opening the write end blocks until readListFile opens the pipe for reading.
            const int fd = ::open(pipe.c_str(), O_WRONLY);
            // More than the limit, in case the reader stops short of it.
            for (int i = 0; i < 4 && fd >= 0; ++i) {
                if (::write(fd, c.bytes.data(), c.bytes.size()) < 0)
                    break;
                // For a list that must be taken, the child writes once and exits, so the reader
                // meets the end of the pipe.
                if (!c.refused)
                    break;
            }
            ::_exit(0);
        }
        const auto read = readListFile(b(pipe), small);
        ::close(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK)); // lets a waiting writer go
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        if (c.refused) {
            ASSERT_TRUE(std::holds_alternative<ListFileError>(read));
            // The refusal is for size, since the reader stopped once the limit was passed.
            EXPECT_EQ(std::get<ListFileProblem>(std::get<ListFileError>(read)).kind,
                      ListFileProblem::Kind::TooLarge);
        } else {
            ASSERT_TRUE(std::holds_alternative<QByteArrayList>(read));
            EXPECT_EQ(std::get<QByteArrayList>(read).size(), 99);
        }
    }
}

} // namespace
} // namespace qvext
