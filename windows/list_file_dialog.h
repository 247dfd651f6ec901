#pragma once

#include <QByteArray>
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace qvext {

class FolderBrowser;
struct WindowContext;

// What the Open File List and Save File List As dialogs share: the folder browser showing
// "*.lst" names, the name box and the two buttons. The action takes the path the name box
// stands for (a name in the shown folder, a full path, or one under "~/") and hands it to
// the dialog's own step.
class ListFileDialog : public QDialog {
    Q_OBJECT

public:
    ListFileDialog(WindowContext &context, QWidget *owner, const QString &caption,
                   double clientHeight, const QString &actionCaption);

    // The full path the action works on, as bytes.
    QByteArray chosenPath() const;

protected:
    // Whether the dialog's step may go ahead on path; the dialog stays open when not.
    virtual bool mayAct(const QByteArray &path);
    // The dialog's own step on the chosen path, which says on the status line what it did,
    // or in a message why it failed; the dialog stays open then, so the name can be put
    // right.
    virtual bool act(const QByteArray &path) = 0;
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
    // The name last picked in the file name list, by its bytes, and as the name box shows
    // it: a name that is not UTF-8 cannot be typed, so while the box shows the picked name
    // the action uses these bytes.
    QByteArray m_pickedName;
    QString m_pickedText;
};

} // namespace qvext
