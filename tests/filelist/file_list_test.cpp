/*
 * Tests for FileList, a Qt item model over a list of raw byte-string entries with one optional
 * selected row, where -1 means no selection. The tests check that entries keep their insertion
 * order and exact bytes, duplicates and empty texts included. They check that the selection
 * follows its entry through removals and is dropped by clear, assign and copyFrom. They also check
 * how bytes that are not valid UTF-8 are shown, and the row-insertion and model-reset signals that
 * views depend on.
 */
#include "file_list.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace qvext {
namespace {

// Built entry by entry, as Add does.
void appendAll(FileList &list, const QByteArrayList &entries)
{
    // Appends one at a time, through the single-entry overload.
    for (const QByteArray &e : entries)
        list.append(e);
}

TEST(FileList, KeepsEntriesInInsertionOrderWithDuplicatesAndEmptyTexts)
{
    // Two copies of "/b.txt" and an empty entry, all of which must be kept as given.
    const QByteArrayList entries = {QByteArray("/b.txt"), QByteArray("/a.txt"), QByteArray(),
                                    QByteArray("/b.txt")};
    FileList list;
    appendAll(list, entries);
    EXPECT_EQ(list.count(), 4);
    EXPECT_EQ(list.entries(), entries);
    EXPECT_EQ(list.rowCount(), 4);
    // Row 1 holds the second entry appended, "/a.txt".
    EXPECT_EQ(list.data(list.index(1), Qt::DisplayRole).toString(), QStringLiteral("/a.txt"));
}

TEST(FileList, EntryOutsideTheListIsTheEmptyText)
{
    const FileList empty;
    EXPECT_EQ(empty.entryAt(0), QByteArray());
    FileList list;
    appendAll(list, {QByteArray("/a")});
    // Both negative and past-the-end indices give the empty text, not an error.
    for (const qsizetype i : {qsizetype(-1), qsizetype(1), qsizetype(99)})
        EXPECT_EQ(list.entryAt(i), QByteArray()) << i;
    EXPECT_EQ(list.entryAt(0), QByteArray("/a"));
}

TEST(FileList, SelectionFollowsTheSelectedEntry)
{
    FileList list;
    appendAll(list, {QByteArray("a"), QByteArray("b"), QByteArray("c")});
    EXPECT_EQ(list.selectedIndex(), -1);
    list.select(2);
    EXPECT_EQ(list.selectedIndex(), 2);
    list.append(QByteArray("d"));
    EXPECT_EQ(list.selectedIndex(), 2) << "append leaves the selection";
    // Removing a row above the selection shifts the selected index from 2 to 1, so it still points
    // at "c".
    list.removeAt(0);
    EXPECT_EQ(list.selectedIndex(), 1) << "the same entry stays selected";
    EXPECT_EQ(list.entryAt(list.selectedIndex()), QByteArray("c"));
    list.removeAt(1);
    EXPECT_EQ(list.selectedIndex(), -1) << "removing the selected entry leaves none selected";
    EXPECT_EQ(list.entries(), (QByteArrayList{QByteArray("b"), QByteArray("d")}));
}

TEST(FileList, RemoveOutsideTheListChangesNothing)
{
    FileList list;
    appendAll(list, {QByteArray("a"), QByteArray("b")});
    list.select(1);
    // Neither -1 nor 2 is a valid row in a two-entry list, so both removals do nothing.
    list.removeAt(-1);
    list.removeAt(2);
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.selectedIndex(), 1);
}

TEST(FileList, ClearAndAssignLeaveNoSelection)
{
    FileList list;
    appendAll(list, {QByteArray("a"), QByteArray("b")});
    list.select(0);
    // assign swaps in all entries at once, and the old selection index would no longer mean
    // anything.
    list.assign({QByteArray("x")});
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_EQ(list.entries(), QByteArrayList{QByteArray("x")});
    list.select(0);
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.selectedIndex(), -1);
}

