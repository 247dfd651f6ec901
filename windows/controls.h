#pragma once

#include <QColor>
#include <QList>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <Qt>
#include <functional>

class QLabel;
class QListView;
class QPushButton;
class QObject;
class QWidget;

namespace qvext {

class FileList;

// A dialog with a fixed border: title bar, window menu and close box, nothing to resize it.
constexpr Qt::WindowFlags kFixedDialog = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint |
                                         Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// Every control is made with the object name tests find it by, its text and its place in
// twips, so a window's layout reads as one line per control.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, double left, double top,
                  double width, double height, Qt::Alignment alignment = Qt::AlignLeft);
// A command button whose caption wraps over several lines when it is wider than the button.
class WrappingButton final : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *event) override;
};

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, double left,
                        double top, double width, double height);

// A list box showing a file list and sharing its selection; onSelected runs whenever the
// user selects an entry.
QListView *makeFileListView(QWidget *parent, const char *name, FileList &list, QObject *context,
                            const std::function<void()> &onSelected);

// Tab moves through the controls in this order, first to last.
void chainFocus(const QList<QWidget *> &order);

void setTextColour(QWidget *control, const QColor &colour,
                   QPalette::ColorRole role = QPalette::WindowText);
// Fills the control's background (or a text field's, with QPalette::Base) with colour.
void setBackground(QWidget *control, const QColor &colour,
                   QPalette::ColorRole role = QPalette::Window);

} // namespace qvext
