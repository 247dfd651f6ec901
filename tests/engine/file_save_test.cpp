// Saving a list file: the file gets exactly the data, keeps what it is (mode, owner, group,
// extended attributes, ACL, links), and a save that cannot be done or fails part way leaves
// the old file whole, with no temporary file behind.
#include "engine_support.h"
#include "file_save.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::commandOutput;
using test::kNobody;
using test::kNoGroup;
using test::readBytes;
using test::TempDir;
using test::whyNoOtherUser;

using test::MiB;

// Bytes come from a 64-bit Mersenne Twister seeded by the caller, so the same size and seed always
// give the same bytes and a failing case can be run again; each cast keeps only the low byte of a
// draw.
std::string randomBytes(std::size_t size, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// What stat reports about a file, kept so one file can be compared before and after a save.
struct Facts {
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
};

// Uses stat, so a symbolic link is followed to its target; a failed stat is only an expectation
// failure and leaves the zeroed fields. The mask 07777 keeps the permission, set-user-id,
// set-group-id and sticky bits and drops the file type.
Facts factsOf(const std::string &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_ino, info.st_mode & 07777, info.st_uid, info.st_gid, info.st_nlink};
}

// Modes are compared as text so a mismatch prints in octal: 04755 becomes "04755" and 0640 becomes
// "0640", not their decimal values.
std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode));
    return text;
}

// An empty result means the save worked and reads "saved"; a failure gives step, cause and errno
// with its text. Comparing these strings prints the whole failure when it differs, and the string
// is also what a child process hands back as its output.
std::string describe(const std::optional<FileFailure> &failure)
{
    if (!failure)
        return "saved";
    return "step " + std::to_string(static_cast<int>(failure->step)) + " cause " +
           std::to_string(static_cast<int>(failure->cause)) + " errno " +
           std::to_string(failure->error) + " (" + std::strerror(failure->error) + ")";
}

void expectNoTemporaries(const TempDir &dir)
{
    EXPECT_TRUE(test::temporariesIn(dir.path()).empty()) << "a temporary file was left behind";
}

// --- The data -------------------------------------------------------------------------

class SavedData : public ::testing::TestWithParam<std::size_t> {};

// The seed is size + 1, so each size gets its own repeatable bytes.
TEST_P(SavedData, IsExactlyTheDataForANewAndAnExistingFile)
{
    const std::size_t size = GetParam();
    const std::string data = randomBytes(size, size + 1);
    TempDir dir;
    const std::string fresh = dir.file("fresh.lst");
    EXPECT_EQ(describe(replaceFileContents(fresh, data)), "saved");
    EXPECT_TRUE(readBytes(fresh) == data);

    // Longer and shorter old contents: nothing of them may remain.
    for (const std::size_t oldSize : {size + 1000, size / 2}) {
        const std::string path =
            dir.write("old-" + std::to_string(oldSize), randomBytes(oldSize, 3));
        EXPECT_EQ(describe(replaceFileContents(path, data)), "saved");
        EXPECT_TRUE(readBytes(path) == data) << "over an old file of " << oldSize << " bytes";
    }
    expectNoTemporaries(dir);
}

// Sizes run from empty to several MiB, with 4095 and 4096 on either side of 4096 and MiB + 1 one
// byte past a whole MiB.
INSTANTIATE_TEST_SUITE_P(Sizes, SavedData,
                         ::testing::Values(0, 1, 4095, 4096, 100 * 1000, MiB + 1, 3 * MiB),
                         [](const auto &tested) { return "Bytes" + std::to_string(tested.param); });

// --- A missing file ---------------------------------------------------------------------

