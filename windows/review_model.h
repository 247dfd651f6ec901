#pragma once

#include "review_scan.h"
#include "review_text.h"

#include <QAbstractItemModel>
#include <QByteArrayList>
#include <QCache>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qvext {

// The Review window's list: each entry of the file list that would change (or cannot be
// read), and under it each occurrence, with a check box. It keeps the engine's positions and
// one bit per occurrence; an occurrence's line is read from the file only when it is shown,
// and the last few thousand are kept. So a million occurrences cost about 20 MB, and the view
// asks only for the rows on screen.
//
// A filter shows only the entries whose path contains a text. A file listed more than once
// is changed once per entry, each time as the entries before leave it: when the choice in
// one entry changes, the later entries of its file are reviewed again (asked of whoever
// reviews, through reviewAgain) and stay pending until they are back, keeping what the user
// chose in them as far as it still applies (carriedChoice).
class ReviewModel final : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        // For an occurrence: its line as it reads now and as it will, in wdiff's brackets.
        BeforeRole = Qt::UserRole,
        AfterRole,
        // The two as pieces to draw: a ShownChange.
        ChangeRole,
        // An occurrence's line number, from 1.
        LineRole,
        // Whether the row is a file (true) or an occurrence.
        IsFileRole,
        // A file's path as shown, at the start of its row's text.
        PathRole,
    };

    // entries: the file list's entries as bytes, and as the engine takes them.
    ReviewModel(QByteArrayList entries, std::vector<std::string> paths, ExchangeTexts texts,
                QObject *parent = nullptr);
    ~ReviewModel() override;

    // What the scan found, in list order.
    void add(std::vector<ListingReview> reviews);
    // An entry reviewed again for a request made through reviewAgain.
    void reviewedAgain(std::uint64_t request, ListingReview review);
    using Again =
        std::function<void(std::uint64_t request, std::size_t file,
                           std::vector<std::size_t> entries, std::vector<OccurrenceChoice> before)>;
    Again reviewAgain;

    void setFilter(const QString &text);
    const QString &filter() const { return m_filter; }
    // Checks or unchecks every occurrence of every file shown.
    void checkAllShown(bool checked);

    struct Totals {
        std::uint64_t occurrences = 0;
        std::uint64_t checkedOccurrences = 0;
        std::size_t files = 0; // that would change
        std::size_t checkedFiles = 0;
        std::size_t unreadable = 0;
    };
    const Totals &totals() const { return m_totals; }
    // Entries being reviewed again: Replace Checked waits for them.
    std::size_t pending() const { return m_pending; }

    // Where an index stands: its entry (in the list) and, for an occurrence, its ordinal.
    struct Place {
        std::size_t entry = 0;
        std::optional<std::uint64_t> occurrence;
    };
    std::optional<Place> place(const QModelIndex &index) const;
    QModelIndex fileIndex(std::size_t entry) const;
    // The file list's entry, as its bytes.
    QByteArray entryBytes(std::size_t entry) const
    {
        return m_entries.value(static_cast<qsizetype>(entry));
    }
    // What a run is to make: one choice per entry of the list.
    std::shared_ptr<const std::vector<std::optional<ReviewedChoice>>> choices() const;
    // What a run is to report of the entries the review left out: why it could not read them,
    // or that it never came to them.
    std::shared_ptr<const std::vector<std::optional<FileFailure>>> leftOut() const;
    // Which occurrences of the entry are checked; none when it was not reviewed.
    const OccurrenceChoice *checkedOf(std::size_t entry) const
    {
        const Entry *e = entryAt(entry);
        return e ? &e->checked : nullptr;
    }
    // The earlier entries of the same file, as a preview or an excerpt reads the file.
    EarlierListings earlierOf(std::size_t entry) const;
    const std::vector<std::string> &paths() const { return m_paths; }
    const ExchangeTexts &texts() const { return m_texts; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    void totalsChanged();

private:
    struct Entry {
        ListingReview review;
        OccurrenceChoice checked;
        QString shownPath;
        std::optional<std::size_t> later; // the next entry of the same file
        // Reviewed with every earlier entry of its file making all its occurrences, as the
        // scan does; a review again for another choice clears it.
        bool asScanned = true;
        // What the user last asked of the entry as a whole: what occurrences a review again
        // finds where there were none take.
        bool fresh = true;
        bool pending = false;
        std::uint64_t request = 0; // the last review again asked for it
    };

    Entry *entryAt(std::size_t list);
    const Entry *entryAt(std::size_t list) const;
    bool shows(const Entry &e) const;
    void rebuildShown();
    void checkEntry(Entry &e, std::optional<std::uint64_t> occurrence, bool checked);
    void countIn(const Entry &e, int sign);
    void emitChecksChanged(const Entry &e, std::optional<std::uint64_t> occurrence);
    // The entries of a file, first first, from its first entry on.
    std::vector<std::size_t> chainOf(std::size_t entry) const;
    // A choice in entry changed, or entry arrived: the later entries of its file whose
    // review no longer matches are reviewed again.
    void reviewLaterAgain(std::size_t entry, bool including);
    ShownChange change(const Entry &e, std::uint64_t occurrence) const;

    QByteArrayList m_entries;
    std::vector<std::string> m_paths;
    ExchangeTexts m_texts;
    QString m_filter;
    std::vector<Entry> m_reviewed;      // in list order
    std::vector<std::int64_t> m_byList; // entry in the list -> in m_reviewed, or -1
    std::vector<std::uint32_t> m_shown; // m_reviewed indexes of the rows shown
    std::vector<std::int32_t> m_rowOf;  // m_reviewed index -> shown row, or -1
    Totals m_totals;
    std::size_t m_pending = 0;
    std::uint64_t m_lastRequest = 0;
    mutable QCache<std::uint64_t, ShownChange> m_changes;
};

} // namespace qvext

Q_DECLARE_METATYPE(qvext::ShownChange)
