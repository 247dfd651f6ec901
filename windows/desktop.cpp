#include "desktop.h"

#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

namespace qvext {

void Desktop::message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                      const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

int Desktop::ask(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                 const QStringList &buttons, int defaultButton, int escapeButton)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    QList<QPushButton *> made;
    for (const QString &caption : buttons)
        made.append(box.addButton(caption, QMessageBox::ActionRole));
    if (QPushButton *chosen = made.value(defaultButton))
        box.setDefaultButton(chosen);
    if (QPushButton *chosen = made.value(escapeButton))
        box.setEscapeButton(chosen);
    box.exec();
    const qsizetype index = made.indexOf(box.clickedButton());
    return index >= 0 ? static_cast<int>(index) : escapeButton;
}

bool Desktop::startProgram(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

QString Desktop::findProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

void Desktop::endProgram()
{
    QCoreApplication::quit();
}

} // namespace qvext