class UmaskScope {
public:
    // umask returns the mask it replaces, so the constructor sets the new mask and keeps the old
    // one in a single call.
    explicit UmaskScope(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    // Restoring in the destructor puts the process mask back however the scope is left. Copies are
    // deleted so only one object restores it.
    ~UmaskScope() { ::umask(m_old); }
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;

private:
    mode_t m_old;
};

TEST(FileSave, AMissingFileIsCreatedWithTheModeTheUmaskAllows)
{
    TempDir dir;
    for (const mode_t mask : {mode_t{0}, mode_t{002}, mode_t{022}, mode_t{027}, mode_t{077}}) {
        const std::string path = dir.file("new-" + std::to_string(mask));
        {
            // The scope ends before the checks, so only the save runs under the test mask.
            const UmaskScope scope(mask);
            EXPECT_EQ(describe(replaceFileContents(path, "list\n")), "saved");
        }
        EXPECT_EQ(readBytes(path), "list\n");
        // A new file should get 0666 with the umask bits cleared: mask 027 gives 0640, and mask
        // 077 gives 0600.
        EXPECT_EQ(test::modeOf(path), 0666 & ~mask) << "umask " << mask;
    }
    expectNoTemporaries(dir);
}

// --- What the file is ---------------------------------------------------------------------

TEST(FileSave, AnExistingFileKeepsItsMode)
{
    TempDir dir;
    // Among the modes are set-user-id (04755), set-group-id (02750), both (06775) and sticky
    // (01644), as well as plain permission bits.
    for (const mode_t mode : {0600, 0640, 0644, 0666, 0755, 04755, 02750, 06775, 01644}) {
        const std::string path = dir.write("mode-" + std::to_string(mode), "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const Facts before = factsOf(path);
        EXPECT_EQ(describe(replaceFileContents(path, "new contents")), "saved");
        EXPECT_EQ(readBytes(path), "new contents");
        EXPECT_EQ(octal(factsOf(path).mode), octal(before.mode));
        EXPECT_EQ(factsOf(path).owner, before.owner);
        EXPECT_EQ(factsOf(path).group, before.group);
    }
    expectNoTemporaries(dir);
}

// Writing clears set-id bits unless the writer is privileged; the owner's save keeps them.
TEST(FileSave, AnUnprivilegedOwnersFileKeepsItsMode)
{
    // whyNoOtherUser returns a reason to skip, or null when the test can run.
    if (const char *why = whyNoOtherUser(true))
        GTEST_SKIP() << why;
    TempDir dir;
    for (const mode_t mode : {0640, 04755, 02750, 06755, 01644}) {
        const std::string path = dir.write("mode-" + std::to_string(mode), "old");
        // The owner is changed before the mode, so the set-id bits given by chmod are not cleared
        // by chown.
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNoGroup), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        // The save runs in a child process, and the result comes back through its output string.
        const test::ChildResult child = test::inChild(
            [&] { return describe(replaceFileContents(path, "new contents")); }, true);
        EXPECT_EQ(child.output, "saved");
        EXPECT_EQ(readBytes(path), "new contents");
        // The mode must be the one the test set, set-id bits included, even though an unprivileged
        // write can clear them.
        EXPECT_EQ(octal(factsOf(path).mode), octal(mode));
        EXPECT_EQ(factsOf(path).owner, kNobody);
    }
    expectNoTemporaries(dir);
}

TEST(FileSave, AnExistingFileKeepsItsOwnerAndGroup)
{
    if (const char *why = whyNoOtherUser(false))
        GTEST_SKIP() << why;
    TempDir dir;
    const std::string path = dir.write("owned.lst", "old");
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNoGroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 04750), 0);
    // The save runs in this process, on a file owned by another user and group; owner, group and
    // the set-user-id bit must all stay as they were.
    EXPECT_EQ(describe(replaceFileContents(path, "new")), "saved");
    EXPECT_EQ(readBytes(path), "new");
    EXPECT_EQ(factsOf(path).owner, kNobody);
    EXPECT_EQ(factsOf(path).group, kNoGroup);
    EXPECT_EQ(factsOf(path).mode, 04750u);
}

