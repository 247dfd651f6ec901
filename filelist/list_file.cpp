/*
 * Reads, checks, writes and explains list files, which hold one path per line as raw bytes.
 * readListFile opens the file once and accepts only a regular file, a pipe or a character device.
 * It reads at most one byte past maxBytes, then hands the bytes to checkedListEntries, which
 * splits lines at CR, LF or CR LF and stops at the first line that breaks a limit. loadList puts
 * the entries into a FileList, and saveList writes them back with CR LF after each.
 * listFileRefusal turns a ListFileProblem into a sentence for the user.
 */
#include "list_file.h"

#include "descriptor.h"
#include "file_save.h"
#include "path_text.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>

namespace qvext {
namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ListFile", text);
}

// Finds where each line ends, its first CR or LF. Both next positions are remembered, so a
// list whose lines end in only one of the two is not searched to its end for the other on
// every line.
class LineEnds final {
public:
    explicit LineEnds(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }

    // A remembered position is searched again only once pos has passed it. For example, in
    // "a\nb\nc" with no CR, the first call stores the size 5 for CR, so later calls search only
    // for LF. When neither byte follows, the result is the size.
    qsizetype after(qsizetype pos)
    {
        if (m_cr < pos)
            m_cr = find('\r', pos);
        if (m_lf < pos)
            m_lf = find('\n', pos);
        return std::min(m_cr, m_lf);
    }

private:
    qsizetype find(char byte, qsizetype pos) const
    {
        const char *start = m_bytes.constData() + pos;
        // Callers pass pos below the size, so the count searched is never negative.
        const void *hit = std::memchr(start, byte, static_cast<std::size_t>(m_bytes.size() - pos));
        return hit ? static_cast<const char *>(hit) - m_bytes.constData() : m_bytes.size();
    }

    const QByteArray &m_bytes;
    qsizetype m_cr = -1;
    qsizetype m_lf = -1;
};

// Reads what the descriptor gives, up to one byte past the limit.
std::optional<int> readUpTo(int fd, std::int64_t limit, QByteArray &bytes)
{
    // Reads in chunks of 64 KiB. room shrinks so the total never passes limit + 1, and reaching
    // limit + 1 ends the read with no error, leaving checkedListEntries to report TooLarge.
    constexpr qsizetype chunk = 1 << 16;
    for (;;) {
        const qsizetype had = bytes.size();
        const qsizetype room =
            static_cast<qsizetype>(std::min<std::int64_t>(chunk, limit + 1 - had));
        if (room <= 0)
            return std::nullopt;
        try {
            bytes.resize(had + room);
        } catch (const std::bad_alloc &) {
            return ENOMEM;
        }
        const ssize_t got = ::read(fd, bytes.data() + had, static_cast<std::size_t>(room));
        // Trims the buffer to what was read. A failed read adds nothing, and EINTR goes round
        // again.
        bytes.resize(had + std::max<qsizetype>(got, 0));
        if (got == 0)
            return std::nullopt;
        if (got < 0 && errno != EINTR)
            return errno;
    }
}

} // namespace

QByteArray listFileBytes(const QByteArrayList &entries)
{
    QByteArray bytes;
    for (const QByteArray &entry : entries) {
        bytes += entry;
        bytes += "\r\n";
    }
    return bytes;
}

