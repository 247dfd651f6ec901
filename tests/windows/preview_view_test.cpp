/*
 * Tests the Preview window's text view against byte texts: how PreviewDocument splits lines at CR
 * LF, CR and LF, decodes UTF-8 and places characters in cells with tab stops, and how PreviewView
 * paints change marks, scrolls with keys, steps through changes with F3 and Shift+F3, and lets
 * text be selected and copied but not edited. Document tests build a PreviewDocument directly and
 * check its line index and columns against slow reference computations such as lineBeginsOf. View
 * tests go through openPreview, which shows a PreviewCrap dialog over the main window and hands
 * back its PreviewView. Painted results are judged by grabbing the viewport and reading pixels at
 * cellRect positions, so a view must be shown and active before its pixels are read. Each _data
 * function feeds the test of the same name, as QTest pairs them.
 */
#include "PreviewCrap.h"
#include "preview_document.h"
#include "preview_view.h"
#include "twips.h"
#include "window_test_support.h"

#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <random>
#include <set>

using namespace qvext;

namespace {

using Cell = std::pair<std::size_t, std::size_t>; // line, column

// Copies test data offsets into the unsigned sizes that PreviewDocument takes.
std::vector<std::size_t> sizes(const QList<int> &list)
{
    return std::vector<std::size_t>(list.begin(), list.end());
}

// Builds a document from raw bytes, with change offsets given as byte positions into the text and
// one change length shared by all of them. With no changes and length 0 the document carries no
// marks.
PreviewDocument documentOf(const QByteArray &bytes, const QList<int> &changes = {},
                           int changeLength = 0)
{
    return PreviewDocument(bytes.toStdString(), sizes(changes),
                           static_cast<std::size_t>(changeLength));
}

// The lines of a text split the slow, obvious way: CR LF, CR and LF each end one.
std::vector<std::size_t> lineBeginsOf(std::string_view text)
{
    std::vector<std::size_t> begins{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR followed by LF is stepped over as a pair, so the LF alone records the next line and
        // the pair counts as one break.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        if (text[i] == '\r' || text[i] == '\n')
            begins.push_back(i + 1);
    }
    return begins;
}

} // namespace

namespace QTest {
// Lets QCOMPARE print a failed set of cells as "(line,column)" pairs, or "none" when the set is
// empty. The text is returned through qstrdup because QTest frees what toString hands back.
template<> char *toString(const std::set<Cell> &cells)
{
    QByteArray text;
    for (const auto &[line, column] : cells)
        text += "(" + QByteArray::number(line) + "," + QByteArray::number(column) + ")";
    return qstrdup(text.isEmpty() ? "none" : text.constData());
}
} // namespace QTest

