/*
 * Edits a working copy of the file list through a folder browser. onLoad copies the main list and
 * pattern in; Add, Add Tree and drops append to the copy, and Remove takes the selected entry out.
 * OK writes the copy and the browser's pattern back before accepting. Every way the dialog ends
 * passes through done, which runs onUnload once to tell the guide of the close, matching the
 * opening call in onLoad. The count label and the scrolling follow the working list's own row
 * signals.
 */
#include "SelectFiles.h"

#include "AddFolderTree.h"
#include "controls.h"
#include "file_drops.h"
#include "folder_browser.h"
#include "folder_paths.h"
#include "fonts.h"
#include "list_opening.h"
#include "twips.h"
#include "window_context.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QShortcut>

namespace qvext {
SelectFiles::SelectFiles(WindowContext &context, QWidget *owner)
    : QDialog(owner, kFixedDialog)
    , m_context(context)
{
    setObjectName(QStringLiteral("SelectFiles"));
    setFont(windowFont());
    setWindowTitle(QStringLiteral("Edit File List"));
    setModal(true);
    setFixedSize(twipsSize(7590, 4995));

    m_frame = new CaptionedFrame(QStringLiteral("Add/Remove Files"), this);
    m_frame->setObjectName(QStringLiteral("Frame1"));
    placeTwips(m_frame, 20, 0, 7560, 4980);
    buildBrowser();
    buildList();
    buildAdditions();
    m_okButton = makeButton(this, "OKBtn", QStringLiteral("&OK"), 5880, 4440, 1575, 375);
    m_okButton->setDefault(true);
    m_okButton->raise(); // it lies over the frame's lower right
    connect(m_okButton, &QPushButton::clicked, this, &SelectFiles::onOkClicked);
    // Focus starts on OK and moves through the browser, the Add and Remove buttons, the list, the
    // pattern row and Add Tree.
    chainFocus({m_okButton, m_browser->drives(), m_browser->folders(), m_browser->files(),
                m_addButton, m_removeButton, m_listView, m_patternField, m_setPatternButton,
                m_addTreeButton});
    m_okButton->setFocus();
    // Runs last, after buildAdditions has connected the working list's change signals, so whatever
    // signals the copy raises reach the count label.
    onLoad();
}

void SelectFiles::buildBrowser()
{
    makeLabel(m_frame, "Label1", QStringLiteral("Local Machine"), 165, 300, 2175, 255,
              Qt::AlignHCenter);
    // The browser starts on kDefaultFilePattern; onLoad replaces that with the pattern kept in the
    // context.
    m_browser = new FolderBrowser(m_frame, kDefaultFilePattern, m_context.desktop, this);
    placeTwips(m_browser->drives(), 120, 600, 2295, 315);
    placeTwips(m_browser->folders(), 120, 960, 2295, 990);
    placeTwips(m_browser->files(), 120, 1995, 2295, 2040);
    // Selecting a name turns Add on, and nothing here turns it off again; Add with nothing
    // selected adds nothing.
    connect(m_browser->files(), &FileNameList::nameSelected, this, &SelectFiles::onNameSelected);

    makeLabel(m_frame, "Label3", QStringLiteral("Pattern:"), 120, 4110, 735, 255);
    m_patternField = new QLineEdit(kDefaultFilePattern, m_frame);
    m_patternField->setObjectName(QStringLiteral("Text1"));
    placeTwips(m_patternField, 720, 4080, 1695, 285);
    m_setPatternButton =
        makeButton(m_frame, "SetPatternBtn", QStringLiteral("&Set Pattern"), 120, 4440, 2295, 375);
    connect(m_setPatternButton, &QPushButton::clicked, this, &SelectFiles::onSetPatternClicked);
}

void SelectFiles::buildList()
{
    m_addButton = makeButton(m_frame, "AddBtn", QStringLiteral("&Add ->"), 2520, 1920, 855, 495);
    m_addButton->setEnabled(false);
    m_removeButton = makeButton(m_frame, "RmvBtn", QStringLiteral("&Remove"), 2520, 2640, 855, 495);
    m_removeButton->setEnabled(false);
    connect(m_addButton, &QPushButton::clicked, this, &SelectFiles::onAddClicked);
    connect(m_removeButton, &QPushButton::clicked, this, &SelectFiles::onRemoveClicked);
    // A double click on a name adds it, as if Add were pressed (the first click of the two
    // has selected it).
    connect(m_browser->files(), &FileNameList::nameDoubleClicked, m_addButton, &QPushButton::click);

    makeLabel(m_frame, "Label2", QStringLiteral("File List"), 3480, 300, 3975, 255,
              Qt::AlignHCenter);
    // Selecting an entry likewise turns Remove on for good.
    m_listView =
        makeFileListView(m_frame, "List1", m_workingList, this, [this] { onEntrySelected(); });
    placeTwips(m_listView, 3480, 600, 3975, 3765);
    // Delete in the list presses Remove, and does nothing when Remove is off.
    auto *remove = new QShortcut(QKeySequence::Delete, m_listView, m_removeButton,
                                 &QPushButton::click, Qt::WidgetShortcut);
    // Holding Delete removes one entry, not one for each repeat.
    remove->setAutoRepeat(false);
}

void SelectFiles::buildAdditions()
{
    // Extended selection lets Add take several names at once.
    m_browser->files()->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Beside the folder list, whose folder it adds; too narrow for its caption on one line.
    m_addTreeButton = new WrappingButton(QStringLiteral("Add &Tree..."), m_frame);
    m_addTreeButton->setObjectName(QStringLiteral("AddTreeBtn"));
    placeTwips(m_addTreeButton, 2520, 1320, 855, 495);
    connect(m_addTreeButton, &QPushButton::clicked, this, &SelectFiles::onAddTreeClicked);
    // Under the list, in the free space left of OK.
    m_countLabel = makeLabel(m_frame, "EntryCount", QString(), 3480, 4470, 2295, 255);
    connect(&m_workingList, &FileList::rowsInserted, this, &SelectFiles::onListChanged);
    connect(&m_workingList, &FileList::rowsRemoved, this, &SelectFiles::onListChanged);
    connect(&m_workingList, &FileList::modelReset, this, &SelectFiles::onListChanged);
    // Scrolls to the last of the inserted rows, so after several are added the newest is in view.
    connect(&m_workingList, &FileList::rowsInserted, this,
            [this](const QModelIndex &, int, int last) {
                m_listView->scrollTo(m_workingList.index(last));
            });
    // Every drop is accepted. The dropped paths are added with the text in the pattern field, even
    // text not yet applied with Set Pattern.
    takeFileDrops(
        m_listView, [] { return true; },
        [this](const QByteArrayList &paths) {
            addDropped(m_context, m_workingList, paths, m_patternField->text(), this);
        });
}

void SelectFiles::onLoad()
{
    m_context.guide.editListOpened();
    m_browser->files()->setPattern(m_context.filePattern);
    // The field shows the pattern as the file list holds it after setting, not the context's text
    // as given.
    m_patternField->setText(m_browser->files()->pattern());
    centreWindow(this, 175);
    m_workingList.copyFrom(m_context.fileList);
}

void SelectFiles::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    showFocusFromTheStart(this);
}

