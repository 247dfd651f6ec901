/*
 * Serves the Review window's tree: top-level rows are the shown entries and their children are
 * occurrences. An index's internal id tells the two apart. Entries live in m_reviewed in the order
 * they arrived. m_byList maps list positions to them, and m_shown and m_rowOf map shown rows to
 * them and back. Every change to an entry is bracketed by countIn(e, -1) and countIn(e, 1), so the
 * totals always equal the sum over the entries. Entries of the same file are linked through
 * earlier and later. A check change sends the later ones through reviewAgain, and reviewedAgain
 * takes them back. An occurrence's line is read only when asked for, and kept in m_changes.
 */
#include "review_model.h"

#include "messages.h"
#include "path_text.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <algorithm>

namespace qvext {
namespace {

constexpr std::size_t kReach = 160; // bytes of a line shown on each side of a change
// QCache's cost limit: each insert below uses the default cost of 1, so this many lines are kept.
constexpr int kKeptChanges = 4096;  // lines kept once read
constexpr quintptr kFileRow = 0;    // an index's internal id: a file, or its entry + 1
// The cache key packs the m_reviewed index above 40 bits of ordinal. For example, entry 3 and
// occurrence 7 give (3 << 40) | 7. Keys stay distinct while ordinals are below 2^40.
constexpr int kOrdinalBits = 40;

std::uint64_t cacheKey(std::size_t reviewed, std::uint64_t ordinal)
{
    return (static_cast<std::uint64_t>(reviewed) << kOrdinalBits) | ordinal;
}

// Holds for an entry with no occurrences (0 == 0). Callers that need a box state test for none
// checked first.
bool everyOneChecked(const OccurrenceChoice &checked)
{
    return checked.chosenCount() == checked.count();
}

} // namespace

ReviewModel::ReviewModel(QByteArrayList entries, std::vector<std::string> paths,
                         ExchangeTexts texts, QObject *parent)
    : QAbstractItemModel(parent)
    , m_entries(std::move(entries))
    , m_paths(std::move(paths))
    , m_texts(std::move(texts))
    , m_byList(m_paths.size(), -1)
    , m_changes(kKeptChanges)
{
}

ReviewModel::~ReviewModel() = default;

// Returns null for a list position out of range, or for one whose review has not arrived.
ReviewModel::Entry *ReviewModel::entryAt(std::size_t list)
{
    return list < m_byList.size() && m_byList[list] >= 0
               ? &m_reviewed[static_cast<std::size_t>(m_byList[list])]
               : nullptr;
}

const ReviewModel::Entry *ReviewModel::entryAt(std::size_t list) const
{
    // Shares the non-const lookup; the pointer returned is only read.
    return const_cast<ReviewModel *>(this)->entryAt(list);
}

bool ReviewModel::shows(const Entry &e) const
{
    // An entry is shown only if it has changes or a failure, and its shown path contains the
    // filter text, ignoring case. An empty filter matches everything.
    return (e.review.changes() || e.review.failure) &&
           (m_filter.isEmpty() || e.shownPath.contains(m_filter, Qt::CaseInsensitive));
}

void ReviewModel::countIn(const Entry &e, int sign)
{
    // Works on unsigned totals. Removing exactly what was added before returns each total to where
    // it was. For example, an entry with 5 occurrences, 2 of them checked, adds 5, 2, one file and
    // one checked file.
    const auto add = [sign](auto &total, std::uint64_t n) {
        total = sign > 0 ? total + n : total - n;
    };
    add(m_totals.occurrences, e.review.occurrences.size());
    add(m_totals.checkedOccurrences, e.checked.chosenCount());
    add(m_totals.files, e.review.changes() ? 1 : 0);
    add(m_totals.checkedFiles, e.checked.chosenCount() > 0 ? 1 : 0);
    add(m_totals.unreadable, e.review.failure ? 1 : 0);
    add(m_pending, e.pending ? 1 : 0);
}

void ReviewModel::add(std::vector<ListingReview> reviews)
{
    std::vector<std::size_t> arrived;
    const auto firstNew = static_cast<int>(m_shown.size());
    for (ListingReview &review : reviews) {
        const std::size_t list = review.index;
        // Reviews for list positions beyond the paths are dropped.
        if (list >= m_byList.size())
            continue;
        Entry e;
        e.shownPath = displayPath(m_entries.value(static_cast<qsizetype>(list)));
        e.checked = OccurrenceChoice(review.occurrences.size(), true);
        e.review = std::move(review);
        // m_rowOf is pushed alongside, so it stays parallel to m_reviewed.
        m_byList[list] = static_cast<std::int64_t>(m_reviewed.size());
        if (e.review.earlier) {
            // Reviews arrive in list order, so an earlier entry of the same file is already here
            // to link forward.
            if (Entry *before = entryAt(*e.review.earlier))
                before->later = list;
        }
        countIn(e, 1);
        m_rowOf.push_back(-1);
        // New shown entries are appended to m_shown, so the new rows form one block at the end,
        // from firstNew to lastNew.
        if (shows(e)) {
            m_rowOf.back() = static_cast<std::int32_t>(m_shown.size());
            m_shown.push_back(static_cast<std::uint32_t>(m_reviewed.size()));
        }
        m_reviewed.push_back(std::move(e));
        arrived.push_back(list);
    }
    const auto lastNew = static_cast<int>(m_shown.size()) - 1;
    if (lastNew >= firstNew) {
        // The rows are in place already; the view learns of them in one go.
        beginInsertRows(QModelIndex(), firstNew, lastNew);
        endInsertRows();
    }
    // Runs after the insertion is announced, so the pending marks and dataChanged signals below
    // refer to rows the view already knows.
    for (const std::size_t list : arrived) {
        if (entryAt(list)->review.earlier)
            reviewLaterAgain(list, true);
    }
    Q_EMIT totalsChanged();
}

// Walks back along earlier to the first entry present, then forward along later. An entry that was
// never reviewed gives an empty chain.
std::vector<std::size_t> ReviewModel::chainOf(std::size_t entry) const
{
    std::size_t first = entry;
    while (const Entry *e = entryAt(first)) {
        if (!e->review.earlier || !entryAt(*e->review.earlier))
            break;
        first = *e->review.earlier;
    }
    std::vector<std::size_t> chain;
    for (std::optional<std::size_t> at = first; at && entryAt(*at); at = entryAt(*at)->later)
        chain.push_back(*at);
    return chain;
}

void ReviewModel::reviewLaterAgain(std::size_t entry, bool including)
{
    const std::vector<std::size_t> chain = chainOf(entry);
    // Entries that are not reviewed are not in their own chain, so nothing is asked for them.
    auto from = std::find(chain.begin(), chain.end(), entry);
    if (from == chain.end())
        return;
    if (!including)
        ++from;
    // With including false, the search stops before the entry itself.
    const auto pending = std::find_if(chain.begin(), from,
                                      [this](std::size_t list) { return entryAt(list)->pending; });
    // An entry that arrives from the scan is right as long as each earlier one makes every
    // occurrence it was scanned with.
    if (including && pending == from && std::all_of(chain.begin(), from, [this](std::size_t list) {
            const Entry *e = entryAt(list);
            return e->asScanned && everyOneChecked(e->checked);
        }))
        return;
    // For example, if in chain [2, 7, 9] entry 7 is still pending when a check in 9 changes, the
    // review restarts from 7, not from 9's successor.
    from = std::min(from, pending); // one still to be reviewed again goes first
    if (from == chain.end())
        return;
    // The earlier entries' choices, in chain order, describe how the file reads when the first
    // entry to review again starts.
    std::vector<OccurrenceChoice> before;
    for (auto at = chain.begin(); at != from; ++at)
        before.push_back(entryAt(*at)->checked);
    // Each request gets a new number, so answers to older requests for the same entries can be
    // recognised and dropped.
    const std::uint64_t request = ++m_lastRequest;
    std::vector<std::size_t> entries(from, chain.end());
    for (const std::size_t list : entries) {
        Entry *e = entryAt(list);
        countIn(*e, -1);
        e->pending = true;
        e->request = request;
        countIn(*e, 1);
        if (const QModelIndex file = fileIndex(list); file.isValid())
            Q_EMIT dataChanged(file, file);
    }
    Q_EMIT totalsChanged();
    // If reviewAgain is not set, the entries stay pending.
    if (reviewAgain)
        reviewAgain(request, chain.front(), std::move(entries), std::move(before));
}

void ReviewModel::reviewedAgain(std::uint64_t request, ListingReview review)
{
    Entry *e = entryAt(review.index);
    if (!e || e->request != request || !e->pending)
        return; // a later request for the same file is on its way
    const std::size_t list = review.index;
    const std::vector<std::size_t> chain = chainOf(list);
    const bool wasShown = shows(*e);
    countIn(*e, -1);
    // The whole cache is dropped: cached lines are keyed by ordinal and read through the earlier
    // entries' choices, and both may now differ.
    m_changes.clear();
    const QModelIndex file = fileIndex(list);
    const auto had = static_cast<int>(e->review.occurrences.size());
    const OccurrenceChoice wasChecked = std::move(e->checked);
    e->checked = OccurrenceChoice();
    // Rows are announced removed only if the view has them, that is, if the file was shown with
    // occurrences.
    if (wasShown && had > 0)
        beginRemoveRows(file, 0, had - 1);
    const std::vector<Occurrence> was = std::move(e->review.occurrences);
    e->review.occurrences.clear();
    if (wasShown && had > 0)
        endRemoveRows();
    // The link to the earlier entry is carried over rather than taken from the new review.
    const std::optional<std::size_t> earlier = e->review.earlier;
    e->review = std::move(review);
    e->review.earlier = earlier;
    // The old choice is carried onto the new occurrences. fresh decides occurrences that have no
    // counterpart.
    e->checked = carriedChoice(was, wasChecked, e->review.occurrences, e->fresh);
    e->pending = false;
    // Only entries before this one in the chain decide whether it now stands as the scan would
    // have found it.
    e->asScanned = std::all_of(chain.begin(), std::find(chain.begin(), chain.end(), list),
                               [this](std::size_t at) {
                                   const Entry *before = entryAt(at);
                                   return before->asScanned && everyOneChecked(before->checked);
                               });
    countIn(*e, 1);
    // A change in whether the file is shown moves rows, so the model is reset. Otherwise only the
    // file's children are replaced.
    if (wasShown != shows(*e)) {
        rebuildShown();
    } else if (wasShown) {
        if (const auto has = static_cast<int>(e->review.occurrences.size()); has > 0) {
            beginInsertRows(file, 0, has - 1);
            endInsertRows();
        }
        Q_EMIT dataChanged(file, file);
    }
    Q_EMIT totalsChanged();
    // The later entries on their way were reviewed as this one making every occurrence.
    if (e->later && !everyOneChecked(e->checked))
        reviewLaterAgain(list, false);
}

void ReviewModel::rebuildShown()
{
    // The reset lets ReviewList save and restore its current row and unfolded files around the
    // rebuild.
    beginResetModel();
    m_shown.clear();
    for (std::size_t i = 0; i < m_reviewed.size(); ++i) {
        m_rowOf[i] = -1;
        if (shows(m_reviewed[i])) {
            m_rowOf[i] = static_cast<std::int32_t>(m_shown.size());
            m_shown.push_back(static_cast<std::uint32_t>(i));
        }
    }
    endResetModel();
}

void ReviewModel::setFilter(const QString &text)
{
    // Setting the same text again does not reset the view.
    if (text == m_filter)
        return;
    m_filter = text;
    rebuildShown();
}

void ReviewModel::checkAllShown(bool checked)
{
    std::vector<std::size_t> changed;
    for (Entry &e : m_reviewed) {
        // One without occurrences shows nowhere, but what its review again finds follows.
        const bool filtered =
            m_filter.isEmpty() || e.shownPath.contains(m_filter, Qt::CaseInsensitive);
        // Goes by the filter alone, not by shows(), so entries with no occurrences also take
        // fresh. Unreadable entries are left alone.
        if (!filtered || e.review.failure)
            continue;
        e.fresh = checked;
        // For example, an entry with 4 occurrences checking all wants 4 and is skipped if 4 are
        // already chosen.
        const std::uint64_t wanted = checked ? e.checked.count() : 0;
        if (e.checked.chosenCount() == wanted)
            continue;
        countIn(e, -1);
        e.checked.chooseAll(checked);
        countIn(e, 1);
        changed.push_back(e.review.index);
    }
    if (changed.empty())
        return;
    // Told once, for the files: a tree view looks up where each changed range lies among the
    // rows it shows, which, once per file over ten thousand files, took seconds. The range
    // has the view paint again, the occurrences shown under the files with them.
    if (const int files = rowCount(); files > 0)
        Q_EMIT dataChanged(index(0, 0), index(files - 1, 0), {Qt::CheckStateRole});
    Q_EMIT totalsChanged();
    for (const std::size_t list : changed) {
        if (entryAt(list)->later)
            reviewLaterAgain(list, false);
    }
}

// Only a choice for the whole entry updates fresh; a single occurrence leaves it as it was.
void ReviewModel::checkEntry(Entry &e, std::optional<std::uint64_t> occurrence, bool checked)
{
    countIn(e, -1);
    if (occurrence) {
        e.checked.choose(*occurrence, checked);
    } else {
        e.checked.chooseAll(checked);
        e.fresh = checked;
    }
    countIn(e, 1);
    emitChecksChanged(e, occurrence);
    Q_EMIT totalsChanged();
    if (e.later)
        reviewLaterAgain(e.review.index, false);
}

// A hidden file has no rows to update. Otherwise the file row is updated, plus the one occurrence
// or all of its occurrence rows.
void ReviewModel::emitChecksChanged(const Entry &e, std::optional<std::uint64_t> occurrence)
{
    const QModelIndex file = fileIndex(e.review.index);
    if (!file.isValid())
        return;
    const QList<int> roles = {Qt::CheckStateRole};
    Q_EMIT dataChanged(file, file, roles);
    if (occurrence) {
        const QModelIndex one = index(static_cast<int>(*occurrence), 0, file);
        Q_EMIT dataChanged(one, one, roles);
    } else if (const int rows = rowCount(file); rows > 0) {
        Q_EMIT dataChanged(index(0, 0, file), index(rows - 1, 0, file), roles);
    }
}

std::optional<ReviewModel::Place> ReviewModel::place(const QModelIndex &index) const
{
    // Rejects indexes of another model, so views and callers cannot read foreign indexes.
    if (!index.isValid() || index.model() != this)
        return std::nullopt;
    if (index.internalId() == kFileRow) {
        const auto row = static_cast<std::size_t>(index.row());
        if (row >= m_shown.size())
            return std::nullopt;
        return Place{m_reviewed[m_shown[row]].review.index, std::nullopt};
    }
    // Occurrence ids are the m_reviewed index plus one, which reserves 0 for file rows.
    const std::size_t reviewed = index.internalId() - 1;
    return Place{m_reviewed[reviewed].review.index, static_cast<std::uint64_t>(index.row())};
}

QModelIndex ReviewModel::fileIndex(std::size_t entry) const
{
    // Gives an invalid index for an entry that is not reviewed, or is reviewed but hidden by the
    // filter or by having no changes.
    if (entry >= m_byList.size() || m_byList[entry] < 0)
        return {};
    const std::int32_t row = m_rowOf[static_cast<std::size_t>(m_byList[entry])];
    return row >= 0 ? createIndex(row, 0, kFileRow) : QModelIndex();
}

QModelIndex ReviewModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column != 0)
        return {};
    // A single column. Occurrences exist only under file rows, so anything deeper has no rows.
    if (!parent.isValid())
        return static_cast<std::size_t>(row) < m_shown.size() ? createIndex(row, 0, kFileRow)
                                                              : QModelIndex();
    if (parent.internalId() != kFileRow || static_cast<std::size_t>(parent.row()) >= m_shown.size())
        return {};
    const std::uint32_t reviewed = m_shown[static_cast<std::size_t>(parent.row())];
    if (static_cast<std::size_t>(row) >= m_reviewed[reviewed].review.occurrences.size())
        return {};
    // For example, occurrence 4 of m_reviewed entry 0 gets id 1.
    return createIndex(row, 0, static_cast<quintptr>(reviewed) + 1);
}