// Each test shows the dialog without its modal loop, then works it through keys, mouse events and
// scroll bars and reads back positions, texts and pixels.
class TestPreviewView : public test::WindowTest {
    Q_OBJECT

private:
    // A Preview window of the main window, shown without its modal loop so the test can
    // drive it.
    PreviewView *openPreview(PreviewDocument document)
    {
        // Assigning the unique_ptr destroys any dialog an earlier call opened, so only one preview
        // is open at a time.
        dialog =
            std::make_unique<PreviewCrap>(std::move(document), QStringLiteral("f.txt"), main.get());
        dialog->show();
        // A null return lets the caller fail through QVERIFY instead of driving a window that
        // never became active.
        if (!QTest::qWaitForWindowActive(dialog.get()))
            return nullptr;
        return dialogControl<PreviewView>("PreviewText");
    }
    // Which cells in view are painted with the changes' background, judged by the corner
    // of each cell, which no glyph reaches.
    std::set<Cell> markedCells(PreviewView *view, std::size_t columns)
    {
        // Only lines that exist are checked, from the first shown line up to the shown count or
        // the document's end, whichever comes first. Columns run from the first shown column
        // across the given width, so cells scrolled out of view are never reported.
        const QImage shown = view->viewport()->grab().toImage();
        std::set<Cell> marked;
        const std::size_t first = view->firstShownLine();
        const std::size_t last =
            std::min(view->document().lineCount(), first + view->shownLineCount());
        for (std::size_t line = first; line < last; ++line) {
            for (std::size_t column = view->firstShownColumn();
                 column < view->firstShownColumn() + columns; ++column) {
                const QPoint corner = view->cellRect(line, column).topLeft();
                // Only an exact match with the change background counts, so selection or removal
                // marks in a cell's corner are not taken for a change.
                if (shown.pixelColor(corner) == PreviewView::changeBackground())
                    marked.insert({line, column});
            }
        }
        return marked;
    }

private Q_SLOTS:
    void linesEndAtEveryKindOfBreak_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        // CR LF pairs end the lines, and the break at the very end leaves an empty third line.
        QTest::newRow("crlf lines, an empty last line")
            << QByteArray("one cat\r\ntwo cat\r\n")
            << QStringList{QStringLiteral("one cat"), QStringLiteral("two cat"), QString()};
        QTest::newRow("lone cr and lf")
            << QByteArray("a\rb\nc")
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        // LF then CR is not a pair, so an empty line stands between "a" and "b".
        QTest::newRow("lf cr is two breaks")
            << QByteArray("a\n\rb")
            << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")};
        QTest::newRow("cr at the very end")
            << QByteArray("a\r") << QStringList{QStringLiteral("a"), QString()};
        // Even an empty text has one line, and that line is empty.
        QTest::newRow("empty text") << QByteArray() << QStringList{QString()};
        QTest::newRow("tabs are kept")
            << QByteArray("a\tb\r\n") << QStringList{QStringLiteral("a\tb"), QString()};
        QTest::newRow("two-byte and four-byte characters")
            << QByteArray("\xc3\xa9t\xc3\xa9\n\xf0\x9f\x90\x9f")
            << QStringList{QString::fromUtf8("\xc3\xa9t\xc3\xa9"),
                           QString::fromUtf8("\xf0\x9f\x90\x9f")};
        // A byte that cannot begin a character decodes to one U+FFFD replacement, as Qt's UTF-8
        // decoder gives it.
        QTest::newRow("a byte that begins no character") << QByteArray("a\xff"
                                                                       "b")
                                                         << QStringList{QStringLiteral("a\ufffdb")};
    }
    void linesEndAtEveryKindOfBreak()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        // Goes through the shown view, not just the document, so lineText's decoding is checked as
        // well as the line count.
        PreviewView *view = openPreview(documentOf(bytes));
        QVERIFY(view);
        QCOMPARE(view->document().lineCount(), static_cast<std::size_t>(lines.size()));
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(view->lineText(static_cast<std::size_t>(i)), lines[i]);
    }

    void charactersDecodeAsTheSystemEncodingDoes()
    {
        // Random bytes, most of them outside ASCII, without line breaks: every valid and
        // invalid sequence must come out as Qt's own UTF-8 decoding gives it.
        std::mt19937 random(7);
        const char pieces[][4] = {"\xc3", "\xa9", "\xe2", "\x82", "\xac", "\xf0", "\x9f",
                                  "\x90", "\xed", "\xa0", "\xc0", "\xff", "a",    "\t"};
        for (int round = 0; round < 500; ++round) {
            QByteArray bytes;
            // The fixed seed makes the 500 rounds repeat exactly. Each round joins 0 to 11 pieces,
            // so the empty text is tested too.
            const int length = static_cast<int>(random() % 12);
            for (int i = 0; i < length; ++i)
                bytes += pieces[random() % std::size(pieces)];
            const PreviewDocument document = documentOf(bytes);
            QString decoded;
            std::size_t characters = 0;
            for (CellWalk walk(document.text(), 0); !walk.atLineEnd(); walk.next())
                ++characters;
            PreviewView view;
            view.setDocument(documentOf(bytes));
            decoded = view.lineText(0);
            // The view's decoding must match QString::fromUtf8 on the same bytes, and the cell
            // count must equal the number of code points in that decoding, so each decoded
            // character, a replacement for invalid bytes included, takes exactly one cell.
            QCOMPARE(decoded, QString::fromUtf8(bytes));
            QCOMPARE(characters, static_cast<std::size_t>(decoded.toUcs4().size()));
        }
    }

    void theIndexFindsEveryLineOfALargeText()
    {
        // Lines of every length, some past the index's 64 KB reach, with every kind of break.
        std::mt19937 random(11);
        std::string text;
        const char *const breaks[] = {"\r\n", "\r", "\n"};
        for (int line = 0; line < 3000; ++line) {
            const std::size_t length = line % 500 == 7 ? 70000 + random() % 70000 : random() % 90;
            text.append(length, static_cast<char>('a' + line % 26));
            text += breaks[random() % 3];
        }
        const std::vector<std::size_t> begins = lineBeginsOf(text);
        const PreviewDocument document(text, {}, 0);
        QCOMPARE(document.lineCount(), begins.size());
        for (std::size_t line = 0; line < begins.size(); ++line) {
            // Every line is checked both ways: its begin from its number, and its number from its
            // begin.
            QCOMPARE(document.lineBegin(line), begins[line]);
            QCOMPARE(document.lineOf(begins[line]), line);
            const std::size_t next =
                line + 1 < begins.size() ? begins[line + 1] : std::string::npos;
            QCOMPARE(document.nextLineBegin(begins[line]), next);
            if (next != std::string::npos && next - begins[line] > 1)
                QCOMPARE(document.lineOf(next - 2), line); // its last character or its CR
        }
        // The offset just past the text belongs to the last line, which is empty when the text
        // ends with a break.
        QCOMPARE(document.lineOf(text.size()), begins.size() - 1);
    }

    void theIndexStaysSmallEvenForATextOfBreaksOnly()
    {
        // 4 MiB of LF alone gives 4194305 lines, the last of them empty and beginning at the
        // text's end.
        const std::size_t size = 4u << 20;
        const PreviewDocument breaks(std::string(size, '\n'), {}, 0);
        QCOMPARE(breaks.lineCount(), size + 1);
        QCOMPARE(breaks.lineBegin(size), size);
        // Half a byte of index per line at most, beside the text itself.
        QVERIFY2(breaks.heldBytes() <= size + size / 2 + 64,
                 qPrintable(QString::number(breaks.heldBytes())));
    }

    void cellsFollowCharactersAndTabStops_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("offsets");
        QTest::addColumn<QList<int>>("columns");
        QTest::addColumn<int>("widest");
        QTest::newRow("plain") << QByteArray("abc\r\nde") << QList<int>{0, 2, 3, 5, 6}
                               << QList<int>{0, 2, 3, 0, 1} << 3;
        QTest::newRow("tab to the next stop")
            << QByteArray("a\tb\t\tc") << QList<int>{1, 2, 3, 4, 5} << QList<int>{1, 8, 9, 16, 24}
            << 25;
        // Offsets 0 and 2 begin the two two-byte characters at columns 0 and 1. Offset 3, the
        // second byte of the second character, reports that character's column 1.
        QTest::newRow("two-byte characters take one cell")
            << QByteArray("\xc3\xa9\xc3\xa9x") << QList<int>{0, 2, 3, 4} << QList<int>{0, 1, 1, 2}
            << 3;
        // Each invalid byte is one replacement character and so one cell.
        QTest::newRow("invalid bytes take one cell each")
            << QByteArray("\xff\xfex") << QList<int>{0, 1, 2} << QList<int>{0, 1, 2} << 3;
    }
    void cellsFollowCharactersAndTabStops()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, offsets);
        QFETCH(QList<int>, columns);
        QFETCH(int, widest);
        const PreviewDocument document = documentOf(bytes);
        for (qsizetype i = 0; i < offsets.size(); ++i)
            QCOMPARE(document.columnOf(static_cast<std::size_t>(offsets[i])),
                     static_cast<std::size_t>(columns[i]));
        QCOMPARE(document.widestLine(), static_cast<std::size_t>(widest));
    }

    void changesAreMarkedWhereTheyLie_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("changes");
        QTest::addColumn<int>("length");
        QTest::addColumn<QList<int>>("markedLines");
        QTest::addColumn<QList<int>>("markedColumns");
        QTest::newRow("crlf lines")
            << QByteArray("one cat\r\ntwo cat\r\n") << QList<int>{4, 13} << 3
            << QList<int>{0, 0, 0, 1, 1, 1} << QList<int>{4, 5, 6, 4, 5, 6};
        QTest::newRow("lone cr and lf")
            << QByteArray("a\rb\nc") << QList<int>{4} << 1 << QList<int>{2} << QList<int>{0};
        QTest::newRow("a replacement spanning a break")
            << QByteArray("x1\r\n2y") << QList<int>{1} << 4 << QList<int>{0, 1} << QList<int>{1, 0};
        // The two two-byte characters and the space take 5 bytes but 3 cells, so offset 5 is
        // column 3.
        QTest::newRow("characters of two bytes before")
            << QByteArray("\xc3\xa9\xc3\xa9 cat") << QList<int>{5} << 3 << QList<int>{0, 0, 0}
            << QList<int>{3, 4, 5};
        // Offset 1 with length 2 covers "b" and the tab. "b" sits at column 1, and the tab runs
        // from column 2 to the stop at 8, so cells 1 to 7 are marked.
        QTest::newRow("a tab inside a replacement fills its cells")
            << QByteArray("ab\tc") << QList<int>{1} << 2 << QList<int>{0, 0, 0, 0, 0, 0, 0}
            << QList<int>{1, 2, 3, 4, 5, 6, 7};
        QTest::newRow("no replacement")
            << QByteArray("plain\r\n") << QList<int>{} << 0 << QList<int>{} << QList<int>{};
        // A change of length 0 paints no change background; aRemovalShowsWithoutF3 checks how such
        // changes are drawn.
        QTest::newRow("empty replacements mark nothing")
            << QByteArray("ab") << QList<int>{1} << 0 << QList<int>{} << QList<int>{};
    }
    void changesAreMarkedWhereTheyLie()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, changes);
        QFETCH(int, length);
        QFETCH(QList<int>, markedLines);
        QFETCH(QList<int>, markedColumns);
        PreviewView *view = openPreview(documentOf(bytes, changes, length));
        QVERIFY(view);
        std::set<Cell> expected;
        for (qsizetype i = 0; i < markedLines.size(); ++i)
            expected.insert({static_cast<std::size_t>(markedLines[i]),
                             static_cast<std::size_t>(markedColumns[i])});
        // Twelve columns cover every line in these rows, so any stray mark past the text would
        // show too.
        QCOMPARE(markedCells(view, 12), expected);
    }

    void changesScrolledIntoViewAreMarkedThere()
    {
        // A change far down and far across: the cells drawn are the ones in view.
        std::string text;
        for (int line = 0; line < 400; ++line)
            text += std::string(300, '.') + "\r\n";
        const std::size_t change = 250 * 302 + 200;
        text.replace(change, 3, "cat");
        PreviewView *view = openPreview(PreviewDocument(text, {change}, 3));
        QVERIFY(view);
        view->verticalScrollBar()->setValue(245);
        view->horizontalScrollBar()->setValue(190);
        QCOMPARE(markedCells(view, 20), (std::set<Cell>{{250, 200}, {250, 201}, {250, 202}}));
        view->horizontalScrollBar()->setValue(0);
        QCOMPARE(markedCells(view, 20), std::set<Cell>());
    }

    void textStaysInItsCells()
    {
        // Fifty wide letters, and one more far across: each ends inside its own cell, so the
        // marks drawn behind the text stay under the characters they belong to.
        PreviewView *view =
            openPreview(documentOf(QByteArray(50, 'M') + "\r\n" + QByteArray(40, ' ') + "M"));
        QVERIFY(view);
        const QImage shown = view->viewport()->grab().toImage();
        // Returns the leftmost and rightmost x of dark pixels, lightness under 128, across the
        // pixel rows of the given line. With no ink it gives the image width and -1.
        const auto inkSpan = [&](std::size_t line) {
            const QRect row = view->cellRect(line, 0);
            int left = shown.width();
            int right = -1;
            for (int y = row.top(); y <= row.bottom(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    if (shown.pixelColor(x, y).lightness() < 128) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
            }
            return std::pair{left, right};
        };
        const auto [firstLeft, lastRight] = inkSpan(0);
        const QRect first = view->cellRect(0, 0);
        // The first M's ink must begin inside cell 0, and the fiftieth M's ink must end inside
        // cell 49, so the width per cell cannot drift across the line.
        QVERIFY(first.left() <= firstLeft && firstLeft <= first.right());
        const QRect last = view->cellRect(0, 49);
        QVERIFY2(last.left() <= lastRight && lastRight <= last.right(),
                 qPrintable(QStringLiteral("ink ends at %1, the cell spans %2 to %3")
                                .arg(lastRight)
                                .arg(last.left())
                                .arg(last.right())));
        // A lone M after 40 spaces must lie wholly inside column 40, showing that the cell
        // position comes from the column and not from laid-out text.
        const auto [aloneLeft, aloneRight] = inkSpan(1);
        const QRect cell = view->cellRect(1, 40);
        QVERIFY(cell.left() <= aloneLeft && aloneRight <= cell.right());
    }

    void keysScroll_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("control");
        QTest::addColumn<int>("line");   // the first line in view afterwards; -1: the last
        QTest::addColumn<int>("column"); // the first column; -1: as far as it goes
        // Each starts from line 100, column 50.
        QTest::newRow("down") << int(Qt::Key_Down) << false << 101 << 50;
        QTest::newRow("up") << int(Qt::Key_Up) << false << 99 << 50;
        QTest::newRow("right") << int(Qt::Key_Right) << false << 100 << 51;
        QTest::newRow("left") << int(Qt::Key_Left) << false << 100 << 49;
        QTest::newRow("home") << int(Qt::Key_Home) << false << 100 << 0;
        QTest::newRow("end") << int(Qt::Key_End) << false << 100 << -1;
        QTest::newRow("ctrl+home") << int(Qt::Key_Home) << true << 0 << 0;
        // Ctrl+End moves to the last page and to column 0.
        QTest::newRow("ctrl+end") << int(Qt::Key_End) << true << -1 << 0;
    }
    void keysScroll()
    {
        QFETCH(int, key);
        QFETCH(bool, control);
        QFETCH(int, line);
        QFETCH(int, column);
        // 1000 lines of 300 characters, then a short last line.
        std::string text;
        for (int i = 0; i < 1000; ++i)
            text += std::string(300, 'x') + "\r\n";
        text += "end";
        PreviewView *view = openPreview(PreviewDocument(text, {}, 0));
        QVERIFY(view);
        view->verticalScrollBar()->setValue(100);
        view->horizontalScrollBar()->setValue(50);
        QTest::keyClick(view, Qt::Key(key), control ? Qt::ControlModifier : Qt::NoModifier);
        // There are 1001 lines, 1000 full ones and "end", so the top line can go no lower than
        // 1001 minus the lines shown. The horizontal bound allows one column past the
        // 300-character lines.
        const std::size_t lastTop = 1001 - view->shownLineCount();
        const std::size_t farthest = 301 - view->shownColumnCount();
        QCOMPARE(view->firstShownLine(), line < 0 ? lastTop : static_cast<std::size_t>(line));
        QCOMPARE(view->firstShownColumn(),
                 column < 0 ? farthest : static_cast<std::size_t>(column));
    }

    void pageKeysMoveByAScreen()
    {
        std::string text;
        for (int i = 0; i < 1000; ++i)
            text += "line\n";
        PreviewView *view = openPreview(PreviewDocument(text, {}, 0));
        QVERIFY(view);
        // The page is however many lines the view shows. Requiring more than 2 keeps a page step
        // apart from a one-line step.
        const std::size_t page = view->shownLineCount();
        QVERIFY(page > 2);
        QTest::keyClick(view, Qt::Key_PageDown);
        QCOMPARE(view->firstShownLine(), page);
        QTest::keyClick(view, Qt::Key_PageDown);
        // PageDown followed by PageUp must come back to the same top line, one page down.
        QTest::keyClick(view, Qt::Key_PageUp);
        QCOMPARE(view->firstShownLine(), page);
    }

    void f3GoesFromChangeToChange()
    {
        // Changes on lines 10, 500 (far across) and 900 of a long text.
        std::string text;
        for (int i = 0; i < 1000; ++i)
            text += std::string(i == 500 ? 400 : 20, '.') + "\r\n";
        std::vector<std::size_t> changes;
        for (const std::size_t line : {10, 500, 900}) {
            // The line begins are worked out again on every pass, which still holds because each
            // replacement keeps the text's length.
            const std::size_t begin = lineBeginsOf(text)[line];
            const std::size_t at = begin + (line == 500 ? 350 : 5);
            text.replace(at, 3, "cat");
            changes.push_back(at);
        }
        PreviewView *view = openPreview(PreviewDocument(text, changes, 3));
        QVERIFY(view);
        // From the start, with the keys that go from change to change.
        auto *strip = view->findChild<QWidget *>(QStringLiteral("PreviewChange"));
        QVERIFY(strip && strip->isVisible());
        // Before any F3, the strip shows only the change count, and its label shows exactly the
        // view's changeStatus.
        QCOMPARE(view->changeStatus(), QStringLiteral("3 change(s)"));
        QCOMPARE(static_cast<QLabel *>(strip)->text(), view->changeStatus());
        const QString keys = test::child<QLabel>(strip, "PreviewKeys")->text();
        QVERIFY2(keys.contains(QStringLiteral("F3")) && keys.contains(QStringLiteral("Shift+F3")),
                 qPrintable(keys));

        // Each step presses F3, or Shift+F3 when back is set. Pressing F3 on the last change stays
        // on change 2, and pressing Shift+F3 on the first stays on change 0, so neither end wraps
        // around.
        const struct {
            bool back;
            std::size_t change;
            std::size_t line;
            std::size_t column;
        } steps[] = {{false, 0, 10, 5},  {false, 1, 500, 350}, {false, 2, 900, 5},
                     {false, 2, 900, 5}, {true, 1, 500, 350},  {true, 0, 10, 5},
                     {true, 0, 10, 5}};
        for (const auto &step : steps) {
            QTest::keyClick(view, Qt::Key_F3, step.back ? Qt::ShiftModifier : Qt::NoModifier);
            QCOMPARE(view->currentChange(), std::optional<std::size_t>(step.change));
            QCOMPARE(view->changeStatus(), QStringLiteral("change %1 of 3").arg(step.change + 1));
            QVERIFY(strip->isVisible());
            QCOMPARE(static_cast<QLabel *>(strip)->text(), view->changeStatus());
            // The change's line and column must both lie within the shown range after each step.
            QVERIFY(view->firstShownLine() <= step.line);
            QVERIFY(step.line < view->firstShownLine() + view->shownLineCount());
            QVERIFY(view->firstShownColumn() <= step.column);
            QVERIFY(step.column < view->firstShownColumn() + view->shownColumnCount());
        }
    }

    void f3StartsFromTheEdgesOfTheView()
    {
        std::string text;
        std::vector<std::size_t> changes;
        for (int i = 0; i < 300; ++i) {
            if (i % 100 == 50)
                changes.push_back(text.size());
            text += "cat\n";
        }
        PreviewView *view = openPreview(PreviewDocument(text, changes, 3));
        QVERIFY(view);
        view->verticalScrollBar()->setValue(120);
        QTest::keyClick(view, Qt::Key_F3);
        QCOMPARE(view->currentChange(), std::optional<std::size_t>(1));
        view->setDocument(PreviewDocument(text, changes, 3));
        view->verticalScrollBar()->setValue(120);
        QTest::keyClick(view, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(view->currentChange(), std::optional<std::size_t>(0));
        // Ctrl+End and Ctrl+Home move where the next search starts, as a cursor would.
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(view->currentChange(), std::optional<std::size_t>(2));
        QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
        // Ctrl+Home also puts the strip back to the plain count, so no change is current. The next
        // F3 then finds change 0.
        QCOMPARE(view->changeStatus(), QStringLiteral("3 change(s)"));
        QTest::keyClick(view, Qt::Key_F3);
        QCOMPARE(view->currentChange(), std::optional<std::size_t>(0));
    }

    void aPreviewWithoutChangesSaysSo()
    {
        PreviewView *view = openPreview(documentOf("plain\n"));
        QVERIFY(view);
        // With no changes, F3 selects nothing and the status reads "no changes".
        QTest::keyClick(view, Qt::Key_F3);
        QVERIFY(!view->currentChange());
        QCOMPARE(view->changeStatus(), QStringLiteral("no changes"));
    }

    void theStripStaysInsideTheFieldThatFillsTheWindow()
    {
        std::string text;
        for (int i = 0; i < 100; ++i)
            text += "fish\n";
        // One change at offset 0, four bytes long, marks the first "fish", and F3 makes the strip
        // show.
        PreviewView *view = openPreview(PreviewDocument(text, {0}, 4));
        QVERIFY(view);
        QTest::keyClick(view, Qt::Key_F3);
        auto *strip = view->findChild<QWidget *>(QStringLiteral("PreviewChange"));
        // The view fills the dialog exactly, starting at its top-left corner, at the size
        // twipsSize gives.
        QCOMPARE(view->geometry(), QRect(QPoint(0, 0), twipsSize(7680, 5115)));
        QCOMPARE(dialog->size(), twipsSize(7680, 5115));
        QVERIFY(view->rect().contains(strip->geometry()));
        // The strip lies inside the view but below its viewport, so it covers no line of text.
        QVERIFY(!strip->geometry().intersects(view->viewport()->geometry()));
        QVERIFY(strip->geometry().top() > view->viewport()->geometry().bottom());
        // Fewer than 25 of the 100 lines fit, so the text runs on beyond the strip and the scroll
        // area is actually in use.
        QVERIFY(view->shownLineCount() * 4 < 100); // the text goes on below, beyond the strip
    }

    // Nothing of the teal window shows: the field covers it, scroll bars and corner too.
    void theTealWindowDoesNotShowThrough()
    {
        std::string text;
        for (int i = 0; i < 200; ++i)
            text += std::string(200, 'x') + "\n";
        PreviewView *view = openPreview(PreviewDocument(text, {}, 0));
        QVERIFY(view);
        // 200 lines of 200 characters need both scroll bars, so their corner square is painted as
        // well.
        QVERIFY(view->horizontalScrollBar()->isVisible() && view->verticalScrollBar()->isVisible());
        const QImage shown = dialog->grab().toImage();
        int teal = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x)
                teal += shown.pixelColor(x, y) == QColor(0, 128, 128) ? 1 : 0;
        }
        QCOMPARE(teal, 0);
    }

    // A change that took its text away shows where it was, before any F3.
    void aRemovalShowsWithoutF3()
    {
        PreviewView *view = openPreview(documentOf("one two\r\nthree", {3, 9}, 0));
        QVERIFY(view);
        const QImage shown = view->viewport()->grab().toImage();
        // Cell positions are logical pixels, but the grabbed image has device pixels, so points
        // are scaled by the image's device pixel ratio.
        const qreal scale = shown.devicePixelRatio();
        for (const Cell &cell : {Cell{0, 3}, Cell{1, 0}}) {
            const QRect where = view->cellRect(cell.first, cell.second);
            bool marked = false;
            // The mark is looked for in the three pixels around the cell's left edge, halfway down
            // the cell.
            for (int x = where.left() - 1; x <= where.left() + 1; ++x)
                marked = marked || shown.pixelColor(QPoint(x, where.center().y()) * scale) ==
                                       PreviewView::removalMark();
            QVERIFY2(
                marked,
                qPrintable(QStringLiteral("line %1 column %2").arg(cell.first).arg(cell.second)));
        }
    }

    // The text is read, selected and copied, never changed: by mouse, by Shift and the keys
    // that move, all at once, and with Ctrl+C.
    void theTextCanBeSelectedAndCopiedButNotChanged()
    {
        const QByteArray bytes("one cat\r\ntwo \xc3\xa9t\xc3\xa9\r\nend");
        PreviewView *view = openPreview(documentOf(bytes, {4}, 3));
        QVERIFY(view);
        QWidget *area = view->viewport();
        // Just right of a cell's left edge: the point nearest the place before it.
        const auto before = [view](std::size_t line, std::size_t column) {
            const QRect cell = view->cellRect(line, column);
            return QPoint(cell.left() + 1, cell.center().y());
        };
        QClipboard *clipboard = QGuiApplication::clipboard();

        QTest::mousePress(area, Qt::LeftButton, {}, before(0, 4));
        QTest::mouseMove(area, before(1, 6));
        QTest::mouseRelease(area, Qt::LeftButton, {}, before(1, 6));
        QCOMPARE(view->selectedText(), QString::fromUtf8("cat\ntwo \xc3\xa9t"));
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), QString::fromUtf8("cat\ntwo \xc3\xa9t"));
        // The selection is drawn in the highlight colour.
        const QImage shown = area->grab().toImage();
        // Cell (0, 5) lies inside the selection, so its corner pixel shows the palette's highlight
        // colour.
        QCOMPARE(shown.pixelColor(view->cellRect(0, 5).topLeft() * shown.devicePixelRatio()),
                 view->palette().color(QPalette::Highlight));

        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            const char *selected;
        } steps[] = {
            {Qt::Key_Right, Qt::ShiftModifier, "o"},
            {Qt::Key_Right, Qt::ShiftModifier, "on"},
            {Qt::Key_End, Qt::ShiftModifier, "one cat"},
            {Qt::Key_Right, Qt::ShiftModifier, "one cat\n"},
            {Qt::Key_Down, Qt::ShiftModifier, "one cat\ntwo \xc3\xa9t\xc3\xa9\n"},
            {Qt::Key_Left, Qt::ShiftModifier, "one cat\ntwo \xc3\xa9t\xc3\xa9"},
            {Qt::Key_Left, Qt::ShiftModifier, "one cat\ntwo \xc3\xa9t"},
            {Qt::Key_Up, Qt::ShiftModifier, "one ca"},
            {Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier,
             "one cat\ntwo \xc3\xa9t\xc3\xa9\nend"},
            {Qt::Key_Home, Qt::ShiftModifier, "one cat\ntwo \xc3\xa9t\xc3\xa9\n"},
        };
        QTest::mouseClick(area, Qt::LeftButton, {}, before(0, 0));
        QCOMPARE(view->selectedText(), QString());
        for (const auto &step : steps) {
            QTest::keyClick(view, step.key, step.modifiers);
            QCOMPARE(view->selectedText(), QString::fromUtf8(step.selected));
        }

        // Whole, and copied as it reads.
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        // Ctrl+Insert copies just as Ctrl+C does. The copied text uses "\n" where the document has
        // CR LF.
        QTest::keyClick(view, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), QString::fromUtf8("one cat\ntwo \xc3\xa9t\xc3\xa9\nend"));
        // Keys that would change a text field change nothing here.
        for (const Qt::Key key : {Qt::Key_X, Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_Return})
            QTest::keyClick(view, key);
        QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_X, Qt::ControlModifier);
        // The document's bytes, CR LF included, must be unchanged after every editing key.
        QCOMPARE(QByteArray::fromStdString(std::string(view->document().text())), bytes);
    }
};

// QTEST_MAIN builds the application object the view tests need, and the moc include supplies the
// Q_OBJECT code for this class.
QTEST_MAIN(TestPreviewView)
#include "preview_view_test.moc"
