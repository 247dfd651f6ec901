#include "batch_flush.h"
#include "engine_support.h"
#include "sizes.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace qvext {
namespace {

using test::RunHarness;
using test::TempDir;

TEST(BatchFlush, OneSyncfsOnlyWhereItTakesEveryFileToTheDisk)
{
    struct Case {
        const char *name;
        long type;
        bool whole;
    };
    const Case cases[] = {
        {"ext4", 0xEF53, true},        {"xfs", 0x58465342, true},      {"btrfs", 0x9123683E, true},
        {"f2fs", 0xF2F52010, true},    {"tmpfs", 0x01021994, true},    {"fuse", 0x65735546, false},
        {"nfs", 0x6969, false},        {"cifs", 0xFF534D42, false},    {"smb2", 0xFE534D42, false},
        {"overlay", 0x794C7630, true}, {"unknown", 0x12345678, false}, {"none", 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(syncfsReachesDisk(c.type), c.whole) << c.name;
}

// While it lives, every file system says it is of the given type, and the files flushed one
// by one (fdatasync) are noted by inode, as are the syncfs calls. With failUnnamed, the flush
// of a file that has no name yet (a new file of a batch) fails with EIO.
class ReportedFileSystem {
public:
    // The flushes of the files at failing fail with EIO too.
    explicit ReportedFileSystem(long type, bool failUnnamed = false,
                                const std::vector<std::string> &failing = {})
    {
        s_type = type;
        s_failUnnamed = failUnnamed;
        s_failing.clear();
        for (const std::string &path : failing) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0)
                s_failing.insert(st.st_ino);
        }
        s_dataSynced.clear();
        s_syncfsCalls = 0;
        sys::Calls &c = sys::calls();
        c.fstatfs = [](int fd, struct statfs *info) {
            const int result = sys::realCalls().fstatfs(fd, info);
            info->f_type = s_type;
            return result;
        };
        c.fdatasync = [](int fd) {
            struct stat st {};
            if (::fstat(fd, &st) != 0)
                return -1;
            if ((s_failUnnamed && st.st_nlink == 0) || s_failing.count(st.st_ino) != 0) {
                errno = EIO;
                return -1;
            }
            s_dataSynced.insert(st.st_ino);
            return sys::realCalls().fdatasync(fd);
        };
        c.syncfs = [](int fd) {
            ++s_syncfsCalls;
            return sys::realCalls().syncfs(fd);
        };
    }
    ~ReportedFileSystem() { sys::calls() = sys::realCalls(); }
    ReportedFileSystem(const ReportedFileSystem &) = delete;
    ReportedFileSystem &operator=(const ReportedFileSystem &) = delete;

    static bool dataSynced(const std::string &path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && s_dataSynced.count(st.st_ino) != 0;
    }
    static int syncfsCalls() { return s_syncfsCalls; }

private:
    static inline long s_type = 0;
    static inline bool s_failUnnamed = false;
    static inline std::set<ino_t> s_failing;
    static inline std::set<ino_t> s_dataSynced;
    static inline int s_syncfsCalls = 0;
};

// A FUSE server is never told of a syncfs: there, and wherever else one does not surely
// reach the disk, each new file of a batch of large files is flushed itself before it takes
// its file's place, or a power cut could leave it empty where the old file was.
TEST(BatchFlush, EachNewFileIsFlushedWhereASyncfsMayNotReachTheDisk)
{
    struct Case {
        const char *name;
        long type;
        bool perFile;
    };
    const Case cases[] = {
        {"ext4", 0xEF53, false}, {"fuse", 0x65735546, true}, {"nfs", 0x6969, true}};
    for (const Case &c : cases) {
        TempDir dir;
        const std::string text =
            std::string(static_cast<std::size_t>(kWholeFile), 'x') + "\nfish\n";
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < 3; ++i)
            paths.push_back(dir.write(test::numberedName(i, ".txt"), text));
        RunHarness harness;
        ReportedFileSystem reported(c.type);
        const RunOutcome outcome = harness.run(paths, "fish", "cat");
        EXPECT_EQ(outcome.filesChanged, 3) << c.name;
        EXPECT_TRUE(outcome.failures.empty()) << c.name;
        for (const std::string &path : paths) {
            EXPECT_EQ(test::readBytes(path), test::referenceReplace(text, {"fish", "cat"}));
            EXPECT_EQ(ReportedFileSystem::dataSynced(path), c.perFile) << c.name << " " << path;
        }
        if (!c.perFile) {
            EXPECT_GT(ReportedFileSystem::syncfsCalls(), 0) << c.name;
        }
    }
}