QModelIndex ReviewModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == kFileRow)
        return {};
    // The file row is found through m_rowOf. It is invalid if the entry is not currently shown.
    const std::int32_t row = m_rowOf[child.internalId() - 1];
    return row >= 0 ? createIndex(row, 0, kFileRow) : QModelIndex();
}

int ReviewModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return static_cast<int>(m_shown.size());
    if (parent.internalId() != kFileRow || static_cast<std::size_t>(parent.row()) >= m_shown.size())
        return 0;
    const Entry &e = m_reviewed[m_shown[static_cast<std::size_t>(parent.row())]];
    return static_cast<int>(e.review.occurrences.size());
}

int ReviewModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool ReviewModel::hasChildren(const QModelIndex &parent) const
{
    // Based on the row count, so files with no occurrences, such as unreadable ones, show no
    // expander.
    return rowCount(parent) > 0;
}

ShownChange ReviewModel::change(const Entry &e, std::uint64_t occurrence) const
{
    const std::size_t reviewed = static_cast<std::size_t>(m_byList[e.review.index]);
    // m_changes is mutable, so this const lookup can fill the cache.
    if (const ShownChange *kept = m_changes.object(cacheKey(reviewed, occurrence)))
        return *kept;
    const Occurrence &at = e.review.occurrences[occurrence];
    Excerpt excerpt;
    auto shown = std::make_unique<ShownChange>();
    // Reads kReach bytes on each side of the occurrence, with the earlier entries' choices
    // applied, so the line reads as it will when this entry is reached.
    if (const std::optional<FileFailure> bad =
            readExcerpt(m_paths[e.review.index], m_texts, earlierOf(e.review.index), at.offset,
                        at.length, kReach, excerpt)) {
        const ShownPiece why{ShownPiece::Context,
                             tr("(the line cannot be read: %1)").arg(Messages::reason(*bad))};
        shown->before = {why};
        shown->after = {why};
    } else {
        *shown = shownChange(excerpt, shownReplacement(m_texts, e.review.lineBreak, excerpt));
    }
    // Copies before inserting, because QCache owns what it holds and may delete it when evicting.
    const ShownChange copy = *shown;
    m_changes.insert(cacheKey(reviewed, occurrence), shown.release());
    return copy;
}

