#pragma once

#include "file_list.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace qvext {

class CaptionedFrame;
class FolderBrowser;
struct WindowContext;

// The Edit File List dialog: builds a working copy of the file list by browsing folders;
// OK puts the copy and the pattern in place, closing the window any other way drops both.
// A double click on a file name adds it and Delete in the list removes the selected entry,
// as the buttons do; Escape does nothing, as there is no Cancel.
// Beside that: Add takes every name selected, in the order shown; Add Tree adds a whole
// folder tree (AddFolderTree); files and folders dropped on the list are added; the list
// keeps an added entry in view, and a line under it says how many entries it holds.
class SelectFiles final : public QDialog {
    Q_OBJECT

public:
    SelectFiles(WindowContext &context, QWidget *owner);

    // Runs the closing steps whichever way the dialog ends.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildBrowser();
    void buildList();
    void buildAdditions();

    void onLoad();
    void onUnload();
    void onNameSelected();
    void onEntrySelected();
    void onSetPatternClicked();
    void onAddClicked();
    void onRemoveClicked();
    void onOkClicked();
    void onAddTreeClicked();
    void onListChanged();

    WindowContext &m_context;
    FileList m_workingList; // becomes the file list on OK
    bool m_unloaded = false;

    QPushButton *m_okButton;
    CaptionedFrame *m_frame;
    FolderBrowser *m_browser;
    QPushButton *m_addButton;
    QPushButton *m_removeButton;
    QListView *m_listView;
    QLineEdit *m_patternField;
    QPushButton *m_setPatternButton;
    QPushButton *m_addTreeButton;
    QLabel *m_countLabel;
};

} // namespace qvext
