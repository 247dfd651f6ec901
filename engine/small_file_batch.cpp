#include "small_file_batch.h"

#include "content_hash.h"
#include "holes.h"
#include "in_place_write.h"
#include "pass.h"
#include "regex_matcher.h"
#include "run_hooks.h"
#include "sizes.h"
#include "system_calls.h"

#include <algorithm>
#include <cerrno>

namespace qvext {
namespace {

// Whether the new content of a whole-read file stays small enough to hold in memory.
bool fitsInMemory(std::string_view text, std::size_t first, const FileTexts &texts)
{
    if (texts.options.exact() && texts.replace.size() <= texts.find.size())
        return true;
    // Every occurrence counted, whatever a review chose: the most the content can grow to.
    ReplacingScanner counter(texts);
    NewTextSize measure;
    counter.scan(text.substr(first), true, measure);
    return first + measure.size() <= kMostWholeOutput;
}

} // namespace

SmallFileBatch::SmallFileBatch(RunContext &run)
    : m_run(run)
{
}

SmallFileBatch::Taken SmallFileBatch::take(const std::string &path, Descriptor &file,
                                           const Identity &id, bool confirmed)
{
    RunObserver &observer = m_run.observer();
    RunOutcome &outcome = m_run.outcome();
    m_text.resize(static_cast<std::size_t>(id.size));
    int err = 0;
    if (!readAt(file.get(), m_text.data(), m_text.size(), 0, err)) {
        if (!confirmed)
            return Taken::Unconfirmed;
        m_run.fail(path, FileStep::Read, err ? Cause::System : Cause::ChangedDuringRun, err, 0);
        return Taken::Done;
    }
    // The same state before the read and after it: nothing changed the file meanwhile.
    const std::optional<Identity> after = identityOfFd(file.get(), err);
    if (after && !confirmed && !sameState(*after, id))
        return Taken::Unconfirmed;
    if (!after || !sameState(*after, id)) {
        m_run.fail(path, FileStep::Read, after ? Cause::ChangedDuringRun : Cause::System, err, 0);
        return Taken::Done;
    }
    observer.status(Phase::Scanning, outcome.replacements);
    const std::string_view text = m_text;
    FileTexts written = textsForText(m_run.request().texts, text);
    const LineBreak lineBreak = written.lineBreak;
    const FileEncoding encoding = written.encoding;
    const bool unencodable = written.unencodable;
    ReplacingScanner scanner(std::move(written), m_run.choice());
    const std::int64_t before = outcome.replacements;
    std::size_t first = 0;
    std::string tail;
    try {
        const Hit hit = scanner.firstIn(text, 0, true);
        if (hit.kind != Hit::Found) {
            observer.status(Phase::Saving, outcome.replacements);
            return Taken::Done;
        }
        if (unencodable) {
            m_run.fail(path, FileStep::Read, Cause::NotEncodable, 0, 0);
            return Taken::Done;
        }
        // A pattern may look back before its first match: it is worked out from the start.
        first = scanner.texts().options.regex ? 0 : hit.start;
        // Without a journal a file can only change by a new file taking its place.
        if (!m_run.journaled() || !fitsInMemory(text, first, scanner.texts()))
            return Taken::WindowByWindow;
        tail.reserve(text.size() - first);
        TextBuilder builder(tail);
        ReportingOutput out(builder, observer, outcome.replacements);
        if (first != 0)
            scanner.startsInsideFile();
        scanner.scan(text.substr(first), true, out);
    } catch (const PatternTooCostly &) {
        m_run.fail(path, FileStep::Read, Cause::PatternTooCostly, 0, outcome.replacements - before);
        return Taken::Done;
    }
    observer.status(Phase::Saving, outcome.replacements);
    reachStep(RunStep::FileRead, path);
    FileEntry entry = m_run.newEntry(ChangeKind::InPlace, path, file.get(), id,
                                     static_cast<std::int64_t>(first), lineBreak);
    entry.encoding = encoding;
    entry.prefixHash = ContentHash::of(text.substr(0, first));
    entry.newSize = entry.start + static_cast<std::int64_t>(tail.size());
    entry.newHash = ContentHash::of(tail);
    file.reset(); // the file must have no opener but the write, which holds others off it
    queue(std::move(entry), text.substr(first), std::move(tail), scanner.replacements());
    return Taken::Done;
}

bool SmallFileBatch::waits(const Identity &id) const
{
    return std::binary_search(m_batchFiles.begin(), m_batchFiles.end(),
                              std::pair{id.device, id.inode});
}

void SmallFileBatch::queue(FileEntry entry, std::string_view oldTail, std::string newTail,
                           std::int64_t replacements)
{
    JournalWriter &journal = m_run.journal();
    int err = journal.append(RecordType::FileBegin, encode(entry), oldTail);
    if ((err == ENOSPC || err == EDQUOT) && !m_run.request().keepUndo && !m_batch.empty()) {
        flush(); // without undo the journal only needs to hold one batch
        err = journal.append(RecordType::FileBegin, encode(entry), oldTail);
    }
    if (err) {
        m_run.fail(entry.path, FileStep::KeepUndo, Cause::System, err, replacements);
        return;
    }
    const Record oldBytes{RecordType::FileBegin, std::string(), journal.lastDataOffset(),
                          oldTail.size(), journal.lastDataHash()};
    m_batchBytes += newTail.size() + oldTail.size();
    // Kept sorted without a node for each file; files are mostly listed in the order their
    // inodes were made, so each goes at the end.
    const std::pair inode{entry.before.device, entry.before.inode};
    m_batchFiles.insert(std::upper_bound(m_batchFiles.begin(), m_batchFiles.end(), inode), inode);
    if (m_batch.empty())
        m_batch.reserve(kMostBatchFiles);
    m_batch.push_back({std::move(entry), std::move(newTail), oldBytes, replacements});
    if (m_batch.size() >= kMostBatchFiles || m_batchBytes >= kMostBatchBytes)
        flush();
}

void SmallFileBatch::flush()
{
    if (m_batch.empty())
        return;
    std::vector<Pending> batch;
    batch.swap(m_batch);
    m_batchBytes = 0;
    m_batchFiles.clear();
    if (const int err = m_run.journal().sync()) {
        for (const Pending &p : batch)
            m_run.fail(p.entry.path, FileStep::KeepUndo, Cause::System, err, p.replacements);
        return;
    }
    reachStep(RunStep::JournalSynced, batch.front().entry.path);
    for (const Pending &p : batch)
        writeInPlace(p);
    m_run.settleWithoutUndo();
}

// Whether a file of the size read holds what was read, its bytes read once: the size is
// known already.
bool SmallFileBatch::holdsRead(int file, const FileEntry &e, std::uint64_t tailHash)
{
    m_text.resize(static_cast<std::size_t>(e.before.size));
    int err = 0;
    if (!readAt(file, m_text.data(), m_text.size(), 0, err))
        return false;
    const std::string_view text = m_text;
    const auto start = static_cast<std::size_t>(e.start);
    return start <= text.size() && ContentHash::of(text.substr(0, start)) == e.prefixHash &&
           ContentHash::of(text.substr(start)) == tailHash;
}

// Writes a batch file's new content over its old one, once sure it is still the file that
// was read: the same inode, size and times, and the same bytes. Other programs are held off
// it from that check to the end of the write.
void SmallFileBatch::writeInPlace(const Pending &p)
{
    const FileEntry &e = p.entry;
    std::optional<WriteLease> lease;
    Descriptor file = openToWrite(m_run, e, lease, p.replacements);
    if (!file.valid())
        return;
    struct stat now {};
    const bool looked = ::fstat(file.get(), &now) == 0;
    int err = looked ? 0 : errno;
    if (!looked || !sameState(identityOf(now), e.before) ||
        !holdsRead(file.get(), e, p.oldBytes.dataHash)) {
        m_run.fail(e.path, FileStep::Write, looked ? Cause::ChangedDuringRun : Cause::System, err,
                   p.replacements);
        m_run.leave(e.sequence);
        return;
    }
    // A sparse file's unchanged holes are not filled with zeros.
    err = hasHoles(now) ? HoleKeeper(file.get(), false).write(p.newTail, e.start)
                        : sys::writeAll(file.get(), p.newTail.data(), p.newTail.size(), e.start);
    reachStep(RunStep::WindowWritten, e.path);
    std::optional<Identity> afterWrite;
    if (!err && !finishInPlace(m_run, file.get(), e, p.oldBytes, std::max(e.before.size, e.newSize),
                               p.replacements, &afterWrite))
        return;
    if (!err && e.newSize < e.before.size && sys::calls().ftruncate(file.get(), e.newSize) != 0)
        err = errno;
    if (err) {
        undoFailedWrite(m_run, file.get(), e, p.oldBytes, err, p.replacements);
        return;
    }
    // That look after the write serves the checks that follow where the cut cannot have
    // changed the mode (only set-id bits are ever dropped): the open file is the same inode,
    // and now has its new size. Its times are noted as the write left them, which nothing
    // reads back for a file written in place (undo goes by its bytes).
    const bool modeStays = !(e.before.mode & (S_ISUID | S_ISGID));
    if (afterWrite)
        afterWrite->size = e.newSize;
    std::optional<Identity> written;
    if (!stillInPlace(m_run, file.get(), e, p.oldBytes, p.replacements, &written,
                      afterWrite && modeStays ? &*afterWrite : nullptr))
        return;
    (void)m_run.flushWrittenInPlace(file.get(), e.before.device, e.path);
    if (!written) {
        m_run.keepIdentityOf(file.get(), e);
        lease->release();
        m_run.finishChange(e.path, file.get(), e.sequence, e.newSize, e.newHash);
        return;
    }
    keepIdentity(file.get(), e, written->mode);
    lease->releaseClosing(file);
    m_run.finishChange(e.path, written, e.sequence, e.newSize, e.newHash);
}

// What the write made the system drop, given back; the file's mode after the write is known.
void SmallFileBatch::keepIdentity(int file, const FileEntry &e, mode_t now)
{
    if (!keepMode(file, e.before.mode, now))
        m_run.notKept(e.path, Cause::SetIdBitsDropped);
    if (!keepCapabilities(file, e.capabilities))
        m_run.notKept(e.path, Cause::CapabilitiesDropped);
}

} // namespace qvext
