#pragma once

#include <QColor>
#include <QGroupBox>
#include <QList>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <Qt>
#include <functional>

class QAbstractItemView;
class QAbstractScrollArea;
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
// user selects an entry. Long paths are cut in the middle, so the file name stays in view,
// and the whole path shows when the pointer rests on it.
QListView *makeFileListView(QWidget *parent, const char *name, FileList &list, QObject *context,
                            const std::function<void()> &onSelected);

// A frame with its caption on its top edge, the line running through the caption's middle
// and broken where the caption is.
class CaptionedFrame final : public QGroupBox {
    Q_OBJECT

public:
    using QGroupBox::QGroupBox;
    // Where the caption is drawn, in the frame's coordinates.
    QRect captionRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Rows as wide as the list box and no wider, so long texts are cut in the middle, keeping
// their ends (a path's file name) in view, instead of running off to the right.
void elideRowsInTheMiddle(QAbstractItemView *view);

// In a list box with nothing selected, Down, Up and Space select the row with the focus
// (the first, if none has it) instead of passing it by, Home the first and End the last, as
// a keyboard user expects of a list box they have just tabbed into.
void selectOnFirstKey(QAbstractItemView *view);

// Tab moves through the controls in this order, first to last.
void chainFocus(const QList<QWidget *> &order);

// The style shows which control has the focus only once the user has moved it by keyboard;
// a dialog that opens with its focus on a control shows it from the start.
void showFocusFromTheStart(QWidget *window);

// Draws a frame in the highlight colour round a list box while it has the focus, as the
// style does round a text field; list boxes otherwise show the focus at best on a row.
void showFocusFrame(QAbstractScrollArea *view);

// Colours a window fixes must read the same in every theme, light or dark. So a fixed
// background brings its own text colour (black on a light colour, white on a dark one),
// and a fixed text colour brings its own background where the theme would choose it.

// Fills the control's background (or a text field's, with QPalette::Base) with colour, and
// gives its text the readable colour on it unless the control has its own text colour. A
// window's background colour is its buttons' (tabs', scroll bars') face colour too.
void setBackground(QWidget *control, const QColor &colour,
                   QPalette::ColorRole role = QPalette::Window);
// Colours the control's text. When the background under it is the theme's, that background
// is fixed too: a window's (or the control's own, when it fills it) becomes the light grey
// windows have by default, a text field's white.
void setTextColour(QWidget *control, const QColor &colour,
                   QPalette::ColorRole role = QPalette::WindowText);

// The light grey a window is in the default look.
inline const QColor kDefaultWindowGrey(239, 239, 239);
// Black or white, whichever reads better on background.
QColor readableTextOn(const QColor &background);
// How far apart two colours are in lightness, from 1 (alike) to 21 (black and white), as
// accessibility guides measure it.
double contrastRatio(const QColor &a, const QColor &b);

} // namespace qvext