EarlierListings ReviewModel::earlierOf(std::size_t entry) const
{
    EarlierListings earlier;
    // Stops at the entry itself, so only earlier entries of the file count, in chain order.
    for (const std::size_t list : chainOf(entry)) {
        if (list == entry)
            break;
        const Entry *e = entryAt(list);
        // Entries with nothing chosen are left out of the list. The pointers refer to choices held
        // in m_reviewed.
        if (e->checked.chosenCount() > 0)
            earlier.push_back(&e->checked);
    }
    return earlier;
}

QVariant ReviewModel::data(const QModelIndex &index, int role) const
{
    const std::optional<Place> at = place(index);
    if (!at)
        return {};
    const Entry &e = *entryAt(at->entry);
    // Answered for both kinds of row, before anything specific to files or occurrences.
    if (role == IsFileRole)
        return !at->occurrence.has_value();
    if (!at->occurrence) {
        switch (role) {
        case PathRole:
            return e.shownPath;
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            if (e.review.failure)
                return tr("%1: %2").arg(e.shownPath, Messages::reason(*e.review.failure));
            if (e.pending)
                return tr("%1 (being reviewed again, as the entry before leaves it)")
                    .arg(e.shownPath);
            return tr("%1 (%2 of %3 occurrence(s) checked)")
                .arg(e.shownPath)
                .arg(e.checked.chosenCount())
                .arg(e.review.occurrences.size());
        case Qt::CheckStateRole:
            if (e.review.failure)
                return {};
            // Tested before everyOneChecked, so an entry with no occurrences shows unchecked, not
            // checked. For example, 2 of 5 chosen gives PartiallyChecked.
            if (e.checked.chosenCount() == 0)
                return Qt::Unchecked;
            return everyOneChecked(e.checked) ? Qt::Checked : Qt::PartiallyChecked;
        case Qt::DecorationRole:
            if (e.review.failure)
                return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
            return {};
        default:
            return {};
        }
    }
    const std::uint64_t ordinal = *at->occurrence;
    switch (role) {
    case Qt::CheckStateRole:
        return e.checked.chosen(ordinal) ? Qt::Checked : Qt::Unchecked;
    case LineRole:
        // Occurrence lines are stored from 0 and shown from 1.
        return QVariant::fromValue(e.review.occurrences[ordinal].line + 1);
    case ChangeRole:
        return QVariant::fromValue(change(e, ordinal));
    case BeforeRole:
        return plainLine(change(e, ordinal).before);
    case AfterRole:
        return plainLine(change(e, ordinal).after);
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        const ShownChange shown = change(e, ordinal);
        return tr("line %1: %2 \u2192 %3")
            .arg(e.review.occurrences[ordinal].line + 1)
            .arg(plainLine(shown.before), plainLine(shown.after));
    }
    default:
        return {};
    }
}

