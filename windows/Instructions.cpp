#include "Instructions.h"

#include "controls.h"
#include "fonts.h"
#include "twips.h"

#include <QCloseEvent>
#include <QLabel>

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
}

void Instructions::setText(const QString &text)
{
    // The texts carry CR LF between lines; a label breaks lines at LF alone.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_textLabel->setText(shown);
}

void Instructions::onLoad(const QRect &mainFrame)
{
    move(mainFrame.x() + mainFrame.width() - twipsToPixelsX(2000),
         mainFrame.y() + twipsToPixelsY(2000));
}

void Instructions::closeEvent(QCloseEvent *event)
{
    onUnload();
    event->accept();
}

void Instructions::onUnload()
{
    if (m_notifyClosed)
        m_notifyClosed();
}

} // namespace qvext