// Where each new file is flushed itself, one whose flush fails never takes its file's place:
// the file stays as it was, and the run says why.
TEST(BatchFlush, ANewFileWhoseOwnFlushFailsLeavesItsFileWhole)
{
    TempDir dir;
    const std::string text = std::string(static_cast<std::size_t>(kWholeFile), 'x') + "\nfish\n";
    const std::string path = dir.write("file.txt", text);
    RunHarness harness;
    RunOutcome outcome;
    {
        ReportedFileSystem reported(0x65735546, true);
        outcome = harness.run({path}, "fish", "cat");
    }
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0], (FileFailure{path, FileStep::Write, Cause::System, EIO}));
    EXPECT_EQ(outcome.filesChanged, 0);
    EXPECT_TRUE(test::readBytes(path) == text);
    EXPECT_TRUE(test::temporariesIn(dir.path()).empty());
}

// Files written in place, small ones and a large one with a second name, are flushed only by
// the run's closing syncfs where that reaches the disk; elsewhere each is flushed itself
// before it counts as done, and a flush that fails is reported and keeps the journal.
TEST(BatchFlush, AFileWrittenInPlaceIsFlushedItselfWhereASyncfsMayNotReachTheDisk)
{
    struct Case {
        const char *name;
        long type;
        bool perFile;
        bool flushFails;
    };
    const Case cases[] = {{"ext4", 0xEF53, false, false},
                          {"fuse", 0x65735546, true, false},
                          {"nfs", 0x6969, true, false},
                          {"fuse, the flush failing", 0x65735546, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string small = "one fish\n";
        const std::string large = std::string(static_cast<std::size_t>(kWholeFile), 'x') + "fish";
        const std::vector<std::string> paths = {dir.write("small1.txt", small),
                                                dir.write("large.txt", large),
                                                dir.write("small2.txt", small)};
        ASSERT_EQ(::link(paths[1].c_str(), dir.file("large-too.txt").c_str()), 0);
        RunHarness harness;
        RunOutcome outcome;
        {
            ReportedFileSystem reported(c.type, false,
                                        c.flushFails ? paths : std::vector<std::string>());
            outcome = harness.run(paths, "fish", "cat");
            for (const std::string &path : paths)
                EXPECT_EQ(ReportedFileSystem::dataSynced(path), c.perFile && !c.flushFails) << path;
        }
        EXPECT_EQ(test::readBytes(paths[0]), "one cat\n");
        EXPECT_TRUE(test::readBytes(paths[1]) == test::referenceReplace(large, {"fish", "cat"}));
        if (!c.flushFails) {
            EXPECT_TRUE(outcome.failures.empty());
            continue;
        }
        std::vector<FileFailure> expected;
        for (const std::string &path : paths)
            expected.push_back({path, FileStep::Write, Cause::System, EIO});
        EXPECT_EQ(outcome.failures, expected);
    }
}

// Undo puts small files back in place and flushes their file system once at its end; where that
// flush may not reach the disk, each file is flushed itself before it counts as put back.
TEST(BatchFlush, UndoFlushesEachFileWhereASyncfsMayNotReachTheDisk)
{
    for (const bool fuse : {false, true}) {
        TempDir dir;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < 3; ++i)
            paths.push_back(dir.write(test::numberedName(i, ".txt"), "one fish\n"));
        RunHarness harness;
        ASSERT_EQ(harness.run(paths, "fish", "cat").filesChanged, 3);
        ReportedFileSystem reported(fuse ? 0x65735546 : 0xEF53);
        const UndoOutcome undone = harness.undo();
        EXPECT_TRUE(undone.failures.empty()) << fuse;
        for (const std::string &path : paths) {
            EXPECT_EQ(test::readBytes(path), "one fish\n");
            EXPECT_EQ(ReportedFileSystem::dataSynced(path), fuse) << path;
        }
    }
}

// While it lives, every file system says it is of the given type, and the calls that write,
// flush or name files are noted in order, each with the file or folder it works on.
class CallLog {
public:
    enum Kind { Write, DataFlush, FileFlush, SystemFlush, Name };
    struct Call {
        Kind kind;
        dev_t device;
        ino_t inode; // the file written or flushed, or the folder a name is made in
    };

    explicit CallLog(long type)
    {
        s_type = type;
        s_calls.clear();
        sys::Calls &c = sys::calls();
        c.fstatfs = [](int fd, struct statfs *info) {
            const int result = sys::realCalls().fstatfs(fd, info);
            info->f_type = s_type;
            return result;
        };
        c.write = [](int fd, const void *data, size_t size) {
            note(Write, fd);
            return sys::realCalls().write(fd, data, size);
        };
        c.pwrite = [](int fd, const void *data, size_t size, off_t offset) {
            note(Write, fd);
            return sys::realCalls().pwrite(fd, data, size, offset);
        };
        c.fdatasync = [](int fd) {
            note(DataFlush, fd);
            return sys::realCalls().fdatasync(fd);
        };
        c.fsync = [](int fd) {
            note(FileFlush, fd);
            return sys::realCalls().fsync(fd);
        };
        c.syncfs = [](int fd) {
            note(SystemFlush, fd);
            return sys::realCalls().syncfs(fd);
        };
        c.renameat = [](int from, const char *a, int to, const char *b) {
            note(Name, to);
            return sys::realCalls().renameat(from, a, to, b);
        };
        c.renameat2 = [](int from, const char *a, int to, const char *b, unsigned int flags) {
            note(Name, to);
            return sys::realCalls().renameat2(from, a, to, b, flags);
        };
        c.linkat = [](int from, const char *a, int to, const char *b, int flags) {
            note(Name, to);
            return sys::realCalls().linkat(from, a, to, b, flags);
        };
    }
    ~CallLog() { sys::calls() = sys::realCalls(); }
    CallLog(const CallLog &) = delete;
    CallLog &operator=(const CallLog &) = delete;

