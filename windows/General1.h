#pragma once

#include "window_context.h"

#include <QWidget>

class QLabel;
class QListView;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qvext {

class Desktop;
class RunObserver;
class StatusDisplay;
struct ExchangeTexts;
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
    double progressValue() const { return m_progressValue; }

    // Told of every status and progress value a run or preview shows; with paintInterval 0
    // every one is painted. For tests.
    void watchStatus(RunObserver *listener, int paintInterval);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildFileListTab(QWidget *page);
    void buildTextTab(QWidget *page);
    void buildFunctionsTab(QWidget *page);
    void buildAboutLabels(QWidget *page);
    // The status line and progress bar as a run or a preview reports to them.
    StatusDisplay statusDisplay();
    ExchangeTexts typedTexts() const;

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
    // Enables Undo Last Replace when the last run can be undone.
    void refreshUndo();
    // Finishes a run or an undo that an earlier start left cut short, and says so.
    void recoverEarlierWork();

    WindowContext m_context;
    double m_progressValue = 0.0;
    RunObserver *m_statusListener = nullptr;
    int m_paintInterval = 33;
    bool m_shownOnce = false;

    TabControl *m_tabs;
    QListView *m_fileListView;
    QPushButton *m_editListButton;
    QPushButton *m_previewButton;
    QPushButton *m_editFileButton;
    QPlainTextEdit *m_findField;
    QPlainTextEdit *m_replacementField;
    QPushButton *m_replaceButton;
    QPushButton *m_instructionsButton;
    QPushButton *m_openListButton;
    QPushButton *m_saveListButton;
    QPushButton *m_undoButton;
    QLabel *m_picture;
    QLabel *m_versionLabel;
    QProgressBar *m_progressBar;
    QLabel *m_statusLine;
};

} // namespace qvext
