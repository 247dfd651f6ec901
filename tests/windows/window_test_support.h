#pragma once

#include "desktop.h"
#include "run_observer.h"
#include "test_support.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLabel;
class QProgressBar;
class QWidget;

namespace qvext::test {

// Stands in for the desktop: records messages and program starts, finds only the programs
// it is told of, and never blocks.
class RecordingDesktop final : public Desktop {
public:
    struct Message {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };
    struct Start {
        QString program;
        QStringList arguments;
    };

    void message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                 const QString &text) override;
    bool startProgram(const QString &program, const QStringList &arguments) override;
    QString findProgram(const QString &name) override { return programs.value(name); }
    void endProgram() override { ++ended; }

    QList<Message> messages;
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
    void status(StatusRow row, std::int64_t counter) override;
    void progress(double value) override;

    QStringList texts;    // the status line's text at each status
    QList<int> barValues; // the bar's value at each progress value
    QList<double> values; // the progress values reported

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

private:
    TempDir m_files;
    QString m_before;
};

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

} // namespace qvext::test
