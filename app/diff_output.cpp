#include "diff_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace qvext {
namespace {

constexpr std::size_t kWrite = 256u << 10;

} // namespace

void DiffOutput::writeAll(std::string_view bytes)
{
    // After a failure the rest is dropped: a diff with a hole in it is worth nothing.
    while (!bytes.empty() && m_error == 0) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            m_error = n < 0 ? errno : EIO;
        else
            bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

DiffOutput::DiffOutput()
{
    std::fflush(stdout); // what stdio holds goes first
    m_gathering.reserve(kWrite);
    m_writing.reserve(kWrite);
    m_writer = std::thread(&DiffOutput::writeOut, this);
}

DiffOutput::~DiffOutput()
{
    finish();
}

void DiffOutput::put(std::string_view piece)
{
    // Writes of exactly kWrite bytes, so each begins where the file's pages do and the page
    // cache takes them in larger pieces.
    while (!piece.empty()) {
        const std::size_t n = std::min(piece.size(), kWrite - m_gathering.size());
        m_gathering.append(piece.substr(0, n));
        piece.remove_prefix(n);
        if (m_gathering.size() == kWrite)
            hand();
    }
}

void DiffOutput::hand()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_full; });
    m_writing.swap(m_gathering);
    m_full = true;
    m_changed.notify_all();
    lock.unlock();
    m_gathering.clear();
}

void DiffOutput::finish()
{
    if (!m_writer.joinable())
        return;
    if (!m_gathering.empty())
        hand();
    {
        const std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_changed.notify_all();
    m_writer.join();
}

void DiffOutput::writeOut()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_full || m_done; });
        if (!m_full)
            return;
        lock.unlock();
        writeAll(m_writing);
        lock.lock();
        m_full = false;
        m_changed.notify_all();
    }
}

} // namespace qvext
