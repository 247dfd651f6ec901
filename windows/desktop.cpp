#include "desktop.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

namespace qvext {

void Desktop::message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                      const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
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
