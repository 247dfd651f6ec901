// The Review window, opened from the main window and driven with the keyboard and the mouse:
// what it lists, its check boxes and totals, its filter, the preview at an occurrence, and
// Replace Checked, which runs as a Replace does and changes only what is checked.
#include "General1.h"
#include "PreviewCrap.h"
#include "Review.h"
#include "preview_view.h"
#include "review_delegate.h"
#include "review_list.h"
#include "review_model.h"
#include "run_hooks.h"
#include "test_support.h"
#include "window_test_support.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <atomic>
#include <chrono>
#include <string_view>
#include <sys/stat.h>
#include <thread>

using namespace qvext;
using qvext::test::readBytes;
using qvext::test::TempDir;
using qvext::test::WindowWatch;
using qvext::test::WorkerGate;

namespace {

// Holds the review's scan at its first read of a file until let go, so a test can act while
// the scan is surely under way.
class ScanGate {
public:
    // Installs the hook that does the holding: the scan's run steps call it, and only the first
    // WindowRead step ever waits, for the gate to be opened. Assigning replaces any hook already
    // set, and the destructor sets it back to null, so two gates must not be alive at once.
    ScanGate()
    {
        runStepHook() = [this](RunStep step, const std::string &) {
            // The comma operator counts every WindowRead step before the exchange, whether or not
            // it is held; other steps return at once and are not counted. For example, the first
            // read makes m_reads 1 and finds m_held false, so it waits; the second makes m_reads 2
            // and finds it already true, so it goes straight on.
            if (step != RunStep::WindowRead || (++m_reads, m_held.exchange(true)))
                return;
            // The wait is bounded at ten seconds and polled every five milliseconds, so a scan
            // whose gate is never opened is still let go rather than held for good.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!m_open.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
    }
    ~ScanGate()
    {
        // Opening before the hook is cleared lets a worker still waiting in the loop see m_open
        // and leave it, instead of waiting out its full ten seconds.
        open();
        runStepHook() = nullptr;
    }
    // True from the moment the first WindowRead has arrived, which means the scan is paused there
    // until open() is called.
    bool held() const { return m_held.load(); }
    // Counts all WindowRead steps seen so far, the held one included, so a count below three means
    // at most one read followed the held one.
    int reads() const { return m_reads.load(); }
    void open() { m_open.store(true); }

private:
    std::atomic<int> m_reads{0};
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_open{false};
};

} // namespace

// Keeps the text of every item row it draws, and whether it fits its row as the style
// would lay it out.
class TextKeepingStyle final : public QProxyStyle {
public:
    // For each item-view item it keeps the text and whether the text's advance width fits the
    // style's text rectangle, less a margin on each side. The margin is the focus-frame margin
    // plus one pixel. For example, a 300-pixel text rectangle with a 2-pixel focus margin leaves
    // 300 - 2*3 = 294 pixels of room.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option);
            item && element == CE_ItemViewItem) {
            const int margin = pixelMetric(PM_FocusFrameHMargin, nullptr, widget) + 1;
            const int room = subElementRect(SE_ItemViewItemText, item, widget).width() - 2 * margin;
            drawn.push_back(
                {item->text, QFontMetrics(item->font).horizontalAdvance(item->text) <= room});
        }
        // The base style still paints every element, so the list looks as it would without this
        // style, and what is recorded comes from a real paint pass.
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    // Mutable because drawControl is const. A caller clears it before a repaint so that it holds
    // only that pass's rows.
    mutable std::vector<std::pair<QString, bool>> drawn;
};

// Each private slot below is one case that QTEST_MAIN runs against the main window from
// WindowTest. The helpers fill the main window's file list and text boxes, open the review with
// its shortcut, and reach into the review's model and list to drive it.
class TestReview : public test::WindowTest {
    Q_OBJECT

private:
    // Pointers into the open review, found by object name. They are owned by the review and used
    // only inside the callback that review() passes them to.
    struct Window {
        Review *review;
        ReviewList *list;
        ReviewModel *model;
        QLabel *totals;
    };

    // Hands the paths to the context's file list as byte strings, in the order given and with
    // duplicates kept; several cases list one file twice on purpose.
    void useFiles(const std::vector<std::string> &paths)
    {
        QByteArrayList entries;
        for (const std::string &path : paths)
            entries << QByteArray::fromStdString(path);
        context().fileList.assign(entries);
    }
    // Fills the two boxes of the main window that Replace and the review both read; an empty find
    // text is how reviewSaysWhatItLacks reaches its second message.
    void typeTexts(const QString &find, const QString &replace)
    {
        mainControl<QPlainTextEdit>("ReplaceWhat")->setPlainText(find);
        mainControl<QPlainTextEdit>("ReplaceWith")->setPlainText(replace);
    }
    // Opens the review with its shortcut; once its scan has ended, look drives it. The
    // window is closed afterwards unless look closed it; then, unless told not to, the run it
    // may have started is awaited.
    void review(const std::function<void(const Window &)> &look, bool waitForScan = true,
                bool waitForRun = true)
    {
        // The watch's callback runs once a Review window appears, and the Window is built from
        // that window's children.
        WindowWatch<Review> watch([&](Review *review) {
            const Window w{review, test::child<ReviewList>(review, "ReviewList"), review->model(),
                           test::child<QLabel>(review, "ReviewTotals")};
            // QTest::qWaitFor gives up after its default of five seconds. Passing waitForScan as
            // false runs look at once, so gate-driven cases can act while the scan is still under
            // way.
            if (!waitForScan || QTest::qWaitFor([review] { return !review->scanning(); }))
                look(w);
            else
                QFAIL("the scan did not end");
            // Rejecting here leaves no review open, so the next call to review() opens a fresh
            // one.
            if (review->isVisible())
                review->reject();
        });
        // The shortcut works in the active window, which a closed review leaves to the window
        // system to choose.
        main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main.get()));
        // Ctrl+R is the review's shortcut; reviewSaysWhatItLacks presses the same keys and expects
        // a message instead of a window.
        QTest::keyClick(main.get(), Qt::Key_R, Qt::ControlModifier);
        QTRY_VERIFY(watch.seen());
        // Left false when the case itself must act while the run started by Replace Checked is
        // still busy, as the cancel case does.
        if (waitForRun)
            QTRY_VERIFY(!main->busy());
    }
    // Top-level rows are file entries in column 0; their children are that entry's occurrences.
    static QModelIndex file(const Window &w, int row) { return w.model->index(row, 0); }
    static QModelIndex occurrence(const Window &w, int fileRow, int row)
    {
        return w.model->index(row, 0, file(w, fileRow));
    }
    // The check-state role holds the state as an int, so it is cast back to compare with Qt's
    // enum.
    static Qt::CheckState checkOf(const QModelIndex &index)
    {
        return static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
    }
    // Asks the list's own style where a check indicator sits in this row, then clicks its centre,
    // so the click lands on the box rather than on the row's text.
    static void clickCheckBox(ReviewList *list, const QModelIndex &index)
    {
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.rect = list->visualRect(index);
        option.features =
            QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        const QRect box =
            list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
    }
    // The text the last run or undo ended with, question or message.
    QString lastSaid() const
    {
        // When a question was asked it wins over any message; with neither asked nor shown, the
        // result is a null QString.
        if (!desktop.questions.isEmpty())
            return desktop.questions.last().text;
        return desktop.messages.isEmpty() ? QString() : desktop.messages.last().text;
    }

