/*
 * Handles the edges of writing a file over in place: opening it under a lease, checking after the
 * write that its path still leads to the file written and that its size is the one expected, and
 * putting its old bytes back from the journal record when another program moved, grew or cut the
 * file, or when the write failed. Every path that gives up reports the file through run.fail.
 * Where finishInPlace or undoFailedWrite cannot put the old bytes back, a FileDone record marked
 * torn is appended and synced and run.leave is not called; the other give-up paths call run.leave.
 */
#include "in_place_write.h"

#include "identity.h"
#include "sizes.h"
#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace qvext {
namespace {

// Copies length bytes of file from `from` to `to` (to < from), in windows.
int moveBytes(std::string &window, int file, std::int64_t from, std::int64_t to,
              std::int64_t length)
{
    // The caller's shared window is sized to kReadWindow on each call, so each pass copies at most
    // that many bytes.
    window.resize(kReadWindow);
    // Going front to back works because to < from: each write ends below every byte still to be
    // read, so an overlapping range is never read after it was overwritten.
    for (std::int64_t done = 0; done < length;) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(length - done, static_cast<std::int64_t>(window.size())));
        int err = 0;
        // A read that sets no error code is reported as EIO, so the caller always gets a nonzero
        // result on failure.
        if (!readAt(file, window.data(), n, from + done, err))
            return err ? err : EIO;
        if (const int werr = sys::writeAll(file, window.data(), n, to + done))
            return werr;
        done += static_cast<std::int64_t>(n);
    }
    return 0;
}

// Failures of both the append and the sync are ignored; the caller reports LeftIncomplete either
// way.
void markTorn(JournalWriter &journal, std::uint64_t sequence)
{
    DoneEntry torn;
    torn.sequence = sequence;
    torn.torn = true;
    (void)journal.append(RecordType::FileDone, encode(torn));
    (void)journal.sync();
}

} // namespace

Descriptor openToWrite(RunContext &run, const FileEntry &e, std::optional<WriteLease> &lease,
                       std::int64_t replacements)
{
    // O_NONBLOCK: a file another program holds a lease on answers at once instead of waiting.
    Descriptor file(::open(e.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) {
        const int err = errno;
        // Only EWOULDBLOCK counts as in use; it is reported with error 0 so the cause alone
        // carries it, while any other errno is a system failure.
        const bool inUse = err == EWOULDBLOCK;
        run.fail(e.path, FileStep::Write, inUse ? Cause::InUse : Cause::System, inUse ? 0 : err,
                 replacements);
        run.leave(e.sequence);
        return file;
    }
    return holdOff(run, e, std::move(file), lease, replacements);
}

Descriptor holdOff(RunContext &run, const FileEntry &e, Descriptor file,
                   std::optional<WriteLease> &lease, std::int64_t replacements)
{
    // Any status but InUse lets the write go on, so only a lease already held elsewhere stops it.
    lease.emplace(file.get());
    if (lease->status() != WriteLease::Status::InUse)
        return file;
    run.fail(e.path, FileStep::Write, Cause::InUse, 0, replacements);
    run.leave(e.sequence);
    // The lease goes before the descriptor closes; the empty Descriptor tells the caller to stop.
    lease.reset();
    return Descriptor();
}

bool stillInPlace(RunContext &run, int file, const FileEntry &e, const Record &oldBytes,
                  std::int64_t made, std::optional<Identity> *found, const Identity *looked)
{
    int err = 0;
    const std::optional<Identity> written = looked ? *looked : identityOfFd(file, err);
    struct stat named {};
    // Without an identity nothing can be compared, and the write is let stand.
    if (!written)
        return true;
    // A path that fails to stat (removed meanwhile) also falls through to the put-back.
    if (::stat(e.path.c_str(), &named) == 0 && named.st_dev == written->device &&
        named.st_ino == written->inode) {
        if (found)
            *found = written;
        return true;
    }
    // Where the old file is still open, or has another name, it is found as it was.
    (void)restoreInPlace(file, run.journal().fd(), oldBytes, e);
    run.fail(e.path, FileStep::Write, Cause::ChangedDuringRun, 0, made);
    run.leave(e.sequence);
    return false;
}

bool finishInPlace(RunContext &run, int file, const FileEntry &e, const Record &oldBytes,
                   std::int64_t expected, std::int64_t made, std::optional<Identity> *after)
{
    int err = 0;
    const std::optional<Identity> now = identityOfFd(file, err);
    if (after)
        *after = now;
    // A failed fstat, or the expected size, lets the caller go on to cut the file to its new size.
    if (!now || now->size == expected)
        return true;
    const std::int64_t size = now->size;
    const int journal = run.journal().fd();
    int result = 0;
    // E.g. old size 100, expected 120, another program appended 10 so the size is 130: the old
    // bytes go back, the 10 added bytes move from offset 120 to 100, and the file is cut to 110.
    if (size > expected) { // appended to: its addition follows the old bytes again
        const std::int64_t added = size - expected;
        result = restoreOldBytes(file, journal, oldBytes, e.start, e.before.size);
        if (result == 0 && expected != e.before.size)
            result = moveBytes(run.window(), file, expected, e.before.size, added);
        if (result == 0 && sys::calls().ftruncate(file, e.before.size + added) != 0)
            result = errno;
    } else { // cut short: the old bytes as far as it reaches
        // E.g. cut to 50 where 120 was expected: old bytes are restored only up to offset 50,
        // keeping the length the other program gave it.
        result = restoreOldBytes(file, journal, oldBytes, e.start, size);
    }
    if (result != 0) {
        markTorn(run.journal(), e.sequence);
        // A negative result carries no errno and is reported as EIO.
        run.fail(e.path, FileStep::Write, Cause::LeftIncomplete, result < 0 ? EIO : result, made);
        return false;
    }
    // With the old bytes back, the file is left and reported as changed by another program.
    run.fail(e.path, FileStep::Write, Cause::ChangedDuringRun, 0, made);
    run.leave(e.sequence);
    return false;
}

void undoFailedWrite(RunContext &run, int file, const FileEntry &e, const Record &oldBytes,
                     int error, std::int64_t replacements)
{
    // A write that failed before changing anything needs nothing put back.
    if (restoreInPlace(file, run.journal().fd(), oldBytes, e) == 0 ||
        holds(file, e, e.before.size, oldBytes.dataHash)) {
        run.fail(e.path, FileStep::Write, Cause::System, error, replacements);
        run.leave(e.sequence);
        return;
    }
    // Neither held: the record is marked torn and run.leave is not called.
    markTorn(run.journal(), e.sequence);
    run.fail(e.path, FileStep::Write, Cause::LeftIncomplete, error, replacements);
}

} // namespace qvext
