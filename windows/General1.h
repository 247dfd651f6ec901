#pragma once

#include "replacement_run.h"
#include "undo.h"
#include "window_context.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;
class QListView;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QShortcut;

namespace qvext {

class BackgroundWork;
class BusyWindow;
class Desktop;
class StatusDisplay;
struct ExchangeTexts;
struct PreviewWork;
class TabControl;

// The main window: the file list, the two texts, every command, the status line and the
// progress bar. It owns the state the other windows share and hands it to them.
class General1 final : public QWidget {
    Q_OBJECT

public:
    explicit General1(Desktop &desktop, QWidget *parent = nullptr);
    ~General1() override;

    WindowContext &context() { return m_context; }
    // The progress bar's value, unrounded.
    double progressValue() const;
    // A Replace or a preview is going, or its outcome is being shown.
    bool busy() const { return m_activity != Activity::Idle; }

    // Loads the list file at path once the window shows, as Open File List does: the list
    // named on the command line.
    void openListAtStart(const QByteArray &path);

    // Told of every status and progress value a run or preview shows, in order; with
    // paintInterval 0 every one is painted. For tests.
    void watchStatus(RunObserver *listener, int paintInterval);

Q_SIGNALS:
    // A Replace or a preview has ended and its outcome has been shown (a preview's window
    // opens right after).
    void workEnded();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildFileListTab(QWidget *page);
    void buildTextTab(QWidget *page);
    void buildFunctionsTab(QWidget *page);
    void buildAboutLabels(QWidget *page);
    ExchangeTexts typedTexts() const;
    // Says why a regular expression cannot be used, when it cannot.
    bool patternRefused(const ExchangeTexts &texts);

    void onLoad();
    void onUnload();
    void onTabSelected(int previousTab);
    void onEntrySelected();
    void onEditListClicked();
    void onReplaceClicked();
    void onInstructionsClicked();
    void onEditFileClicked();
    void onPreviewClicked();
    void onOpenListClicked();
    void onSaveListClicked();
    void onTextFieldFocusChanged(QPlainTextEdit *field, bool focused);
    void onUndoClicked();
    void onReviewClicked();
    void startUndo(const RunDescription &run);
    void onUndoEnded(const UndoOutcome &outcome);

    enum class Activity { Idle, Replacing, Previewing, Undoing };
    enum class FollowUp { None, RunWithoutUndo, Undo };
    // The commands that would clash with the work are off, and Replace reads "Cancel".
    void enterWork(Activity activity);
    // Undo Last Replace is on when m_lastRun holds a run to take back.
    void leaveWork();
    void cancelWork();
    // Says, where the user looks, that the work is stopping before the program ends.
    void closeAfterWork();
    void startRun(RunRequest request);
    void onRunFinished(const RunOutcome &outcome);
    void onRunEnded(RunRequest request);
    // The preview's worker: the file read and changed, then its lines laid out.
    void startPreview(const QByteArray &entry, const ExchangeTexts &texts);
    void onPreviewEnded(const QByteArray &entry, PreviewWork &result);
    // Presses a focused command button on Enter, which no button does by itself here.
    bool pressOnEnter(QObject *watched, QEvent *event);
    // Enables Undo Last Replace when the last run can be undone, and says on it which run.
    void showUndoable(std::optional<RunDescription> lastRun);
    // Shows a message, with a warning when files failed and their whole list as details.
    void tell(const QString &text, const std::vector<FileFailure> &failures,
              const QString &details);
    // The controls each text of the guided walk points at, in screen coordinates.
    QList<QRect> pointedAt(int text) const;
    // Finishes a run or an undo that an earlier start left cut short, and says so.
    void recoverEarlierWork();

    WindowContext m_context;
    bool m_shownOnce = false;
    bool m_entrySelected = false;
    Activity m_activity = Activity::Idle;
    FollowUp m_followUp = FollowUp::None;
    bool m_closing = false;
    // The run Undo Last Replace takes back; none when there is none.
    std::optional<RunDescription> m_lastRun;
    QString m_replaceCaption = QStringLiteral("&Replace");
    // Where the focus was before the work turned its button off, and where it went.
    QPointer<QWidget> m_focusBefore;
    QPointer<QWidget> m_focusMovedTo;

    TabControl *m_tabs;
    QListView *m_fileListView;
    QPushButton *m_editListButton;
    QPushButton *m_previewButton;
    QPushButton *m_editFileButton;
    QPlainTextEdit *m_findField;
    QCheckBox *m_matchCaseBox;
    QCheckBox *m_wholeWordBox;
    QCheckBox *m_regexBox;
    QPlainTextEdit *m_replacementField;
    QPushButton *m_replaceButton;
    QPushButton *m_instructionsButton;
    QPushButton *m_openListButton;
    QPushButton *m_saveListButton;
    QPushButton *m_undoButton;
    QPushButton *m_reviewButton;
    QLabel *m_picture;
    QLabel *m_versionLabel;
    QProgressBar *m_progressBar;
    QLabel *m_statusLine;
    QShortcut *m_escape;
    std::unique_ptr<StatusDisplay> m_display;
    std::unique_ptr<BusyWindow> m_busyWindow; // while a preview is built or the work stops
    // Last, so it is gone (its work cancelled and waited for) before any control.
    std::unique_ptr<BackgroundWork> m_work;
};

} // namespace qvext
