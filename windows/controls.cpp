/*
 * Makes the controls the windows are built from, each named and placed in twips, and the helpers
 * that adjust them: event filters and a delegate installed on list views, custom painting for
 * wrapping buttons and captioned frames, and palette helpers. setBackground and setTextColour work
 * as a pair through the table of background and text roles. Fixing one role also fixes its
 * partner, unless the control set that partner itself. readableTextOn picks black or white by
 * contrastRatio, which is worked out from relative luminance. Filters and delegates are made as
 * children of the view they serve, so they are destroyed with it.
 */
#include "controls.h"

#include "file_list.h"
#include "twips.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <cmath>
#include <utility>

namespace qvext {
namespace {

// Paints the control as usual, then, while it has the focus, the frame in the highlight
// colour over its own frame.
class FocusFrame final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A view being destroyed is no longer a scroll area by the time its focus leaves.
        auto *view = qobject_cast<QAbstractScrollArea *>(watched);
        if (!view)
            return false;
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            view->update(); // the frame lies outside the part the view repaints itself
            return false;
        case QEvent::Paint: {
            // QAbstractScrollArea::event is protected, so the call goes through the public
            // QObject::event, which still reaches the view's override. The view paints itself
            // first, the frame goes on top, and returning true stops a second paint.
            static_cast<QObject *>(view)->event(event);
            if (view->hasFocus())
                paint(view);
            return true;
        }
        default:
            return false;
        }
    }

private:
    // The outer line is the full highlight colour, and the one inside it is the same colour at
    // alpha 110 of 255. Both rectangles are shrunk by one pixel at the right and bottom so the
    // 1-pixel lines fall inside the widget.
    static void paint(QAbstractScrollArea *view)
    {
        QPainter painter(view);
        const QColor outline = view->palette().color(QPalette::Highlight);
        QColor soft = outline;
        soft.setAlpha(110);
        painter.setPen(outline);
        painter.drawRect(view->rect().adjusted(0, 0, -1, -1));
        painter.setPen(soft);
        painter.drawRect(view->rect().adjusted(1, 1, -2, -2));
    }
};

// A row asks for no width of its own, so the list lays it out as wide as the list box and
// the style cuts its text to fit.
class FitToWidthDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // A width of 1 suits a list box of any width; only the style's height is kept.
        return {1, QStyledItemDelegate::sizeHint(option, index).height()};
    }
};

class FirstKeySelects final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        auto *view = static_cast<QAbstractItemView *>(watched);
        QItemSelectionModel *selection = view->selectionModel();
        const QAbstractItemModel *model = view->model();
        // The keypad modifier is ignored so that keypad arrows, Home and End count. Shift, Ctrl or
        // another modifier leaves the key to the view, as does any existing selection.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !selection || !model ||
            selection->hasSelection())
            return false;
        const int rows = model->rowCount(view->rootIndex());
        const QModelIndex current = view->currentIndex();
        int row = -1;
        switch (key->key()) {
        case Qt::Key_Home:
            row = 0;
            break;
        case Qt::Key_End:
            row = rows - 1;
            break;
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_Space:
            // For example, with the focus on row 4 and nothing selected, Down selects row 4, not
            // row 5.
            row = current.isValid() ? current.row() : 0;
            break;
        default:
            return false;
        }
        // Checked after the switch: an empty list leaves the key to the view, which also covers
        // End giving row -1.
        if (rows == 0)
            return false;
        const QModelIndex chosen = model->index(row, 0, view->rootIndex());
        selection->setCurrentIndex(chosen,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->scrollTo(chosen);
        // Returning true consumes the key, so the view does not move on as well.
        return true;
    }
};

// Each background role with the text role drawn on it.
constexpr std::pair<QPalette::ColorRole, QPalette::ColorRole> kRolePairs[] = {
    {QPalette::Window, QPalette::WindowText},       {QPalette::Base, QPalette::Text},
    {QPalette::AlternateBase, QPalette::Text},      {QPalette::Button, QPalette::ButtonText},
    {QPalette::ToolTipBase, QPalette::ToolTipText},
};

QPalette::ColorRole textRoleOn(QPalette::ColorRole background)
{
    for (const auto &[back, text] : kRolePairs) {
        if (back == background)
            return text;
    }
    // Roles outside the table, such as Highlight, give NoRole, and callers then leave the text
    // alone.
    return QPalette::NoRole;
}

