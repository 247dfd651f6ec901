// A run changes what a file holds, never what it is: its mode (set-id and sticky bits too),
// owner, group, extended attributes, ACL, hard links and symbolic links stay as they were,
// whether the file is written over in place (small) or replaced by a new file (large); and
// undo puts the old bytes back into the same file.
#include "engine_support.h"

#include "descriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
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
const char *const kFind = "needle";
const char *const kReplace = "a longer needle";

enum class Size { Small, Large };

void PrintTo(Size size, std::ostream *out)
{
    *out << (size == Size::Small ? "small" : "large");
}

// Small files are written over in place; files over 1 MiB get a new file.
std::string oldText(Size size, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    const std::size_t length = size == Size::Small ? 3000 : MiB + 4097;
    std::string text = test::randomText(random, length, "qwrty uiop\n");
    for (const std::size_t at : {std::size_t{0}, length / 3, length / 2 + 11, length - 6})
        text.replace(at, 6, kFind);
    return text;
}

std::string newText(const std::string &text)
{
    return test::referenceReplace(text, {kFind, kReplace});
}

// What a file is, apart from its bytes.
struct Facts {
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
    std::map<std::string, std::string> attributes; // every extended attribute, ACLs too
};

std::map<std::string, std::string> attributesOf(const std::string &path)
{
    std::map<std::string, std::string> found;
    const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    if (size <= 0)
        return found;
    std::string names(static_cast<std::size_t>(size), '\0');
    names.resize(static_cast<std::size_t>(
        std::max<ssize_t>(::listxattr(path.c_str(), names.data(), names.size()), 0)));
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const std::string name = names.c_str() + at;
        std::string value(65536, '\0');
        const ssize_t n = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        found[name] = n < 0 ? "<unreadable>" : value;
    }
    return found;
}

Facts factsOf(const std::string &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_ino, info.st_mode & 07777, info.st_uid,
            info.st_gid, info.st_nlink,        attributesOf(path)};
}

::testing::AssertionResult sameIdentity(const Facts &was, const Facts &is)
{
    std::ostringstream differences;
    if (was.mode != is.mode)
        differences << std::oct << " mode 0" << was.mode << " became 0" << is.mode << std::dec;
    if (was.owner != is.owner)
        differences << " owner " << was.owner << " became " << is.owner;
    if (was.group != is.group)
        differences << " group " << was.group << " became " << is.group;
    if (was.links != is.links)
        differences << " links " << was.links << " became " << is.links;
    if (was.attributes != is.attributes)
        differences << " extended attributes changed (" << was.attributes.size() << " then, "
                    << is.attributes.size() << " now)";
    if (differences.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differences.str();
}

std::string describe(const std::vector<FileFailure> &failures)
{
    std::string text;
    for (const FileFailure &f : failures)
        text += f.path.substr(0, 80) + ": step " + std::to_string(static_cast<int>(f.step)) +
                " cause " + std::to_string(static_cast<int>(f.cause)) + " errno " +
                std::to_string(f.error) + "\n";
    return text;
}

std::string aclOf(const std::string &path)
{
    int exitCode = 0;
    const std::string acl = commandOutput("getfacl -n -p -- '" + path + "' 2>&1", exitCode);
    EXPECT_EQ(exitCode, 0) << acl;
    return acl;
}

bool isLink(const std::string &path, ino_t *inode = nullptr)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return false;
    if (inode)
        *inode = info.st_ino;
    return true;
}

