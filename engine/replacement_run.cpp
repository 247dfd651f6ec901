#include "replacement_run.h"

#include "safe_save.h"
#include "scan_replace.h"
#include "working_text.h"

#include <algorithm>

namespace qvext {
namespace {

constexpr std::size_t kListedFailures = 10;

bool namesAnyFile(const std::vector<std::string> &paths)
{
    return std::any_of(paths.begin(), paths.end(), [](const std::string &p) { return !p.empty(); });
}

void endRun(RunObserver &observer, const RunOutcome &outcome)
{
    observer.finished(outcome);
    observer.progress(0.0);
    observer.status(StatusRow::Ready, outcome.replacements);
}

// One run over the list; see runReplacement.
class Run {
public:
    Run(const RunRequest &request, RunObserver &observer)
        : m_request(request)
        , m_observer(observer)
    {
    }

    RunOutcome execute()
    {
        const std::size_t count = m_request.paths.size();
        for (std::size_t i = 0; i < count; ++i) {
            m_observer.progress(m_request.progressMax / static_cast<double>(count) *
                                static_cast<double>(i + 1));
            const std::string &path = m_request.paths[i];
            if (path.empty())
                continue;
            // A file listed again is read as the run left it.
            if (m_pending.holds(path))
                settle(m_pending.commit());
            if (FileError bad = process(path))
                m_outcome.failures.push_back({path, *bad});
            if (m_pending.full())
                settle(m_pending.commit());
        }
        m_text.release();
        settle(m_pending.flush());
        return m_outcome;
    }

private:
    // Load, then the pass writes the changed text straight into the file's replacement,
    // which waits among the pending files when anything was replaced.
    FileError process(const std::string &path)
    {
        FileFacts facts;
        if (FileError bad = loadWorkingText(path, m_text, m_observer, &facts))
            return bad;
        if (m_pending.holds(facts)) { // the same file under another name
            settle(m_pending.commit());
            if (FileError bad = loadWorkingText(path, m_text, m_observer, &facts))
                return bad;
        }
        FileReplacement replacement(path, &facts);
        const std::int64_t made = scanAndReplace(m_text.view(), m_request.texts,
                                                 m_outcome.replacements, m_observer, replacement);
        m_observer.status(StatusRow::Saving, m_outcome.replacements);
        if (made == 0)
            return std::nullopt; // unchanged: not written, so its time stamp stays too
        if (FileError bad = replacement.commitLater(m_pending, made)) {
            m_outcome.replacements -= made;
            return bad;
        }
        return std::nullopt;
    }

    // Files that could not take their place are left as they were and their replacements
    // are not counted.
    void settle(const std::vector<PendingFiles::Failure> &failed)
    {
        for (const PendingFiles::Failure &f : failed) {
            m_outcome.replacements -= f.replacements;
            m_outcome.failures.push_back({f.path, f.reason});
        }
    }

    const RunRequest &m_request;
    RunObserver &m_observer;
    RunOutcome m_outcome;
    PendingFiles m_pending;
    LoadedText m_text;
};

} // namespace

RunOutcome runReplacement(const RunRequest &request, RunObserver &observer)
{
    RunOutcome outcome;
    if (!namesAnyFile(request.paths))
        outcome.kind = RunOutcome::Kind::NoFiles;
    else if (request.texts.find.empty())
        outcome.kind = RunOutcome::Kind::EmptySearch;
    else
        outcome = Run(request, observer).execute();
    endRun(observer, outcome);
    return outcome;
}

std::string outcomeMessage(const RunOutcome &outcome)
{
    switch (outcome.kind) {
    case RunOutcome::Kind::NoFiles:
        return "The file list names no file, so nothing was replaced. Add files with "
               "\"Edit List...\" or \"Open File List...\" first.";
    case RunOutcome::Kind::EmptySearch:
        return "The text to replace is empty, so nothing was replaced. Type it in the upper "
               "box of the \"Text/Code\" tab first.";
    case RunOutcome::Kind::Completed:
        break;
    }
    std::string message = "Replacement process completed. " + std::to_string(outcome.replacements) +
                          " replacement(s) made.";
    const std::size_t failed = outcome.failures.size();
    if (failed == 0)
        return message;
    message += "\n\n" + std::to_string(failed) + (failed == 1 ? " file was" : " files were") +
               " not changed:";
    for (std::size_t i = 0; i < std::min(failed, kListedFailures); ++i)
        message += "\n" + outcome.failures[i].path + ": " + outcome.failures[i].reason;
    if (failed > kListedFailures)
        message += "\n... and " + std::to_string(failed - kListedFailures) + " more.";
    return message;
}

PreviewResult previewFile(const std::string &path, const ExchangeTexts &texts,
                          RunObserver &observer)
{
    PreviewResult result;
    result.error = loadWorkingText(path, result.text, observer);
    if (!result.error)
        scanAndReplace(result.text, texts, result.replacements, observer, &result.spans);
    observer.status(StatusRow::Ready, result.replacements);
    return result;
}

} // namespace qvext