QPalette::ColorRole backgroundRoleUnder(QPalette::ColorRole text)
{
    // The first matching pair wins, so Text, shared by Base and AlternateBase, maps back to Base.
    for (const auto &[back, front] : kRolePairs) {
        if (front == text)
            return back;
    }
    return QPalette::NoRole;
}

bool setOnItself(const QWidget *control, QPalette::ColorRole role)
{
    // The attribute says the widget called setPalette at all, and the brush check says this role
    // was among the colours set; only the Active group is looked at.
    return control->testAttribute(Qt::WA_SetPalette) &&
           control->palette().isBrushSet(QPalette::Active, role);
}

// Whether the control or a widget it lies in has fixed the role's colour.
bool fixedFor(const QWidget *control, QPalette::ColorRole role)
{
    // The walk stops at the window, so colours set on whatever owns a dialog do not count.
    for (const QWidget *w = control; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (setOnItself(w, role))
            return true;
    }
    return false;
}

// The widget whose background shows behind the control's window text: the control itself
// or the nearest widget around it that fills its background, at the latest its window.
QWidget *paintsWindowBehind(QWidget *control)
{
    QWidget *w = control;
    // The walk stops at a window, at a widget that fills its own background, or at a widget with
    // no parent.
    while (!w->isWindow() && !w->autoFillBackground() && w->parentWidget())
        w = w->parentWidget();
    return w;
}

void setColour(QWidget *control, QPalette::ColorRole role, const QColor &colour)
{
    QPalette colours = control->palette();
    colours.setColor(role, colour);
    control->setPalette(colours);
}

double luminance(const QColor &colour)
{
    const auto linear = [](double c) {
        // This is the sRGB transfer curve. For example, a channel of 0.5 becomes
        // ((0.555)/1.055)^2.4, about 0.214, and channels up to 0.04045 are just divided by 12.92.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    // The weights add up to 1, so white has a luminance of 1 and black 0.
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

} // namespace

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, double left, double top,
                  double width, double height, Qt::Alignment alignment)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Text always starts at the top of its box; the caller chooses only the horizontal alignment.
    label->setAlignment(alignment | Qt::AlignTop);
    placeTwips(label, left, top, width, height);
    return label;
}

void WrappingButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear(); // the frame and focus as the style draws them; the words below
    painter.drawControl(QStyle::CE_PushButton, option);
    // Taking the style's contents rectangle gives the wrapped words the same padding as an
    // ordinary button's caption.
    const QRect inside = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const int flags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
    style()->drawItemText(&painter, inside, flags, option.palette, isEnabled(), caption,
                          QPalette::ButtonText);
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, double left,
                        double top, double width, double height)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    placeTwips(button, left, top, width, height);
    return button;
}

QListView *makeFileListView(QWidget *parent, const char *name, FileList &list, QObject *context,
                            const std::function<void()> &onSelected)
{
    auto *view = new QListView(parent);
    view->setObjectName(QLatin1String(name));
    view->setModel(&list);
    // Using the list's own selection model makes the selection belong to the list, so any other
    // view of it selects the same entry.
    view->setSelectionModel(list.selectionModel());
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setUniformItemSizes(true);
    elideRowsInTheMiddle(view);
    showFocusFrame(view);
    selectOnFirstKey(view);
    QObject::connect(list.selectionModel(), &QItemSelectionModel::selectionChanged, context,
                     [onSelected](const QItemSelection &selected) {
                         // selectionChanged also fires for a pure deselection, which leaves
                         // selected empty and does not call onSelected. The connection ends when
                         // context is destroyed.
                         if (!selected.isEmpty())
                             onSelected();
                     });
    return view;
}

QRect CaptionedFrame::captionRect() const
{
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, title());
    // Half a space plus one pixel on each side; for example, a 6-pixel space gives 4 pixels, and
    // the caption starts 90 twips from the left edge.
    const int padding = fontMetrics().horizontalAdvance(QLatin1Char(' ')) / 2 + 1;
    return {twipsToPixelsX(90), 0, text.width() + 2 * padding, text.height()};
}

void CaptionedFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect caption = captionRect();
    QStyleOptionFrame frame;
    frame.initFrom(this);
    // The frame's top edge sits at the caption's vertical centre, so its line runs through the
    // caption's middle.
    frame.rect = rect().adjusted(0, caption.center().y(), 0, 0);
    frame.frameShape = QFrame::Box;
    frame.state |= QStyle::State_Sunken;
    frame.lineWidth = 1;
    frame.midLineWidth = 0;
    painter.save();
    // The clip leaves out the caption's rectangle, which breaks the line there; restoring the
    // painter lets the caption itself be drawn.
    painter.setClipRegion(QRegion(rect()).subtracted(caption));
    style()->drawControl(QStyle::CE_ShapedFrame, &frame, &painter, this);
    painter.restore();
    style()->drawItemText(&painter, caption, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                          isEnabled(), title(), QPalette::WindowText);
}

void elideRowsInTheMiddle(QAbstractItemView *view)
{
    view->setItemDelegate(new FitToWidthDelegate(view));
    view->setTextElideMode(Qt::ElideMiddle);
}

void selectOnFirstKey(QAbstractItemView *view)
{
    view->installEventFilter(new FirstKeySelects(view));
}

void chainFocus(const QList<QWidget *> &order)
{
    // Each control is chained to the one before it; a list of 0 or 1 controls does nothing.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void showFocusFromTheStart(QWidget *window)
{
    window->setAttribute(Qt::WA_KeyboardFocusChange);
}

void showFocusFrame(QAbstractScrollArea *view)
{
    view->installEventFilter(new FocusFrame(view));
}

void setBackground(QWidget *control, const QColor &colour, QPalette::ColorRole role)
{
    QPalette colours = control->palette();
    const auto fix = [&](QPalette::ColorRole background) {
        colours.setColor(background, colour);
        const QPalette::ColorRole text = textRoleOn(background);
        // The text is skipped when the role has no text partner or when the control set that text
        // colour itself.
        if (text == QPalette::NoRole || setOnItself(control, text))
            return;
        const QColor readable = readableTextOn(colour);
        colours.setColor(text, readable);
        // Halfway to the background, so what is switched off still looks it.
        colours.setColor(QPalette::Disabled, text,
                         QColor((readable.red() + colour.red()) / 2,
                                (readable.green() + colour.green()) / 2,
                                (readable.blue() + colour.blue()) / 2));
    };
    fix(role);
    // The style draws tabs, scroll bars and buttons in button colours, some of their marks
    // in the window's text colour: they take the window's colour too, so that every mark
    // lies on a colour fixed with it.
    if (role == QPalette::Window && !setOnItself(control, QPalette::Button))
        fix(QPalette::Button);
    // Sunken and raised edges, shaded from the colour as the style shades a theme's window.
    if (role == QPalette::Window) {
        // A palette built from one colour derives its light, mid and dark shades from it.
        const QPalette shades(colour);
        for (const QPalette::ColorRole edge :
             {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
            colours.setColor(edge, shades.color(edge));
    }
    control->setPalette(colours);
    // Without filling, the parent's background would show instead of the Window colour. Text
    // fields paint their Base themselves, so only Window needs this.
    if (role == QPalette::Window)
        control->setAutoFillBackground(true);
}

void setTextColour(QWidget *control, const QColor &colour, QPalette::ColorRole role)
{
    const QPalette::ColorRole background = backgroundRoleUnder(role);
    // Window text lies on whichever widget paints behind it, so that widget, not the control, gets
    // the grey.
    if (background == QPalette::Window) {
        QWidget *behind = paintsWindowBehind(control);
        if (!fixedFor(behind, background))
            setBackground(behind, kDefaultWindowGrey);
    } else if (background != QPalette::NoRole && !fixedFor(control, background)) {
        // For example, red text in a field nobody coloured first gets a white Base and black Text
        // from setBackground. The next line then overwrites the Text with red, so the requested
        // colour wins.
        setBackground(control,
                      background == QPalette::Base ? QColor(Qt::white) : kDefaultWindowGrey,
                      background);
    }
    setColour(control, role, colour);
}

QColor readableTextOn(const QColor &background)
{
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    // Ties go to black. For example, mid grey with luminance 0.214 gives 0.264/0.05 = 5.28 against
    // black and 1.05/0.264 = 3.98 against white, so black is chosen.
    return contrastRatio(background, black) >= contrastRatio(background, white) ? black : white;
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The order of a and b does not matter; black against white gives 1.05/0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace qvext
