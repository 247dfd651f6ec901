#include "large_file_change.h"

#include "identity.h"
#include "in_place_write.h"
#include "run_hooks.h"
#include "system_calls.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qvext {
namespace {

bool mayTakeItsPlace(const Identity &id)
{
    const uid_t user = ::geteuid();
    return id.links == 1 && (user == 0 || id.owner == user);
}

} // namespace

LargeFileChange::LargeFileChange(RunContext &run, SmallFileBatch &batch)
    : m_run(run)
    , m_batch(batch)
    , m_newFiles(run)
{
}

void LargeFileChange::change(const std::string &path, Descriptor &file, const Identity &id,
                             bool scanning)
{
    const RunRequest &request = m_run.request();
    if (!scanning)
        m_run.observer().status(Phase::Scanning, m_run.outcome().replacements);
    FileTexts written;
    StreamResult read = fileTextsOf(file.get(), id.size, request.texts, m_run.window(), written);
    const LineBreak lineBreak = written.lineBreak;
    const bool unencodable = written.unencodable;
    auto scanner = std::make_unique<ReplacingScanner>(std::move(written), m_run.choice());
    std::int64_t first = -1;
    if (read == StreamResult::Done)
        read = findFirst(
            file.get(), id.size, *scanner, m_run.window(), first,
            [this] { return m_run.stopRequested(); },
            m_run.reportReading(0, id.size, 0, id.size, id.size));
    if (!(read == StreamResult::Done)) {
        m_run.failed(path, read, 0, 0);
        return;
    }
    if (first < 0) {
        m_run.observer().status(Phase::Saving, m_run.outcome().replacements);
        return;
    }
    if (unencodable) {
        m_run.fail(path, FileStep::Read, Cause::NotEncodable, 0, 0);
        return;
    }
    // A pattern may look back before its first match: the pass goes over the whole file.
    if (request.texts.options.regex)
        first = 0;
    const UndoStore *store = m_run.store();
    const bool newFile =
        mayTakeItsPlace(id) && (!request.keepUndo || (store && id.device == store->device()));
    FileEntry entry = m_run.newEntry(ChangeKind::NewFile, path, file.get(), id, first, lineBreak);
    entry.encoding = scanner->texts().encoding;
    NewFileBatch::Waiting waiting{
        path, std::move(file), id, first, lineBreak, std::move(scanner), std::move(entry)};
    if (newFile) {
        switch (m_newFiles.take(waiting)) {
        case NewFileBatch::Taken::Waits:
            if (m_newFiles.full())
                flush();
            return;
        case NewFileBatch::Taken::Done:
            return;
        case NewFileBatch::Taken::InPlace:
            break;
        }
    }
    flush();
    inPlace(waiting, id);
}

bool LargeFileChange::waits(const Identity &id) const
{
    return m_newFiles.waits(id);
}

void LargeFileChange::flush()
{
    for (NewFileBatch::Waiting &w : m_newFiles.flush())
        inPlace(w, w.id);
}

// A file that no new file can replace is written over in place once its old bytes are in
// the journal. read: the file as read; file.id follows the run's own changes of its times.
void LargeFileChange::inPlace(NewFileBatch::Waiting &file, const Identity &read)
{
    m_batch.flush();        // the journal's small records go before a file's old bytes
    if (!m_run.journaled()) // nowhere to keep its old bytes while it is written over
        m_run.fail(file.path, FileStep::KeepUndo, Cause::System, m_run.journalError(), 0);
    else if (mayWriteInPlace(file.path, file.source.get(), read, *file.scanner))
        changeInPlace(file);
    // Without undo its old bytes leave the journal at once. A new file's records are
    // small: they wait for the next batch's flush, or the run's end.
    m_run.settleWithoutUndo();
}

namespace {

class Discard final : public PassOutput {
public:
    void text(std::string_view) override {}
    void replacement(std::string_view) override {}
};

} // namespace

// A file written over in place cannot stop half way: a pattern is first run over it without
// writing, so one that needs too much work on it leaves it as it is.
bool LargeFileChange::mayWriteInPlace(const std::string &path, int file, const Identity &id,
                                      ReplacingScanner &scanner)
{
    if (!scanner.texts().options.regex)
        return true;
    Discard discard;
    const StreamResult result = streamPass(file, 0, id.size, scanner, discard, m_run.window(),
                                           [this] { return m_run.stopRequested(); });
    scanner.restart();
    if (result == StreamResult::Done)
        return true;
    m_run.failed(path, result, 0, 0);
    return false;
}

