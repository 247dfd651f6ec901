#include "file_list.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace qvext {
namespace {

// Built entry by entry, as Add does.
void appendAll(FileList &list, const QStringList &entries)
{
    for (const QString &e : entries)
        list.append(e);
}

TEST(FileList, KeepsEntriesInInsertionOrderWithDuplicatesAndEmptyTexts)
{
    const QStringList entries = {QStringLiteral("/b.txt"), QStringLiteral("/a.txt"), QString(),
                                 QStringLiteral("/b.txt")};
    FileList list;
    appendAll(list, entries);
    EXPECT_EQ(list.count(), 4);
    EXPECT_EQ(list.entries(), entries);
    EXPECT_EQ(list.rowCount(), 4);
    EXPECT_EQ(list.data(list.index(1), Qt::DisplayRole).toString(), QStringLiteral("/a.txt"));
}

TEST(FileList, EntryOutsideTheListIsTheEmptyText)
{
    const FileList empty;
    EXPECT_EQ(empty.entryAt(0), QString());
    FileList list;
    appendAll(list, {QStringLiteral("/a")});
    for (const qsizetype i : {qsizetype(-1), qsizetype(1), qsizetype(99)})
        EXPECT_EQ(list.entryAt(i), QString()) << i;
    EXPECT_EQ(list.entryAt(0), QStringLiteral("/a"));
}

TEST(FileList, SelectionFollowsTheSelectedEntry)
{
    FileList list;
    appendAll(list, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    EXPECT_EQ(list.selectedIndex(), -1);
    list.select(2);
    EXPECT_EQ(list.selectedIndex(), 2);
    list.append(QStringLiteral("d"));
    EXPECT_EQ(list.selectedIndex(), 2) << "append leaves the selection";
    list.removeAt(0);
    EXPECT_EQ(list.selectedIndex(), 1) << "the same entry stays selected";
    EXPECT_EQ(list.entryAt(list.selectedIndex()), QStringLiteral("c"));
    list.removeAt(1);
    EXPECT_EQ(list.selectedIndex(), -1) << "removing the selected entry leaves none selected";
    EXPECT_EQ(list.entries(), (QStringList{QStringLiteral("b"), QStringLiteral("d")}));
}

TEST(FileList, RemoveOutsideTheListChangesNothing)
{
    FileList list;
    appendAll(list, {QStringLiteral("a"), QStringLiteral("b")});
    list.select(1);
    list.removeAt(-1);
    list.removeAt(2);
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.selectedIndex(), 1);
}

TEST(FileList, ClearAndAssignLeaveNoSelection)
{
    FileList list;
    appendAll(list, {QStringLiteral("a"), QStringLiteral("b")});
    list.select(0);
    list.assign({QStringLiteral("x")});
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_EQ(list.entries(), QStringList{QStringLiteral("x")});
    list.select(0);
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.selectedIndex(), -1);
}

TEST(FileList, CopyReplacesTheTargetWithTheSourcesEntries)
{
    FileList source;
    appendAll(source,
              {QStringLiteral("/a"), QString(), QStringLiteral("/a"), QStringLiteral("/b")});
    FileList target;
    appendAll(target, {QStringLiteral("old"), QStringLiteral("older")});
    target.select(1);
    QSignalSpy reset(&target, &QAbstractItemModel::modelReset);
    target.copyFrom(source);
    EXPECT_EQ(target.entries(), source.entries());
    EXPECT_EQ(target.selectedIndex(), -1);
    EXPECT_EQ(reset.count(), 1) << "views are told to show the new entries";
}

} // namespace
} // namespace qvext
