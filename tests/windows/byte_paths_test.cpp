// Paths are bytes from the folder browser through list files to the run and the editor:
// names that are not UTF-8 are shown with escapes but never changed.
#include "General1.h"
#include "OpenFileList.h"
#include "SaveFileListAs.h"
#include "SelectFiles.h"
#include "desktop.h"
#include "folder_browser.h"
#include "folder_paths.h"
#include "test_support.h"
#include "window_test_support.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <sys/stat.h>

using namespace qvext;
using qvext::test::readBytes;

namespace {

// Bytes a path is made of, the separator and dots often, and bytes that are not UTF-8.
QByteArray randomPath(QRandomGenerator &random, bool absolute)
{
    // Separators appear twice in the table, so empty, "." and ".." segments are common. The table
    // also mixes in bytes that are not UTF-8, one UTF-8 sequence, a tilde, a blank and a
    // backslash.
    static const char pieces[][4] = {"/",    "/",    ".",        "..", "a", "b",
                                     "\xe9", "\xff", "\xc3\xa9", "~",  " ", "\\"};
    QByteArray path = absolute ? "/" : "";
    // From 0 to 11 pieces, so a relative path may be empty and an absolute one may be just "/".
    const int length = random.bounded(12);
    for (int i = 0; i < length; ++i)
        path += pieces[random.bounded(int(std::size(pieces)))];
    return path;
}

// Bytes as text one character per byte, so Qt's own path functions can serve as the
// reference for bytes that are not UTF-8.
QString asLatin1(const QByteArray &bytes)
{
    // Latin-1 maps each byte 0–255 to exactly one character and back, so no byte is lost on the
    // way through Qt's path functions.
    return QString::fromLatin1(bytes);
}

bool exists(const QByteArray &path)
{
    // stat is given the raw bytes, so a name that is not UTF-8 is looked up exactly as it was
    // made.
    struct stat info {};
    return stat(path.constData(), &info) == 0;
}

} // namespace

class TestBytePaths : public test::WindowTest {
    Q_OBJECT

public:
    // The same-looking name is spelt three ways in bytes, next to a folder whose name is not UTF-8
    // and that holds one file.
    TestBytePaths()
        : WindowTest({{"caf\xe9.txt", "a fish\r\n"},
                      {"caf\xc3\xa9.txt", "a fish\r\n"},
                      {"caf\xef\xbf\xbd.txt", "a fish\r\n"},
                      {"d\xe9p/inner.txt", "x"}})
    {
    }

private:
    // The fixture's folder as the file system's bytes, the form the file list stores.
    QByteArray here8() const { return QFile::encodeName(here()); }
    template<class T> T *control(const char *name) { return dialogControl<T>(name); }
    // If the row is missing, QVERIFY2 fails the test and leaves click before any mouse event is
    // sent.
    void click(QListWidget *list, const QString &shown)
    {
        const QList<QListWidgetItem *> found = list->findItems(shown, Qt::MatchExactly);
        QVERIFY2(!found.isEmpty(), qPrintable(shown));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(found.first()).center());
    }
    void pressInDialog(const char *name)
    {
        QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton);
    }

