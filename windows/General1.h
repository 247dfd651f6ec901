#pragma once

#include "file_list.h"
#include "instructions_guide.h"
#include "scan_replace.h"

#include <QWidget>
#include <array>
#include <string>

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
// progress bar. It holds the state the other windows share.
class General1 final : public QWidget {
    Q_OBJECT

public:
    explicit General1(Desktop &desktop, QWidget *parent = nullptr);
    ~General1() override;

    // Shared with the other windows.
    FileList &fileList() { return m_list; }
    QString generalPattern() const { return m_generalPattern; }
    void setGeneralPattern(const QString &pattern) { m_generalPattern = pattern; }
    InstructionsGuide &guide() { return m_guide; }
    Desktop &desktop() { return m_desktop; }
    // The working text of the last preview, with where its replacements lie.
    struct WorkingText {
        std::string bytes;
        Spans spans;
    };
    const WorkingText &editingArea() const { return EditingArea; }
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
    void setFocusOrder();
    // The status line and progress bar as a run or a preview reports to them.
    StatusDisplay statusDisplay();
    ExchangeTexts typedTexts() const;

    void Form_Load();
    void Form_Unload();
    void SSTab1_Click(int previousTab);
    void List1_Click();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    void MenuOpenFileList_Click();
    void MenuSaveFileListAs_Click();
    void ReplaceWhat_GotFocus();
    void ReplaceWhat_LostFocus();
    void ReplaceWith_GotFocus();
    void ReplaceWith_LostFocus();

    Desktop &m_desktop;
    FileList m_list;
    InstructionsGuide m_guide;
    QString m_generalPattern;
    WorkingText EditingArea; // never shown; the Preview window reads it
    double m_progressValue = 0.0;
    RunObserver *m_statusListener = nullptr;
    int m_paintInterval = 33;
    bool m_shownOnce = false;

    TabControl *SSTab1;
    QListView *List1;
    QPushButton *Command1;
    QPushButton *Command5;
    QPushButton *Command4;
    QLabel *Label1;
    QPlainTextEdit *ReplaceWhat;
    QLabel *Label2;
    QPlainTextEdit *ReplaceWith;
    QPushButton *Command2;
    QPushButton *Command3;
    QPushButton *MenuOpenFileList;
    QPushButton *MenuSaveFileListAs;
    QLabel *Picture1;
    QLabel *lblTitle;
    QLabel *Label6;
    QLabel *lblVersion;
    QLabel *Label4;
    QLabel *Label5;
    QLabel *Label7;
    std::array<QLabel *, 2> Label3;
    QLabel *Label8;
    QProgressBar *ProgBar;
    QLabel *StatBar;
};

} // namespace qvext
