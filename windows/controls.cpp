#include "controls.h"

#include "file_list.h"
#include "twips.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace qvext {

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, double left, double top,
                  double width, double height, Qt::Alignment alignment)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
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
    view->setSelectionModel(list.selectionModel());
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setUniformItemSizes(true);
    QObject::connect(list.selectionModel(), &QItemSelectionModel::selectionChanged, context,
                     [onSelected](const QItemSelection &selected) {
                         if (!selected.isEmpty())
                             onSelected();
                     });
    return view;
}

void chainFocus(const QList<QWidget *> &order)
{
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void setTextColour(QWidget *control, const QColor &colour, QPalette::ColorRole role)
{
    QPalette colours = control->palette();
    colours.setColor(role, colour);
    control->setPalette(colours);
}

void setBackground(QWidget *control, const QColor &colour, QPalette::ColorRole role)
{
    QPalette colours = control->palette();
    colours.setColor(role, colour);
    control->setPalette(colours);
    if (role == QPalette::Window)
        control->setAutoFillBackground(true);
}

} // namespace qvext