private Q_SLOTS:
    void cleaningAgreesWithQtsOwnOnRandomPaths()
    {
        // A fixed seed gives the same 20000 paths on every run, so a failure can be repeated.
        QRandomGenerator random(20260611);
        for (int i = 0; i < 20000; ++i) {
            const QByteArray path = randomPath(random, true);
            // Qt keeps a ".." it cannot go above; for a folder path the root's parent is the root.
            QString expected = QDir::cleanPath(asLatin1(path));
            // Qt keeps leading "/.." segments, while cleanPath drops them because the root's
            // parent is the root. For example, "/../a" is expected as "/a", and "/.." as "/".
            while (expected == QLatin1String("/..") || expected.startsWith(QLatin1String("/../")))
                expected = expected.mid(3).isEmpty() ? QStringLiteral("/") : expected.mid(3);
            QCOMPARE(asLatin1(cleanPath(path)), expected);
        }
    }

    void joiningAgreesWithQtsOwnOnRandomPaths()
    {
        QRandomGenerator random(7);
        for (int i = 0; i < 20000; ++i) {
            const QByteArray shown = cleanPath(randomPath(random, true));
            // Replacing every separator makes the name a single segment. An empty name becomes
            // "n", since joining needs a name.
            QByteArray name = randomPath(random, false).replace('/', 'n');
            if (name.isEmpty())
                name = "n";
            QCOMPARE(asLatin1(joinPath(shown, name)),
                     QDir(asLatin1(shown)).filePath(asLatin1(name)));
            QCOMPARE(lastName(joinPath(shown, name)), name);
            // The added "x" keeps the last segment from being "." or "..", which cleaning would
            // fold away. For example, ".." becomes "..x", so its parent is still the folder shown.
            QCOMPARE(parentFolder(cleanPath(joinPath(shown, name + "x"))), shown);
        }
    }

    void aTypedNameKeepsEveryByteOnRandomTexts()
    {
        QRandomGenerator random(99);
        // HOME is saved because the loop sets it to a random path for each case.
        const QByteArray homeBefore = qgetenv("HOME");
        for (int i = 0; i < 20000; ++i) {
            const QByteArray shown = cleanPath(randomPath(random, true));
            const QByteArray home = randomPath(random, true);
            qputenv("HOME", home);
            // About one typed text in three starts as an absolute path (bounded(3) is 0 for one
            // value in three).
            const QString typed = QString::fromUtf8(randomPath(random, random.bounded(3) == 0));
            const QByteArray path = typedPath(shown, typed);
            // The plain definition: a full path as typed, else the folder it starts from, one
            // separator and the typed text, all as bytes.
            const QByteArray text = typed.toUtf8();
            QByteArray base = shown;
            QByteArray rest = text;
            // A typed "~/" starts from HOME, with the tilde and the separator dropped.
            if (text.startsWith("~/")) {
                base = home;
                rest = text.mid(2);
            }
            // Shown "/a" and typed "b" give "/a/b". Shown "/" and typed "b" give "/b", with no
            // doubled separator. A typed "/c" is taken as it stands.
            const QByteArray expected = text.startsWith('/') ? text
                                        : base.endsWith('/') ? base + rest
                                                             : base + '/' + rest;
            QCOMPARE(path, expected);
            // And it is the path Qt makes of the same parts.
            if (!text.startsWith('/'))
                QCOMPARE(QDir::cleanPath(asLatin1(path)),
                         QDir::cleanPath(asLatin1(base) + QLatin1Char('/') + asLatin1(rest)));
        }
        qputenv("HOME", homeBefore);
    }

    void theBrowserShowsNamesThatAreNotUtf8AndKeepsTheirBytes()
    {
        openDialog<SelectFiles>();
        auto *files = control<QListWidget>("File1");
        // The three spellings show three different rows: an escape, the decoded character, and the
        // replacement character.
        QCOMPARE(test::shownTexts(files),
                 (QStringList{QStringLiteral("caf\\xE9.txt"), QStringLiteral("caf\u00e9.txt"),
                              QStringLiteral("caf\ufffd.txt")}));
        // Each row adds its own file, byte for byte.
        for (const QString &shown : test::shownTexts(files)) {
            click(files, shown);
            pressInDialog("AddBtn");
        }
        auto *folders = control<QListWidget>("Dir1");
        QVERIFY(test::arrowTo(folders, QStringLiteral("d\\xE9p")));
        QTest::keyClick(folders, Qt::Key_Return);
        // Return opens the folder, and its path keeps the raw byte rather than the shown escape.
        QCOMPARE(control<DirectoryList>("Dir1")->path(), here8() + "/d\xe9p");
        QCOMPARE(test::shownTexts(files), QStringList{QStringLiteral("inner.txt")});
        click(files, QStringLiteral("inner.txt"));
        pressInDialog("AddBtn");
        pressInDialog("OKBtn");
        // Each entry holds the bytes of the row it came from, so the three look-alike names stay
        // apart.
        QCOMPARE(context().fileList.entries(),
                 (QByteArrayList{here8() + "/caf\xe9.txt", here8() + "/caf\xc3\xa9.txt",
                                 here8() + "/caf\xef\xbf\xbd.txt", here8() + "/d\xe9p/inner.txt"}));
        // Only the shown text escapes the byte; the stored entry does not.
        QCOMPARE(context().fileList.data(context().fileList.index(0), Qt::DisplayRole).toString(),
                 here() + QStringLiteral("/caf\\xE9.txt"));
    }

    void aNameThatIsNotUtf8GoesThroughAListFileToTheRun()
    {
        openDialog<SelectFiles>();
        click(control<QListWidget>("File1"), QStringLiteral("caf\\xE9.txt"));
        pressInDialog("AddBtn");
        pressInDialog("OKBtn");
        const QByteArrayList added{here8() + "/caf\xe9.txt"};
        QCOMPARE(context().fileList.entries(), added);

        openDialog<SaveFileListAs>();
        control<QLineEdit>("Text1")->setText(QStringLiteral("bytes.lst"));
        pressInDialog("Command1");
        // The list file holds the path's raw bytes followed by CRLF.
        QCOMPARE(readBytes(fileHere("bytes.lst")), (added.first() + "\r\n").toStdString());
        context().fileList.clear();
        openDialog<OpenFileList>();
        control<QLineEdit>("Text1")->setText(QStringLiteral("bytes.lst"));
        pressInDialog("Command1");
        QCOMPARE(context().fileList.entries(), added);

        main->findChild<QPlainTextEdit *>(QStringLiteral("ReplaceWhat"))
            ->setPlainText(QStringLiteral("fish"));
        main->findChild<QPlainTextEdit *>(QStringLiteral("ReplaceWith"))
            ->setPlainText(QStringLiteral("cat"));
        QTest::mouseClick(mainControl<QPushButton>("Command2"), Qt::LeftButton);
        // The run goes on in the background, so the file is polled until it changes.
        QTRY_COMPARE(readBytes(fileHere("caf\xe9.txt")), std::string("a cat\r\n"));
        // Not the file whose name shows the replacement character, nor the one spelt in UTF-8.
        QCOMPARE(readBytes(fileHere("caf\xef\xbf\xbd.txt")), std::string("a fish\r\n"));
        QCOMPARE(readBytes(fileHere("caf\xc3\xa9.txt")), std::string("a fish\r\n"));
    }

    void aProgramGetsItsArgumentsAsBytes()
    {
        Desktop real;
        const QString touch = real.findProgram(QStringLiteral("touch"));
        if (touch.isEmpty())
            QSKIP("no touch program to start");
        test::TempDir made;
        const QByteArray where = QByteArray::fromStdString(made.path());
        // One name holds a blank and a semicolon, and the other a dash and a byte that is not
        // UTF-8. Each must reach the program as a single argument.
        const QByteArrayList paths{where + "/caf\xe9 one; two.txt", where + "/-\xff"};
        QVERIFY(real.startProgram(touch, paths));
        QTRY_VERIFY(exists(paths[0]) && exists(paths[1]));
        // Exactly two new entries: neither name was split at its blank or semicolon.
        QCOMPARE(made.names().size(), std::size_t(2)); // nothing else, no name split at blanks
        // startProgram reports false when the program does not exist.
        QVERIFY(!real.startProgram(QStringLiteral("/no such folder/no such program"), {}));
    }
};

QTEST_MAIN(TestBytePaths)
#include "byte_paths_test.moc"
