#pragma once

#include "General1.h"
#include "desktop.h"
#include "run_hooks.h"
#include "run_types.h"
#include "test_support.h"

#include <QApplication>
#include <QDialog>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QFrame;
class QLabel;
class QListView;
class QListWidget;
class QProgressBar;
class QTabBar;
class QWidget;

namespace qvext {
class SplashScreen;
}

namespace qvext::test {

// Stands in for the desktop: records messages, questions and program starts, finds only the
// programs it is told of, and never blocks.
class RecordingDesktop final : public Desktop {
public:
    struct Message {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QString details;
    };
    struct Question {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QStringList buttons;
        int defaultButton;
        int escapeButton;
        QString details;
    };
    struct Start {
        QString program;
        QStringList arguments;        // as text, for reading
        QByteArrayList argumentBytes; // as handed over
    };

    void message(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                 const QString &details = QString()) override;
    int ask(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
            const QStringList &buttons, int defaultButton, int escapeButton,
            const QString &details = QString()) override;
    bool startProgram(const QString &program, const QByteArrayList &arguments) override;
    QString findProgram(const QString &name) override { return programs.value(name); }
    void endProgram() override { ++ended; }

    QList<Message> messages;
    QList<Question> questions;
    QList<int> answers; // the buttons chosen, first asked first; when none is left, the default
    QList<Start> starts;
    QMap<QString, QString> programs; // name -> full path
    bool startsSucceed = true;
    int ended = 0;
    std::function<void()> duringMessage; // runs while a message would be on screen
};

// Records what the status line and progress bar show at every status and progress value.
class ShownStatus final : public RunObserver {
public:
    ShownStatus(QLabel *statusLine, QProgressBar *progressBar);
    void status(Phase phase, std::int64_t counter) override;
    void progress(std::size_t fileNumber, std::size_t fileCount) override;

