#pragma once

#include <map>
#include <sys/types.h>
#include <vector>

namespace qvext {

// Whether one syncfs of a file system of this type (statfs f_type) puts every file written
// on it on the disk. True only of the local file systems known to: a FUSE server is never
// told of a syncfs, on NFS or SMB it is not sure to reach the server's disk, and whatever is
// not known is taken to be like them.
bool syncfsReachesDisk(long fileSystemType);
// The same, of the file system fd's file is on; false where that cannot be told.
bool syncfsReachesDiskFor(int fd);

// A file written in place is flushed by a syncfs of its file system later on, where that
// reaches the disk; anywhere else it is flushed itself, now. What each file system is, is
// asked once.
class OwnFlushWhereNeeded final {
public:
    // 0, or the errno value of the file's own flush.
    int flush(int fd, dev_t device);

private:
    std::map<dev_t, bool> m_syncfsReaches;
};

// Flushes the written files of a batch: one syncfs for each file system where that reaches
// the disk for all of them, which spares the disk emptying its cache once a file; an
// fdatasync of each file anywhere else.
class BatchFlush final {
public:
    // 0, or the errno value of the flush that failed to take fd's file (on device) to the
    // disk.
    int flush(int fd, dev_t device);

private:
    struct FileSystem {
        dev_t device;
        bool whole;    // flushed whole by one syncfs
        int error = 0; // that syncfs's
    };
    std::vector<FileSystem> m_seen;
};

} // namespace qvext