// Keeps the old bytes from first on in the journal, then writes the new ones over them,
// reading the old ones back from the journal.
void LargeFileChange::changeInPlace(NewFileBatch::Waiting &file)
{
    RunOutcome &outcome = m_run.outcome();
    JournalWriter &journal = m_run.journal();
    const std::string &path = file.path;
    Descriptor &source = file.source;
    const Identity &id = file.id;
    const std::int64_t first = file.first;
    ReplacingScanner &scanner = *file.scanner;
    FileEntry entry =
        m_run.newEntry(ChangeKind::InPlace, path, source.get(), id, first, file.lineBreak);
    entry.encoding = file.entry.encoding;
    entry.choice = file.entry.choice; // its listing's, which may lie behind the run's
    int err = 0;
    const std::optional<std::uint64_t> prefix = hashFrom(source.get(), 0, first, err);
    if (!prefix) {
        m_run.fail(path, FileStep::Read, err ? Cause::System : Cause::ChangedDuringRun, err, 0);
        return;
    }
    entry.prefixHash = *prefix;
    const auto oldSize = static_cast<std::uint64_t>(id.size - first);
    if (const int failedToBegin = journal.begin(RecordType::FileBegin, encode(entry), oldSize)) {
        m_run.fail(path, FileStep::KeepUndo, Cause::System, failedToBegin, 0);
        return;
    }
    // The old bytes are read twice, into the journal and back from it: each counts half.
    const std::int64_t half = first + (id.size - first) / 2;
    StreamResult result = copyToJournal(
        source.get(), first, id.size, journal, m_run.window(),
        [this] { return m_run.stopRequested(); },
        m_run.reportReading(first, id.size, first, half, id.size));
    if (result == StreamResult::Done)
        result = unchanged(source.get(), id);
    if (!(result == StreamResult::Done)) {
        journal.abandon();
        if (result == StreamResult::WriteFailed)
            m_run.fail(path, FileStep::KeepUndo, Cause::System, result.error, 0);
        else
            m_run.failed(path, result, 0, 0);
        return;
    }
    err = journal.finish();
    if (!err)
        err = journal.sync();
    if (err) {
        m_run.fail(path, FileStep::KeepUndo, Cause::System, err, 0);
        return;
    }
    const Record oldBytes{RecordType::FileBegin, std::string(), journal.lastDataOffset(), oldSize,
                          journal.lastDataHash()};
    reachStep(RunStep::JournalSynced, path);
    // The old bytes are read back from the journal: the file must have no opener but the
    // write, which holds other programs off it.
    source.reset();
    std::optional<WriteLease> lease;
    const Descriptor target = openToWrite(m_run, entry, lease, 0);
    if (!target.valid())
        return;
    if (result = unchanged(target.get(), id); !(result == StreamResult::Done)) {
        m_run.failed(path, result, 0, entry.sequence);
        return;
    }
    // From here on the file is changing: it is finished even when a stop is asked for.
    ChunkWriter writer(target.get(), first, nullptr, true, id.size);
    std::optional<HoleKeeper> holes; // unchanged holes are not filled with zeros
    if (hasHoles(target.get())) {
        holes.emplace(target.get(), false);
        writer.keepHoles(*holes);
    }
    ReportingOutput out(writer, m_run.observer(), outcome.replacements);
    const std::int64_t before = outcome.replacements;
    result = streamPass(
        journal.fd(), oldBytes.dataOffset, oldBytes.dataOffset + static_cast<off_t>(oldSize),
        scanner, out, m_run.window(), StopAsked(),
        m_run.reportReading(oldBytes.dataOffset, oldBytes.dataOffset + static_cast<off_t>(oldSize),
                            half, id.size, id.size));
    const std::int64_t made = outcome.replacements - before;
    if (result == StreamResult::Done)
        result = writer.finish();
    const std::int64_t newSize = first + writer.written();
    if ((result == StreamResult::Done || result == StreamResult::Changed) &&
        !finishInPlace(m_run, target.get(), entry, oldBytes, writer.expectedSize(), made))
        return;
    if (result == StreamResult::Done && newSize < id.size &&
        sys::calls().ftruncate(target.get(), newSize) != 0)
        result = {StreamResult::WriteFailed, errno};
    m_run.observer().status(Phase::Saving, outcome.replacements);
    if (!(result == StreamResult::Done)) {
        undoFailedWrite(m_run, target.get(), entry, oldBytes, result.error ? result.error : EIO,
                        made);
        return;
    }
    if (!stillInPlace(m_run, target.get(), entry, oldBytes, made))
        return;
    m_run.keepIdentityOf(target.get(), entry);
    (void)m_run.flushWrittenInPlace(target.get(), id.device, path);
    lease->release();
    m_run.finishChange(path, target.get(), entry.sequence, newSize, writer.hash());
}

} // namespace qvext
