#pragma once

#include "run_types.h"

#include <optional>

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace qvext {

class FolderBrowser;
struct WindowContext;

// What the Open File List and Save File List As dialogs share: the folder browser showing
// "*.lst" names, the name box and the two buttons. The action joins the shown folder and
// the name and hands the path to the dialog's own step.
class ListFileDialog : public QDialog {
    Q_OBJECT

public:
    ListFileDialog(WindowContext &context, QWidget *owner, const QString &caption,
                   double clientHeight, const QString &actionCaption);

    // The full path the action works on.
    QString chosenPath() const;

protected:
    // The dialog's own step on the chosen path; the reason when it failed.
    virtual std::optional<FileFailure> act(const QString &path) = 0;
    // What a failure message says was tried, with the path: "opened from %1".
    virtual QString failedWhat() const = 0;
    // The focus order, first to last; the first control has the focus at opening.
    void setFocusOrder(const QList<QWidget *> &order);
    void showEvent(QShowEvent *event) override;

    WindowContext &m_context;
    FolderBrowser *m_browser;
    QLineEdit *m_nameField;
    QPushButton *m_actionButton;
    QPushButton *m_cancelButton;

private:
    void onNameSelected();
    void onActionClicked();

    QWidget *m_firstFocus = nullptr;
};

} // namespace qvext