std::string linkTarget(const std::string &path)
{
    std::string target(8192, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    target.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return target;
}

// A file the test follows through a run and its undo.
struct Watched {
    std::string path;
    std::string before;
    std::string after;
    bool newInode = false; // the run gives it a new file
};

class KeptIdentity : public ::testing::TestWithParam<Size> {
protected:
    bool large() const { return GetParam() == Size::Large; }

    // A file holding oldText, with the mode given.
    Watched make(const std::string &name, mode_t mode = 0644)
    {
        const std::string text = oldText(GetParam(), m_files.size() + 1);
        const std::string path = m_dir.write(name, text);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        m_files.push_back(path);
        return {path, text, newText(text), large()};
    }

    // Runs over listed (as the unprivileged child user when asked), checks that every watched
    // file has its new bytes and its identity, then undoes and checks the old bytes come back
    // into the very same file.
    void runThenUndo(const std::vector<std::string> &listed, const std::vector<Watched> &watched,
                     bool unprivileged = false)
    {
        std::vector<Facts> before;
        for (const Watched &w : watched)
            before.push_back(factsOf(w.path));
        inUser(unprivileged, [&] {
            const RunOutcome outcome = m_harness.run(listed, kFind, kReplace);
            return describe(outcome.failures);
        });
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const Watched &w = watched[i];
            EXPECT_TRUE(readBytes(w.path) == w.after) << w.path << " lacks its new text";
            const Facts now = factsOf(w.path);
            EXPECT_TRUE(sameIdentity(before[i], now)) << w.path << " after the run";
            EXPECT_EQ(now.inode != before[i].inode, w.newInode)
                << w.path
                << (w.newInode ? " was expected to get a new file"
                               : " was expected to be written in place");
        }
        for (const std::string &folder : folders(watched))
            EXPECT_TRUE(test::temporariesIn(folder).empty()) << folder;

        inUser(unprivileged, [&] { return describe(m_harness.undo().failures); });
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const Watched &w = watched[i];
            EXPECT_TRUE(readBytes(w.path) == w.before) << w.path << " did not get its old text";
            const Facts now = factsOf(w.path);
            EXPECT_TRUE(sameIdentity(before[i], now)) << w.path << " after undo";
            EXPECT_EQ(now.inode, before[i].inode) << w.path << " is not the file it was";
        }
    }

    static void inUser(bool unprivileged, const std::function<std::string()> &body)
    {
        if (!unprivileged) {
            EXPECT_EQ(body(), "");
            return;
        }
        const test::ChildResult child = test::inChild(body, true);
        EXPECT_EQ(child.exitCode, 0) << "signal " << child.signal;
        EXPECT_EQ(child.output, "");
    }

    static std::vector<std::string> folders(const std::vector<Watched> &watched)
    {
        std::vector<std::string> found;
        for (const Watched &w : watched)
            found.push_back(w.path.substr(0, w.path.rfind('/')));
        return found;
    }

    TempDir m_dir;
    test::RunHarness m_harness;
    std::vector<std::string> m_files;
};

const mode_t kModes[] = {0600, 0640, 0644, 0755, 04755, 02750, 06775, 01644, 0444};

std::string modeName(mode_t mode)
{
    char name[16];
    std::snprintf(name, sizeof name, "mode-%04o", static_cast<unsigned>(mode));
    return name;
}

TEST_P(KeptIdentity, ModeIsKeptExactlyWithItsSetIdAndStickyBits)
{
    std::vector<Watched> files;
    std::vector<std::string> paths;
    std::vector<mode_t> modes;
    for (const mode_t mode : kModes) {
        // A read-only file is refused to a user who is not root.
        if (mode == 0444 && ::geteuid() != 0)
            continue;
        files.push_back(make(modeName(mode), mode));
        paths.push_back(files.back().path);
        modes.push_back(mode);
    }
    runThenUndo(paths, files);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(test::modeOf(files[i].path), modes[i]) << files[i].path;
}

// Writing to a set-id file clears its set-id bits unless the writer is privileged: a run by
// the file's own unprivileged owner must still leave the mode as it was.
TEST_P(KeptIdentity, ModeIsKeptExactlyForAnUnprivilegedOwner)
{
    if (const char *why = whyNoOtherUser(true))
        GTEST_SKIP() << why;
    std::vector<Watched> files;
    std::vector<std::string> paths;
    for (const mode_t mode :
         {mode_t{0640}, mode_t{04755}, mode_t{02750}, mode_t{06755}, mode_t{01644}}) {
        files.push_back(make(modeName(mode), 0644));
        ASSERT_EQ(::chown(files.back().path.c_str(), kNobody, kNoGroup), 0);
        ASSERT_EQ(::chmod(files.back().path.c_str(), mode), 0);
        paths.push_back(files.back().path);
    }
    runThenUndo(paths, files, true);
}

