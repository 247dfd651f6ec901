#pragma once

#include <QAbstractListModel>
#include <QItemSelectionModel>
#include <QStringList>

namespace qvext {

// The ordered list of paths a run works on, with the user's selection. Entries are kept as
// given: duplicates and empty texts are allowed and nothing is sorted. The list boxes show
// it directly and share its selection model, so there is one copy of the list and of the
// selected entry.
class FileList final : public QAbstractListModel {
    Q_OBJECT

public:
    explicit FileList(QObject *parent = nullptr);

    void clear();
    void append(const QString &entry);
    void removeAt(qsizetype index); // an index outside the list changes nothing
    // The entry at index, or the empty text for any index outside the list.
    QString entryAt(qsizetype index) const;
    qsizetype count() const { return m_entries.size(); }
    // The selected entry's index, or -1 when none is selected.
    qsizetype selectedIndex() const;
    // Replaces every entry with the given ones; no entry is selected afterwards.
    void assign(const QStringList &entries);
    // Makes this list a copy of source's entries.
    void copyFrom(const FileList &source) { assign(source.m_entries); }
    const QStringList &entries() const { return m_entries; }

    // What the user selects in a list box showing this list.
    QItemSelectionModel *selectionModel() { return &m_selection; }
    void select(qsizetype index);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QStringList m_entries;
    QItemSelectionModel m_selection;
};

} // namespace qvext
