#include "SelectFiles.h"

#include "General1.h"
#include "controls.h"
#include "folder_browser.h"
#include "fonts.h"
#include "twips.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

namespace qvext {
SelectFiles::SelectFiles(General1 &main)
    : QDialog(&main, kFixedDialog)
    , m_main(main)
{
    setObjectName(QStringLiteral("SelectFiles"));
    setFont(windowFont());
    setWindowTitle(QStringLiteral("Edit File List"));
    setModal(true);
    setFixedSize(twipsSize(7590, 4995));

    Frame1 = new QGroupBox(QStringLiteral("Add/Remove Files"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    placeTwips(Frame1, 20, 0, 7560, 4980);
    buildBrowser();
    buildList();
    OKBtn = makeButton(this, "OKBtn", QStringLiteral("&OK"), 5880, 4440, 1575, 375);
    OKBtn->setDefault(true);
    OKBtn->raise(); // it lies over the frame's lower right
    connect(OKBtn, &QPushButton::clicked, this, &SelectFiles::OKBtn_Click);
    setFocusOrder();
    Form_Load();
}

void SelectFiles::buildBrowser()
{
    Label1 = makeLabel(Frame1, "Label1", QStringLiteral("Local Machine"), 165, 300, 2175, 255,
                       Qt::AlignHCenter);
    auto *browser =
        new FolderBrowser(Frame1, QStringLiteral("*.htm*;*.txt"), m_main.desktop(), this);
    Drive1 = browser->drives();
    Dir1 = browser->folders();
    File1 = browser->files();
    placeTwips(Drive1, 120, 600, 2295, 315);
    placeTwips(Dir1, 120, 960, 2295, 990);
    placeTwips(File1, 120, 1995, 2295, 2040);
    connect(File1, &FileNameList::Click, this, &SelectFiles::File1_Click);

    Label3 = makeLabel(Frame1, "Label3", QStringLiteral("Pattern:"), 120, 4110, 735, 255);
    Text1 = new QLineEdit(QStringLiteral("*.htm*;*.txt"), Frame1);
    Text1->setObjectName(QStringLiteral("Text1"));
    placeTwips(Text1, 720, 4080, 1695, 285);
    SetPatternBtn =
        makeButton(Frame1, "SetPatternBtn", QStringLiteral("&Set Pattern"), 120, 4440, 2295, 375);
    connect(SetPatternBtn, &QPushButton::clicked, this, &SelectFiles::SetPatternBtn_Click);
}

void SelectFiles::buildList()
{
    AddBtn = makeButton(Frame1, "AddBtn", QStringLiteral("&Add ->"), 2520, 1920, 855, 495);
    AddBtn->setEnabled(false);
    RmvBtn = makeButton(Frame1, "RmvBtn", QStringLiteral("&Remove"), 2520, 2640, 855, 495);
    RmvBtn->setEnabled(false);
    connect(AddBtn, &QPushButton::clicked, this, &SelectFiles::AddBtn_Click);
    connect(RmvBtn, &QPushButton::clicked, this, &SelectFiles::RmvBtn_Click);

    Label2 = makeLabel(Frame1, "Label2", QStringLiteral("File List"), 3480, 300, 3975, 255,
                       Qt::AlignHCenter);
    List1 = makeFileListView(Frame1, "List1", m_list, this, [this] { List1_Click(); });
    placeTwips(List1, 3480, 600, 3975, 3765);
}

void SelectFiles::setFocusOrder()
{
    const QList<QWidget *> order = {OKBtn,  Drive1, Dir1,  File1,        AddBtn,
                                    RmvBtn, List1,  Text1, SetPatternBtn};
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    OKBtn->setFocus();
}

void SelectFiles::Form_Load()
{
    m_main.guide().editListOpened();
    File1->setPattern(m_main.generalPattern());
    Text1->setText(File1->pattern());
    centreWindow(this, 175);
    m_list.copyFrom(m_main.fileList());
}

void SelectFiles::done(int result)
{
    Form_Unload();
    QDialog::done(result);
}

void SelectFiles::Form_Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_main.guide().editListClosed();
}

void SelectFiles::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        return; // no cancel button: Escape does nothing here
    QDialog::keyPressEvent(event);
}

void SelectFiles::File1_Click()
{
    AddBtn->setEnabled(true);
}

void SelectFiles::List1_Click()
{
    RmvBtn->setEnabled(true);
}

void SelectFiles::SetPatternBtn_Click()
{
    File1->setPattern(Text1->text());
}

void SelectFiles::AddBtn_Click()
{
    const QString name = File1->fileName();
    if (name.isEmpty())
        return; // nothing selected: nothing to add
    m_list.append(joinPath(Dir1->path(), name));
}

void SelectFiles::RmvBtn_Click()
{
    m_list.removeAt(m_list.selectedIndex()); // nothing selected: nothing removed
}

void SelectFiles::OKBtn_Click()
{
    m_main.fileList().copyFrom(m_list);
    m_main.setGeneralPattern(File1->pattern());
    accept();
}

} // namespace qvext