TEST_P(KeptIdentity, OwnerAndGroupAreKept)
{
    if (const char *why = whyNoOtherUser(false))
        GTEST_SKIP() << why;
    std::vector<Watched> files;
    std::vector<std::string> paths;
    for (const mode_t mode : {mode_t{0640}, mode_t{04755}, mode_t{02755}}) {
        files.push_back(make(modeName(mode)));
        ASSERT_EQ(::chown(files.back().path.c_str(), kNobody, kNoGroup), 0);
        ASSERT_EQ(::chmod(files.back().path.c_str(), mode), 0); // chown cleared the set-id bits
        paths.push_back(files.back().path);
    }
    runThenUndo(paths, files);
    for (const Watched &w : files) {
        EXPECT_EQ(factsOf(w.path).owner, kNobody);
        EXPECT_EQ(factsOf(w.path).group, kNoGroup);
    }
}

// A user who may write a file of someone else's changes its content only: no new file owned
// by the user takes its place.
TEST_P(KeptIdentity, AFileOfAnotherUserKeepsItsOwnerWhenAnUnprivilegedUserChangesIt)
{
    if (const char *why = whyNoOtherUser(true))
        GTEST_SKIP() << why;
    Watched file = make("roots.txt", 0666);
    ASSERT_EQ(::chown(file.path.c_str(), 0, 0), 0);
    file.newInode = false;
    runThenUndo({file.path}, {file}, true);
    EXPECT_EQ(factsOf(file.path).owner, 0u);
    EXPECT_EQ(factsOf(file.path).group, 0u);
    EXPECT_EQ(test::modeOf(file.path), 0666u);
}

