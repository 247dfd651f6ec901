#include "file_state.h"

#include "files.h"
#include "pass.h"
#include "sizes.h"
#include "stream_pass.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace qvext {
namespace {

// Compares a stream of bytes, from its skip-th byte on, with a file's bytes from fileFrom on.
class Matcher final : public PassOutput {
public:
    Matcher(int file, std::int64_t fileFrom, std::int64_t skip)
        : m_file(file)
        , m_at(fileFrom)
        , m_skip(skip)
    {
    }
    void text(std::string_view bytes) override { take(bytes); }
    void replacement(std::string_view bytes) override { take(bytes); }
    bool differs() const { return m_differs; }
    std::int64_t matched() const { return m_matched; } // bytes equal before the first difference
    std::int64_t length() const { return m_length; }   // of the whole stream

private:
    void take(std::string_view bytes)
    {
        m_length += static_cast<std::int64_t>(bytes.size());
        if (m_skip > 0) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(m_skip, static_cast<std::int64_t>(bytes.size())));
            m_skip -= static_cast<std::int64_t>(n);
            bytes.remove_prefix(n);
        }
        while (!m_differs && !bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), m_buffer.size());
            const ssize_t got = ::pread(m_file, m_buffer.data(), n, m_at);
            const auto have = static_cast<std::size_t>(std::max<ssize_t>(got, 0));
            std::size_t same = 0;
            while (same < have && m_buffer[same] == bytes[same])
                ++same;
            m_matched += static_cast<std::int64_t>(same);
            m_at += static_cast<std::int64_t>(same);
            m_differs = same < n;
            bytes.remove_prefix(same);
        }
    }

    int m_file;
    std::int64_t m_at;
    std::int64_t m_skip;
    std::string m_buffer = std::string(1 << 16, '\0');
    std::int64_t m_matched = 0;
    std::int64_t m_length = 0;
    bool m_differs = false;
};

using Stream = std::function<bool(PassOutput &, const StopAsked &)>;

// The old bytes from the journal, as a stream.
Stream oldStream(int journal, const Record &record)
{
    return [journal, record](PassOutput &out, const StopAsked &stop) {
        std::string window(std::min<std::uint64_t>(record.dataSize, kReadWindow), '\0');
        for (std::uint64_t done = 0; done < record.dataSize;) {
            const std::size_t n = std::min<std::uint64_t>(record.dataSize - done, kReadWindow);
            int error = 0;
            if (!readAt(journal, window.data(), n,
                        static_cast<std::int64_t>(record.dataOffset) +
                            static_cast<std::int64_t>(done),
                        error))
                return false;
            out.text(std::string_view(window.data(), n));
            done += n;
            if (stop())
                return true;
        }
        return true;
    };
}

// What the run made of them, worked out again.
Stream newStream(int journal, const Record &record, const FileEntry &entry,
                 const ExchangeTexts &texts)
{
    return [journal, record, &entry, &texts](PassOutput &out, const StopAsked &stop) {
        ReplacingScanner scanner(fileTexts(texts, entry.lineBreak),
                                 entry.choice ? &*entry.choice : nullptr);
        std::string window;
        const auto from = static_cast<std::int64_t>(record.dataOffset);
        // Stopped early means a difference was found: an answer, not a failure.
        const StreamResult result =
            streamPass(journal, from, from + static_cast<std::int64_t>(record.dataSize), scanner,
                       out, window, stop);
        return result == StreamResult::Done || result == StreamResult::Cancelled;
    };
}

} // namespace

InPlaceState inPlaceState(int file, int journal, const FileEntry &entry, const Record &oldBytes,
                          const ExchangeTexts &texts, bool undoing)
{
    int error = 0;
    const std::optional<Identity> now = identityOfFd(file, error);
    const std::optional<std::uint64_t> prefix = hashFrom(file, 0, entry.start, error);
    if (!now || !prefix || *prefix != entry.prefixHash)
        return InPlaceState::Other;
    const std::int64_t size = now->size;
    const std::int64_t start = entry.start;
    const Stream olds = oldStream(journal, oldBytes);
    const Stream news = newStream(journal, oldBytes, entry, texts);
    const Stream &first = undoing ? olds : news;  // what the cut-short write put down
    const Stream &second = undoing ? news : olds; // what it wrote over

    Matcher head(file, start, 0);
    if (!first(head, [&head] { return head.differs(); }))
        return InPlaceState::Other;
    const std::int64_t x = head.matched();
    if (!head.differs() && size == start + head.length())
        return undoing ? InPlaceState::Old : InPlaceState::New;

    Matcher rest(file, start + x, x);
    if (!second(rest, [&rest] { return rest.differs(); }))
        return InPlaceState::Other;
    const std::int64_t secondLength = rest.length();
    if (x <= secondLength) {
        // The rest of the file is still what was written over, to its end.
        if (rest.differs() || size != start + secondLength)
            return InPlaceState::Other;
        if (x == 0)
            return undoing ? InPlaceState::New : InPlaceState::Old;
        return InPlaceState::Torn;
    }
    // Written past the end of what it wrote over, and cut there.
    return size == start + x ? InPlaceState::Torn : InPlaceState::Other;
}

} // namespace qvext