// A user allowed to write someone else's file changes its content, not its owner.
TEST(FileSave, AFileOfAnotherUserIsWrittenInPlace)
{
    if (const char *why = whyNoOtherUser(true))
        GTEST_SKIP() << why;
    TempDir dir;
    const std::string path = dir.write("roots.lst", "old contents");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const Facts before = factsOf(path);
    const test::ChildResult child =
        test::inChild([&] { return describe(replaceFileContents(path, "new")); }, true);
    EXPECT_EQ(child.output, "saved");
    EXPECT_EQ(readBytes(path), "new");
    // The same inode shows the file was written in place and not swapped for a new one, which
    // would belong to the child's user. The owner and group stay 0.
    EXPECT_EQ(factsOf(path).inode, before.inode);
    EXPECT_EQ(factsOf(path).owner, 0u);
    EXPECT_EQ(factsOf(path).group, 0u);
    EXPECT_EQ(factsOf(path).mode, 0666u);
}

TEST(FileSave, ExtendedAttributesAreKept)
{
    TempDir dir;
    const std::string path = dir.write("attributes.lst", "old");
    // This value holds a NUL and bytes above 0x7f, to check that values are copied byte for byte.
    const std::string binary("\0\x01\xfe", 3);
    for (const auto &[name, value] : {std::pair<std::string, std::string>{"user.a", "first"},
                                      {"user.b", binary},
                                      {"user.c", ""}}) {
        if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
            const int error = errno;
            // A file system without user attributes skips the test; any other error fails it.
            if (error == ENOTSUP || error == EPERM)
                GTEST_SKIP() << "no user extended attributes here: " << std::strerror(error);
            FAIL() << std::strerror(error);
        }
    }
    EXPECT_EQ(describe(replaceFileContents(path, "new")), "saved");
    EXPECT_EQ(readBytes(path), "new");
    auto valueOf = [&](const char *name) {
        // A 64-byte buffer is big enough for every value set above; a missing attribute reads
        // "<missing>", so it cannot be confused with the empty value of user.c.
        std::string value(64, '\0');
        const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
        return n < 0 ? std::string("<missing>") : value.substr(0, static_cast<std::size_t>(n));
    };
    EXPECT_EQ(valueOf("user.a"), "first");
    EXPECT_EQ(valueOf("user.b"), binary);
    EXPECT_EQ(valueOf("user.c"), "");
    // listxattr with no buffer returns the length of the name list, each name ending in a NUL: 7 +
    // 7 + 7 = 21 for these three. Any attribute added by the save would make it longer.
    EXPECT_EQ(::listxattr(path.c_str(), nullptr, 0),
              static_cast<ssize_t>(sizeof "user.a" + sizeof "user.b" + sizeof "user.c"))
        << "attributes were added";
}