TEST_P(KeptIdentity, ExtendedAttributesAreKeptWithTheirExactValues)
{
    const Watched file = make("attributes.txt", 0640);
    const std::map<std::string, std::string> values = {
        {"user.plain", "a value"},
        {"user.binary", std::string("\0\x01\xff\n", 4)},
        {"user.empty", ""},
        {"user.long", std::string(3000, 'v')},
    };
    for (const auto &[name, value] : values) {
        if (::setxattr(file.path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
            const int error = errno;
            if (error == ENOTSUP || error == EPERM)
                GTEST_SKIP() << "no user extended attributes here: " << std::strerror(error);
            FAIL() << "setxattr " << name << ": " << std::strerror(error);
        }
    }
    runThenUndo({file.path}, {file});
    std::map<std::string, std::string> user;
    for (const auto &[name, value] : attributesOf(file.path)) {
        if (name.rfind("user.", 0) == 0)
            user[name] = value;
    }
    EXPECT_EQ(user, values);
}

// cap_net_raw=ep as setcap writes it (a version 2 capability set, little-endian).
const std::string kCapabilities("\x01\x00\x00\x02\x00\x20\x00\x00"
                                "\0\0\0\0\0\0\0\0\0\0\0\0",
                                20);
constexpr const char *kCapabilityName = "security.capability";

bool giveCapabilities(const std::string &path)
{
    return ::setxattr(path.c_str(), kCapabilityName, kCapabilities.data(), kCapabilities.size(),
                      0) == 0;
}

// The capabilities setcap gives a program, which the system drops from a file whenever it is
// written: the run sets them again, and undo gives them back.
TEST_P(KeptIdentity, FileCapabilitiesAreKept)
{
    const Watched file = make("capable.txt", 0755);
    if (!giveCapabilities(file.path))
        GTEST_SKIP() << "cannot set file capabilities here: " << std::strerror(errno);
    runThenUndo({file.path}, {file});
    EXPECT_TRUE(attributesOf(file.path)[kCapabilityName] == kCapabilities);
}

std::string causesOf(const std::vector<FileFailure> &failures)
{
    std::string said;
    for (const FileFailure &f : failures)
        said += f.path.substr(f.path.rfind('/') + 1) + " " +
                std::to_string(static_cast<int>(f.cause)) + "; ";
    return said;
}

// What the system drops when a user other than the file's owner writes it, and lets only its
// owner or a privileged user set again: the run names each such file with what it lost, and
// so does undo, which does not count it as restored.
TEST_P(KeptIdentity, WhatTheUserCannotSetAgainIsReportedByTheRunAndByUndo)
{
    if (const char *why = whyNoOtherUser(true))
        GTEST_SKIP() << why;
    Watched capable = make("capable.txt", 0666);
    if (!giveCapabilities(capable.path))
        GTEST_SKIP() << "cannot set file capabilities here: " << std::strerror(errno);
    // Group-writable by the user's group, and group-executable: a write drops the bit.
    Watched setGroup = make("set-group.txt");
    ASSERT_EQ(::chown(setGroup.path.c_str(), 0, kNoGroup), 0);
    ASSERT_EQ(::chmod(setGroup.path.c_str(), 02775), 0);
    for (Watched *w : {&capable, &setGroup})
        w->newInode = false; // another user's files are written in place
    const std::string capableSays =
        "capable.txt " + std::to_string(static_cast<int>(Cause::CapabilitiesDropped)) + "; ";
    const std::string setGroupSays =
        "set-group.txt " + std::to_string(static_cast<int>(Cause::SetIdBitsDropped)) + "; ";
    const auto ran = test::inChild(
        [&] {
            const RunOutcome outcome =
                m_harness.run({capable.path, setGroup.path}, kFind, kReplace);
            return describe(outcome.failures) + "|" + causesOf(outcome.notKept);
        },
        true);
    EXPECT_EQ(ran.output, "|" + capableSays + setGroupSays);
    EXPECT_TRUE(readBytes(capable.path) == capable.after);
    EXPECT_TRUE(readBytes(setGroup.path) == setGroup.after);
    const auto undone = test::inChild(
        [&] {
            const UndoOutcome outcome = m_harness.undo();
            return describe(outcome.failures) + "|" + causesOf(outcome.notKept) + "|" +
                   std::to_string(outcome.restored);
        },
        true);
    EXPECT_EQ(undone.output, "|" + setGroupSays + capableSays + "|0");
    EXPECT_TRUE(readBytes(capable.path) == capable.before);
    EXPECT_TRUE(readBytes(setGroup.path) == setGroup.before);
}

TEST_P(KeptIdentity, InodeFlagsAreKept)
{
    const Watched file = make("flags.txt");
    {
        // Closed before the run: a file held open by another program is left alone.
        const Descriptor fd(::open(file.path.c_str(), O_RDONLY));
        int flags = 0;
        if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0)
            GTEST_SKIP() << "no inode flags here: " << std::strerror(errno);
        flags |= FS_NODUMP_FL | FS_NOATIME_FL;
        if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0)
            GTEST_SKIP() << "cannot set inode flags here: " << std::strerror(errno);
    }
    runThenUndo({file.path}, {file});
    const Descriptor now(::open(file.path.c_str(), O_RDONLY));
    int kept = 0;
    ASSERT_EQ(::ioctl(now.get(), FS_IOC_GETFLAGS, &kept), 0);
    EXPECT_EQ(kept & (FS_NODUMP_FL | FS_NOATIME_FL), FS_NODUMP_FL | FS_NOATIME_FL);
}

TEST_P(KeptIdentity, AnAccessControlListIsKept)
{
    const Watched file = make("acl.txt", 0640);
    int exitCode = 0;
    const std::string said = commandOutput(
        "setfacl -m u:" + std::to_string(kNobody) + ":rw -- '" + file.path + "' 2>&1", exitCode);
    if (exitCode != 0)
        GTEST_SKIP() << "cannot set an ACL here (exit " << exitCode << "): " << said;
    const std::string acl = aclOf(file.path);
    ASSERT_NE(acl.find("user:" + std::to_string(kNobody) + ":rw-"), std::string::npos) << acl;
    const mode_t mode = test::modeOf(file.path);
    runThenUndo({file.path}, {file});
    EXPECT_EQ(aclOf(file.path), acl);
    EXPECT_EQ(test::modeOf(file.path), mode);
}

TEST_P(KeptIdentity, AHardLinkSeesTheNewTextThroughTheSameInode)
{
    Watched file = make("first.txt");
    const std::string second = m_dir.file("second.txt");
    ASSERT_EQ(::link(file.path.c_str(), second.c_str()), 0);
    file.newInode = false; // a new file would part the two names
    Watched other = file;
    other.path = second;
    runThenUndo({file.path}, {file, other});
    EXPECT_EQ(factsOf(second).inode, factsOf(file.path).inode);
    EXPECT_EQ(factsOf(second).links, 2u);
}