// QDialog ends through done on accept, on reject and on the window's close, so the guide hears of
// the close whichever way it comes; onUnload runs before the base closes the window.
void SelectFiles::done(int result)
{
    onUnload();
    QDialog::done(result);
}

void SelectFiles::onUnload()
{
    // Keeps the guide from hearing of the close twice if done is called again.
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_context.guide.editListClosed();
}

void SelectFiles::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject on Escape; swallowing it leaves only OK and the window's close as ways
    // out.
    if (event->key() == Qt::Key_Escape)
        return; // no cancel button: Escape does nothing here
    QDialog::keyPressEvent(event);
}

void SelectFiles::onNameSelected()
{
    m_addButton->setEnabled(true);
}

void SelectFiles::onEntrySelected()
{
    m_removeButton->setEnabled(true);
}

void SelectFiles::onSetPatternClicked()
{
    m_browser->files()->setPattern(m_patternField->text());
}

void SelectFiles::onAddClicked()
{
    QByteArrayList paths; // nothing selected: nothing to add
    for (const QByteArray &name : m_browser->files()->fileNames())
        paths.append(joinPath(m_browser->folders()->path(), name));
    appendNames(m_context, m_workingList, paths, this);
}

void SelectFiles::onAddTreeClicked()
{
    // Add Tree adds to the working list, not the main one, starting from the browser's current
    // folder and the pattern field's text. The window is freed when it closes, and open returns
    // without waiting for it.
    auto *window = new AddFolderTree(m_context, m_workingList, {m_browser->folders()->path()},
                                     m_patternField->text(), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->open();
}

void SelectFiles::onListChanged()
{
    m_countLabel->setText(entryCount(m_workingList.count()));
}

void SelectFiles::onRemoveClicked()
{
    m_workingList.removeAt(m_workingList.selectedIndex()); // nothing selected: nothing removed
}

void SelectFiles::onOkClicked()
{
    m_context.fileList.copyFrom(m_workingList);
    // The pattern kept is the one the file list uses, last set by Set Pattern or by onLoad, so
    // text in the field that was never applied is dropped.
    m_context.filePattern = m_browser->files()->pattern();
    accept();
}

} // namespace qvext