TEST(FileSave, AnAccessControlListIsKept)
{
    TempDir dir;
    const std::string path = dir.write("acl.lst", "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    int exitCode = 0;
    // The extra entry gives user kNobody read and write; the exit code shows whether this file
    // system takes ACLs.
    const std::string said = commandOutput(
        "setfacl -m u:" + std::to_string(kNobody) + ":rw -- '" + path + "' 2>&1", exitCode);
    if (exitCode != 0)
        GTEST_SKIP() << "cannot set an ACL here (exit " << exitCode << "): " << said;
    // -n prints numeric ids and -p keeps the leading slash, so the text before and after the save
    // can be compared exactly.
    const std::string acl = commandOutput("getfacl -n -p -- '" + path + "'", exitCode);
    ASSERT_EQ(exitCode, 0);
    const mode_t mode = test::modeOf(path);
    EXPECT_EQ(describe(replaceFileContents(path, "new")), "saved");
    EXPECT_EQ(readBytes(path), "new");
    EXPECT_EQ(commandOutput("getfacl -n -p -- '" + path + "'", exitCode), acl);
    // The mode is checked as well, since the ACL mask entry and the group bits of the mode are
    // tied together.
    EXPECT_EQ(test::modeOf(path), mode);
}

TEST(FileSave, ASymbolicLinkStaysALinkAndItsTargetGetsTheData)
{
    TempDir dir;
    const std::string target = dir.write("target.lst", "old");
    const std::string link = dir.file("link.lst");
    // The link target is relative, so it resolves inside the same folder.
    ASSERT_EQ(::symlink("target.lst", link.c_str()), 0);
    // A dangling link gets its target made.
    const std::string dangling = dir.file("dangling.lst");
    ASSERT_EQ(::symlink("made.lst", dangling.c_str()), 0);
    for (const std::string &path : {link, dangling}) {
        EXPECT_EQ(describe(replaceFileContents(path, "new")), "saved") << path;
        struct stat info {};
        // lstat looks at the link itself: a save that put a file in its place would fail here.
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << path << " is no longer a link";
    }
    EXPECT_EQ(readBytes(target), "new");
    // The dangling link's target is created by the save itself.
    EXPECT_EQ(readBytes(dir.file("made.lst")), "new");
    expectNoTemporaries(dir);
}

TEST(FileSave, AHardLinkedFileKeepsBothNamesOnTheNewData)
{
    TempDir dir;
    const std::string first = dir.write("first.lst", "old contents");
    const std::string second = dir.file("second.lst");
    ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
    const Facts before = factsOf(first);
    // The save goes through the second name, and the first name must see the new data on the same
    // inode, still with two links.
    EXPECT_EQ(describe(replaceFileContents(second, "new")), "saved");
    EXPECT_EQ(readBytes(first), "new");
    EXPECT_EQ(readBytes(second), "new");
    EXPECT_EQ(factsOf(first).inode, before.inode);
    EXPECT_EQ(factsOf(second).inode, before.inode);
    EXPECT_EQ(factsOf(first).links, 2u);
}

// A folder that takes no new file still lets a writable file in it be saved, in place.
TEST(FileSave, AWritableFileInAFolderThatTakesNoNewFileIsWrittenInPlace)
{
    if (!test::permissionsApply())
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    TempDir dir;
    const std::string folder = dir.file("locked");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    const std::string path = folder + "/list.lst";
    test::writeBytes(path, "old contents");
    test::giveToChildUser(path);
    // After the file is given to the child's user, the folder loses its write bit, so no file can
    // be created in it or renamed into it. The save must then write into the existing inode.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const Facts before = factsOf(path);
    const test::ChildResult child =
        test::inChild([&] { return describe(replaceFileContents(path, "new")); }, true);
    EXPECT_EQ(child.output, "saved");
    EXPECT_EQ(readBytes(path), "new");
    EXPECT_EQ(factsOf(path).inode, before.inode);
    EXPECT_TRUE(test::temporariesIn(folder).empty());
}

struct Unwritable {
    // Used in the test name and in what gtest prints for the case.
    const char *name;
    bool foreign; // owned by root, not by the user who saves
    mode_t mode;
};

void PrintTo(const Unwritable &u, std::ostream *out)
{
    *out << u.name;
}

class UnwritableFile : public ::testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableFile, IsRefusedAndLeftWhole)
{
    const Unwritable &u = GetParam();
    // Only foreign files need another user to exist; both kinds need the permission checks to
    // apply to the child.
    if (const char *why = u.foreign ? whyNoOtherUser(true) : nullptr)
        GTEST_SKIP() << why;
    if (!test::permissionsApply())
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    TempDir dir;
    const std::string path = dir.write(u.name, "old contents");
    // An own file goes to the child's user, who then lacks write permission only because of its
    // mode.
    if (!u.foreign)
        test::giveToChildUser(path);
    ASSERT_EQ(::chmod(path.c_str(), u.mode), 0);
    const test::ChildResult child =
        test::inChild([&] { return describe(replaceFileContents(path, "new")); }, true);
    // Every case must be refused at the Write step with EACCES, and the file's bytes and mode must
    // stay untouched.
    EXPECT_EQ(child.output, describe(FileFailure{path, FileStep::Write, Cause::System, EACCES}));
    EXPECT_EQ(readBytes(path), "old contents");
    EXPECT_EQ(test::modeOf(path), u.mode);
    expectNoTemporaries(dir);
}

INSTANTIATE_TEST_SUITE_P(Files, UnwritableFile,
                         ::testing::Values(Unwritable{"OwnReadOnly", false, 0444},
                                           Unwritable{"OwnReadAndRun", false, 0555},
                                           Unwritable{"AnotherUsers", true, 0644},
                                           Unwritable{"AnotherUsersReadOnly", true, 0444}),
                         [](const auto &tested) { return std::string(tested.param.name); });