// The second name of a file already changed reads the changed file, as when a path is listed
// twice: "a" becomes "aa", then "aaaa".
TEST_P(KeptIdentity, BothNamesOfAHardLinkedFileListedChangeItTwice)
{
    std::mt19937_64 random(7);
    const std::string text =
        large() ? test::randomText(random, MiB + 100, "bcd\n") + "a" + std::string(50, 'b') + "a"
                : "a";
    const std::string first = m_dir.write("first.txt", text);
    const std::string second = m_dir.file("second.txt");
    ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
    const ExchangeTexts texts{"a", "aa"};
    const std::string twice = test::referenceReplace(test::referenceReplace(text, texts), texts);
    if (!large()) {
        ASSERT_EQ(twice, "aaaa");
    }

    const Facts before = factsOf(first);
    const RunOutcome outcome = m_harness.run({first, second}, "a", "aa");
    EXPECT_EQ(describe(outcome.failures), "");
    EXPECT_EQ(outcome.filesChanged, 2);
    EXPECT_TRUE(readBytes(first) == twice);
    EXPECT_TRUE(readBytes(second) == twice);
    EXPECT_EQ(factsOf(first).inode, before.inode);
    EXPECT_EQ(factsOf(second).inode, before.inode);
    EXPECT_EQ(factsOf(second).links, 2u);

    EXPECT_EQ(describe(m_harness.undo().failures), "");
    EXPECT_TRUE(readBytes(first) == text);
    EXPECT_TRUE(sameIdentity(before, factsOf(second)));
    EXPECT_EQ(factsOf(second).inode, before.inode);
}

TEST_P(KeptIdentity, ASymbolicLinkStaysALinkAndItsTargetChanges)
{
    const Watched target = make("target.txt", 0640);
    const std::string link = m_dir.file("link.txt");
    ASSERT_EQ(::symlink("target.txt", link.c_str()), 0);
    ino_t linkInode = 0;
    ASSERT_TRUE(isLink(link, &linkInode));
    runThenUndo({link}, {target});
    ino_t now = 0;
    EXPECT_TRUE(isLink(link, &now)) << "the link was replaced";
    EXPECT_EQ(now, linkInode);
    EXPECT_EQ(linkTarget(link), "target.txt");
}

