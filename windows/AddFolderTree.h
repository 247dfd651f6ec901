#pragma once

#include "folder_tree.h"

#include <QByteArrayList>
#include <QDialog>
#include <QTimer>
#include <memory>
#include <thread>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qvext {

class FileList;
struct WindowContext;

// Adds to a file list every file under some folders whose name matches a pattern, less
// what the options leave out (an exclude pattern, binary files, hidden folders, links to
// folders); files the list holds already are not added again. The walk goes on a thread
// of its own, so the window keeps painting its progress and Cancel stops it at once; the
// owner takes no input meanwhile, and nothing is added unless the walk ends. Then the
// window closes and a message says what was added, what was left out and why.
class AddFolderTree final : public QDialog {
    Q_OBJECT

public:
    // roots: the folders to walk (a file among them is taken as it is); target: the list
    // that gets the files. The options start as context holds them.
    AddFolderTree(WindowContext &context, FileList &target, QByteArrayList roots,
                  const QString &pattern, QWidget *owner);
    // Stops a walk still going and waits for it.
    ~AddFolderTree() override;

    // Starts the walk with the options shown, which the context keeps for next time.
    void start();
    bool walking() const { return m_worker.joinable(); }
    // How often the progress is shown while the walk goes, in milliseconds.
    void setPaintInterval(int milliseconds) { m_paintTimer.setInterval(milliseconds); }

    // What the message after a walk says: how many files were added from where, how many
    // were skipped and why, which folders were not looked into.
    static QString outcome(const TreeResult &result, qsizetype added, const QString &from);

public Q_SLOTS:
    // Escape, Cancel and the close box: stops a walk, and closes once it has stopped.
    void reject() override;
    void done(int result) override;

private:
    void buildOptions();
    void showProgress();
    void onWalkReturned();

    WindowContext &m_context;
    FileList &m_target;
    const QByteArrayList m_roots;
    const QString m_pattern;

    std::thread m_worker;
    TreeProgress m_progress;
    CancelToken m_cancel;
    std::shared_ptr<TreeResult> m_result;
    QTimer m_paintTimer;

    QLabel *m_folderLabel;
    QLabel *m_patternLabel;
    QLineEdit *m_excludeField;
    QCheckBox *m_binaryBox;
    QCheckBox *m_hiddenBox;
    QCheckBox *m_linksBox;
    QLabel *m_progressLabel;
    QProgressBar *m_busyBar;
    QPushButton *m_startButton;
    QPushButton *m_cancelButton;
};

} // namespace qvext
