#pragma once

#include "file_list.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace qvext {

class DirectoryList;
class DriveChooser;
class FileNameList;
class General1;

// The Edit File List dialog: builds a working copy of the file list by browsing folders;
// OK puts the copy and the pattern in place, closing the window any other way drops both.
class SelectFiles final : public QDialog {
    Q_OBJECT

public:
    explicit SelectFiles(General1 &main);

    // Runs the closing steps whichever way the dialog ends.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildBrowser();
    void buildList();
    void setFocusOrder();

    void Form_Load();
    void Form_Unload();
    void File1_Click();
    void List1_Click();
    void SetPatternBtn_Click();
    void AddBtn_Click();
    void RmvBtn_Click();
    void OKBtn_Click();

    General1 &m_main;
    FileList m_list; // the dialog list
    bool m_unloaded = false;

    QPushButton *OKBtn;
    QGroupBox *Frame1;
    QLabel *Label1;
    DriveChooser *Drive1;
    DirectoryList *Dir1;
    FileNameList *File1;
    QPushButton *AddBtn;
    QPushButton *RmvBtn;
    QLabel *Label2;
    QListView *List1;
    QLabel *Label3;
    QLineEdit *Text1;
    QPushButton *SetPatternBtn;
};

} // namespace qvext