// Folders nested deeper than PATH_MAX allows to name at once, made and removed one level at a
// time through descriptors.
class DeepFolders {
public:
    DeepFolders(const std::string &top, int levels, std::size_t nameLength)
        : m_name(nameLength, 'd')
    {
        m_levels.emplace_back(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < levels; ++i) {
            const int parent = m_levels.back().get();
            if (::mkdirat(parent, m_name.c_str(), 0777) != 0)
                throw std::runtime_error("mkdirat failed");
            m_levels.emplace_back(
                ::openat(parent, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
    }
    ~DeepFolders()
    {
        for (std::size_t i = m_levels.size() - 1; i > 0; --i) {
            emptyFolder(m_levels[i].get());
            ::unlinkat(m_levels[i - 1].get(), m_name.c_str(), AT_REMOVEDIR);
        }
    }
    DeepFolders(const DeepFolders &) = delete;
    DeepFolders &operator=(const DeepFolders &) = delete;

    int folder(int level) const { return m_levels[static_cast<std::size_t>(level)].get(); }
    // The relative path from one level down to another.
    std::string between(int from, int to) const
    {
        std::string path;
        for (int i = from; i < to; ++i)
            path += m_name + "/";
        return path;
    }

private:
    static void emptyFolder(int folder)
    {
        DIR *dir = ::fdopendir(::dup(folder));
        if (!dir)
            return;
        std::vector<std::string> names;
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_type != DT_DIR)
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        for (const std::string &name : names)
            ::unlinkat(folder, name.c_str(), 0);
    }

    std::string m_name;
    std::vector<Descriptor> m_levels;
};

std::string readAt(int folder, const char *name)
{
    const Descriptor fd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; fd.valid() && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

ino_t inodeAt(int folder, const char *name)
{
    struct stat info {};
    EXPECT_EQ(::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW), 0);
    return info.st_ino;
}

// Two links, each shorter than PATH_MAX, lead to a file whose whole path is longer than it.
TEST_P(KeptIdentity, ALinkChainLongerThanPathMaxIsFollowed)
{
    constexpr int kLevels = 30;
    const DeepFolders deep(m_dir.path(), kLevels, 200);
    const std::string toMiddle = deep.between(0, kLevels / 2) + "middle";
    const std::string toFile = deep.between(kLevels / 2, kLevels) + "file.txt";
    ASSERT_LT(toMiddle.size(), 4096u);
    ASSERT_LT(toFile.size(), 4096u);
    ASSERT_GT(m_dir.path().size() + toMiddle.size() + toFile.size(), 4096u + 200u);
    const int bottom = deep.folder(kLevels);
    const std::string text = oldText(GetParam(), 99);
    {
        const Descriptor fd(::openat(bottom, "file.txt", O_WRONLY | O_CREAT | O_EXCL, 0640));
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(sys::writeAll(fd.get(), text.data(), text.size()), 0);
    }
    ASSERT_EQ(::symlinkat(toFile.c_str(), deep.folder(kLevels / 2), "middle"), 0);
    const std::string top = m_dir.file("top");
    ASSERT_EQ(::symlink(toMiddle.c_str(), top.c_str()), 0);
    const ino_t inode = inodeAt(bottom, "file.txt");

    const RunOutcome outcome = m_harness.run({top}, kFind, kReplace);
    EXPECT_EQ(describe(outcome.failures), "");
    EXPECT_EQ(outcome.filesChanged, 1);
    EXPECT_TRUE(isLink(top));
    EXPECT_EQ(linkTarget(top), toMiddle);
    EXPECT_TRUE(readAt(bottom, "file.txt") == newText(text));
    EXPECT_EQ(inodeAt(bottom, "file.txt") != inode, large());
    struct stat info {};
    ASSERT_EQ(::fstatat(bottom, "file.txt", &info, 0), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    EXPECT_EQ(describe(m_harness.undo().failures), "");
    EXPECT_TRUE(isLink(top));
    EXPECT_TRUE(readAt(bottom, "file.txt") == text);
    EXPECT_EQ(inodeAt(bottom, "file.txt"), inode);
}

// A sparse file keeps its holes where the run writes nothing: a new file that takes its place
// is as sparse, and a file written over in place gets no zeros written into its holes.
TEST(SparseFile, KeepsItsHolesWhereTheRunWritesNothing)
{
    const struct {
        const char *name;
        std::size_t size;
        bool secondLink; // written in place
    } cases[] = {
        {"large, by a new file", 12 * MiB, false},
        {"large, in place", 12 * MiB, true},
        {"small, in place", 900 * 1024, false},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string path = dir.file("sparse.txt");
        std::string data;
        while (data.size() < 8192)
            data += "a fish, ";
        std::string expected(c.size, '\0');
        {
            const Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT, 0644));
            for (const std::size_t at : {std::size_t{0}, c.size / 2, c.size - data.size()}) {
                ASSERT_EQ(::pwrite(fd.get(), data.data(), data.size(), static_cast<off_t>(at)),
                          static_cast<ssize_t>(data.size()));
                expected.replace(at, data.size(), data);
            }
        }
        if (c.secondLink) {
            ASSERT_EQ(::link(path.c_str(), dir.file("second").c_str()), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        if (before.st_blocks * 512 >= before.st_size)
            GTEST_SKIP() << "this file system keeps no holes";
        test::RunHarness harness;
        const RunOutcome outcome = harness.run({path}, "fish", "salmon");
        EXPECT_TRUE(outcome.failures.empty()) << c.name << ": " << describe(outcome.failures);
        EXPECT_TRUE(readBytes(path) == test::referenceReplace(expected, {"fish", "salmon"}))
            << c.name;
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        // Only the blocks the data and the edges of its holes need (in 512-byte units).
        EXPECT_LE(after.st_blocks, before.st_blocks + 256) << c.name;
        EXPECT_TRUE(harness.undo().failures.empty()) << c.name;
        EXPECT_TRUE(readBytes(path) == expected) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, KeptIdentity, ::testing::Values(Size::Small, Size::Large),
                         [](const auto &tested) {
                             return std::string(tested.param == Size::Small ? "Small" : "Large");
                         });

} // namespace
} // namespace qvext