TEST(FileList, CopyReplacesTheTargetWithTheSourcesEntries)
{
    FileList source;
    appendAll(source, {QByteArray("/a"), QByteArray(), QByteArray("/a"), QByteArray("/b")});
    FileList target;
    appendAll(target, {QByteArray("old"), QByteArray("older")});
    target.select(1);
    // Counts modelReset, which views take as the signal to reload all rows.
    QSignalSpy reset(&target, &QAbstractItemModel::modelReset);
    // The duplicate and empty entries of the source must come over unchanged.
    target.copyFrom(source);
    EXPECT_EQ(target.entries(), source.entries());
    EXPECT_EQ(target.selectedIndex(), -1);
    EXPECT_EQ(reset.count(), 1) << "views are told to show the new entries";
}

// An entry is a file name's bytes, which need not be UTF-8: the list keeps them exactly and
// shows the bytes that are not text as escapes.
TEST(FileList, KeepsAnyBytesAndShowsThoseThatAreNotText)
{
    const struct {
        QByteArray entry;
        QString shown;
    } cases[] = {
        {QByteArray("/caf\xc3\xa9.txt"), QStringLiteral("/caf\u00e9.txt")},
        {QByteArray("/caf\xe9.txt"), QStringLiteral("/caf\\xE9.txt")},
        {QByteArray("/a\tb\x7f"), QStringLiteral("/a\\x09b\\x7F")},
        {QByteArray("\xed\xa0\x80"), QStringLiteral("\\xED\\xA0\\x80")}, // a surrogate
        {QByteArray("\xc0\xaf"), QStringLiteral("\\xC0\\xAF")},          // overlong '/'
        {QByteArray("\xf0\x9f\x90\x9f"), QStringLiteral("\U0001F41F")},
        {QByteArray("\xf0\x9f\x90"), QStringLiteral("\\xF0\\x9F\\x90")}, // cut short
    };
    FileList list;
    for (const auto &c : cases)
        list.append(c.entry);
    // The display and tooltip roles give the escaped text, while UserRole gives back the raw
    // bytes.
    for (int i = 0; i < list.rowCount(); ++i) {
        const auto &c = cases[i];
        EXPECT_EQ(list.entryAt(i), c.entry);
        EXPECT_EQ(list.data(list.index(i), Qt::DisplayRole).toString(), c.shown);
        EXPECT_EQ(list.data(list.index(i), Qt::ToolTipRole).toString(), c.shown);
        EXPECT_EQ(list.data(list.index(i), Qt::UserRole).toByteArray(), c.entry);
    }
}

// Many entries come as one insertion, so a list box takes them in one step; appendAbsent
// passes over what the list holds and what came earlier in the same batch.
TEST(FileList, AppendsManyAtOnceAndOnlyWhatIsAbsentWhenAsked)
{
    FileList list;
    appendAll(list, {QByteArray("/a"), QByteArray("/b")});
    list.select(1);
    // Each rowsInserted signal carries the parent, the first row and the last row.
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    list.append(QByteArrayList{QByteArray("/c"), QByteArray("/a")});
    ASSERT_EQ(inserted.count(), 1);
    // The two new entries land in rows 2 and 3, reported by one signal rather than two.
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(inserted[0][2].toInt(), 3);
    // Three entries are added: "/d", the empty text and "/e". The first "/a" is already in the
    // list, and the second "/d" came earlier in the same batch.
    EXPECT_EQ(list.appendAbsent({QByteArray("/d"), QByteArray("/a"), QByteArray("/d"), QByteArray(),
                                 QByteArray("/e")}),
              3);
    EXPECT_EQ(list.entries(),
              (QByteArrayList{QByteArray("/a"), QByteArray("/b"), QByteArray("/c"),
                              QByteArray("/a"), QByteArray("/d"), QByteArray(), QByteArray("/e")}));
    EXPECT_EQ(list.selectedIndex(), 1) << "appending leaves the selection";
    inserted.clear();
    // "/e" is already present, so nothing is added.
    EXPECT_EQ(list.appendAbsent({QByteArray("/e")}), 0);
    list.append(QByteArrayList{});
    // Neither the appendAbsent that found nothing new nor the empty append may emit rowsInserted.
    EXPECT_EQ(inserted.count(), 0) << "nothing new, nothing inserted";
}

} // namespace
} // namespace qvext
