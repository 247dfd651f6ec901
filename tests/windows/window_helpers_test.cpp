/*
 * Tests the helpers the windows share, each on its own without the program's windows. They cover
 * file name patterns, joining paths as raw bytes, choosing an editor through an injected program
 * finder, converting twips to pixels, centring a window with a lift, reading a text field's text
 * and converting it to UTF-8 for a run, showing status and progress, and moving a window clear of
 * rectangles it must not cover. Table-driven slots take their rows from the matching _data slot.
 */
#include "editor_launch.h"
#include "engine_link.h"
#include "folder_browser.h"
#include "folder_paths.h"
#include "name_pattern.h"
#include "project_version.h"
#include "status_display.h"
#include "twips.h"
#include "version.h"
#include "window_placement.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QTextCursor>

using namespace qvext;

class TestWindowHelpers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Patterns are split on ';', with empty parts skipped and an empty pattern matching every
    // name; '*' matches any run of characters, including none, '?' matches exactly one, and
    // brackets are plain characters.
    void patternsMatchWithoutRegardToCase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matches");
        QTest::newRow("htm star") << "INDEX.HTM"
                                  << "*.htm*;*.txt" << true;
        QTest::newRow("html") << "page.html"
                              << "*.htm*;*.txt" << true;
        QTest::newRow("second pattern") << "Notes.TXT"
                                        << "*.htm*;*.txt" << true;
        QTest::newRow("neither") << "image.png"
                                 << "*.htm*;*.txt" << false;
        QTest::newRow("prefix") << "alpha.txt"
                                << "a*.txt" << true;
        QTest::newRow("prefix missed") << "beta.txt"
                                       << "a*.txt" << false;
        QTest::newRow("question mark") << "a1.txt"
                                       << "a?.txt" << true;
        QTest::newRow("question mark is one") << "a12.txt"
                                              << "a?.txt" << false;
        QTest::newRow("exact") << "default.lst"
                               << "default.lst" << true;
        QTest::newRow("star matches nothing too") << ".lst"
                                                  << "*.lst" << true;
        QTest::newRow("several stars") << "a.b.c.txt"
                                       << "*.*.txt" << true;
        QTest::newRow("blank inside a pattern") << "my list.lst"
                                                << "my *.lst" << true;
        QTest::newRow("empty pattern shows all") << "anything"
                                                 << "" << true;
        QTest::newRow("empty parts are skipped") << "x.txt"
                                                 << ";;*.txt;" << true;
        QTest::newRow("brackets are plain") << "a[1].txt"
                                            << "a[1].txt" << true;
    }
    void patternsMatchWithoutRegardToCase()
    {
        QFETCH(QString, name);
        QFETCH(QString, pattern);
        QFETCH(bool, matches);
        // The shown text and the raw file name bytes must give the same answer for every row.
        QCOMPARE(NamePattern(pattern).matchesShown(name), matches);
        QCOMPARE(NamePattern(pattern).matches(QFile::encodeName(name)), matches);
    }

    void pathsAreJoinedWithOneSeparator_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("path");
        const auto row = [](const char *name, const char *folder, const char *file,
                            const char *path) {
            QTest::newRow(name) << QByteArray(folder) << QByteArray(file) << QByteArray(path);
        };
        // A lone "/" gets no second separator, while "/ab" is joined like any other folder.
        row("root", "/", "default.lst", "/default.lst");
        row("three characters are no root", "/ab", "x.txt", "/ab/x.txt");
        row("folder", "/home/u/lists", "a.lst", "/home/u/lists/a.lst");
        row("folder ending in a separator", "/home/u/", "a", "/home/u/a");
        // Even an empty name gets the separator after its folder.
        row("empty name", "/tmp", "", "/tmp/");
        // Bytes that are not valid UTF-8 are joined as they are, with no conversion.
        row("bytes that are not UTF-8", "/caf\xe9", "\xff.lst", "/caf\xe9/\xff.lst");
    }
    void pathsAreJoinedWithOneSeparator()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, path);
        QCOMPARE(joinPath(folder, name), path);
    }

    void editorIsTheFirstFoundThenTheOpener()
    {
        QStringList asked;
        QMap<QString, QString> found;
        // The finder records every program name asked for and returns an empty string for any name
        // not in found.
        auto finder = [&](const QString &name) {
            asked << name;
            return found.value(name);
        };
        // With no program found there is no launch at all.
        QVERIFY(!editorLaunch(QStringLiteral("/a"), finder));
        QVERIFY(asked.contains(QStringLiteral("gedit")));
        QVERIFY(asked.contains(QStringLiteral("xdg-open")));

        // With only the opener found it is used for a file, but with no file there is nothing for
        // it to open.
        found[QStringLiteral("xdg-open")] = QStringLiteral("/bin/xdg-open");
        QCOMPARE(editorLaunch(QStringLiteral("/a"), finder)->program,
                 QStringLiteral("/bin/xdg-open"));
        QVERIFY2(!editorLaunch(QString(), finder), "the opener needs a file");

        // With both found, kate wins over mousepad, so editorLaunch asks for kate first; with no
        // file the arguments are empty.
        found[QStringLiteral("mousepad")] = QStringLiteral("/bin/mousepad");
        found[QStringLiteral("kate")] = QStringLiteral("/bin/kate");
        const auto launch = editorLaunch(QString(), finder);
        QCOMPARE(launch->program, QStringLiteral("/bin/kate"));
        QCOMPARE(launch->arguments, QByteArrayList());
        // A relative name is made absolute against the current folder before it is passed on.
        QCOMPARE(editorLaunch(QStringLiteral("rel/a.txt"), finder)->arguments,
                 QByteArrayList{QFile::encodeName(QDir::currentPath()) + "/rel/a.txt"});
        // The bytes of a name that is not UTF-8 reach the editor unchanged.
        QCOMPARE(editorLaunch(QByteArray("/lists/caf\xe9.txt"), finder)->arguments,
                 QByteArrayList{"/lists/caf\xe9.txt"});
        QCOMPARE(editorLaunch(QByteArray("caf\xe9.txt"), finder)->arguments,
                 QByteArrayList{QFile::encodeName(QDir::currentPath()) + "/caf\xe9.txt"});
    }

    void twipsFollowTheScreensResolution()
    {
        // There are 1440 twips to an inch, so 1440 twips is one inch of pixels; at 96 dpi 5055 by
        // 4920 twips gives 337 by 328 pixels.
        const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchX();
        QCOMPARE(twipsToPixelsX(1440), qRound(dpi));
        QCOMPARE(twipsSize(5055, 4920),
                 QSize(qRound(5055 * dpi / 1440), qRound(4920 * dpi / 1440)));
        // Neighbours meet without a gap: the Preview button ends where Edit File... starts.
        QCOMPARE(twipsRect(1800, 4440, 1800, 375).right() + 1,
                 twipsRect(3600, 4440, 1335, 375).left());
    }

    void windowsAreCentredWithTheirLift()
    {
        QWidget window;
        window.setFixedSize(300, 200);
        const QRect screen = window.screen()->geometry();
        // At 96 dpi one twip is 1/15 pixel, so a lift of 175 twips is about 11.7 pixels; on a
        // 1920-wide screen the 300-pixel window's x is 960 − 150 = 810.
        const double pixelsPerTwip = window.screen()->logicalDotsPerInchY() / 1440;
        centreWindow(&window, 175);
        QCOMPARE(window.x(), screen.x() + qRound(screen.width() / 2.0 - 150));
        QCOMPARE(window.y(),
                 screen.y() + qRound(screen.height() / 2.0 - 100 - 175 * pixelsPerTwip));
        centreWindow(&window, 275);
        QCOMPARE(window.y(),
                 screen.y() + qRound(screen.height() / 2.0 - 100 - 275 * pixelsPerTwip));
    }

    void aWindowIsCentredAgainByItsFrameOnceItHasOne()
    {
        QWidget window;
        window.setFixedSize(300, 200);
        // Before show() the window has no frame, so centreWindow can only use its inner size at
        // this point.
        centreWindow(&window, 175); // before it is shown, so before it has a frame
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Where the frame and inner geometry agree, the test has nothing to tell apart and is
        // skipped.
        if (window.frameGeometry() == window.geometry())
            QSKIP("this platform gives windows no frame");
        const QRect screen = window.screen()->geometry();
        const double pixelsPerTwip = window.screen()->logicalDotsPerInchY() / 1440;
        const QSize outer = window.frameGeometry().size();
        // The window is placed again by its outer frame once that frame exists, which happens
        // after show(), so the check retries until it holds.
        QTRY_COMPARE(window.frameGeometry().topLeft(),
                     QPoint(screen.x() + qRound(screen.width() / 2.0 - outer.width() / 2.0),
                            screen.y() + qRound(screen.height() / 2.0 - outer.height() / 2.0 -
                                                175 * pixelsPerTwip)));
        // Once placed by its frame, the window stays where the user moves it.
        window.move(window.pos() + QPoint(30, 20));
        // After the user's move, processing pending events must not put the window back, so
        // centring by the frame happens only once.
        const QPoint moved = window.frameGeometry().topLeft();
        QCoreApplication::processEvents();
        QCOMPARE(window.frameGeometry().topLeft(), moved);
    }

    void versionTextHasNoBlanks()
    {
        // Numbers are written with no leading blank, and negatives keep their minus sign.
        QCOMPARE(lrstr(1), QStringLiteral("1"));
        QCOMPARE(lrstr(0), QStringLiteral("0"));
        QCOMPARE(lrstr(-12), QStringLiteral("-12"));
        QCOMPARE(versionText(), QStringLiteral(QVEXT_VERSION_TEXT));
    }

    void fieldTextKeepsEveryCharacter()
    {
        QPlainTextEdit field;
        // A non-breaking space, a newline and a tab must all come back unchanged.
        field.setPlainText(QStringLiteral("a\u00a0b\nsecond\tline"));
        QTextCursor end(field.document());
        end.movePosition(QTextCursor::End);
        // A line separator inserted through a cursor comes back from fieldText as a plain "\n".
        end.insertText(QString(QChar::LineSeparator) + QStringLiteral("third"));
        QCOMPARE(fieldText(&field), QStringLiteral("a\u00a0b\nsecond\tline\nthird"));
        // exchangeTexts returns UTF-8 strings: the non-breaking space becomes the two bytes C2 A0
        // and the replacement's "\r\n" becomes "\n".
        const ExchangeTexts texts = exchangeTexts(fieldText(&field), QStringLiteral("x\r\ny"));
        QCOMPARE(texts.find, std::string("a\xc2\xa0"
                                         "b\nsecond\tline\nthird"));
        QCOMPARE(texts.replace, std::string("x\ny"));
    }

    void statusDisplayShowsEachReport()
    {
        QLabel line;
        QProgressBar bar;
        StatusDisplay display(&line, &bar);
        display.status(Phase::Replaced, 12);
        QCOMPARE(line.text(), QStringLiteral("Finding and replacing instances 12..."));
        display.progress(2, 3);
        // Two of three done is 100 / 3 × 2 ≈ 66.67, which the bar rounds to 67.
        QCOMPARE(display.progressValue(), 100.0 / 3 * 2);
        QCOMPARE(bar.value(), 67);
        display.progress(0, 3);
        QCOMPARE(bar.value(), 0);
        display.status(Phase::Ready, 12);
        QCOMPARE(line.text(), QStringLiteral("Ready."));

        // Within a large file the bar moves from the file before's share to its own.
        display.progress(2, 4);
        // With file 2 of 4 in progress, the bar moves within that file's share, from 25 to 50: 300
        // of 1200 bytes is a quarter of it, giving 25 + 25 / 4 = 31.25.
        display.fileProgress(300, 1200);
        QCOMPARE(display.progressValue(), 25.0 + 25.0 / 4);
        display.fileProgress(1200, 1200);
        QCOMPARE(display.progressValue(), 50.0);
        // A preview's goes elsewhere, and leaves the bar as it is.
        std::pair<std::int64_t, std::int64_t> elsewhere;
        // Once fileProgressShown is set, progress within a file goes only to it, and progressValue
        // stays at 50.
        display.fileProgressShown = [&](std::int64_t done, std::int64_t total) {
            elsewhere = {done, total};
        };
        display.fileProgress(10, 20);
        QCOMPARE(elsewhere, (std::pair<std::int64_t, std::int64_t>(10, 20)));
        QCOMPARE(display.progressValue(), 50.0);
    }

    // Each row gives a window, the rectangles it must not cover and the top-left corner it should
    // end at, all within an 800 by 600 area.
    void aWindowMovesClearOfWhatItMustNotHide_data()
    {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QList<QRect>>("keepClear");
        QTest::addColumn<QPoint>("place");
        const QRect area(0, 0, 800, 600);
        QTest::newRow("clear already: stays")
            << QRect(500, 100, 200, 100) << QList<QRect>{QRect(100, 100, 300, 300)}
            << QPoint(500, 100);
        // The expected x of 408 lies 8 pixels right of the box's right edge at 400, the nearer
        // side to move to.
        QTest::newRow("over a box: the nearest side")
            << QRect(350, 150, 200, 100) << QList<QRect>{QRect(100, 100, 300, 300)}
            << QPoint(408, 150);
        QTest::newRow("kept on the screen: above, as right of it is off the screen")
            << QRect(650, 150, 200, 100) << QList<QRect>{QRect(500, 100, 300, 300)}
            << QPoint(600, 0);
        QTest::newRow("clear of both of two boxes")
            << QRect(300, 200, 100, 100)
            << QList<QRect>{QRect(200, 150, 150, 100), QRect(330, 240, 150, 100)}
            << QPoint(380, 132);
        // Every place overlaps something; at (600, 500) the window covers 200 × 50 of the first
        // box and 100 × 40 of the second, 14000 pixels, less than 18000 at (0, 500) or 20000 at
        // either top corner.
        QTest::newRow("no room anywhere: the corner it covers least")
            << QRect(100, 100, 200, 100)
            << QList<QRect>{QRect(0, 0, 800, 550), QRect(0, 560, 700, 40)} << QPoint(600, 500);
    }
    void aWindowMovesClearOfWhatItMustNotHide()
    {
        QFETCH(QRect, window);
        QFETCH(QList<QRect>, keepClear);
        QFETCH(QPoint, place);
        // The same 800 by 600 area as the rows assume is passed as the space the window must stay
        // within.
        QCOMPARE(clearPlace(window, keepClear, QRect(0, 0, 800, 600)), place);
    }
};

QTEST_MAIN(TestWindowHelpers)
#include "window_helpers_test.moc"
