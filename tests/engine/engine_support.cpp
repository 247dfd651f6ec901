/*
 * Reference answers and hooks for engine tests. referenceReplace, referenceWithOptions and
 * perlReplace each compute, by a separate path, what a replacement should make of a text, so tests
 * can compare the engine against them. The hook classes swap entries of sys::calls() for
 * captureless lambdas and put the real ones back when destroyed. Because lambdas without captures
 * cannot hold state, each hook keeps its state in a file-scope pointer or value, so a second live
 * hook of the same kind overwrites the first one's state.
 */
#include "engine_support.h"

#include <QChar>
#include <QList>
#include <QString>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvext::test {
namespace {

// The text's first line break decides for the whole text. For example, "a\r\nb" gives CrLf, "a\rb"
// gives Cr, and a '\r' that is the last byte gives Cr.
LineBreak referenceLineBreak(const std::string &text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            return LineBreak::Lf;
        if (text[i] == '\r')
            return i + 1 < text.size() && text[i + 1] == '\n' ? LineBreak::CrLf : LineBreak::Cr;
    }
    // A text with no line break at all falls back to CR LF.
    return LineBreak::CrLf;
}

// Each '\n' marker becomes the chosen break's bytes, so "x\ny" with CrLf gives "x\r\ny". Every
// other byte is copied as it is.
std::string withBreak(const std::string &marked, LineBreak lineBreak)
{
    const std::string bytes =
        lineBreak == LineBreak::CrLf ? "\r\n" : (lineBreak == LineBreak::Lf ? "\n" : "\r");
    std::string out;
    for (const char c : marked)
        out += c == '\n' ? bytes : std::string(1, c);
    return out;
}

// The fields hold the call to fail, the errno to set, how many matching calls pass first, and how
// many fail after them. They also hold an inode filter (0 lets any file count) and the counters of
// matching calls and failures so far.
struct Fault {
    FailingCall::Call call;
    int error;
    int after;
    int times;
    ino_t only = 0;
    int calls = 0;
    int failed = 0;
};
Fault *g_fault = nullptr;

// Calls without a descriptor (rename, link) pass fd -1. When an inode filter is set, those calls
// never count and never fail.
bool shouldFail(FailingCall::Call call, int fd = -1)
{
    if (!g_fault || g_fault->call != call)
        return false;
    if (g_fault->only != 0) {
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_ino != g_fault->only)
            return false;
    }
    // Only calls that pass the filter are counted. With after=2 and times=1, calls 0 and 1 go
    // through, call 2 fails, and every later call goes through because failed has reached times.
    if (g_fault->calls++ < g_fault->after || g_fault->failed >= g_fault->times)
        return false;
    ++g_fault->failed;
    errno = g_fault->error;
    return true;
}

} // namespace

std::string referenceReplace(const std::string &text, const ExchangeTexts &texts,
                             std::int64_t *count)
{
    // This is referenceReplaceChosen with every occurrence chosen.
    return referenceReplaceChosen(
        text, texts, [](std::size_t) { return true; }, count);
}

