#pragma once

#include "desktop.h"

// Every message box would wait for a person; a benchmark lets each one pass unseen and
// takes each question's default answer.
class QuietDesktop final : public qvext::Desktop {
public:
    void message(QWidget *, QMessageBox::Icon, const QString &, const QString &,
                 const QString &) override
    {
    }
    int ask(QWidget *, QMessageBox::Icon, const QString &, const QString &, const QStringList &,
            int defaultButton, int, const QString &) override
    {
        return defaultButton;
    }
    void endProgram() override {}
};
