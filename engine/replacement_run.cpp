#include "replacement_run.h"

#include "large_file_change.h"
#include "recovery.h"
#include "run_context.h"
#include "run_journal.h"
#include "signal_guard.h"
#include "sizes.h"
#include "small_file_batch.h"
#include "undo_store.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <tuple>
#include <unistd.h>

namespace qvext {
namespace {

// Room the undo data needs beyond the old bytes themselves: records and slack.
constexpr std::uint64_t kUndoSlack = 4u << 20;
constexpr std::uint64_t kUndoPerFile = 512;

void endRun(RunObserver &observer, const RunOutcome &outcome, std::size_t count)
{
    observer.finished(outcome);
    observer.progress(0, count);
    observer.status(Phase::Ready, outcome.replacements);
}

bool namesAnyFile(const std::vector<std::string> &paths)
{
    return std::any_of(paths.begin(), paths.end(), [](const std::string &p) { return !p.empty(); });
}

// The journal keeps absolute paths: undo and recovery may run from another working folder.
std::string absolute(const std::string &path, const std::string &workingFolder)
{
    if (path.empty() || path[0] == '/' || workingFolder.empty())
        return path;
    return workingFolder + "/" + path;
}

std::string workingFolder()
{
    std::string folder(4096, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        folder.resize(folder.size() * 2);
    }
    folder.resize(folder.find('\0'));
    return folder;
}

// What the look at every listed file before the run found of each small regular file, for
// the run to go on from: what it opens is confirmed by its look after the read.
using KnownFiles = std::vector<std::optional<Identity>>;

// How much room the undo data may need: the old bytes of every listed file. A file written
// over in place keeps them in the journal; a large file that a new file replaces keeps its old
// blocks under a second name in the undo folder, on the same disk, while its new self takes as
// much room again.
std::uint64_t undoRoomNeeded(const std::vector<std::string> &paths, KnownFiles &known)
{
    // Each file once, however many names the list gives it: sorted by inode afterwards
    // rather than looked up in a set as it goes.
    struct Found {
        dev_t device;
        ino_t inode;
        std::uint64_t size;
        bool operator<(const Found &o) const
        {
            return std::tie(device, inode) < std::tie(o.device, o.inode);
        }
        bool operator==(const Found &o) const { return device == o.device && inode == o.inode; }
    };
    std::vector<Found> found;
    found.reserve(paths.size());
    known.assign(paths.size(), std::nullopt);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        struct stat info {};
        if (paths[i].empty() || ::stat(paths[i].c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (info.st_size <= kWholeFile)
            known[i] = identityOf(info);
        found.push_back({info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size)});
    }
    std::sort(found.begin(), found.end());
    std::uint64_t needed = kUndoSlack;
    for (auto f = found.begin(); f != found.end(); f = std::upper_bound(f, found.end(), *f))
        needed += kUndoPerFile + f->size;
    return needed;
}

// The run's loop: each listed file is read and handed to the batch of small files or
// changed window by window.
class Run final {
public:
    Run(const RunRequest &request, RunObserver &observer, UndoStore *store, int error = 0,
        const KnownFiles *known = nullptr)
        : m_context(request, observer, store, error)
        , m_batch(m_context)
        , m_large(m_context, m_batch)
        , m_known(known)
    {
    }