std::string referenceReplaceChosen(const std::string &text, const ExchangeTexts &texts,
                                   const std::function<bool(std::size_t)> &chosen,
                                   std::int64_t *count)
{
    // The break is taken from the whole text before searching, so markers in find and replace
    // become that text's own break.
    const LineBreak lineBreak = referenceLineBreak(text);
    const std::string find = withBreak(texts.find, lineBreak);
    const std::string replace = withBreak(texts.replace, lineBreak);
    std::string out;
    std::size_t pos = 0;
    std::size_t ordinal = 0;
    // An empty find ends the loop at once, and the text comes back unchanged.
    for (std::size_t hit = text.find(find, pos); !find.empty() && hit != std::string::npos;
         hit = text.find(find, pos)) {
        out.append(text, pos, hit - pos);
        const bool made = chosen(ordinal++);
        // An occurrence that is not chosen is still written back and skipped, so ordinals stay
        // stable. "aaaa" with find "aa" has occurrences 0 and 1, at bytes 0 and 2.
        out += made ? replace : find;
        pos = hit + find.size();
        if (count && made)
            ++*count;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// This searches the same way as referenceReplaceChosen, resuming past each hit, so occurrences
// never overlap. An empty find gives an empty list.
std::vector<std::size_t> referenceOccurrences(const std::string &text, const ExchangeTexts &texts)
{
    const std::string find = withBreak(texts.find, referenceLineBreak(text));
    std::vector<std::size_t> found;
    for (std::size_t hit = text.find(find); !find.empty() && hit != std::string::npos;
         hit = text.find(find, hit + find.size()))
        found.push_back(hit);
    return found;
}

namespace {

// offsets has one entry more than codes: offsets[i] is the byte where character i starts, and the
// last entry is the text's byte size.
struct Decoded {
    std::vector<char32_t> codes;
    std::vector<std::size_t> offsets; // of each character, then the text's size
};

Decoded decode(const std::string &text, bool fold)
{
    Decoded d;
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    d.codes.reserve(static_cast<std::size_t>(s.size()));
    d.offsets.reserve(static_cast<std::size_t>(s.size()) + 1);
    std::size_t at = 0;
    for (const char32_t c : s.toUcs4()) {
        // Folding changes only codes. Offsets come from the unfolded character, so they index the
        // original bytes.
        d.codes.push_back(fold ? QChar::toCaseFolded(c) : c);
        d.offsets.push_back(at);
        // This is the UTF-8 length of the code point: 'a' takes 1 byte, 'é' 2, '日' 3 and '😀' 4.
        // The offsets match the input only when it is valid UTF-8.
        at += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    d.offsets.push_back(at);
    return d;
}

bool wordCode(char32_t c)
{
    return c == '_' || QChar::isLetter(c) || QChar::isDigit(c);
}

} // namespace

// Matching runs on decoded and optionally folded code points, while output is built from the
// original bytes. For example, with matchCase off, find "b" in "ABC" hits at i=1.
std::string referenceWithOptions(const std::string &text, const ExchangeTexts &texts)
{
    const bool fold = !texts.options.matchCase;
    const Decoded t = decode(text, fold);
    const std::vector<char32_t> n = decode(texts.find, fold).codes;
    const std::size_t count = t.codes.size();
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i + n.size() <= count;) {
        // A whole word needs a non-word character or the text's edge on each side of the match.
        bool hit = std::equal(n.begin(), n.end(), t.codes.begin() + static_cast<long>(i));
        if (hit && texts.options.wholeWord)
            hit = (i == 0 || !wordCode(t.codes[i - 1])) &&
                  (i + n.size() == count || !wordCode(t.codes[i + n.size()]));
        if (!hit) {
            ++i;
            continue;
        }
        // The bytes before the match are copied unchanged. The replacement is written as given,
        // never folded.
        out.append(text, copied, t.offsets[i] - copied);
        out += texts.replace;
        i += n.size();
        // The search resumes after the match, so matches do not overlap.
        copied = t.offsets[i];
    }
    out.append(text, copied);
    return out;
}

namespace {

// Our replacement in Perl's words: $1 and ${1} as they are, ${name} is $+{name}, $0 is $&,
// $$ and any other $ are a dollar sign.
std::string perlReplacement(const std::string &replace)
{
    std::string out;
    for (std::size_t i = 0; i < replace.size(); ++i) {
        const char c = replace[i];
        const char next = i + 1 < replace.size() ? replace[i + 1] : '\0';
        // Our $0 is the whole match, which Perl writes as $&.
        if (c == '$' && next == '0') {
            out += "$&";
            ++i;
        } else if (c == '$' && std::isdigit(static_cast<unsigned char>(next))) {
            out += c;
        } else if (c == '$' && next == '{') {
            // The name is the text between "${" and the next '}'. "0" becomes $&, a leading digit
            // keeps ${n}, and anything else becomes the named capture $+{name}.
            const std::size_t close = replace.find('}', i);
            const std::string inside = replace.substr(i + 2, close - i - 2);
            if (inside == "0")
                out += "$&"; // Perl's $0 is its program's name
            else if (std::isdigit(static_cast<unsigned char>(inside[0])))
                out += "${" + inside + "}";
            else
                out += "$+{" + inside + "}";
            // The loop's ++i then steps past the '}'.
            i = close;
        } else if (c == '$') {
            out += "\\$";
            i += next == '$';
        } else if (c == '\\' || c == '/' || c == '@') {
            out += '\\';
            out += c;
        } else if (c == '\r' || c == '\n') { // as escapes: Perl reads its code's CR LF as LF
            out += c == '\r' ? "\\r" : "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// What `perl -0777 -pe 's/PATTERN/REPLACEMENT/g'` makes of the file.
std::string perlReplace(const std::string &path, const std::string &pattern,
                        const std::string &replace)
{
    ::setenv("QVEXT_PATTERN", pattern.c_str(), 1);
    // The pattern reaches Perl through the environment, so the shell never quotes it, and qr
    // compiles it once in BEGIN. -0777 reads the file whole, so a pattern may span lines.
    const std::string command = "perl -0777 -pe 'BEGIN { $p = qr/$ENV{QVEXT_PATTERN}/ } s/$p/" +
                                perlReplacement(replace) + "/g' '" + path + "'";
    FILE *perl = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[1 << 16];
    for (std::size_t n; perl && (n = std::fread(buffer, 1, sizeof buffer, perl)) > 0;)
        out.append(buffer, n);
    // On failure the output becomes a message naming the path. It will not equal any expected
    // text, so the comparing test fails and shows that path.
    if (!perl || ::pclose(perl) != 0)
        out = "(perl failed on " + path + ")";
    return out;
}

// The needle is replaced with itself, so only the count matters. Occurrences do not overlap
// (countOf("aaaa", "aa") is 2), and a '\n' in the needle becomes the text's break.
std::int64_t countOf(const std::string &text, const std::string &needle)
{
    std::int64_t count = 0;
    referenceReplace(text, {needle, needle}, &count);
    return count;
}

std::string randomText(std::mt19937_64 &random, std::size_t size, std::string_view alphabet)
{
    // One draw gives several characters: the tests make tens of megabytes of text, and a draw
    // a character was most of their time under the sanitizers. The bias of % is far below what
    // any test could notice.
    std::string text(size, '\0');
    // Each 64-bit draw gives four 16-bit slices, one per character. The alphabet must not be
    // empty.
    std::uint64_t bits = 0;
    int left = 0;
    for (char &c : text) {
        if (left == 0) {
            bits = random();
            left = 4;
        }
        c = alphabet[(bits & 0xffff) % alphabet.size()];
        bits >>= 16;
        --left;
    }
    return text;
}

// Every run uses this harness's undo folder, so undo() undoes the latest run made through it.
RunOutcome RunHarness::run(const std::vector<std::string> &paths, const std::string &find,
                           const std::string &replace, bool keepUndo)
{
    SilentObserver quiet;
    RunRequest request{paths, {find, replace}, undoFolder(), keepUndo, nullptr};
    return runReplacement(request, quiet);
}

RunOutcome RunHarness::run(const std::vector<std::string> &paths, const ExchangeTexts &texts)
{
    SilentObserver quiet;
    // This overload always keeps undo data.
    RunRequest request{paths, texts, undoFolder(), true, nullptr};
    return runReplacement(request, quiet);
}

RunOutcome RunHarness::run(const std::vector<std::string> &paths, const std::string &find,
                           const std::string &replace, Recorder &recorder, bool keepUndo)
{
    // The caller's recorder observes this run instead of a silent observer.
    RunRequest request{paths, {find, replace}, undoFolder(), keepUndo, nullptr};
    return runReplacement(request, recorder);
}

RunOutcome RunHarness::runReviewed(const std::vector<std::string> &paths, const std::string &find,
                                   const std::string &replace,
                                   std::vector<std::optional<ReviewedChoice>> reviewed)
{
    SilentObserver quiet;
    RunRequest request{paths, {find, replace}, undoFolder(), true, nullptr};
    // The choices are moved into a shared, immutable vector that the request carries.
    request.reviewed =
        std::make_shared<const std::vector<std::optional<ReviewedChoice>>>(std::move(reviewed));
    return runReplacement(request, quiet);
}

// When onlyFile cannot be stat'ed, the inode stays 0 and every file counts.
FailingCall::FailingCall(Call call, int error, int after, int times, const std::string &onlyFile)
{
    g_fault = new Fault{call, error, after, times};
    if (!onlyFile.empty()) {
        struct stat info {};
        ::stat(onlyFile.c_str(), &info);
        g_fault->only = info.st_ino;
    }
    sys::Calls &c = sys::calls();
    // Each wrapped call either fails with -1 and errno set by shouldFail, or forwards to the real
    // call.
    c.write = [](int fd, const void *data, size_t size) -> ssize_t {
        return shouldFail(Write, fd) ? -1 : sys::realCalls().write(fd, data, size);
    };
    c.pwrite = [](int fd, const void *data, size_t size, off_t at) -> ssize_t {
        return shouldFail(Pwrite, fd) ? -1 : sys::realCalls().pwrite(fd, data, size, at);
    };
    c.fdatasync = [](int fd) {
        return shouldFail(Fdatasync, fd) ? -1 : sys::realCalls().fdatasync(fd);
    };
    c.syncfs = [](int fd) { return shouldFail(Syncfs, fd) ? -1 : sys::realCalls().syncfs(fd); };
    c.fsync = [](int fd) { return shouldFail(Fsync, fd) ? -1 : sys::realCalls().fsync(fd); };
    // Renames and links pass no descriptor, so with onlyFile set they never fail.
    c.renameat = [](int a, const char *b, int c2, const char *d) {
        return shouldFail(Renameat) ? -1 : sys::realCalls().renameat(a, b, c2, d);
    };
    // A refused rename: the new file's switch too, by exchange or by rename.
    c.renameat2 = [](int a, const char *b, int c2, const char *d, unsigned int flags) {
        return shouldFail(Renameat) ? -1 : sys::realCalls().renameat2(a, b, c2, d, flags);
    };
    c.linkat = [](int a, const char *b, int c2, const char *d, int flags) {
        return shouldFail(Linkat) ? -1 : sys::realCalls().linkat(a, b, c2, d, flags);
    };
    c.ftruncate = [](int fd, off_t size) {
        return shouldFail(Ftruncate, fd) ? -1 : sys::realCalls().ftruncate(fd, size);
    };
}

FailingCall::~FailingCall()
{
    // The whole call table is restored, including entries that other hooks still alive had
    // replaced.
    sys::calls() = sys::realCalls();
    delete g_fault;
    g_fault = nullptr;
}

int FailingCall::failures() const
{
    return g_fault->failed;
}

namespace {
std::uint64_t g_freeBytes = 0;
}

FakeFreeSpace::FakeFreeSpace(std::uint64_t bytes)
{
    g_freeBytes = bytes;
    // The real fstatvfs fills every field first. Then the block size becomes 4096 and the
    // available blocks the byte count divided by 4096, so 10000 bytes reports 2 blocks, or 8192
    // bytes.
    sys::calls().fstatvfs = [](int fd, struct statvfs *info) {
        const int result = sys::realCalls().fstatvfs(fd, info);
        if (result == 0) {
            info->f_frsize = 4096;
            info->f_bavail = g_freeBytes / 4096;
        }
        return result;
    };
}

FakeFreeSpace::~FakeFreeSpace()
{
    // Only fstatvfs is restored.
    sys::calls().fstatvfs = sys::realCalls().fstatvfs;
}

namespace {

struct Switching {
    std::string name;
    std::function<void()> action;
    bool acted = false;
};
Switching *g_switching = nullptr;

// The action fires once, before the real rename, and only when the target equals name exactly and
// the source is a run's hidden ".qvext-" file. The paths are compared as they are passed, not
// resolved.
void actBeforeSwitch(const char *from, const char *to)
{
    if (!g_switching || g_switching->acted || g_switching->name != to ||
        std::string_view(from).rfind(".qvext-", 0) != 0)
        return;
    g_switching->acted = true;
    g_switching->action();
}

} // namespace

BeforeSwitch::BeforeSwitch(std::string name, std::function<void()> action)
{
    g_switching = new Switching{std::move(name), std::move(action)};
    sys::Calls &c = sys::calls();
    // Both rename calls are wrapped, because the switch may use either one.
    c.renameat = [](int a, const char *from, int b, const char *to) {
        actBeforeSwitch(from, to);
        return sys::realCalls().renameat(a, from, b, to);
    };
    c.renameat2 = [](int a, const char *from, int b, const char *to, unsigned int flags) {
        actBeforeSwitch(from, to);
        return sys::realCalls().renameat2(a, from, b, to, flags);
    };
}

BeforeSwitch::~BeforeSwitch()
{
    sys::calls().renameat = sys::realCalls().renameat;
    sys::calls().renameat2 = sys::realCalls().renameat2;
    delete g_switching;
    g_switching = nullptr;
}

bool BeforeSwitch::acted() const
{
    return g_switching->acted;
}

namespace {

struct FirstWrite {
    ino_t inode;
    std::function<void()> action;
    bool acted = false;
};
FirstWrite *g_firstWrite = nullptr;

// The file is matched by the inode behind the descriptor, so the first write through any
// descriptor onto it triggers the action.
void actBeforeWrite(int fd)
{
    struct stat info {};
    if (!g_firstWrite || g_firstWrite->acted || ::fstat(fd, &info) != 0 ||
        info.st_ino != g_firstWrite->inode)
        return;
    g_firstWrite->acted = true;
    g_firstWrite->action();
}

// Whether a lease on the inode is being broken: a program waits for the file.
bool leaseBreaking(ino_t inode)
{
    FILE *locks = std::fopen("/proc/locks", "r");
    if (!locks)
        return false;
    const std::string wanted = ":" + std::to_string(inode) + " ";
    char line[512];
    bool breaking = false;
    while (!breaking && std::fgets(line, sizeof line, locks)) {
        const std::string_view text = line;
        breaking = text.find(" BREAKING ") != std::string_view::npos &&
                   text.find(wanted) != std::string_view::npos;
    }
    std::fclose(locks);
    return breaking;
}

} // namespace

BeforeFirstWrite::BeforeFirstWrite(const std::string &path, std::function<void()> action)
{
    // The inode is read before writing starts.
    struct stat info {};
    ::stat(path.c_str(), &info);
    g_firstWrite = new FirstWrite{info.st_ino, std::move(action)};
    sys::Calls &c = sys::calls();
    c.write = [](int fd, const void *data, size_t size) -> ssize_t {
        actBeforeWrite(fd);
        return sys::realCalls().write(fd, data, size);
    };
    c.pwrite = [](int fd, const void *data, size_t size, off_t at) -> ssize_t {
        actBeforeWrite(fd);
        return sys::realCalls().pwrite(fd, data, size, at);
    };
}

BeforeFirstWrite::~BeforeFirstWrite()
{
    sys::calls().write = sys::realCalls().write;
    sys::calls().pwrite = sys::realCalls().pwrite;
    delete g_firstWrite;
    g_firstWrite = nullptr;
}

bool BeforeFirstWrite::acted() const
{
    return g_firstWrite->acted;
}

NoLeases::NoLeases()
{
    // Only taking a lease is refused, with EINVAL. Every other command goes through.
    sys::calls().fcntl = [](int fd, int command, int argument) {
        if (command != F_SETLEASE)
            return sys::realCalls().fcntl(fd, command, argument);
        errno = EINVAL;
        return -1;
    };
}

NoLeases::~NoLeases()
{
    sys::calls().fcntl = sys::realCalls().fcntl;
}

OtherProgram::OtherProgram(const std::string &path, const std::function<void()> &action)
{
    // The inode is read before the fork, so the parent can look for that lease.
    struct stat info {};
    ::stat(path.c_str(), &info);
    m_pid = ::fork();
    if (m_pid == 0) {
        // _exit skips the atexit handlers the child inherited from the test process.
        action();
        ::_exit(0);
    }
    // The parent polls about every millisecond, up to 10000 times. It stops once the child has
    // ended (m_pid -1) or the lease on the file is breaking (m_waited, with the child still
    // running). If neither happens in time, it returns with both unchanged.
    for (int waited = 0; waited < 10000; ++waited) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        if (leaseBreaking(info.st_ino)) {
            m_waited = true;
            return;
        }
        ::usleep(1000);
    }
}

// After this, m_pid is -1, so a second call, such as the destructor's, does nothing.
void OtherProgram::waitForEnd()
{
    int status = 0;
    if (m_pid > 0)
        ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

// This returns bare names, not paths, and does not look into subfolders.
std::vector<std::string> temporariesIn(const std::string &folder)
{
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".qvext-", 0) == 0)
            found.push_back(name);
    }
    return found;
}

std::string commandOutput(const std::string &command, int &exitCode)
{
    std::string output;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        exitCode = -1;
        return output;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    // -1 when the command was ended by a signal rather than by exiting.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

const char *whyNoOtherUser(bool runsUnprivileged)
{
    if (::geteuid() != 0)
        return "needs root to give files to another user";
    if (runsUnprivileged && !permissionsApply())
        return "cannot run as an unprivileged user here";
    return nullptr;
}

FileTimes timesOf(const std::string &path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    // A path that cannot be stat'ed gives zero times.
    return {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

std::string convert(const std::string &from, const char *fromSet, const char *toSet)
{
    const iconv_t cd = ::iconv_open(toSet, fromSet);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert " << fromSet << " to " << toSet;
        return {};
    }
    // Output room is four bytes per input byte plus 16, all converted in one iconv call.
    std::string out(from.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(from.data());
    char *to = out.data();
    std::size_t inLeft = from.size();
    std::size_t outLeft = out.size();
    const std::size_t done = ::iconv(cd, &in, &inLeft, &to, &outLeft);
    ::iconv_close(cd);
    // On failure the test is marked failed, and the text converted up to that point is still
    // returned.
    if (done == static_cast<std::size_t>(-1))
        ADD_FAILURE() << "cannot convert to " << toSet;
    // This trims the buffer to the bytes iconv wrote.
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace qvext::test