TEST(FileSave, PathsThatNameNoFileAreRefused)
{
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0666), 0);
    struct Case {
        std::string path;
        FileFailure expected;
    };
    const Case cases[] = {
        {"", {"", FileStep::Write, Cause::EmptyPath, 0}},
        {dir.file("folder"), {dir.file("folder"), FileStep::Write, Cause::System, EISDIR}},
        {dir.file("folder/"), {dir.file("folder/"), FileStep::Write, Cause::System, EISDIR}},
        {dir.file("pipe"), {dir.file("pipe"), FileStep::Write, Cause::NotRegularFile, 0}},
        {dir.file("missing/x.lst"),
         {dir.file("missing/x.lst"), FileStep::Write, Cause::System, ENOENT}},
        {std::string("a\0b", 3), {std::string("a\0b", 3), FileStep::Write, Cause::InvalidPath, 0}},
    };
    for (const Case &c : cases) {
        // Each case must fail; none may leave a temporary file in dir.
        const std::optional<FileFailure> failure = replaceFileContents(c.path, "data");
        ASSERT_TRUE(failure.has_value()) << c.path;
        EXPECT_EQ(*failure, c.expected) << c.path << ": " << describe(failure);
    }
    expectNoTemporaries(dir);
}

// --- Failures part way ---------------------------------------------------------------------

struct Fault {
    // Shown as the test name.
    const char *name;
    test::FailingCall::Call call;
    int error;
};

void PrintTo(const Fault &fault, std::ostream *out)
{
    *out << fault.name;
}

class SaveFault : public ::testing::TestWithParam<Fault> {};

TEST_P(SaveFault, LeavesTheOldFileWholeAndNoTemporary)
{
    const Fault &fault = GetParam();
    TempDir dir;
    const std::string old = randomBytes(200 * 1000, 1);
    const std::string path = dir.write("list.lst", old);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const Facts before = factsOf(path);
    // Each fault is tried on an existing file and on a path with no file, so both the overwrite
    // path and the create path meet it.
    const std::string missing = dir.file("missing.lst");
    // The new data is over 1 MiB, unlike the 200 000 old bytes, so a leftover partial write would
    // show.
    const std::string data = randomBytes(MiB + 3, 2);
    for (const std::string &target : {path, missing}) {
        // Built inside the loop, so each target gets a fresh fault and its own failure count.
        const test::FailingCall failing(fault.call, fault.error);
        const std::optional<FileFailure> failure = replaceFileContents(target, data);
        // At least one failure proves the save really made the faulted call on this path.
        EXPECT_GE(failing.failures(), 1) << "the save made no such call";
        EXPECT_EQ(describe(failure),
                  describe(FileFailure{target, FileStep::Write, Cause::System, fault.error}));
    }
    EXPECT_TRUE(readBytes(path) == old) << "the old file was not left whole";
    // The same inode and mode, together with the old bytes checked above, show the old file was
    // neither replaced nor changed.
    EXPECT_EQ(factsOf(path).inode, before.inode);
    EXPECT_EQ(factsOf(path).mode, before.mode);
    // access should fail: a save that failed must not leave a new file at the missing path.
    EXPECT_NE(::access(missing.c_str(), F_OK), 0) << "a failed save made the file";
    expectNoTemporaries(dir);
}

// Write errors, a failed data flush, and a failed rename, the last with both EIO and ENOSPC.
INSTANTIATE_TEST_SUITE_P(Calls, SaveFault,
                         ::testing::Values(Fault{"WriteEio", test::FailingCall::Pwrite, EIO},
                                           Fault{"WriteNoSpace", test::FailingCall::Pwrite, ENOSPC},
                                           Fault{"SyncEio", test::FailingCall::Fdatasync, EIO},
                                           Fault{"RenameEio", test::FailingCall::Renameat, EIO},
                                           Fault{"RenameNoSpace", test::FailingCall::Renameat,
                                                 ENOSPC}),
                         [](const auto &tested) { return std::string(tested.param.name); });

} // namespace
} // namespace qvext
