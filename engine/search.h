#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvext {

// Finds a needle in text, left to right. The fast path tests the needle's first and last
// byte at 16 places at once and compares the rest only where both match; on ordinary text
// that skips most bytes. A needle that almost matches everywhere ('aaa...ab' in 'aaaa...')
// would make those comparisons cost length x length, so once they stop paying off the
// finder switches to a linear-time search for the rest of its life: Knuth-Morris-Pratt for a
// short needle, the C library's two-way search (no table) for a long one.
class Finder {
public:
    explicit Finder(std::string needle);

    const std::string &needle() const { return m_needle; }
    // The first occurrence that starts at or after from and ends inside text, or npos.
    std::size_t find(std::string_view text, std::size_t from);
    bool usesLinearSearch() const { return m_linear; }

    static constexpr std::size_t npos = std::string_view::npos;

private:
    std::size_t fastFind(std::string_view text, std::size_t from);
    std::size_t linearFind(std::string_view text, std::size_t from);
    bool verify(const char *at);

    std::string m_needle;
    bool m_linear = false;
    std::uint64_t m_compared = 0; // bytes compared at candidate places
    std::uint64_t m_passed = 0;   // bytes of text passed over
    std::vector<std::size_t> m_border;
};

} // namespace qvext