    QStringList texts;    // the status line's text at each status
    QList<int> barValues; // the bar's value at each progress report
    QList<double> values; // the file's share of the bar's maximum at each report

private:
    QLabel *m_statusLine;
    QProgressBar *m_progressBar;
};

// A fresh folder that is the process's working directory for as long as this lives, as the
// folder browsers start there.
class WorkingFolder {
public:
    WorkingFolder();
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;
    TempDir &files() { return m_files; }
    // Writes name (which may lie in subfolders, made as needed) and returns its path.
    std::string write(const std::string &name, const std::string &bytes);

private:
    TempDir m_files;
    TempDir m_state; // the undo data of the runs a test makes, never the user's own
    QString m_before;
    QByteArray m_stateBefore;
};

// Paths as the file list keeps them (bytes) and as the tests write them (text).
QByteArrayList pathBytes(const QStringList &paths);
QStringList pathTexts(const QByteArrayList &paths);

// The control of that name under root; a missing control ends the test run.
template<class T> T *child(QObject *root, const char *name)
{
    T *found = root->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// The named controls that take the focus with Tab, in their order from first.
QStringList focusOrder(QWidget *first);

// Runs action on the modal window that opens next, once the event loop shows it.
void whenModalOpens(const std::function<void(QWidget *)> &action);

// Runs action on the modal window that opens next, as whenModalOpens does, but only while
// this lives: a test that may see no window leaves nothing behind to catch the next test's.
class ModalWatch {
public:
    // type: only a window of that class (or one derived from it); any when none.
    explicit ModalWatch(std::function<void(QWidget *)> action, const QMetaObject *type = nullptr);
    ModalWatch(const ModalWatch &) = delete;
    ModalWatch &operator=(const ModalWatch &) = delete;
    bool seen() const { return m_seen; }

private:
    QTimer m_poll;
    std::function<void(QWidget *)> m_action;
    bool m_seen = false;
};

// A ModalWatch for the next modal window of class T, one window standing open over another.
template<class T> class WindowWatch final : public ModalWatch {
public:
    explicit WindowWatch(std::function<void(T *)> action)
        : ModalWatch([action = std::move(action)](QWidget *w) { action(static_cast<T *>(w)); },
                     &T::staticMetaObject)
    {
    }
};

// Holds the engine's worker at one step of a run or a preview until the test lets it go,
// so the test can act on the window while the work is surely under way at a known place.
class WorkerGate {
public:
    // Stops the worker the nth time it reaches step with that path (any path when empty).
    explicit WorkerGate(RunStep step, std::string path = {}, int nth = 1);
    ~WorkerGate();
    WorkerGate(const WorkerGate &) = delete;
    WorkerGate &operator=(const WorkerGate &) = delete;
    bool reached();
    void open();

private:
    void hold();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

// Selects a row of a list box as the user does, with a click on it.
void clickRow(QListView *view, int row);

// The texts a list box of a file list shows, first to last.
QStringList shownRows(const QListView *view);

// The texts a list shows, without the indentation of folder levels.
QStringList shownTexts(const QListWidget *list);

// A dark colour scheme as desktops offer it: light text on dark windows and fields.
QPalette darkPalette();
// The light scheme, as explicitly chosen colours: dark text on light windows and fields.
QPalette lightPalette();

// Moves the highlight of a list with the arrow keys, as a keyboard user does, to the row
// showing text (without indentation); false when no row shows it.
bool arrowTo(QListWidget *list, const QString &text);

// The colour most pixels of area show in picture: the background, where text covers only a
// little of it.
QRgb commonestColour(const QImage &picture, const QRect &area);

// What a framed box (a label with a border) draws inside its frame, in device pixels of its
// picture counted from the first pixel wholly inside: the bounds of every pixel that is not
// the box's background.
QRect inkInside(QFrame *box);

// The device pixels that lie wholly inside an area given in the window's own pixels.
QRect wholePixels(const QRectF &area, qreal scale);

// The bounds of every pixel of area in picture that is not the area's background.
QRect inkIn(const QImage &picture, const QRect &area);

// Checks that the splash's "Version:" and its boxed number stand on one baseline.
void checkVersionBaseline(SplashScreen &splash);

// Counts the splash down from 3 to 1 and checks that each digit is drawn whole in its box,
// clear of the frame on every side, and big enough to read.
void checkCountdownDigits(SplashScreen &splash);

// Drives a dialog's folder list (Dir1) by keyboard alone, from the folder it shows to its
// subfolder sub and back, with every key that opens a folder (Enter, keypad Enter, Space,
// Right) and every key that goes up (Backspace, Left). Checks that each opens what it should,
// that going up highlights the folder left, and that the dialog stays open throughout.
void checkFolderKeys(QDialog *dialog, const QString &sub);

// What every window test starts from, afresh for each test function: a recording desktop,
// an empty working folder (where the folder browsers open) with the sample files given at
// construction, and the main window shown and active. A dialog opened with openDialog()
// goes before the main window does.
class WindowTest : public QObject {
    Q_OBJECT

public:
    struct SampleFile {
        const char *name;
        const char *bytes;
    };
    explicit WindowTest(QList<SampleFile> samples = {});
    ~WindowTest() override;

protected:
    WindowContext &context() { return main->context(); }
    template<class T> T *mainControl(const char *name) { return child<T>(main.get(), name); }
    template<class T> T *dialogControl(const char *name) { return child<T>(dialog.get(), name); }
    // Clicks the main window's button of that name.
    void press(const char *name);
    QTabBar *tabRow();
    // Shows a tab by clicking it, as the user does.
    void selectTab(int tab);
    // The working folder as the folder browsers show it, and a file in it.
    QString here() const;
    QString inHere(const QString &name) const;
    std::string fileHere(const std::string &name) { return folder->files().file(name); }

    // Opens a file list dialog of the main window, non-modal so the test can drive it.
    template<class Dialog> void openDialog()
    {
        dialog = std::make_unique<Dialog>(context(), main.get());
        dialog->show();
        // The window system may call the dialog active before the application has moved
        // its focus there from the main window.
        QTRY_COMPARE(QApplication::activeWindow(), dialog.get());
    }

    RecordingDesktop desktop;
    std::unique_ptr<WorkingFolder> folder;
    std::unique_ptr<General1> main;
    std::unique_ptr<QDialog> dialog;

private Q_SLOTS:
    void init();
    void cleanup();

private:
    QList<SampleFile> m_samples;
};

} // namespace qvext::test
