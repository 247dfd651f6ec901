#include "SelectFiles.h"

#include "General1.h"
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
namespace {

QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QLabel *centredLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return l;
}

} // namespace

SelectFiles::SelectFiles(General1 &main)
    : QDialog(&main, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint)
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
    OKBtn = button(this, "OKBtn", QStringLiteral("&OK"));
    OKBtn->setDefault(true);
    placeTwips(OKBtn, 5880, 4440, 1575, 375);
    OKBtn->raise(); // it lies over the frame's lower right
    connect(OKBtn, &QPushButton::clicked, this, &SelectFiles::OKBtn_Click);
    setFocusOrder();
    Form_Load();
}

void SelectFiles::buildBrowser()
{
    Label1 = centredLabel(Frame1, "Label1", QStringLiteral("Local Machine"));
    placeTwips(Label1, 165, 300, 2175, 255);
    Drive1 = new DriveChooser(Frame1);
    Drive1->setObjectName(QStringLiteral("Drive1"));
    placeTwips(Drive1, 120, 600, 2295, 315);
    Dir1 = new DirectoryList(Frame1);
    Dir1->setObjectName(QStringLiteral("Dir1"));
    placeTwips(Dir1, 120, 960, 2295, 990);
    File1 = new FileNameList(Frame1);
    File1->setObjectName(QStringLiteral("File1"));
    File1->setPattern(QStringLiteral("*.htm*;*.txt"));
    placeTwips(File1, 120, 1995, 2295, 2040);
    new FolderBrowser(Drive1, Dir1, File1, m_main.desktop(), this);
    connect(File1, &FileNameList::Click, this, &SelectFiles::File1_Click);

    Label3 = new QLabel(QStringLiteral("Pattern:"), Frame1);
    Label3->setObjectName(QStringLiteral("Label3"));
    placeTwips(Label3, 120, 4110, 735, 255);
    Text1 = new QLineEdit(QStringLiteral("*.htm*;*.txt"), Frame1);
    Text1->setObjectName(QStringLiteral("Text1"));
    placeTwips(Text1, 720, 4080, 1695, 285);
    SetPatternBtn = button(Frame1, "SetPatternBtn", QStringLiteral("&Set Pattern"));
    placeTwips(SetPatternBtn, 120, 4440, 2295, 375);
    connect(SetPatternBtn, &QPushButton::clicked, this, &SelectFiles::SetPatternBtn_Click);
}

void SelectFiles::buildList()
{
    AddBtn = button(Frame1, "AddBtn", QStringLiteral("&Add ->"));
    AddBtn->setEnabled(false);
    placeTwips(AddBtn, 2520, 1920, 855, 495);
    RmvBtn = button(Frame1, "RmvBtn", QStringLiteral("&Remove"));
    RmvBtn->setEnabled(false);
    placeTwips(RmvBtn, 2520, 2640, 855, 495);
    connect(AddBtn, &QPushButton::clicked, this, &SelectFiles::AddBtn_Click);
    connect(RmvBtn, &QPushButton::clicked, this, &SelectFiles::RmvBtn_Click);

    Label2 = centredLabel(Frame1, "Label2", QStringLiteral("File List"));
    placeTwips(Label2, 3480, 300, 3975, 255);
    List1 = new QListView(Frame1);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setModel(&m_list);
    List1->setSelectionModel(m_list.selectionModel());
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    List1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List1->setUniformItemSizes(true);
    placeTwips(List1, 3480, 600, 3975, 3765);
    connect(m_list.selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected) {
                if (!selected.isEmpty())
                    List1_Click();
            });
}

void SelectFiles::setFocusOrder()
{
    const QList<QWidget *> order = {OKBtn, Drive1, Dir1, File1, AddBtn,
                                    RmvBtn, List1, Text1, SetPatternBtn};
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
