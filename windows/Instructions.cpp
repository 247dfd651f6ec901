#include "Instructions.h"

#include "controls.h"
#include "fonts.h"
#include "twips.h"

#include <QCloseEvent>
#include <QLabel>

namespace qvext {

Instructions::Instructions(const QRect &mainFrame, std::function<void()> onUnload)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , Label1(new QLabel(this))
    , m_onUnload(std::move(onUnload))
{
    setObjectName(QStringLiteral("Instructions"));
    setFont(windowFont());
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Instructions"));
    setFixedSize(twipsSize(3345, 1455));
    setBackground(this, QColor(255, 255, 192));

    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setAutoFillBackground(true);
    placeTwips(Label1, 120, 120, 3120, 1275);
    Form_Load(mainFrame);
}

void Instructions::setText(const QString &text)
{
    // The texts carry CR LF between lines; a label breaks lines at LF alone.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Label1->setText(shown);
}

void Instructions::Form_Load(const QRect &mainFrame)
{
    move(mainFrame.x() + mainFrame.width() - twipsToPixelsX(2000),
         mainFrame.y() + twipsToPixelsY(2000));
}

void Instructions::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    event->accept();
}

void Instructions::Form_Unload()
{
    if (m_onUnload)
        m_onUnload();
}

} // namespace qvext
