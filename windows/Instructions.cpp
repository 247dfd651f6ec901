/*
 * The guided-walk window is placed beside the main window's right edge and, through an
 * application-wide event filter, keeps itself off every visible dialog and off the controls its
 * text points at. New text, new pointed-at controls and any dialog being shown, hidden, moved or
 * resized all go through keepClearSoon, which merges them into one deferred keepClear pass.
 * keepClear saves the window's place before it first moves aside and returns there once that place
 * is clear, unless the user has moved it since. Closing the window calls the notifyClosed
 * callback.
 */
#include "Instructions.h"

#include "controls.h"
#include "fonts.h"
#include "twips.h"
#include "window_placement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace qvext {

Instructions::Instructions(const QRect &mainFrame, std::function<void()> notifyClosed)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_textLabel(new QLabel(this))
    , m_notifyClosed(std::move(notifyClosed))
{
    setObjectName(QStringLiteral("Instructions"));
    setFont(windowFont());
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Instructions"));
    setFixedSize(twipsSize(3345, 1455));
    setBackground(this, QColor(255, 255, 192));

    m_textLabel->setObjectName(QStringLiteral("Label1"));
    m_textLabel->setWordWrap(true);
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_textLabel->setAutoFillBackground(true);
    placeTwips(m_textLabel, 120, 120, 3120, 1275);
    onLoad(mainFrame);
    // Installed on the application, not on one widget, so dialogs opened by any window reach
    // eventFilter.
    qApp->installEventFilter(this);
}

void Instructions::setText(const QString &text)
{
    // The texts carry CR LF between lines; a label breaks lines at LF alone.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_textLabel->setText(shown);
    keepClearSoon();
}

void Instructions::setPointedAt(std::function<QList<QRect>()> pointedAt)
{
    m_pointedAt = std::move(pointedAt);
    keepClearSoon();
}

void Instructions::keepClearSoon()
{
    // Requests made before the queued pass runs add nothing, so several changes in one burst cost
    // one keepClear.
    if (m_lookPending)
        return;
    m_lookPending = true;
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared before keepClear so that a request made during the pass queues
        // another one.
        m_lookPending = false;
        keepClear();
    });
}

bool Instructions::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize: {
        // A message box is a dialog too.
        auto *dialog = qobject_cast<QDialog *>(watched);
        // Only dialogs that are top-level windows can cover this window; dialogs embedded in
        // another widget are ignored.
        if (dialog && dialog->isWindow())
            keepClearSoon();
        break;
    }
    default:
        break;
    }
    // The filter never consumes the event: it goes on to its target as usual.
    return QWidget::eventFilter(watched, event);
}

void Instructions::keepClear()
{
    // A hidden window covers nothing, so neither the home place nor the moved-to place changes.
    if (!isVisible())
        return;
    QList<QRect> keepClear = m_pointedAt ? m_pointedAt() : QList<QRect>();
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window != this && window->isVisible() && qobject_cast<QDialog *>(window))
            keepClear << window->frameGeometry();
    }
    if (m_home && pos() != m_placedAt)
        m_home.reset(); // the user has moved it: that is its place now
    // Back where it was once that is clear again.
    if (m_home) {
        // The saved place is tested with the current size, because only the position was stored.
        const QRect home(*m_home, frameGeometry().size());
        if (std::none_of(keepClear.begin(), keepClear.end(),
                         [&home](const QRect &r) { return home.intersects(r); })) {
            move(*m_home);
            m_home.reset();
            return;
        }
    }
    const QScreen *screen = this->screen();
    // With no screen, clearPlace gets an empty area.
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const QPoint place = clearPlace(frameGeometry(), keepClear, area);
    // When clearPlace keeps the current corner, nothing moves and any saved home stays for a later
    // pass.
    if (place == frameGeometry().topLeft())
        return;
    // Only the first move aside records home; later moves keep the original place.
    if (!m_home)
        m_home = pos();
    move(place);
    // Lets the next pass tell the user's own moves apart from this one.
    m_placedAt = pos();
}

void Instructions::onLoad(const QRect &mainFrame)
{
    // The left edge sits 2000 twips inside the main frame's right edge, and the top sits 2000
    // twips below the frame's top.
    move(mainFrame.x() + mainFrame.width() - twipsToPixelsX(2000),
         mainFrame.y() + twipsToPixelsY(2000));
}

void Instructions::closeEvent(QCloseEvent *event)
{
    // The owner is told before the close is accepted, whoever started it.
    onUnload();
    event->accept();
}

void Instructions::onUnload()
{
    if (m_notifyClosed)
        m_notifyClosed();
}

} // namespace qvext
