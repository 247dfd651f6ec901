#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qvext {

// Standard output for --preview's diff, which comes in many small pieces: they are gathered
// into large writes, and each is written on a thread of its own while the next is worked
// out, so the diff's own work and the copying of it into the output file share two cores.
class DiffOutput final {
public:
    DiffOutput();
    ~DiffOutput();
    DiffOutput(const DiffOutput &) = delete;
    DiffOutput &operator=(const DiffOutput &) = delete;

    void put(std::string_view piece);
    // Writes what is gathered and waits until all is written.
    void finish();
    // The errno of the first write that failed (a full disk, a closed pipe), else 0.
    int error() const { return m_error; }

private:
    void hand();
    void writeOut();
    void writeAll(std::string_view bytes);

    std::string m_gathering;
    std::string m_writing;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_full = false; // m_writing waits to be written
    bool m_done = false;
    std::atomic<int> m_error = 0;
    std::thread m_writer;
};

} // namespace qvext