private Q_SLOTS:
    void listsEveryFileThatWouldChangeAndEveryOccurrenceInContext()
    {
        TempDir dir;
        // CRLF line ends: "fish\ntwo" still matches across a.txt's "fish\r\ntwo", and the break it
        // removes shows as the mark in BeforeRole. b.txt has no match, so it is not listed.
        const std::string a = dir.write("a.txt", "one fish\r\ntwo fish and more\r\n");
        const std::string b = dir.write("b.txt", "no match here\r\n");
        // Only named, never written, so the scan lists it with the reason it cannot be read. It
        // still counts in the status's four files scanned.
        const std::string gone = dir.file("gone.txt");
        // No "fish" followed by "two" here, so c.txt is absent from the first review and appears
        // only in the second.
        const std::string c = dir.write("c.txt", "x\tfish\ny\n");
        useFiles({a, b, gone, c});
        typeTexts(QStringLiteral("fish\ntwo"), QStringLiteral(""));
        review([&](const Window &w) {
            QCOMPARE(w.review->objectName(), QStringLiteral("Review"));
            QVERIFY(w.review->windowFlags() & Qt::WindowMaximizeButtonHint);
            QVERIFY(w.review->minimumSize() != w.review->maximumSize());
            QCOMPARE(w.model->rowCount(), 2); // a.txt, and gone.txt with why
            QCOMPARE(file(w, 0).data().toString(),
                     QString::fromStdString(a) + QStringLiteral(" (1 of 1 occurrence(s) checked)"));
            QCOMPARE(file(w, 1).data().toString(),
                     QString::fromStdString(gone) + QStringLiteral(": cannot read: no such "
                                                                   "file or folder"));
            // An unreadable entry has no check box, so it has no place in the totals' checked
            // counts.
            QVERIFY(!(w.model->flags(file(w, 1)) & Qt::ItemIsUserCheckable));
            // The removed line break shows as a mark, and the deletion as an empty insertion.
            const QModelIndex only = occurrence(w, 0, 0);
            QCOMPARE(only.data(ReviewModel::LineRole).toLongLong(), 1);
            QCOMPARE(only.data(ReviewModel::BeforeRole).toString(),
                     QStringLiteral("one [-fish\u23cetwo-] fish and more"));
            QCOMPARE(only.data(ReviewModel::AfterRole).toString(),
                     QStringLiteral("one {++} fish and more"));
            QCOMPARE(w.totals->text(), QStringLiteral("1 of 1 occurrence(s) checked, in 1 of 1 "
                                                      "file(s). 1 file(s) cannot be read."));
            QCOMPARE(test::child<QLabel>(w.review, "ReviewStatus")->text(),
                     QStringLiteral("Scan complete: 4 file(s) scanned."));
        });
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat\nfish"));
        review([&](const Window &w) {
            QCOMPARE(w.model->rowCount(), 3);
            QCOMPARE(w.model->rowCount(file(w, 2)), 1);
            const QModelIndex tabbed = occurrence(w, 2, 0);
            QCOMPARE(tabbed.data(ReviewModel::AfterRole).toString(),
                     QStringLiteral("x    {+cat\u23cefish+}"));
            QCOMPARE(occurrence(w, 0, 1).data(ReviewModel::LineRole).toLongLong(), 2);
        });
        // Opening and closing the review twice leaves the file's bytes, CRLFs included, as
        // written.
        QCOMPARE(readBytes(a), std::string("one fish\r\ntwo fish and more\r\n"));
    }

    void theKeyboardAndTheMouseCheckFoldAndKeepTheTotals()
    {
        TempDir dir;
        // Three occurrences in a.txt and two in b.txt make the five in every total below.
        const std::string a = dir.write("a.txt", "fish fish fish\n");
        const std::string b = dir.write("b.txt", "fish\nfish\n");
        useFiles({a, b});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        review([&](const Window &w) {
            ReviewList *list = w.list;
            QCOMPARE(QApplication::focusWidget(), list);
            QCOMPARE(list->currentIndex(), file(w, 0));
            QVERIFY(list->isExpanded(file(w, 0))); // a short list unfolds
            // From a's file row, the first Down reaches occurrence 0 and the second reaches
            // occurrence 1; Space then unchecks it, which leaves 4 of 5 checked and the file
            // partly checked.
            QTest::keyClick(list, Qt::Key_Down);
            QTest::keyClick(list, Qt::Key_Down);
            QCOMPARE(list->currentIndex(), occurrence(w, 0, 1));
            QTest::keyClick(list, Qt::Key_Space);
            QCOMPARE(checkOf(occurrence(w, 0, 1)), Qt::Unchecked);
            QCOMPARE(checkOf(file(w, 0)), Qt::PartiallyChecked);
            QCOMPARE(w.totals->text(),
                     QStringLiteral("4 of 5 occurrence(s) checked, in 2 of 2 file(s)."));
            // Left folds the file it is in and goes to it; Right unfolds, then goes in.
            QTest::keyClick(list, Qt::Key_Left);
            QCOMPARE(list->currentIndex(), file(w, 0));
            QVERIFY(!list->isExpanded(file(w, 0)));
            QTest::keyClick(list, Qt::Key_Right);
            QVERIFY(list->isExpanded(file(w, 0)));
            QTest::keyClick(list, Qt::Key_Right);
            QCOMPARE(list->currentIndex(), occurrence(w, 0, 0));
            // Left from the first occurrence folds a.txt and goes to its row. The first Space
            // checks all three of its occurrences (5 of 5); the second unchecks them, leaving b's
            // two: 2 of 5, in 1 of 2 files.
            QTest::keyClick(list, Qt::Key_Left);
            QTest::keyClick(list, Qt::Key_Space); // a partly checked file becomes all checked
            QCOMPARE(checkOf(file(w, 0)), Qt::Checked);
            QTest::keyClick(list, Qt::Key_Space);
            QCOMPARE(checkOf(file(w, 0)), Qt::Unchecked);
            QCOMPARE(w.totals->text(),
                     QStringLiteral("2 of 5 occurrence(s) checked, in 1 of 2 file(s)."));
            QVERIFY(test::child<QPushButton>(w.review, "ReplaceChecked")->isEnabled());
            // Ctrl+Shift+A unchecks every shown occurrence and Ctrl+A checks them all; with none
            // checked, Replace Checked is disabled.
            QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(w.totals->text(),
                     QStringLiteral("0 of 5 occurrence(s) checked, in 0 of 2 file(s)."));
            QVERIFY(!test::child<QPushButton>(w.review, "ReplaceChecked")->isEnabled());
            QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
            QCOMPARE(w.totals->text(),
                     QStringLiteral("5 of 5 occurrence(s) checked, in 2 of 2 file(s)."));
            // The mouse: a click on a check box, a file's and an occurrence's.
            clickCheckBox(list, occurrence(w, 1, 0));
            QCOMPARE(checkOf(occurrence(w, 1, 0)), Qt::Unchecked);
            clickCheckBox(list, file(w, 0));
            QCOMPARE(checkOf(file(w, 0)), Qt::Unchecked);
            QCOMPARE(w.totals->text(),
                     QStringLiteral("1 of 5 occurrence(s) checked, in 1 of 2 file(s)."));
        });
    }

    void theFilterShowsTheFilesWhosePathHoldsItsText()
    {
        TempDir dir;
        std::vector<std::string> paths;
        // Four files with two occurrences each make the eight in the totals; notes.txt and
        // about.htm do not hold "index" in their paths.
        for (const char *name : {"index.htm", "about.htm", "notes.txt", "Index2.htm"})
            paths.push_back(dir.write(name, "fish\nfish\n"));
        useFiles(paths);
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        review([&](const Window &w) {
            auto *filter = test::child<QLineEdit>(w.review, "ReviewFilter");
            QTest::keyClicks(filter, QStringLiteral("index"));
            QCOMPARE(w.model->rowCount(), 2); // case is not minded
            QVERIFY(file(w, 0).data().toString().contains(QStringLiteral("/index.htm")));
            QVERIFY(file(w, 1).data().toString().contains(QStringLiteral("/Index2.htm")));
            // Checks and unchecks only what shows.
            w.list->setFocus();
            // Only the two shown files lose their checks, so the totals count 4 of 8 still
            // checked, in the two hidden files.
            QTest::keyClick(w.list, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(w.totals->text(),
                     QStringLiteral("4 of 8 occurrence(s) checked, in 2 of 4 file(s)."));
            filter->clear();
            QCOMPARE(w.model->rowCount(), 4);
            // With the filter cleared, rows return in list order: index.htm, about.htm, notes.txt,
            // Index2.htm. about.htm was hidden during the uncheck, so it kept its checks.
            QCOMPARE(checkOf(file(w, 1)), Qt::Checked); // about.htm
            QCOMPARE(checkOf(file(w, 0)), Qt::Unchecked);
            // Every file was unfolded at the start, the list being short, and notes.txt stays so
            // after being hidden and shown again.
            QVERIFY(w.list->isExpanded(file(w, 2))); // kept unfolded through the filter
        });
    }

    // Enter, a double click on the occurrence and the Preview button each open the whole
    // file's preview with that occurrence current and in view.
    void thePreviewOpensAtTheOccurrence()
    {
        TempDir dir;
        std::string text;
        for (int i = 0; i < 300; ++i)
            text += "line " + std::to_string(i) + (i % 100 == 50 ? " fish\n" : "\n");
        const std::string a = dir.write("a.txt", text);
        useFiles({a});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        // way is the means of opening, occurrence is the index expected as the view's current
        // change, and line is the one that must lie within the shown range.
        const struct {
            const char *way;
            int occurrence;
            std::size_t line; // where it lies
        } ways[] = {{"button", 0, 50}, {"Enter", 1, 150}, {"double click", 2, 250}};
        for (const auto &way : ways) {
            // Each means gets a review of its own, since review() closes the window at the end of
            // the callback.
            review([&](const Window &w) {
                const QModelIndex at = occurrence(w, 0, way.occurrence);
                w.list->setCurrentIndex(at);
                std::optional<std::size_t> shown;
                std::size_t firstLine = 0;
                std::size_t shownLines = 0;
                QString title;
                WindowWatch<PreviewCrap> preview([&](PreviewCrap *window) {
                    auto *view = test::child<PreviewView>(window, "PreviewText");
                    QTRY_VERIFY(view->currentChange().has_value());
                    shown = view->currentChange();
                    firstLine = view->firstShownLine();
                    shownLines = view->shownLineCount();
                    title = window->windowTitle();
                    window->close();
                });
                // The review signals previewEnded once the preview window closes; waiting for
                // exactly one keeps the next check from reading values set by the watch before it
                // ran.
                QSignalSpy ended(w.review, &Review::previewEnded);
                if (way.way == std::string_view("Enter")) {
                    QTest::keyClick(w.list, Qt::Key_Return);
                } else if (way.way == std::string_view("double click")) {
                    const QPoint row = w.list->visualRect(at).center();
                    QTest::mouseClick(w.list->viewport(), Qt::LeftButton, {}, row);
                    QTest::mouseDClick(w.list->viewport(), Qt::LeftButton, {}, row);
                } else {
                    QTest::mouseClick(test::child<QPushButton>(w.review, "PreviewOccurrence"),
                                      Qt::LeftButton);
                }
                QTRY_VERIFY2(ended.count() == 1, way.way);
                QCOMPARE(shown, std::optional<std::size_t>(way.occurrence));
                // The occurrence's line must fall in the half-open range the view shows: from
                // firstLine up to, but not including, firstLine + shownLines.
                QVERIFY2(firstLine <= way.line && way.line < firstLine + shownLines, way.way);
                QCOMPARE(title, QStringLiteral("Preview - ") + QString::fromStdString(a));
                // Closing the preview returns to the review still open.
                QVERIFY(w.review->isVisible());
            });
        }
        QCOMPARE(readBytes(a), text);
    }

    // The preview shows the file as Replace Checked would leave it: only what is checked
    // replaced, and only that counted as changes.
    void thePreviewMakesOnlyTheCheckedOccurrences()
    {
        TempDir dir;
        const std::string a = dir.write("a.txt", "fish one fish two fish\n");
        // The file is listed twice, so the second entry is reviewed against the text the first
        // entry's checked changes leave.
        useFiles({a, a});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        review([&](const Window &w) {
            // Unchecking the middle occurrence makes the model review the later entry again;
            // pending() reaching zero shows that this has finished.
            w.model->setData(occurrence(w, 0, 1), Qt::Unchecked, Qt::CheckStateRole);
            QTRY_COMPARE(w.model->pending(), std::size_t(0));
            const struct {
                QModelIndex at;
                std::string text;
                std::size_t changes;
                std::size_t current;
            } cases[] = {
                {occurrence(w, 0, 2), "cat one fish two cat\n", 2, 1},
                // The second entry sees the one the first leaves, and makes it.
                {occurrence(w, 1, 0), "cat one cat two cat\n", 1, 0},
            };
            for (const auto &c : cases) {
                std::string shown;
                std::size_t changes = 0;
                std::optional<std::size_t> current;
                WindowWatch<PreviewCrap> preview([&](PreviewCrap *window) {
                    auto *view = test::child<PreviewView>(window, "PreviewText");
                    QTRY_VERIFY(view->currentChange().has_value());
                    shown = std::string(view->document().text());
                    changes = view->document().changes().size();
                    current = view->currentChange();
                    window->close();
                });
                QSignalSpy ended(w.review, &Review::previewEnded);
                w.list->setCurrentIndex(c.at);
                QTest::keyClick(w.list, Qt::Key_Return);
                QTRY_COMPARE(ended.count(), 1);
                QCOMPARE(shown, c.text);
                QCOMPARE(changes, c.changes);
                QCOMPARE(current, std::optional<std::size_t>(c.current));
            }
        });
        QCOMPARE(readBytes(a), std::string("fish one fish two fish\n"));
    }

    void replaceCheckedChangesOnlyWhatIsCheckedAndCanBeUndone()
    {
        TempDir dir;
        const std::string a = dir.write("a.txt", "fish one fish two fish\n");
        const std::string b = dir.write("b.txt", "fish\n");
        const std::string c = dir.write("c.txt", "fish and fish\n");
        useFiles({a, b, c});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        review([&](const Window &w) {
            // a.txt keeps its middle fish and b.txt is unchecked as a whole; c.txt is replaced in
            // full, so the report counts 2 + 0 + 2 = 4 replacements.
            w.model->setData(occurrence(w, 0, 1), Qt::Unchecked, Qt::CheckStateRole);
            w.model->setData(file(w, 1), Qt::Unchecked, Qt::CheckStateRole);
            QTest::mouseClick(test::child<QPushButton>(w.review, "ReplaceChecked"), Qt::LeftButton);
            // Replace Checked closes the review as the run starts.
            QVERIFY(!w.review->isVisible());
        });
        QCOMPARE(readBytes(a), std::string("cat one fish two cat\n"));
        QCOMPARE(readBytes(b), std::string("fish\n"));
        QCOMPARE(readBytes(c), std::string("cat and cat\n"));
        QCOMPARE(lastSaid(),
                 QStringLiteral("Replacement process completed. 4 replacement(s) made."));
        // The queued answer picks the first button of the question Undo asks; Undo then restores
        // both files that were changed.
        desktop.answers = {0}; // asked what Undo takes back: Undo
        press("UndoLastReplace");
        QTRY_VERIFY(!main->busy());
        QCOMPARE(readBytes(a), std::string("fish one fish two fish\n"));
        QCOMPARE(readBytes(c), std::string("fish and fish\n"));
    }

    void aFileChangedAfterTheReviewIsLeftAloneAndReported()
    {
        TempDir dir;
        const std::string a = dir.write("a.txt", "fish\n");
        const std::string b = dir.write("b.txt", "fish\n");
        useFiles({a, b});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        review([&](const Window &w) {
            // The file is rewritten between the scan and Replace Checked, so its bytes no longer
            // match what was reviewed. It is left as it is and named in the report, while b.txt is
            // still replaced.
            test::writeBytes(a, "fisH\n");
            QTest::mouseClick(test::child<QPushButton>(w.review, "ReplaceChecked"), Qt::LeftButton);
        });
        QCOMPARE(readBytes(a), std::string("fisH\n"));
        QCOMPARE(readBytes(b), std::string("cat\n"));
        QVERIFY2(lastSaid().contains(QString::fromStdString(a) +
                                     QStringLiteral(": changed since the review, so it was left "
                                                    "as it is")),
                 qPrintable(lastSaid()));
    }

    // Replace Checked names the entries it leaves out as a Replace does: those that cannot be
    // read, with why, and those a stopped scan never came to.
    void replaceCheckedNamesTheFilesItLeftOutAsReplaceDoes()
    {
        TempDir dir;
        const std::string a = dir.write("a.txt", "fish\n");
        const std::string b = dir.write("b.txt", "fish fish\n");
        const std::string subfolder = dir.file("folder");
        const std::string pipe = dir.file("pipe");
        // A folder and a named pipe join a missing file and /dev/zero as four entries that cannot
        // be replaced, which gives the "4 of 6" below.
        QVERIFY(::mkdir(subfolder.c_str(), 0700) == 0 && ::mkfifo(pipe.c_str(), 0600) == 0);
        useFiles({a, dir.file("missing.txt"), subfolder, pipe, "/dev/zero", b});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        review([&](const Window &w) {
            QTest::mouseClick(test::child<QPushButton>(w.review, "ReplaceChecked"), Qt::LeftButton);
        });
        // Kept so that a plain Replace over the same list, after a.txt and b.txt are restored, can
        // be required to report word for word the same.
        const QString afterReview = lastSaid();
        QCOMPARE(readBytes(b), std::string("cat cat\n"));
        test::writeBytes(a, "fish\n");
        test::writeBytes(b, "fish fish\n");
        // Cleared so that lastSaid() reads only what the plain Replace says.
        desktop.questions.clear();
        selectTab(2);
        // Command2 on the third tab is the Replace button, the one that reads "Cancel" during a
        // run in the cancel case.
        press("Command2");
        QTRY_VERIFY(!main->busy());
        QVERIFY2(lastSaid().startsWith(QStringLiteral("4 of 6 files were not changed.")),
                 qPrintable(lastSaid()));
        QCOMPARE(afterReview, lastSaid());

        test::writeBytes(a, "fish\n");
        test::writeBytes(b, "fish fish\n");
        const std::string c = dir.write("c.txt", "fish\n");
        useFiles({a, b, c});
        // Held at a.txt's read: the file at hand is finished, none after it.
        WorkerGate gate(RunStep::WindowRead);
        review(
            [&](const Window &w) {
                QTRY_VERIFY(gate.reached());
                QTest::mouseClick(test::child<QPushButton>(w.review, "StopScan"), Qt::LeftButton);
                // Once opened, the held read of a.txt completes, so the stopped scan lists that
                // one file and reaches neither b.txt nor c.txt.
                gate.open();
                QTRY_VERIFY(!w.review->scanning());
                QCOMPARE(w.model->rowCount(), 1);
                QTest::mouseClick(test::child<QPushButton>(w.review, "ReplaceChecked"),
                                  Qt::LeftButton);
            },
            false);
        const QString notReviewed =
            QStringLiteral(": not reviewed, as the review was stopped before it, so it was left "
                           "as it is");
        // a.txt's single occurrence is replaced. b.txt and c.txt are each named as never reviewed,
        // in list order, separated by a line break.
        QCOMPARE(lastSaid(), QStringLiteral("2 of 3 files were not changed.\n\n"
                                            "Replacement process completed. 1 replacement(s) "
                                            "made.\n\nFiles not changed:\n") +
                                 QString::fromStdString(b) + notReviewed + QLatin1Char('\n') +
                                 QString::fromStdString(c) + notReviewed);
        QCOMPARE(readBytes(b), std::string("fish fish\n"));
    }

    // Replace Checked is a run as Replace's is: its progress shows, the Replace button reads
    // "Cancel", and a cancel stops it between files, each one as checked or untouched.
    void replaceCheckedShowsItsProgressAndStopsBetweenFilesWhenCancelled()
    {
        TempDir dir;
        std::vector<std::string> paths;
        for (int i = 0; i < 4; ++i)
            paths.push_back(dir.write("f" + std::to_string(i) + ".txt", "fish and fish\n"));
        useFiles(paths);
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        // Records what the main window's status label and progress bar show, once watchStatus
        // points the main window at it.
        test::ShownStatus shown(mainControl<QLabel>("StatBar"),
                                mainControl<QProgressBar>("ProgBar"));
        main->watchStatus(&shown, 0);
        desktop.answers = {0};
        selectTab(2);
        // Held at the read of the second file, by which point the first has been replaced.
        WorkerGate gate(RunStep::FileRead, paths[1]);
        review(
            [&](const Window &w) {
                // Unchecking each file's first occurrence leaves one replacement per file, turning
                // "fish and fish" into "fish and cat".
                for (int row = 0; row < 4; ++row)
                    w.model->setData(occurrence(w, row, 0), Qt::Unchecked, Qt::CheckStateRole);
                QTest::mouseClick(test::child<QPushButton>(w.review, "ReplaceChecked"),
                                  Qt::LeftButton);
            },
            true, false);
        QTRY_VERIFY(gate.reached());
        QVERIFY(main->busy());
        auto *cancel = mainControl<QPushButton>("Command2");
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        // Two recorded values show the progress was already on screen before the cancel.
        QTRY_COMPARE(shown.values.size(), 2);
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Opening the gate after the cancel lets the held second file finish, so two files are
        // changed and the last two are left untouched.
        gate.open();
        QTRY_VERIFY(!main->busy());
        for (std::size_t i = 0; i < paths.size(); ++i)
            QCOMPARE(QByteArray::fromStdString(readBytes(paths[i])),
                     QByteArray(i < 2 ? "fish and cat\n" : "fish and fish\n"));
        QCOMPARE(desktop.questions.last().text,
                 QStringLiteral("Replacement process cancelled after 2 file(s) had been changed. "
                                "2 replacement(s) made."));
    }

    // What was checked, filtered, resized or maximised is gone with the window.
    void itKeepsNothingOnceClosed()
    {
        TempDir dir;
        const std::string a = dir.write("a.txt", "fish fish\n");
        const std::string b = dir.write("b.txt", "fish\n");
        useFiles({a, b});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        QSize first;
        review([&](const Window &w) {
            // The size the window opens with, which the next review must open with again.
            first = w.review->size();
            w.model->setData(occurrence(w, 0, 0), Qt::Unchecked, Qt::CheckStateRole);
            w.list->collapse(file(w, 0));
            QTest::keyClicks(test::child<QLineEdit>(w.review, "ReviewFilter"),
                             QStringLiteral("b.txt"));
            QCOMPARE(w.model->rowCount(), 1);
            w.review->resize(first + QSize(200, 100));
            QCOMPARE(w.review->size(), first + QSize(200, 100));
            w.review->showMaximized();
            QVERIFY(w.review->isMaximized());
        });
        review([&](const Window &w) {
            QVERIFY(!w.review->isMaximized());
            QCOMPARE(w.review->size(), first);
            QVERIFY(test::child<QLineEdit>(w.review, "ReviewFilter")->text().isEmpty());
            // Both files are back, a.txt is unfolded again, and every occurrence, two plus one, is
            // checked.
            QCOMPARE(w.model->rowCount(), 2);
            QVERIFY(w.list->isExpanded(file(w, 0)));
            QCOMPARE(w.totals->text(),
                     QStringLiteral("3 of 3 occurrence(s) checked, in 2 of 2 file(s)."));
        });
    }

    // The second entry of a file sees it as the first leaves it, with its choice.
    void aFileListedTwiceFollowsTheChoiceMadeInItsFirstEntry()
    {
        TempDir dir;
        const std::string a = dir.write("a.txt", "ab ab\n");
        useFiles({a, a});
        // "aab" holds "ab" at offset 1, so each replacement in the first entry gives the second
        // entry a new occurrence to review.
        typeTexts(QStringLiteral("ab"), QStringLiteral("aab")); // each makes a new occurrence
        review([&](const Window &w) {
            QCOMPARE(w.model->rowCount(), 2);
            // With both made, the second entry reads "aab aab"; its first occurrence is the "ab"
            // inside the first "aab".
            QCOMPARE(occurrence(w, 1, 0).data(ReviewModel::BeforeRole).toString(),
                     QStringLiteral("a[-ab-] aab"));
            // Leaving the first entry's second "ab" as it is makes the second entry read "aab ab",
            // still with two occurrences.
            w.model->setData(occurrence(w, 0, 1), Qt::Unchecked, Qt::CheckStateRole);
            QTRY_COMPARE(w.model->pending(), std::size_t(0));
            QCOMPARE(occurrence(w, 1, 0).data(ReviewModel::BeforeRole).toString(),
                     QStringLiteral("a[-ab-] ab"));
            QCOMPARE(w.model->rowCount(file(w, 1)), 2);
            QTest::mouseClick(test::child<QPushButton>(w.review, "ReplaceChecked"), Qt::LeftButton);
        });
        // The first entry gives "aab ab", and the second replaces both of its occurrences: "aaab
        // aab".
        QCOMPARE(readBytes(a), std::string("aaab aab\n"));
    }

    // When an earlier entry's choice changes, the later entry of the same file is reviewed
    // again and keeps what the user chose in it: unchecked as a whole, it stays so; partly
    // checked, each occurrence keeps its box by its place.
    void aLaterEntryReviewedAgainKeepsTheUsersChoice()
    {
        TempDir dir;
        const std::string y = dir.write("y.txt", "fish fish\n");
        useFiles({y, y});
        // "fishy" holds "fish", so the second entry reads "fishy fishy" and still has two
        // occurrences, four in all.
        typeTexts(QStringLiteral("fish"), QStringLiteral("fishy"));
        const auto keys = [](ReviewList *list, std::initializer_list<Qt::Key> pressed) {
            for (const Qt::Key key : pressed)
                QTest::keyClick(list, key);
        };
        const struct {
            const char *what;
            std::function<void(ReviewList *)> press;
            QString totals;
            std::string bytes; // after Replace Checked, when anything is checked
        } cases[] = {
            {"uncheck all",
             [](ReviewList *list) {
                 QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
             },
             QStringLiteral("0 of 4 occurrence(s) checked, in 0 of 2 file(s)."),
             {}},
            // End, Left: the second entry's file row; Home, Down, Down: the first entry's
            // second occurrence.
            {"second entry, then the first one's occurrence",
             [&keys](ReviewList *list) {
                 keys(list, {Qt::Key_End, Qt::Key_Left, Qt::Key_Space});
                 keys(list, {Qt::Key_Home, Qt::Key_Down, Qt::Key_Down, Qt::Key_Space});
             },
             QStringLiteral("1 of 4 occurrence(s) checked, in 1 of 2 file(s)."), "fishy fish\n"},
            {"second entry, then the first entry",
             [&keys](ReviewList *list) {
                 keys(list, {Qt::Key_End, Qt::Key_Left, Qt::Key_Space});
                 // Three Spaces on the first entry's row go unchecked, checked, unchecked; each
                 // change reviews the second entry again, and it must stay unchecked through all
                 // three.
                 keys(list, {Qt::Key_Home, Qt::Key_Space, Qt::Key_Space, Qt::Key_Space});
             },
             QStringLiteral("0 of 4 occurrence(s) checked, in 0 of 2 file(s)."),
             {}},
            // The second entry reads "fishy fishy", then "fish fishy": as many occurrences,
            // so its second stays unchecked.
            {"the second entry's second occurrence, then the first one's first",
             [&keys](ReviewList *list) {
                 keys(list, {Qt::Key_End, Qt::Key_Space});
                 keys(list, {Qt::Key_Home, Qt::Key_Down, Qt::Key_Space});
             },
             QStringLiteral("2 of 4 occurrence(s) checked, in 2 of 2 file(s)."), "fishy fishy\n"},
        };
        for (const auto &c : cases) {
            // Each case starts from the same bytes, as the one before may have replaced some.
            test::writeBytes(y, "fish fish\n");
            review([&](const Window &w) {
                // Key clicks reach the list only once the review is the active window.
                QVERIFY(QTest::qWaitForWindowActive(w.review));
                w.list->setFocus();
                c.press(w.list);
                // A re-review of the second entry may still be running after the keys; its totals
                // are compared only once none is pending.
                QTRY_COMPARE(w.model->pending(), std::size_t(0));
                QCOMPARE(w.totals->text(), c.totals);
                auto *replace = test::child<QPushButton>(w.review, "ReplaceChecked");
                // A case with no bytes expected has nothing checked, so its Replace Checked must
                // be disabled and the file is left as written.
                QCOMPARE(replace->isEnabled(), !c.bytes.empty());
                if (replace->isEnabled())
                    QTest::mouseClick(replace, Qt::LeftButton);
            });
            QVERIFY2(readBytes(y) == (c.bytes.empty() ? "fish fish\n" : c.bytes),
                     (c.what + (": " + readBytes(y))).c_str());
        }
    }

    // In a narrow window, a file's row keeps its name and count; its folders give way.
    void aNarrowRowKeepsTheFileNameAndCount()
    {
        TempDir dir;
        // Two long folder names make the full path too wide for a 520-pixel window, while the file
        // name and count still fit.
        const QString deep = QString::fromStdString(dir.file("")) +
                             QStringLiteral("/a-rather-long-folder-name/and-another-one-below-it");
        QVERIFY(QDir().mkpath(deep));
        const std::string f = (deep + QStringLiteral("/the-file.txt")).toStdString();
        test::writeBytes(f, "fish\n");
        useFiles({f});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        review([&](const Window &w) {
            auto *style = new TextKeepingStyle;
            // Parented to the list, so it is deleted with the review.
            style->setParent(w.list);
            w.list->setStyle(style);
            // Room for the name and the count, not for the whole path.
            w.review->resize(std::max(w.review->minimumSizeHint().width(), 520),
                             w.review->height());
            // Waits for the resize to reach the viewport before repainting.
            QTRY_VERIFY(w.list->viewport()->width() < 540);
            style->drawn.clear();
            w.list->viewport()->repaint();
            // The file row is the one drawn row that holds a "(", the one before its count.
            const auto row =
                std::find_if(style->drawn.begin(), style->drawn.end(),
                             [](const auto &d) { return d.first.contains(QLatin1Char('(')); });
            QVERIFY(row != style->drawn.end());
            // The row must end with the file name and count, and also fit its room, so the path
            // was shortened at its folders rather than cut at its end.
            QVERIFY2(row->first.endsWith(QStringLiteral("the-file.txt (1 of 1 occurrence(s) "
                                                        "checked)")) &&
                         row->second,
                     qPrintable(row->first));
        });
    }

    // A later entry of a file that comes to show after a choice in the earlier one leaves the
    // current row where it was.
    void theCurrentRowStaysWhenALaterEntryComesToShow()
    {
        TempDir dir;
        const std::string y = dir.write("y.txt", "fish\n");
        const std::string z = dir.write("z.txt", "fish fish\n");
        useFiles({y, y, z});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        review([&](const Window &w) {
            // The first y.txt entry replaces its only fish, so the second reads "cat" and has
            // nothing to list.
            QCOMPARE(w.model->rowCount(), 2); // the second y.txt changes nothing, as yet
            QVERIFY(QTest::qWaitForWindowActive(w.review));
            QTest::keyClick(w.list, Qt::Key_End);
            // End puts the current row on the last occurrence of z.txt, the third entry, and this
            // checks that it is there.
            const QModelIndex at = w.list->currentIndex();
            QCOMPARE(w.model->place(at)->entry, std::size_t(2));
            // Unchecking the first entry gives the second y.txt entry a fish again, so a new row
            // appears above the current one.
            w.model->setData(file(w, 0), Qt::Unchecked, Qt::CheckStateRole);
            QTRY_COMPARE(w.model->rowCount(), 3);
            const std::optional<ReviewModel::Place> still = w.model->place(w.list->currentIndex());
            QVERIFY(still.has_value());
            QCOMPARE(still->entry, std::size_t(2));
            // The current row is still z.txt's second occurrence, though its row number has moved
            // down by one.
            QCOMPARE(still->occurrence, std::optional<std::uint64_t>(1));
        });
    }

    void theScanCanBeStoppedAndClosingTheWindowStopsIt()
    {
        TempDir dir;
        std::vector<std::string> paths;
        for (int i = 0; i < 20; ++i)
            paths.push_back(dir.write("f" + std::to_string(i) + ".txt", "fish\n"));
        useFiles(paths);
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        {
            ScanGate gate;
            review(
                [&](const Window &w) {
                    QTRY_VERIFY(gate.held());
                    QVERIFY(w.review->scanning());
                    // At its smallest, a status line too long for one row would have to grow the
                    // window unless it wraps.
                    w.review->resize(w.review->minimumSizeHint());
                    QTest::qWait(50);
                    const QSize size = w.review->size();
                    QTest::mouseClick(test::child<QPushButton>(w.review, "StopScan"),
                                      Qt::LeftButton);
                    gate.open();
                    QTRY_VERIFY(!w.review->scanning());
                    // The wait gives a layout change time to resize the window before its size is
                    // compared.
                    QTest::qWait(50); // a layout that grows the window does so at once
                    QCOMPARE(w.review->size(), size); // its long status wraps
                    // Stopped during the first read, the scan cannot have reached all twenty
                    // files.
                    QVERIFY(w.model->rowCount() < 20);
                    QVERIFY(test::child<QLabel>(w.review, "ReviewStatus")
                                ->text()
                                .startsWith(QStringLiteral("Scan stopped after ")));
                },
                false);
        }
        {
            ScanGate gate;
            review(
                [&](const Window &w) {
                    QTRY_VERIFY(gate.held());
                    // Escape closes the review while its scan is held at its first read.
                    QTest::keyClick(w.list, Qt::Key_Escape);
                    QVERIFY(!w.review->isVisible());
                    gate.open();
                },
                false);
            // Gone with its window: it read no file after the one at hand.
            QVERIFY(gate.reads() < 3);
        }
        for (const std::string &path : paths)
            QCOMPARE(readBytes(path), std::string("fish\n"));
    }

    void itsButtonSitsInFreeSpaceWithAnAccessKeyOfItsOwn()
    {
        auto *button = mainControl<QPushButton>("ReviewChanges");
        QVERIFY(button->isVisible());
        // Only visible direct siblings are checked, since hidden ones take no room on screen.
        for (QWidget *other : button->parentWidget()->findChildren<QWidget *>(
                 QString(), Qt::FindDirectChildrenOnly)) {
            if (other != button && other->isVisible())
                QVERIFY2(!other->geometry().intersects(button->geometry()),
                         qPrintable(other->objectName()));
        }
        const QKeySequence altV(Qt::ALT | Qt::Key_V);
        QCOMPARE(QKeySequence::mnemonic(button->text()), altV);
        // Every button in the main window is checked, so Alt+V cannot also trigger some other
        // button.
        for (const QAbstractButton *other : main->findChildren<QAbstractButton *>()) {
            if (other != button)
                QVERIFY2(QKeySequence::mnemonic(other->text()) != altV, qPrintable(other->text()));
        }
        TempDir dir;
        useFiles({dir.write("a.txt", "fish\n")});
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        // The watch closes the review at once; only its opening is at issue.
        WindowWatch<Review> watch([](Review *review) { review->reject(); });
        QTest::keyClick(main.get(), Qt::Key_V, Qt::AltModifier);
        QTRY_VERIFY(watch.seen());
    }

    // An occurrence's row drawn alone by the review's delegate, its line number and check box
    // set, in the palette given.
    static QImage drawnRow(std::int64_t line, Qt::CheckState check, const QPalette &palette)
    {
        QStandardItemModel model;
        auto *file = new QStandardItem(QStringLiteral("f.txt"));
        auto *row = new QStandardItem;
        row->setData(QVariant::fromValue(line), ReviewModel::LineRole);
        row->setData(false, ReviewModel::IsFileRole);
        row->setData(QVariant::fromValue(ShownChange{}), ReviewModel::ChangeRole);
        row->setCheckable(true);
        row->setCheckState(check);
        file->appendRow(row);
        model.appendRow(file);
        QTreeView view;
        view.setPalette(palette);
        view.setModel(&model);
        ReviewDelegate delegate;
        QStyleOptionViewItem option;
        option.initFrom(view.viewport());
        option.palette = palette;
        option.rect = QRect(0, 0, 600, 24);
        option.widget = &view;
        QImage image(option.rect.size(), QImage::Format_RGB32);
        image.fill(palette.color(QPalette::Base));
        QPainter painter(&image);
        // The index is the occurrence row, the first child of the first file row.
        delegate.paint(&painter, option, model.index(0, 0, model.index(0, 0)));
        return image;
    }

    void aLineNumberOfAMillionOrMoreShowsWhole()
    {
        // Only the first digit differs: where it is lost, the rows look the same.
        QVERIFY(drawnRow(123456, Qt::Checked, QPalette()) !=
                drawnRow(223456, Qt::Checked, QPalette()));
        QVERIFY(drawnRow(1234567, Qt::Checked, QPalette()) !=
                drawnRow(2234567, Qt::Checked, QPalette()));
        QVERIFY(drawnRow(123456789, Qt::Checked, QPalette()) !=
                drawnRow(223456789, Qt::Checked, QPalette()));
    }

    // As the preview does, it says why there is nothing to review, not that nothing was
    // replaced.
    void reviewSaysWhatItLacks()
    {
        // The file list is still empty here, so the shortcut gives a message instead of a window.
        typeTexts(QStringLiteral("fish"), QStringLiteral("cat"));
        QTest::keyClick(main.get(), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("The file list names no file, so there is nothing to review. Add "
                                "files with \"Edit List...\" or \"Open File List...\" first."));
        TempDir dir;
        useFiles({dir.write("a.txt", "fish\n")});
        // With a file listed and the find text emptied, the review button gives the second
        // message.
        typeTexts(QString(), QStringLiteral("cat"));
        press("ReviewChanges");
        QCOMPARE(desktop.messages.last().text,
                 QStringLiteral("The text to replace is empty, so there is no change to review. "
                                "Type it in the upper box of the \"Text/Code\" tab first."));
    }
};

QTEST_MAIN(TestReview)
#include "review_test.moc"