std::variant<QByteArrayList, ListFileProblem> checkedListEntries(const QByteArray &bytes,
                                                                 const ListFileLimits &limits)
{
    using Kind = ListFileProblem::Kind;
    if (bytes.size() > limits.maxBytes)
        return ListFileProblem{Kind::TooLarge, 0, bytes.size(), limits.maxBytes};
    QByteArrayList entries;
    qsizetype pos = 0;
    std::int64_t line = 0;
    LineEnds lineEnds(bytes);
    while (pos < bytes.size()) {
        ++line;
        // line counts lines started, and only the one past maxEntries is refused, so exactly
        // maxEntries lines pass.
        if (line > limits.maxEntries)
            return ListFileProblem{Kind::TooManyEntries, line, 0, limits.maxEntries};
        const qsizetype end = lineEnds.after(pos);
        const std::size_t length = static_cast<std::size_t>(end - pos);
        if (std::memchr(bytes.constData() + pos, '\0', length))
            return ListFileProblem{Kind::NulByte, line, 0, 0};
        if (static_cast<std::int64_t>(length) > limits.maxLineBytes)
            return ListFileProblem{Kind::LineTooLong, line, static_cast<std::int64_t>(length),
                                   limits.maxLineBytes};
        entries.append(bytes.mid(pos, end - pos));
        pos = end + 1;
        // A CR followed by LF is one line end, while a lone CR or LF each end a line. So
        // "a\r\r\nb" gives a, an empty entry, then b, and a final line end adds no empty entry.
        if (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n')
            ++pos;
    }
    return entries;
}

std::variant<QByteArrayList, ListFileError> readListFile(const QByteArray &path,
                                                         const ListFileLimits &limits)
{
    const std::string name = enginePath(path);
    const auto failed = [&name](Cause cause, int error) -> ListFileError {
        return FileFailure{name, FileStep::Read, cause, error};
    };
    if (name.empty())
        return failed(Cause::EmptyPath, 0);
    // A path holding a NUL would be cut short by open, so it is refused first.
    if (name.find('\0') != std::string::npos)
        return failed(Cause::InvalidPath, 0);
    // Opened once: a named pipe opened twice would wait for a second writer.
    const Descriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0)
        return failed(Cause::System, errno);
    if (S_ISDIR(info.st_mode))
        return failed(Cause::System, EISDIR);
    // Pipes and character devices report no useful size, so for them only the bounded read limits
    // what is taken.
    const bool stream = S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode);
    if (!stream && !S_ISREG(info.st_mode))
        return failed(Cause::NotRegularFile, 0);
    // A regular file that is too large is refused from its size, without being read.
    if (!stream && info.st_size > limits.maxBytes)
        return ListFileProblem{ListFileProblem::Kind::TooLarge, 0, info.st_size, limits.maxBytes};
    QByteArray bytes;
    if (const std::optional<int> error = readUpTo(fd.get(), limits.maxBytes, bytes))
        return failed(Cause::System, *error);
    std::variant<QByteArrayList, ListFileProblem> checked = checkedListEntries(bytes, limits);
    if (auto *problem = std::get_if<ListFileProblem>(&checked))
        return *problem;
    return std::get<QByteArrayList>(std::move(checked));
}

QString listFileRefusal(const QByteArray &path, const ListFileProblem &problem)
{
    QString why;
    switch (problem.kind) {
    case ListFileProblem::Kind::TooLarge:
        // The limit in bytes is shifted down to whole MB, rounded down: 16777216 shows as 16.
        why = tr("it is larger than the %1 MB a file list may be").arg(problem.limit >> 20);
        break;
    case ListFileProblem::Kind::TooManyEntries:
        why = tr("it goes on past the %1 lines a file list may have (line %2)")
                  .arg(problem.limit)
                  .arg(problem.line);
        break;
    case ListFileProblem::Kind::NulByte:
        why = tr("line %1 holds a NUL byte, which no file name can hold").arg(problem.line);
        break;
    case ListFileProblem::Kind::LineTooLong:
        why = tr("line %1 is %2 bytes long, longer than a path can be (%3 bytes)")
                  .arg(problem.line)
                  .arg(problem.found)
                  .arg(problem.limit);
        break;
    }
    return tr("The file %1 is not a file list: %2.").arg(displayPath(path), why);
}

bool listFileCanHold(QByteArrayView name)
{
    // A CR or LF in a name would split it across two lines of a list file.
    return !name.contains('\n') && !name.contains('\r');
}

std::vector<std::pair<qsizetype, QByteArray>> entriesNoListCanHold(const QByteArrayList &entries)
{
    std::vector<std::pair<qsizetype, QByteArray>> found;
    // Positions are counted from 1, as lines are.
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (!listFileCanHold(entries[i]))
            found.emplace_back(i + 1, entries[i]);
    return found;
}

std::optional<FileFailure> saveList(const FileList &list, const QByteArray &path)
{
    const QByteArray bytes = listFileBytes(list.entries());
    return replaceFileContents(
        enginePath(path),
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::optional<ListFileError> loadList(FileList &list, const QByteArray &path,
                                      const ListFileLimits &limits)
{
    std::variant<QByteArrayList, ListFileError> read = readListFile(path, limits);
    if (auto *error = std::get_if<ListFileError>(&read))
        return *error;
    // The list is replaced only after a successful read, so on any error it stays as it was.
    // assign also clears the selection.
    list.assign(std::get<QByteArrayList>(read));
    return std::nullopt;
}

} // namespace qvext
