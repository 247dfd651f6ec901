/*
 * Gives the tests their file and process helpers: throwaway folders, whole-file reads and writes,
 * and a Recorder that turns each observer call into a short text. inChild forks, can drop the
 * child from root to nobody, and carries the body's string back through a pipe. permissionsApply
 * and giveToChildUser build on it, so permission tests behave alike whether or not the suite runs
 * as root.
 */
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvext::test {

TempDir::TempDir()
{
    // mkdtemp replaces the XXXXXX in place, so after the call pattern holds the real folder's
    // name.
    std::string pattern = (std::filesystem::temp_directory_path() / "qvext-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    ::chmod(m_path.c_str(), 0777); // the unprivileged child works in it too
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Adds every permission back first, so folders a test made unreadable or unwritable can still
    // be emptied; errors go into ignored so the destructor never throws.
    std::filesystem::permissions(m_path, std::filesystem::perms::all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::write(const std::string &name, const std::string &bytes) const
{
    const std::string path = file(name);
    writeBytes(path, bytes);
    return path;
}

std::vector<std::string> TempDir::names() const
{
    std::vector<std::string> found;
    // Only the entries' own names, in whatever order the directory yields them.
    for (const auto &entry : std::filesystem::directory_iterator(m_path))
        found.push_back(entry.path().filename().string());
    return found;
}

std::string numberedName(std::size_t n, std::string_view suffix)
{
    // Appended piece by piece: GCC 12 at -O3 warns falsely of an overlapping copy in
    // "f" + std::to_string(n).
    std::string name = "f";
    name.append(std::to_string(n)).append(suffix);
    return name;
}

std::string readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeBytes(const std::string &path, const std::string &bytes)
{
    // trunc so writing over a longer existing file leaves no old tail behind; the check after the
    // write also catches a file that could not be opened.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write test file " + path);
}

mode_t modeOf(const std::string &path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Keeps the permission bits plus setuid, setgid and sticky, dropping the file type bits.
    return info.st_mode & 07777;
}

std::string phaseName(Phase phase)
{
    switch (phase) {
    case Phase::Loading:
        return "Loading";
    case Phase::Scanning:
        return "Scanning";
    case Phase::ReplacingStarted:
        return "ReplacingStarted";
    case Phase::Replaced:
        return "Replaced";
    case Phase::Saving:
        return "Saving";
    case Phase::Ready:
        // Ready breaks out to the return below, so any value not listed also reads "Ready".
        break;
    }
    return "Ready";
}

void Recorder::status(Phase phase, std::int64_t counter)
{
    std::string text = phaseName(phase);
    // Appended piece by piece: GCC 12 at -O3 warns falsely of an overlapping copy in
    // " " + std::to_string(...).
    if (phase == Phase::Replaced)
        text.append(" ").append(std::to_string(counter));
    // Only Replaced carries its counter, as "Replaced 3"; every status also goes into events, so
    // its order against progress and finished stays visible.
    statuses.push_back(text);
    events.push_back(text);
}

void Recorder::progress(std::size_t fileNumber, std::size_t fileCount)
{
    events.push_back("progress " + std::to_string(fileNumber) + "/" + std::to_string(fileCount));
}

void Recorder::finished(const RunOutcome &result)
{
    // A copy, so the test can inspect the outcome after the run has ended.
    outcome = result;
    events.emplace_back("finished");
}

ChildResult inChild(const std::function<std::string()> &body, bool unprivileged)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // Group first, because once setuid gives up root a later setgid would be refused; exit 90
        // marks a failed drop, which permissionsApply reads as non-zero.
        if (unprivileged && ::geteuid() == 0 && (::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0))
            ::_exit(90);
        const std::string out = body();
        if (::write(pipeFds[1], out.data(), out.size()) < 0)
            ::_exit(91);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t n;
    // Reads to end of file before waitpid, so a child whose output exceeds the pipe's buffer is
    // not left blocked in write while the parent waits for it; end of file comes when the child
    // exits.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only one of these holds, so a killed child keeps exitCode -1 and a normal exit keeps signal
    // 0.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

bool permissionsApply()
{
    // Computed once per process: as non-root it is always true; as root, a child that tries to
    // become nobody reports success with exit 0.
    static const bool apply =
        ::geteuid() != 0 || inChild([] { return std::string("dropped"); }, true).exitCode == 0;
    return apply;
}

void giveToChildUser(const std::string &path)
{
    // As non-root nothing happens; only root changes the owner.
    if (::geteuid() == 0 && ::chown(path.c_str(), kNobody, kNoGroup) != 0)
        throw std::runtime_error("chown failed for " + path);
}

} // namespace qvext::test
