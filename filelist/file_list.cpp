/*
 * Holds the run's paths as a flat Qt list model. Every change to m_entries is wrapped in the
 * matching begin/end insert, remove or reset call, so list boxes and the one shared selection
 * model stay in step with it. Bulk changes are signalled as a single insertion or a single reset.
 * data() turns bytes into shown text only when a view asks, while Qt::UserRole returns the exact
 * bytes.
 */
#include "file_list.h"

#include "path_text.h"

#include <QSet>
#include <limits>

namespace qvext {

// The selection model is built over this very model, so every list box given selectionModel()
// shares one selection.
FileList::FileList(QObject *parent)
    : QAbstractListModel(parent)
    , m_selection(this)
{
}

void FileList::clear()
{
    // Clearing goes through a reset, so it also drops the selection.
    assign({});
}

void FileList::append(const QByteArray &entry)
{
    const int row = rowCount();
    beginInsertRows({}, row, row);
    m_entries.append(entry);
    endInsertRows();
}

void FileList::append(const QByteArrayList &entries)
{
    // An empty list would give a last row before the first, which beginInsertRows must not get.
    if (entries.isEmpty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(entries.size()) - 1);
    m_entries.append(entries);
    endInsertRows();
}

qsizetype FileList::appendAbsent(const QByteArrayList &entries)
{
    // The set starts with every entry held and grows with each one taken, so repeats within
    // entries count once: list {a} given {a, b, b} appends {b} and returns 1.
    QSet<QByteArray> held(m_entries.begin(), m_entries.end());
    QByteArrayList absent;
    for (const QByteArray &entry : entries) {
        if (!held.contains(entry)) {
            held.insert(entry);
            absent.append(entry);
        }
    }
    append(absent);
    return absent.size();
}

void FileList::removeAt(qsizetype index)
{
    if (index < 0 || index >= m_entries.size())
        return;
    const int row = static_cast<int>(index);
    beginRemoveRows({}, row, row);
    m_entries.removeAt(index);
    endRemoveRows();
}

QByteArray FileList::entryAt(qsizetype index) const
{
    return (index >= 0 && index < m_entries.size()) ? m_entries.at(index) : QByteArray();
}

qsizetype FileList::selectedIndex() const
{
    const QModelIndexList rows = m_selection.selectedRows();
    // With several rows selected, the first row in the selection's list is reported.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void FileList::assign(const QByteArrayList &entries)
{
    beginResetModel();
    m_entries = entries;
    endResetModel(); // the selection model drops its selection on a reset
}

void FileList::select(qsizetype index)
{
    if (index < 0 || index >= m_entries.size()) {
        m_selection.clearSelection();
        return;
    }
    const QModelIndex row = this->index(static_cast<int>(index));
    // ClearAndSelect makes index the single selected row as well as the current one.
    m_selection.setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
}

int FileList::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // A view counts rows in int; the list itself has no such limit.
    constexpr qsizetype most = std::numeric_limits<int>::max();
    return static_cast<int>(std::min(m_entries.size(), most));
}

QVariant FileList::data(const QModelIndex &index, int role) const
{
    // A row past the entries yields an empty QVariant for every role.
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
        return displayPath(m_entries.at(index.row()));
    case Qt::UserRole:
        return m_entries.at(index.row());
    default:
        return {};
    }
}

} // namespace qvext