bool ReviewModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const std::optional<Place> at = place(index);
    if (!at || role != Qt::CheckStateRole)
        return false;
    Entry &e = *entryAt(at->entry);
    if (e.review.failure || e.pending)
        return false;
    // Any state other than Unchecked checks, so a PartiallyChecked value checks everything.
    const bool checked = value.toInt() != Qt::Unchecked;
    checkEntry(e, at->occurrence, checked);
    return true;
}

Qt::ItemFlags ReviewModel::flags(const QModelIndex &index) const
{
    const std::optional<Place> at = place(index);
    if (!at)
        return Qt::NoItemFlags;
    const Entry &e = *entryAt(at->entry);
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Pending and unreadable rows can still be selected, but their check boxes cannot be changed.
    if (!e.review.failure && !e.pending)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

std::shared_ptr<const std::vector<std::optional<ReviewedChoice>>> ReviewModel::choices() const
{
    auto chosen = std::make_shared<std::vector<std::optional<ReviewedChoice>>>(m_paths.size());
    for (const Entry &e : m_reviewed) {
        // Indexed by list position. Entries not reviewed, unreadable, pending or with nothing
        // checked stay empty.
        if (!e.review.failure && !e.pending && e.checked.chosenCount() > 0)
            (*chosen)[e.review.index] = e.review.choose(e.checked);
    }
    return chosen;
}

std::shared_ptr<const std::vector<std::optional<FileFailure>>> ReviewModel::leftOut() const
{
    auto left = std::make_shared<std::vector<std::optional<FileFailure>>>(m_paths.size());
    for (std::size_t i = 0; i < m_paths.size(); ++i) {
        // Empty paths are neither chosen nor reported. A reviewed entry without a failure is not
        // reported.
        if (m_paths[i].empty())
            continue;
        if (const Entry *e = entryAt(i); !e)
            (*left)[i] = FileFailure{m_paths[i], FileStep::Read, Cause::NotReviewed, 0};
        else if (e->review.failure)
            (*left)[i] = *e->review.failure;
    }
    return left;
}

} // namespace qvext
