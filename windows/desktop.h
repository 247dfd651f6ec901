#pragma once

#include <QByteArrayList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace qvext {

// What the windows ask of the desktop: message boxes, starting programs, ending the
// program. Tests put a recording version in its place, so no test waits on a real dialog
// or starts a real editor.
class Desktop {
public:
    virtual ~Desktop() = default;
    // A modal message box with one OK button; returns when it is closed. Details, when
    // given, are behind a button of their own, selectable and copyable.
    virtual void message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                         const QString &text, const QString &details = QString());
    // A modal question with the given buttons, left to right; returns the index of the one
    // chosen. Enter chooses defaultButton, and Escape or the close box escapeButton.
    virtual int ask(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                    const QString &text, const QStringList &buttons, int defaultButton,
                    int escapeButton, const QString &details = QString());
    // Starts a program (a full path) with the given arguments, without a shell and without
    // waiting. Arguments are bytes, handed over as they are: a path need not be UTF-8.
    // False when the program could not be started.
    virtual bool startProgram(const QString &program, const QByteArrayList &arguments);
    // The full path of a program on the PATH, or the empty text.
    virtual QString findProgram(const QString &name);
    // Ends the whole program at once, whatever windows are open.
    virtual void endProgram();
};

} // namespace qvext
