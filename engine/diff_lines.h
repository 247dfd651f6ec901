#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvext {

// The line breaks in bytes.
std::int64_t breaksIn(std::string_view bytes);

// The line breaks of bytes one after another, looked for 64 bytes at a time: a diff's lines
// are short, and a call to memchr for each costs more than the looking.
class BreakFinder {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    explicit BreakFinder(std::string_view bytes)
        : m_bytes(bytes)
    {
        load();
    }
    // Where the next break is, or npos.
    std::size_t next()
    {
        while (m_mask == 0) {
            m_block += kBlock;
            if (m_block >= m_bytes.size())
                return npos;
            load();
        }
        const auto bit = static_cast<std::size_t>(__builtin_ctzll(m_mask));
        m_mask &= m_mask - 1;
        return m_block + bit;
    }

private:
    static constexpr std::size_t kBlock = 64;
    void load();

    std::string_view m_bytes;
    std::size_t m_block = 0;  // where the block the mask covers starts
    std::uint64_t m_mask = 0; // its breaks not yet handed out
};

// The most a copyMarked of n bytes writes, its scratch included.
constexpr std::size_t markedRoom(std::size_t n)
{
    return 2 * n + 16;
}

// Copies bytes to out with mark before the first byte of each line, as a hunk shows its
// lines; atLineStart: the next byte begins a line (updated). Returns how many bytes it wrote;
// out must have room for markedRoom(bytes.size()).
std::size_t copyMarked(std::string_view bytes, char mark, bool &atLineStart, char *out);

} // namespace qvext