    // start: the RunStart record, made before the last run's undo data is set aside.
    RunOutcome execute(const std::string &start)
    {
        const RunRequest &request = m_context.request();
        RunOutcome &outcome = m_context.outcome();
        if (const int err = m_context.begin(start)) {
            if (request.keepUndo) {
                outcome.kind = RunOutcome::Kind::UndoUnavailable;
                outcome.undoFolder = request.undoFolder;
                outcome.undoError = err;
                return outcome;
            }
            m_context.dropJournal(err); // without undo, a run goes on without a journal
        }
        const std::string folder = workingFolder();
        const std::size_t count = request.paths.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (m_context.stopRequested()) {
                outcome.cancelled = true;
                break;
            }
            m_context.observer().progress(i + 1, count);
            const std::string &listed = request.paths[i];
            m_context.beginListing(i);
            if (listed.empty())
                continue;
            // After a review, an entry of which it chose nothing is not even read; one it
            // left out is reported with why.
            if (m_context.afterReview() && !m_context.reviewed()) {
                if (const FileFailure *why = leftOut(i)) {
                    ++outcome.filesTried;
                    outcome.failures.push_back({listed, why->step, why->cause, why->error});
                }
                continue;
            }
            ++outcome.filesTried;
            const std::string path = absolute(listed, folder);
            m_context.noteListedName(path, listed);
            try {
                process(path, knownAt(i));
            } catch (const std::bad_alloc &) {
                m_context.fail(path, FileStep::Read, Cause::System, ENOMEM, 0);
            }
        }
        m_large.flush();
        m_batch.flush();
        m_context.settleWithoutUndo(); // what a large file's change left for the end
        m_context.syncFileSystems();
        // After a failed flush the run's end is not noted: the next start checks each file
        // against the journal, which still holds what can put it back. A journal never flushed
        // saw no change (each waits for a flush of it): its run is let go without one.
        if (m_context.journaled() && !m_context.flushFailed() &&
            !m_context.journal().foldersWaiting()) {
            (void)m_context.journal().append(RecordType::RunEnd, std::string());
            (void)m_context.journal().sync();
        }
        outcome.undoKept = request.keepUndo && outcome.filesChanged > 0;
        return outcome;
    }

private:
    const FileFailure *leftOut(std::size_t listing) const
    {
        const auto &left = m_context.request().leftOut;
        return left && listing < left->size() && (*left)[listing] ? &*(*left)[listing] : nullptr;
    }

    // What the look before the run found of the entry at index; nothing when it was no small
    // regular file, or a review chose what to change (its check reads the whole file).
    const Identity *knownAt(std::size_t index) const
    {
        return m_known && index < m_known->size() && (*m_known)[index] && !m_context.afterReview()
                   ? &*(*m_known)[index]
                   : nullptr;
    }

    // known: what a look before the run found of it, taken until the read confirms it.
    void process(const std::string &path, const Identity *known = nullptr)
    {
        if (path.find('\0') != std::string::npos) {
            m_context.fail(path, FileStep::Read, Cause::InvalidPath, 0, 0);
            return;
        }
        Descriptor file = known ? openLookedAt(path) : Descriptor();
        if (known && !file.valid())
            known = nullptr;
        Identity id = known ? *known : Identity();
        if (!known && !(file = open(path, id)).valid())
            return;
        if (m_context.isOwnUndoData(file.get(), id)) {
            if (known)
                return process(path);
            m_context.fail(path, FileStep::Read, Cause::OwnUndoData, 0, 0);
            return;
        }
        m_context.observer().status(Phase::Loading, m_context.outcome().replacements);
        // A file waiting in a batch is read as the run will leave it. It is closed first:
        // the batch's write must be its only opener.
        if (m_batch.waits(id) || m_large.waits(id)) {
            file.reset();
            m_large.flush();
            m_batch.flush();
            known = nullptr;
            if (!(file = open(path, id)).valid())
                return;
        }
        if (!asReviewed(path, file.get(), id))
            return;
        if (id.size > kWholeFile) {
            m_large.change(path, file, id);
            return;
        }
        switch (m_batch.take(path, file, id, !known)) {
        case SmallFileBatch::Taken::Done:
            break;
        case SmallFileBatch::Taken::WindowByWindow:
            m_large.change(path, file, id, true);
            break;
        case SmallFileBatch::Taken::Unconfirmed:
            file.reset();
            process(path);
            break;
        }
    }

    // Opens a listed file for reading; reports it when it cannot be read.
    Descriptor open(const std::string &path, Identity &id)
    {
        int err = 0;
        Descriptor file = openForReading(path, id, err);
        if (!file.valid())
            m_context.fail(path, FileStep::Read,
                           err == kNotRegular ? Cause::NotRegularFile : Cause::System,
                           err == kNotRegular ? 0 : err, 0);
        return file;
    }