    static const std::vector<Call> &calls() { return s_calls; }

private:
    static void note(Kind kind, int fd)
    {
        struct stat info {};
        if (::fstat(fd, &info) == 0)
            s_calls.push_back({kind, info.st_dev, info.st_ino});
    }

    static inline long s_type = 0;
    static inline std::vector<Call> s_calls;
};

struct Inode {
    dev_t device = 0;
    ino_t inode = 0;
};

Inode inodeOf(const std::string &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_dev, info.st_ino};
}

// The run's journal is made before the first file is read, but flushed only with the first
// flush a change waits for: its start, its folder and the folder holding that must all be on
// the disk before any listed file is written or named, whether that flush is the journal's
// own or the syncfs of a batch of new files, or the next start could not find the run.
TEST(BatchFlush, TheRunsJournalAndItsFoldersReachTheDiskBeforeAnyFileChanges)
{
    struct Case {
        const char *name;
        long type;
        std::size_t size;
        bool linked; // a second name: the file is written over in place
    };
    const Case cases[] = {
        {"small files", 0xEF53, 100, false},
        {"large files, one syncfs", 0xEF53, static_cast<std::size_t>(kWholeFile) + 10, false},
        {"large files, fuse", 0x65735546, static_cast<std::size_t>(kWholeFile) + 10, false},
        {"large files in place", 0xEF53, static_cast<std::size_t>(kWholeFile) + 10, true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string text = std::string(c.size, 'x') + "\nfish\n";
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < 2; ++i) {
            paths.push_back(dir.write(test::numberedName(i, ".txt"), text));
            if (c.linked) {
                ASSERT_EQ(::link(paths.back().c_str(), (paths.back() + ".link").c_str()), 0);
            }
        }
        const Inode folder = inodeOf(dir.path());
        std::set<ino_t> listed;
        for (const std::string &path : paths)
            listed.insert(inodeOf(path).inode);
        RunHarness harness;
        std::vector<CallLog::Call> calls;
        {
            CallLog log(c.type);
            const RunOutcome outcome = harness.run(paths, "fish", "cat");
            ASSERT_EQ(outcome.filesChanged, 2) << c.name;
            calls = CallLog::calls();
        }
        const Inode journal = inodeOf(harness.undoFolder() + "/last-run/journal");
        const Inode journalFolder = inodeOf(harness.undoFolder() + "/last-run");
        const Inode undoFolder = inodeOf(harness.undoFolder());
        bool startWritten = false;
        bool startFlushed = false;
        bool foldersFlushed[2] = {false, false};
        bool changed = false;
        for (const CallLog::Call &call : calls) {
            const bool onJournalDisk = call.device == journal.device;
            const bool file = call.device == folder.device && listed.count(call.inode) != 0;
            if ((call.kind == CallLog::Write && file) ||
                (call.kind == CallLog::Name && call.device == folder.device &&
                 call.inode == folder.inode)) {
                EXPECT_TRUE(startFlushed) << c.name;
                EXPECT_TRUE(foldersFlushed[0] && foldersFlushed[1]) << c.name;
                changed = true;
                break;
            }
            const bool isJournal = onJournalDisk && call.inode == journal.inode;
            if (call.kind == CallLog::Write && isJournal)
                startWritten = true;
            const bool systemFlush = call.kind == CallLog::SystemFlush && onJournalDisk;
            if (systemFlush ||
                ((call.kind == CallLog::DataFlush || call.kind == CallLog::FileFlush) && isJournal))
                startFlushed = startFlushed || startWritten;
            for (int i = 0; i < 2; ++i) {
                const Inode &f = i == 0 ? journalFolder : undoFolder;
                if (systemFlush || (call.kind == CallLog::FileFlush && call.device == f.device &&
                                    call.inode == f.inode))
                    foldersFlushed[i] = true;
            }
        }
        EXPECT_TRUE(changed) << c.name;
        for (const std::string &path : paths)
            EXPECT_EQ(test::readBytes(path), std::string(c.size, 'x') + "\ncat\n") << c.name;
    }
}

} // namespace
} // namespace qvext
