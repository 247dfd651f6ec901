#pragma once

#include <QAbstractListModel>
#include <QByteArrayList>
#include <QItemSelectionModel>

namespace qvext {

// The ordered list of paths a run works on, with the user's selection. A path is the exact
// bytes of a file name (Linux names need not be UTF-8); it becomes text only to be shown.
// Entries are kept as given: duplicates and empty entries are allowed and nothing is sorted.
// The list boxes show it directly and share its selection model, so there is one copy of
// the list and of the selected entry.
class FileList final : public QAbstractListModel {
    Q_OBJECT

public:
    explicit FileList(QObject *parent = nullptr);

    void clear();
    void append(const QByteArray &entry);
    // Appends the entries in their order, as one change to the list boxes.
    void append(const QByteArrayList &entries);
    // Appends those entries the list does not hold yet (and each only once); returns how
    // many it appended.
    qsizetype appendAbsent(const QByteArrayList &entries);
    void removeAt(qsizetype index); // an index outside the list changes nothing
    // The entry at index, or the empty entry for any index outside the list.
    QByteArray entryAt(qsizetype index) const;
    qsizetype count() const { return m_entries.size(); }
    // The selected entry's index, or -1 when none is selected.
    qsizetype selectedIndex() const;
    // Replaces every entry with the given ones; no entry is selected afterwards.
    void assign(const QByteArrayList &entries);
    // Makes this list a copy of source's entries.
    void copyFrom(const FileList &source) { assign(source.m_entries); }
    const QByteArrayList &entries() const { return m_entries; }

    // What the user selects in a list box showing this list.
    QItemSelectionModel *selectionModel() { return &m_selection; }
    void select(qsizetype index);

    int rowCount(const QModelIndex &parent = {}) const override;
    // The shown path for the display and tool-tip roles; the bytes for Qt::UserRole.
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QByteArrayList m_entries;
    QItemSelectionModel m_selection;
};

} // namespace qvext
