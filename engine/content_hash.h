#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvext {

// A 64-bit digest of bytes fed piece by piece. It tells a file's old, new and torn contents
// apart after a crash, and whether a file changed since a run; it is not a defence against
// someone forging content on purpose.
class ContentHash {
public:
    ContentHash();
    void add(std::string_view bytes);
    std::uint64_t value() const;
    static std::uint64_t of(std::string_view bytes);

private:
    void consume(const unsigned char *block);

    std::uint64_t m_lanes[4];
    unsigned char m_pending[32];
    std::size_t m_pendingSize = 0;
    std::uint64_t m_total = 0;
};

} // namespace qvext
