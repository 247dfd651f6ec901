#pragma once

#include "descriptor.h"

namespace qvext {

// A write lease on a file about to be written over in place. While it is held, any other
// program that opens the file, or cuts it by name, waits until it is let go (the system lets
// it wait up to /proc/sys/fs/lease-break-time, 45 s by default), so nobody changes the file
// between the run's last look at it and the end of its write. The system grants one only to
// the file's sole opener, so a file another program has open cannot be protected. While
// leases are held, the signal by which the system tells that another program wants the
// file is taken, instead of ending the process.
class WriteLease {
public:
    enum class Status {
        Held,
        InUse,       // another program has the file open (or holds a lease on it)
        Unavailable, // not the user's own file, or its file system keeps no leases
    };

    // fd: open for reading and writing, and the file's only open descriptor anywhere.
    explicit WriteLease(int fd);
    ~WriteLease() { release(); }
    WriteLease(const WriteLease &) = delete;
    WriteLease &operator=(const WriteLease &) = delete;

    Status status() const { return m_status; }
    // Lets the file go: a program waiting for it goes on.
    void release();
    // Lets the file go and closes it.
    void releaseClosing(Descriptor &file);

private:
    int m_fd;
    Status m_status;
};

} // namespace qvext
