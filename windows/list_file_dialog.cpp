#include "list_file_dialog.h"

#include "General1.h"
#include "controls.h"
#include "desktop.h"
#include "engine_link.h"
#include "folder_browser.h"
#include "fonts.h"
#include "twips.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>

namespace qvext {

ListFileDialog::ListFileDialog(General1 &main, const QString &caption, double clientHeight,
                               const QString &actionCaption)
    : QDialog(&main, kFixedDialog)
    , m_main(main)
{
    setWindowTitle(caption);
    setFont(windowFont());
    setModal(true);
    setFixedSize(twipsSize(2535, clientHeight));

    auto *browser = new FolderBrowser(this, QStringLiteral("*.lst"), main.desktop(), this);
    Drive1 = browser->drives();
    Dir1 = browser->folders();
    File1 = browser->files();
    placeTwips(Drive1, 120, 120, 2295, 315);
    placeTwips(Dir1, 120, 480, 2295, 1215);
    placeTwips(File1, 120, 1680, 2295, 1065);
    Text1 = new QLineEdit(QStringLiteral("default.lst"), this);
    Text1->setObjectName(QStringLiteral("Text1"));
    placeTwips(Text1, 120, 2760, 2295, 285);
    Command1 = makeButton(this, "Command1", actionCaption, 120, 3120, 1095, 375);
    Command1->setDefault(true);
    Command2 = makeButton(this, "Command2", QStringLiteral("&Cancel"), 1320, 3120, 1095, 375);

    connect(File1, &FileNameList::Click, this, &ListFileDialog::File1_Click);
    connect(File1, &FileNameList::DblClick, this, &ListFileDialog::Command1_Click);
    connect(Command1, &QPushButton::clicked, this, &ListFileDialog::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &QDialog::reject);
    centreWindow(this, 175);
}

QString ListFileDialog::chosenPath() const
{
    return joinPath(Dir1->path(), Text1->text());
}

void ListFileDialog::setFocusOrder(const QList<QWidget *> &order)
{
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    m_firstFocus = order.value(0);
}

void ListFileDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_firstFocus)
        m_firstFocus->setFocus(Qt::OtherFocusReason);
}

void ListFileDialog::File1_Click()
{
    Text1->setText(File1->fileName());
}

void ListFileDialog::Command1_Click()
{
    const QString path = chosenPath();
    if (FileError bad = act(path)) {
        // The dialog stays open, so the name can be put right.
        m_main.desktop().message(this, QMessageBox::Warning, QStringLiteral("Q-VEXT"),
                                 QStringLiteral("The file list could not be %1: %2.")
                                     .arg(failedWhat().arg(path), fromEngine(*bad)));
        return;
    }
    accept();
}

} // namespace qvext
