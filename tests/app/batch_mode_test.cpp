// The program's batch mode, run as a user runs it: the exit codes, what it prints, what it
// changes, and that it needs no display.
#include "engine_support.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::TempDir;

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the program with these arguments and its undo data in state, with no display.
// output: where standard output goes instead of being kept (such as /dev/full).
Result runProgram(const std::vector<std::string> &args, const std::string &state,
                  rlim_t memoryLimit = 0, const std::string &output = {})
{
    TempDir capture;
    const std::string outPath = output.empty() ? capture.file("out") : output;
    const std::string errPath = capture.file("err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (memoryLimit != 0) {
            const rlimit limit{memoryLimit, memoryLimit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(test::kBatchProgram));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(test::kBatchProgram, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = output.empty() ? readBytes(outPath) : std::string();
    result.err = readBytes(errPath);
    return result;
}

class BatchMode : public ::testing::Test {
protected:
    TempDir files;
    TempDir state;
    std::string list(const std::vector<std::string> &paths)
    {
        std::string bytes;
        for (const std::string &p : paths)
            bytes += p + "\r\n";
        return files.write("list" + std::to_string(++m_lists) + ".lst", bytes);
    }
    Result run(const std::vector<std::string> &args) { return runProgram(args, state.path()); }

private:
    int m_lists = 0;
};

TEST_F(BatchMode, ReplacesPrintsTheWindowsMessageAndCanBeUndone)
{
    const std::string a = files.write("a.txt", "one fish\r\ntwo fish\r\n");
    const std::string b = files.write("b.txt", "no match\n");
    const Result replaced = run({"--list", list({a, b}), "--find", "fish", "--replace", "cat"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(replaced.out, "Replacement process completed. 2 replacement(s) made.\n");
    EXPECT_EQ(readBytes(a), "one cat\r\ntwo cat\r\n");
    const Result undone = run({"--undo-last"});
    EXPECT_EQ(undone.exitCode, 0) << undone.err;
    // What it takes back is said first: the texts, when (today, at a time that varies), how
    // many files.
    const std::string said = "Undoing the last replacement run: \"fish\" replaced by \"cat\" ";
    EXPECT_EQ(undone.out.substr(0, said.size()), said) << undone.out;
    const std::string done = " in 1 file(s).\nUndo completed. 1 file(s) restored.\n";
    ASSERT_GE(undone.out.size(), done.size());
    EXPECT_EQ(undone.out.substr(undone.out.size() - done.size()), done) << undone.out;
    EXPECT_EQ(readBytes(a), "one fish\r\ntwo fish\r\n");
    const Result nothing = run({"--undo-last"});
    EXPECT_EQ(nothing.exitCode, 1);
    EXPECT_EQ(nothing.out, "There is no replacement run to undo.\n");
}

// Each flag reaches the preview, the run and what undo says it takes back.
TEST_F(BatchMode, SearchOptionFlagsReachThePreviewTheRunAndUndo)
{
    const std::string before = "Fish fish FISH fishes catfish\n";
    const struct {
        std::vector<std::string> flags;
        std::string after;
        std::string said; // after the texts, in what undo says
    } cases[] = {
        {{}, "Fish cat FISH cates catcat\n", " today"},
        {{"--ignore-case"}, "cat cat cat cates catcat\n", " (ignoring case) today"},
        {{"--word"}, "Fish cat FISH fishes catfish\n", " (whole words only) today"},
        {{"--word", "--ignore-case"},
         "cat cat cat fishes catfish\n",
         " (ignoring case, whole words only) today"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after);
        const std::string a = files.write("a.txt", before);
        std::vector<std::string> args = {"--list", list({a}), "--find", "fish", "--replace", "cat"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        std::vector<std::string> previewing = args;
        previewing.push_back("--preview");
        const Result previewed = run(previewing);
        EXPECT_EQ(previewed.exitCode, 0) << previewed.err;
        EXPECT_EQ(previewed.out,
                  "--- " + a + "\t\n+++ " + a + "\t\n@@ -1 +1 @@\n-" + before + "+" + c.after);
        const Result ran = run(args);
        EXPECT_EQ(ran.exitCode, 0) << ran.err;
        EXPECT_EQ(readBytes(a), c.after);
        const Result undone = run({"--undo-last"});
        EXPECT_NE(undone.out.find("\"fish\" replaced by \"cat\"" + c.said), std::string::npos)
            << undone.out;
        EXPECT_EQ(readBytes(a), before);
    }
    const Result refused = run({"--undo-last", "--word"});
    EXPECT_EQ(refused.exitCode, 2);
}

TEST_F(BatchMode, RegexReplacesWithGroupsAndRefusesWhatItCannotUse)
{
    const std::string a = files.write("a.txt", "one fish, two fishes\r\nfishy\r\n");
    const std::string listed = list({a});
    const Result previewed = run(
        {"--list", listed, "--find", "fish(es)?\\b", "--replace", "cat$1", "--regex", "--preview"});
    EXPECT_EQ(previewed.exitCode, 0) << previewed.err;
    EXPECT_NE(previewed.out.find("+one cat, two cates\r\n"), std::string::npos) << previewed.out;
    const Result ran =
        run({"--list", listed, "--find", "(fi)sh(es)?\\b", "--replace", "${1}t$$", "--regex"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_EQ(readBytes(a), "one fit$, two fit$\r\nfishy\r\n");
    const Result undone = run({"--undo-last"});
    EXPECT_NE(undone.out.find("(as a regular expression)"), std::string::npos) << undone.out;
    EXPECT_EQ(readBytes(a), "one fish, two fishes\r\nfishy\r\n");

    // Refused before anything is read, with the library's words and where.
    const Result refused = run({"--list", listed, "--find", "fi(sh", "--replace", "c", "--regex"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("The regular expression cannot be used: missing closing "
                               "parenthesis (at character 6)."),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(readBytes(a), "one fish, two fishes\r\nfishy\r\n");
    // \C would take one byte of a character, which no file's text can be cut at.
    const Result split = run({"--list", listed, "--find", "fi\\C", "--replace", "c", "--regex"});
    EXPECT_EQ(split.exitCode, 2);
    EXPECT_NE(split.err.find("using \\C is disabled"), std::string::npos) << split.err;

    // Too much work on one file: named, left as it is, exit 1.
    const std::string b = files.write("b.txt", std::string(40, 'a') + "b");
    const Result costly =
        run({"--list", list({b}), "--find", "(a+)+$", "--replace", "", "--regex"});
    EXPECT_EQ(costly.exitCode, 1);
    EXPECT_NE(costly.err.find(b + ": the pattern needs too much work on this file"),
              std::string::npos)
        << costly.err;
    EXPECT_EQ(readBytes(b), std::string(40, 'a') + "b");
}

TEST_F(BatchMode, ExitCodes)
{
    const std::string a = files.write("a.txt", "fish\n");
    const std::string missing = files.file("missing.txt");
    const struct {
        const char *name;
        std::vector<std::string> args;
        int exitCode;
        bool usage; // answered with how to call it
    } cases[] = {
        {"every file handled",
         {"--list", list({a}), "--find", "fish", "--replace", "cat"},
         0,
         false},
        {"a file failed",
         {"--list", list({missing}), "--find", "cat", "--replace", "dog"},
         1,
         false},
        {"no texts for a run", {"--list", list({a})}, 2, true},
        {"unknown argument",
         {"--list", list({a}), "--find", "x", "--replace", "y", "--frob"},
         2,
         true},
        {"missing value", {"--list", list({a}), "--find", "x", "--replace"}, 2, true},
        {"empty search text", {"--list", list({a}), "--find", "", "--replace", "y"}, 2, true},
        // Right arguments naming a file that fails: its reason alone, not buried under the usage.
        {"unreadable list",
         {"--list", files.file("no.lst"), "--find", "x", "--replace", "y"},
         2,
         false},
        {"a folder for a list",
         {"--list", files.path(), "--find", "x", "--replace", "y"},
         2,
         false},
        {"a file that is no list",
         {"--list", files.write("nul.lst", std::string("a\0b\n", 4)), "--find", "x", "--replace",
          "y"},
         2,
         false},
        {"unreadable text file",
         {"--list", list({a}), "--find-file", missing, "--replace", "y"},
         2,
         false},
        {"--list without its file", {"--find", "x", "--replace", "y", "--list"}, 2, true},
        {"undo with more", {"--undo-last", "--find", "x"}, 2, true},
        {"help", {"--help"}, 0, false},
    };
    for (const auto &c : cases) {
        const Result result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.out << result.err;
        EXPECT_EQ(result.err.find("usage:") != std::string::npos, c.usage) << c.name << "\n"
                                                                           << result.err;
    }
}

// --list takes what the window takes: a file that is not a list is refused before anything
// is changed, naming the line at fault.
TEST_F(BatchMode, AFileThatIsNoListIsRefusedNamingTheLine)
{
    const std::string a = files.write("a.txt", "fish\n");
    const struct {
        std::string bytes;
        const char *said;
    } cases[] = {
        {a + "\r\n" + std::string("\x89PNG\0\x1a", 6), "line 2 holds a NUL byte"},
        {a + "\n" + std::string(5000, 'x'), "line 2 is 5000 bytes long"},
    };
    for (const auto &c : cases) {
        const std::string list = files.write("not-a.lst", c.bytes);
        const Result result = run({"--list", list, "--find", "fish", "--replace", "cat"});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("The file " + list + " is not a file list: " + c.said),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(readBytes(a), "fish\n");
    }
}

TEST_F(BatchMode, TextsFromFilesKeepTheirBytesAndTheirLineBreaks)
{
    const std::string f =
        files.write("page.htm", std::string("<p>\r\nold\r\n</p>\r\n\xe9\x00x", 19));
    const std::string find = files.write("find.txt", "<p>\nold");
    const std::string replace = files.write("replace.txt", "<p>\r\nnew\r\nline");
    const Result result =
        run({"--list", list({f}), "--find-file", find, "--replace-file", replace});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readBytes(f), std::string("<p>\r\nnew\r\nline\r\n</p>\r\n\xe9\x00x", 25));
}

// The list and the texts may come from pipes, as from `find ... | quillfen-vext --list
// /dev/stdin` or a shell's process substitution.
TEST_F(BatchMode, ListAndTextsMayComeFromPipes)
{
    const std::string a = files.write("a.txt", "one\nfish\n");
    const std::string listPipe = files.file("list.pipe");
    const std::string findPipe = files.file("find.pipe");
    ASSERT_EQ(::mkfifo(listPipe.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(findPipe.c_str(), 0600), 0);
    std::vector<pid_t> writers;
    for (const auto &[pipe, bytes] :
         {std::pair{listPipe, a + "\n"}, std::pair{findPipe, std::string("one\nfish")}}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(pipe.c_str(), O_WRONLY);
            const bool whole = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) ==
                                              static_cast<ssize_t>(bytes.size());
            ::_exit(whole ? 0 : 1);
        }
        writers.push_back(pid);
    }
    const Result result = run({"--list", listPipe, "--find-file", findPipe, "--replace", "cat"});
    // A writer still waiting for its reader (the program never opened its pipe) is let go.
    for (const std::string &pipe : {listPipe, findPipe})
        ::close(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK));
    for (const pid_t pid : writers)
        ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readBytes(a), "cat\n");
}

// An endless pipe for a list or a text is refused at the stated size, long before memory
// runs out (here the program may use 1 GiB).
TEST_F(BatchMode, AnEndlessPipeForATextOrAListIsRefusedAtItsLimit)
{
    if (test::kProgramSanitized)
        GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
    const std::string a = files.write("a.txt", "fish\n");
    for (const char *option : {"--find-file", "--list"}) {
        std::vector<std::string> args = {"--list",    list({a}),   "--find-file",
                                         "/dev/zero", "--replace", "cat"};
        if (std::string(option) == "--list")
            args = {"--list", "/dev/zero", "--find", "fish", "--replace", "cat"};
        const Result result = runProgram(args, state.path(), rlim_t{1} << 30);
        EXPECT_EQ(result.exitCode, 2) << option << result.err;
        const std::string refusal =
            std::string(option) == "--list"
                ? "The file /dev/zero is not a file list: it is larger than the 128 MB a file "
                  "list may be."
                : "quillfen-vext: /dev/zero: longer than 256 MiB, the most a text may hold\n";
        EXPECT_NE(result.err.find(refusal), std::string::npos) << option << result.err;
        EXPECT_EQ(readBytes(a), "fish\n");
    }
}

// A diff that cannot be written whole (a full disk) is a failure, said as one.
TEST_F(BatchMode, APreviewThatCannotBeWrittenFails)
{
    const std::string a = files.write("a.txt", std::string(3 << 20, 'x') + "fish\n");
    const Result result =
        runProgram({"--list", list({a}), "--find", "fish", "--replace", "cat", "--preview"},
                   state.path(), 0, "/dev/full");
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("quillfen-vext: the diff could not be written to standard output: "
                              "No space left on device\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(readBytes(a), std::string(3 << 20, 'x') + "fish\n");
}

TEST_F(BatchMode, HelpPrintsTheUsageAndStartsNoWindow)
{
    for (const char *flag : {"-h", "--help"}) {
        const Result result = run({flag});
        EXPECT_EQ(result.exitCode, 0) << flag << result.err;
        EXPECT_EQ(result.out.rfind("usage: quillfen-vext --list", 0), 0u) << flag << result.out;
        EXPECT_EQ(result.err, "") << flag;
    }
}

// Each file not changed is named on standard error, one a line, however many (a batch user
// has no Details); standard output says how many were left and how the run ended.
TEST_F(BatchMode, EveryFileNotChangedIsNamedOnStandardError)
{
    std::vector<std::string> listed;
    for (int i = 0; i < 14; ++i)
        listed.push_back(files.file("missing" + std::to_string(i) + ".txt"));
    listed.push_back(files.write("a.txt", "fish\n"));
    const Result result = run({"--list", list(listed), "--find", "fish", "--replace", "cat"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "14 of 15 files were not changed.\n\nReplacement process completed. 1 "
                          "replacement(s) made.\n");
    std::string expected;
    for (int i = 0; i < 14; ++i)
        expected += listed[static_cast<std::size_t>(i)] + ": cannot read: no such file or folder\n";
    EXPECT_EQ(result.err, expected);
}

// A file listed twice is replaced twice, the second time in what the first left; a file
// reached through a symbolic link and by its own name is one file. The preview counts and
// shows exactly that, one diff a file, which patch applies.
TEST_F(BatchMode, PreviewShowsExactlyWhatTheRunDoes)
{
    const std::string a = files.write("a.txt", "x ab y\n");
    ::symlink(a.c_str(), files.file("link.txt").c_str());
    const std::string listed = list({a, files.file("link.txt"), a});
    const Result previewed =
        run({"--list", listed, "--find", "ab", "--replace", "aab", "--preview"});
    EXPECT_EQ(previewed.exitCode, 0) << previewed.err;
    EXPECT_EQ(previewed.out,
              "--- " + a + "\t\n+++ " + a + "\t\n@@ -1 +1 @@\n-x ab y\n+x aaaab y\n");
    // One diff, but three listings that change the file, as the review counts them.
    EXPECT_EQ(previewed.err, "3 replacement(s) would be made in 3 file(s); nothing was written.\n");
    EXPECT_EQ(readBytes(a), "x ab y\n");
    const Result ran = run({"--list", listed, "--find", "ab", "--replace", "aab"});
    EXPECT_EQ(ran.out, "Replacement process completed. 3 replacement(s) made.\n");
    EXPECT_EQ(readBytes(a), "x aaaab y\n");
}

// Each file is searched in its own encoding: UTF-16 after its byte-order mark, UTF-8 after
// one (kept once, at the start), an 8-bit set where the file is not UTF-8 and the texts hold
// more than ASCII. The preview's diff is in the file's own bytes, so patch makes of it what
// the run makes; undo puts every byte back.
TEST_F(BatchMode, EachFileIsSearchedAndWrittenInItsOwnEncoding)
{
    const struct {
        const char *what;
        const char *charset; // iconv's name of the file's encoding
        std::string mark;
        std::string before; // UTF-8
        std::vector<std::string> flags;
        std::string after; // UTF-8
    } cases[] = {
        {"UTF-16LE", "UTF-16LE", "\xFF\xFE", "café \r\ncafé", {}, "thé\r\n \r\nthé\r\n"},
        {"UTF-16BE", "UTF-16BE", "\xFE\xFF", "café\n", {}, "thé\n\n"},
        {"UTF-8 with a mark", "UTF-8", "\xEF\xBB\xBF", "café\n", {}, "thé\n\n"},
        {"Windows-1252", "WINDOWS-1252", "", "café €\n", {}, "thé\n €\n"},
        {"named 8-bit set",
         "ISO-8859-15",
         "",
         "café €\n",
         {"--legacy-encoding", "ISO-8859-15"},
         "thé\n €\n"},
        {"ignoring case", "WINDOWS-1252", "", "CAFÉ!\n", {"--ignore-case"}, "thé\n!\n"},
    };
    char here[4096] = {};
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(files.path().c_str()), 0); // patch -p0 takes the diff's names from here
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = c.mark + test::convert(c.before, "UTF-8", c.charset);
        const std::string after = c.mark + test::convert(c.after, "UTF-8", c.charset);
        const std::string name = std::string("file") + std::to_string(&c - cases) + ".txt";
        const std::string path = files.write(name, before);
        std::vector<std::string> args = {"--list", list({name}), "--find",
                                         "café",   "--replace",  "thé\n"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        std::vector<std::string> previewing = args;
        previewing.push_back("--preview");
        const Result previewed = run(previewing);
        EXPECT_EQ(previewed.exitCode, 0) << previewed.err;
        const Result ran = run(args);
        EXPECT_EQ(ran.exitCode, 0) << ran.err;
        EXPECT_EQ(readBytes(path), after);
        EXPECT_EQ(run({"--undo-last"}).exitCode, 0);
        EXPECT_EQ(readBytes(path), before);
        files.write("diff.txt", previewed.out);
        int exitCode = -1;
        test::commandOutput("patch -s -p0 < diff.txt", exitCode);
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(readBytes(path), after) << "patch made something else of the diff";
    }
    ASSERT_EQ(::chdir(here), 0);
}

// A replacement the file's encoding cannot hold leaves the file as it is and says so; an
// encoding iconv does not know, or one that is not 8-bit, is refused before anything is read.
TEST_F(BatchMode, WhatAFilesEncodingCannotHoldIsRefused)
{
    const std::string latin = files.write("latin.txt", "caf\xE9\n");
    const std::string untouched = files.write("ascii.txt", "no such word\n");
    const Result ran =
        run({"--list", list({latin, untouched}), "--find", "café", "--replace", "caf\xE2\x86\x92"});
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_NE((ran.out + ran.err).find("the file's encoding cannot hold"), std::string::npos)
        << ran.out << ran.err;
    EXPECT_EQ(readBytes(latin), "caf\xE9\n");
    for (const char *bad : {"NO-SUCH-SET", "UTF-16"}) {
        const Result refused = run(
            {"--list", list({latin}), "--find", "a", "--replace", "b", "--legacy-encoding", bad});
        EXPECT_EQ(refused.exitCode, 2) << bad;
        EXPECT_NE(refused.err.find(bad), std::string::npos) << refused.err;
    }
    EXPECT_EQ(readBytes(latin), "caf\xE9\n");
}

TEST_F(BatchMode, PreviewPrintsAUnifiedDiffAndWritesNothing)
{
    const std::string a = files.write("a.txt", "1\n2\n3\nfish\n5\n");
    const std::string b = files.write("b.txt", "nothing here\n");
    const Result result = run({"--list", list({a, b, files.file("gone")}), "--find", "fish",
                               "--replace", "cat", "--preview"});
    EXPECT_EQ(result.exitCode, 1); // one file could not be read
    EXPECT_EQ(result.out,
              "--- " + a + "\t\n+++ " + a + "\t\n@@ -1,5 +1,5 @@\n 1\n 2\n 3\n-fish\n+cat\n 5\n");
    EXPECT_NE(result.err.find(files.file("gone") + ": cannot read: no such file or folder"),
              std::string::npos);
    EXPECT_EQ(readBytes(a), "1\n2\n3\nfish\n5\n");
}

// A file listed again, or reached through a link, is changed each time as the time before
// left it: the preview counts what the run will make, each listing that changes it, as the
// window's review does.
TEST_F(BatchMode, PreviewCountsWhatTheRunWillMakeOfAFileListedAgain)
{
    const std::string f = files.write("f.txt", "aaaa\n");
    const std::string link = files.file("link.txt");
    ASSERT_EQ(::symlink(f.c_str(), link.c_str()), 0);
    const std::string twice = list({f, f, link});
    const Result preview = run({"--list", twice, "--find", "aa", "--replace", "a", "--preview"});
    EXPECT_EQ(preview.exitCode, 0) << preview.err;
    EXPECT_NE(preview.err.find("3 replacement(s) would be made in 2 file(s); nothing was written."),
              std::string::npos)
        << preview.err;
    EXPECT_EQ(readBytes(f), "aaaa\n");
    const Result replaced = run({"--list", twice, "--find", "aa", "--replace", "a"});
    EXPECT_EQ(replaced.out, "Replacement process completed. 3 replacement(s) made.\n");
    EXPECT_EQ(readBytes(f), "a\n");
}

TEST_F(BatchMode, APathThatIsNotTextReachesItsFile)
{
    const std::string latin = files.write("caf\xe9.txt", "fish\n");
    const std::string other = files.write("caf\xef\xbf\xbd.txt", "fish\n");
    const Result result = run({"--list", list({latin}), "--find", "fish", "--replace", "cat"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readBytes(latin), "cat\n");
    EXPECT_EQ(readBytes(other), "fish\n");
}

TEST_F(BatchMode, TheNextStartTidiesUpARunThatWasKilled)
{
    const std::string a = files.write("a.txt", "fish\n");
    // A run cut short in a child of this test, as kill -9 would leave it.
    const auto child = test::inChild([&] {
        test::StepHook hook([](RunStep step, const std::string &) {
            if (step == RunStep::FileWritten)
                std::raise(SIGKILL);
        });
        SilentObserver quiet;
        runReplacement({{a}, {"fish", "cat"}, state.path() + "/quillfen-vext", true, nullptr},
                       quiet);
        return std::string("ran to the end");
    });
    ASSERT_EQ(child.signal, SIGKILL);
    const Result result = run({"--undo-last"});
    EXPECT_NE(result.err.find("The last replacement run was interrupted."), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("quillfen-vext --undo-last can still take the run back. It was: "
                              "\"fish\" replaced by \"cat\""),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(readBytes(a), "fish\n");
}

// An undo cut short is finished by the next --undo-last, which says so and undoes nothing else.
TEST_F(BatchMode, TheNextUndoFinishesAnUndoThatWasKilled)
{
    const std::vector<std::string> paths = {files.write("a.txt", "one fish\n"),
                                            files.write("b.txt", "two fish\n")};
    ASSERT_EQ(run({"--list", list(paths), "--find", "fish", "--replace", "cat"}).exitCode, 0);
    const auto child = test::inChild([&] {
        test::StepHook hook([](RunStep step, const std::string &) {
            if (step == RunStep::UndoFileRestored)
                std::raise(SIGKILL);
        });
        undoLastRun(state.path() + "/quillfen-vext");
        return std::string("ran to the end");
    });
    ASSERT_EQ(child.signal, SIGKILL);
    const Result result = run({"--undo-last"});
    EXPECT_NE(result.err.find("The last undo was interrupted. It has now been finished: 2 file(s) "
                              "restored."),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "Undo completed. 2 file(s) restored.\n");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(readBytes(paths[0]), "one fish\n");
    EXPECT_EQ(readBytes(paths[1]), "two fish\n");
    EXPECT_EQ(run({"--undo-last"}).exitCode, 1);
}

// A run killed before it changed anything leaves the run before it as the one undo takes
// back, and the next start says so, naming the batch mode's own option.
TEST_F(BatchMode, TheNextStartSaysThatAnEarlierRunIsWhatUndoTakesBack)
{
    const std::string a = files.write("a.txt", "one fish\n");
    const std::string b = files.write("b.txt", "a whale\n");
    ASSERT_EQ(run({"--list", list({a}), "--find", "fish", "--replace", "cat"}).exitCode, 0);
    const auto child = test::inChild([&] {
        test::StepHook hook([](RunStep step, const std::string &) {
            if (step == RunStep::FileRead)
                std::raise(SIGKILL);
        });
        SilentObserver quiet;
        runReplacement({{b}, {"whale", "shark"}, state.path() + "/quillfen-vext", true, nullptr},
                       quiet);
        return std::string("ran to the end");
    });
    ASSERT_EQ(child.signal, SIGKILL);
    const Result result = run({"--undo-last"});
    EXPECT_NE(result.err.find("It changed no file for good, so quillfen-vext --undo-last would "
                              "take back an earlier run: \"fish\" replaced by \"cat\""),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("Undo Last Replace"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.rfind("Undoing the last replacement run: \"fish\" replaced by \"cat\"", 0),
              0u)
        << result.out;
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(readBytes(a), "one fish\n");
    EXPECT_EQ(readBytes(b), "a whale\n");
}

} // namespace
} // namespace qvext