    // After a review, whether the file holds what the review saw; one that does not is left
    // alone and reported, as the occurrences chosen may no longer be where they were.
    bool asReviewed(const std::string &path, int file, const Identity &id)
    {
        const ReviewedChoice *reviewed = m_context.reviewed();
        if (!reviewed)
            return true;
        int err = 0;
        const std::optional<std::uint64_t> hash =
            id.size == reviewed->size ? hashFrom(file, 0, id.size, err) : std::nullopt;
        if (!hash && err != 0) {
            m_context.fail(path, FileStep::Read, Cause::System, err, 0);
            return false;
        }
        if (!hash || *hash != reviewed->hash) {
            m_context.fail(path, FileStep::Read, Cause::ChangedSinceReview, 0, 0);
            return false;
        }
        return true;
    }

    RunContext m_context;
    SmallFileBatch m_batch;
    LargeFileChange m_large;
    const KnownFiles *m_known;
};

// A file whose write failed part way needs this run's journal to be put back.
bool leftIncomplete(const RunOutcome &outcome)
{
    return std::any_of(outcome.failures.begin(), outcome.failures.end(),
                       [](const FileFailure &f) { return f.cause == Cause::LeftIncomplete; });
}

RunOutcome prepareAndRun(const RunRequest &request, RunObserver &observer)
{
    // Made first: a run that cannot even hold its texts changes nothing, the last run's undo
    // data included.
    const std::string start = encodeRunStart(request.keepUndo, request.texts);
    RunOutcome outcome;
    UndoStore store;
    int err = 0;
    switch (store.open(request.undoFolder, err)) {
    case UndoStore::Status::Busy:
        outcome.kind = RunOutcome::Kind::UndoBusy;
        return outcome;
    case UndoStore::Status::Unavailable:
        if (!request.keepUndo) // without undo the run needs the folder only for its journal
            return Run(request, observer, nullptr, err).execute(start);
        outcome.kind = RunOutcome::Kind::UndoUnavailable;
        outcome.undoFolder = request.undoFolder;
        outcome.undoError = err;
        outcome.undoProblem = store.problem();
        return outcome;
    case UndoStore::Status::Ready:
        break;
    }
    std::optional<RecoveryReport> recovered = recoverWithStore(store);
    // A run before whose hand-over the start could not finish: which run can be undone is
    // still open, so this run keeps no journal beside it.
    if (store.hasPrevious()) {
        if (!request.keepUndo) {
            outcome = Run(request, observer, nullptr, EEXIST).execute(start);
            outcome.recovered = std::move(recovered);
            return outcome;
        }
        outcome.kind = RunOutcome::Kind::UndoUnavailable;
        outcome.undoFolder = request.undoFolder;
        outcome.undoError = EEXIST;
        outcome.recovered = std::move(recovered);
        return outcome;
    }
    KnownFiles known;
    if (request.keepUndo) {
        const std::uint64_t needed = undoRoomNeeded(request.paths, known);
        const std::optional<std::uint64_t> room = store.freeBytes();
        if (room && *room < needed) {
            outcome.kind = RunOutcome::Kind::NoUndoRoom;
            outcome.undoBytesNeeded = needed;
            outcome.undoBytesFree = *room;
            outcome.recovered = std::move(recovered);
            return outcome;
        }
    }
    outcome = Run(request, observer, &store, 0, &known).execute(start);
    store.settleRun(outcome.filesChanged == 0 && !leftIncomplete(outcome));
    outcome.recovered = std::move(recovered);
    return outcome;
}

} // namespace

RunOutcome runReplacement(const RunRequest &request, RunObserver &observer)
{
    const SignalGuard guard;
    RunOutcome outcome;
    if (!namesAnyFile(request.paths)) {
        outcome.kind = RunOutcome::Kind::NoFiles;
    } else if (request.texts.find.empty()) {
        outcome.kind = RunOutcome::Kind::EmptySearch;
    } else {
        try {
            outcome = prepareAndRun(request, observer);
        } catch (const std::bad_alloc &) {
            outcome = RunOutcome();
            outcome.kind = RunOutcome::Kind::NoMemory;
        }
    }
    endRun(observer, outcome, request.paths.size());
    return outcome;
}

} // namespace qvext
