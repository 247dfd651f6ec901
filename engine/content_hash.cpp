/*
 * Hashes bytes that arrive in pieces into 64 bits. add cuts the input into 32-byte blocks counted
 * from the very first byte; consume folds each block into four lanes, and the bytes past the last
 * whole block wait in m_pending. value mixes the lanes (or a seed, under 32 bytes), the total
 * length and the pending tail, then scrambles the result. Splitting the same bytes differently
 * across add calls gives the same value.
 */
#include "content_hash.h"

#include <cstring>

namespace qvext {
namespace {

// The xxHash64 construction: four independent lanes keep the multiplier busy.
constexpr std::uint64_t kPrime1 = 11400714785074694791ULL;
constexpr std::uint64_t kPrime2 = 14029467366897019727ULL;
constexpr std::uint64_t kPrime3 = 1609587929392839161ULL;
constexpr std::uint64_t kPrime4 = 9650029242287828579ULL;
constexpr std::uint64_t kPrime5 = 2870177450012600261ULL;

std::uint64_t rotl(std::uint64_t x, int r)
{
    // r must lie in 1..63, since a shift by 64 is undefined; every caller passes a constant in
    // that range.
    return (x << r) | (x >> (64 - r));
}

std::uint64_t load64(const unsigned char *p)
{
    std::uint64_t v;
    // memcpy allows an unaligned read and takes the machine's byte order.
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint32_t load32(const unsigned char *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t round(std::uint64_t acc, std::uint64_t input)
{
    return rotl(acc + input * kPrime2, 31) * kPrime1;
}

std::uint64_t merge(std::uint64_t acc, std::uint64_t lane)
{
    return (acc ^ round(0, lane)) * kPrime1 + kPrime4;
}

} // namespace

ContentHash::ContentHash()
    : m_lanes{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1}
{
}

void ContentHash::consume(const unsigned char *block)
{
    for (int i = 0; i < 4; ++i)
        m_lanes[i] = round(m_lanes[i], load64(block + 8 * i));
}

void ContentHash::add(std::string_view bytes)
{
    if (bytes.empty())
        return; // an empty view may have no data at all
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    std::size_t n = bytes.size();
    m_total += n;
    if (m_pendingSize > 0) {
        // The partial block is filled first. With 20 bytes pending and 50 arriving, 12 complete it
        // and it is consumed, the loop consumes 32 of the remaining 38, and 6 stay pending.
        const std::size_t take = std::min(n, sizeof m_pending - m_pendingSize);
        std::memcpy(m_pending + m_pendingSize, p, take);
        m_pendingSize += take;
        p += take;
        n -= take;
        if (m_pendingSize < sizeof m_pending)
            return;
        consume(m_pending);
        m_pendingSize = 0;
    }
    for (; n >= 32; p += 32, n -= 32)
        consume(p);
    std::memcpy(m_pending, p, n);
    m_pendingSize = n;
}

std::uint64_t ContentHash::value() const
{
    std::uint64_t h;
    // Under 32 bytes no block was consumed, so lane 2 still holds its seed of 0.
    if (m_total >= 32) {
        h = rotl(m_lanes[0], 1) + rotl(m_lanes[1], 7) + rotl(m_lanes[2], 12) + rotl(m_lanes[3], 18);
        for (const std::uint64_t lane : m_lanes)
            h = merge(h, lane);
    } else {
        h = m_lanes[2] + kPrime5;
    }
    h += m_total;
    const unsigned char *p = m_pending;
    std::size_t n = m_pendingSize;
    // The tail goes in 8-byte, then 4-byte, then single-byte steps; 13 pending bytes take one step
    // of each kind plus one more single step.
    for (; n >= 8; p += 8, n -= 8)
        h = rotl(h ^ round(0, load64(p)), 27) * kPrime1 + kPrime4;
    if (n >= 4) {
        h = rotl(h ^ (static_cast<std::uint64_t>(load32(p)) * kPrime1), 23) * kPrime2 + kPrime3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; ++p, --n)
        h = rotl(h ^ (*p * kPrime5), 11) * kPrime1;
    // The final shifts and multiplies spread every input bit over the whole result.
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

std::uint64_t ContentHash::of(std::string_view bytes)
{
    ContentHash hash;
    hash.add(bytes);
    return hash.value();
}

} // namespace qvext
