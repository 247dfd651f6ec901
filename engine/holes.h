#pragma once

#include <cstdint>
#include <string_view>
#include <sys/stat.h>

namespace qvext {

// Whether a file has holes: it takes fewer blocks on the disk than its size.
bool hasHoles(int fd);
// The same from what fstat found.
bool hasHoles(const struct stat &info);

// Writes into a file without filling its holes with zeros: a whole block of zeros that would
// land in a hole is left out, so a sparse file stays sparse where the run writes nothing (a
// block of zeros it writes into a new file beside a sparse one is left a hole too).
class HoleKeeper {
public:
    // newFile: written from empty, front to back, so whatever lies past what is written is a
    // hole; otherwise the file's own holes are looked up.
    HoleKeeper(int fd, bool newFile);

    // Writes bytes at offset; 0 or the errno value.
    int write(std::string_view bytes, std::int64_t offset);
    // A new file whose last blocks were left out is given its whole size.
    int finish(std::int64_t size);

private:
    bool inHole(std::int64_t at);

    int m_fd;
    bool m_newFile;
    std::int64_t m_size = 0;      // before the write: a block past it is no hole
    std::int64_t m_block = 4096;  // the file system's block size
    std::int64_t m_knownFrom = 0; // what the last look found,
    std::int64_t m_knownTo = 0;   // from here to here:
    bool m_knownHole = false;     // a hole, or data
};

} // namespace qvext
