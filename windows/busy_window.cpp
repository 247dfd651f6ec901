/*
 * Builds a dialog holding wrapping text, a progress bar and a Cancel button. The owner drives it
 * through setText, setProgress and setCancellable. The window stays hidden until the single-shot
 * delay timer fires, then sizes itself, centres on its owner and shows. The Cancel button, Escape
 * and the close box all lead to reject(). reject() asks only once: it marks the request, disables
 * the button and emits cancelled(). closeEvent never lets the window close itself.
 */
#include "busy_window.h"

#include "controls.h"
#include "fonts.h"
#include "twips.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace qvext {
namespace {

// The bar counts in thousandths, so it moves in tenth-of-a-percent steps whatever the size of the
// 64-bit total.
constexpr int kBarSteps = 1000;

} // namespace

BusyWindow::BusyWindow(QWidget *owner)
    : QDialog(owner, kFixedDialog)
    , m_text(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("BusyWindow"));
    setFont(windowFont());
    setWindowTitle(QStringLiteral("Q-VEXT"));
    m_text->setObjectName(QStringLiteral("BusyText"));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_bar->setObjectName(QStringLiteral("BusyProgress"));
    m_bar->setTextVisible(false);
    // A range of 0 to 0 shows the moving busy bar until setProgress gets a total.
    m_bar->setRange(0, 0);
    m_cancel->setObjectName(QStringLiteral("BusyCancel"));
    // This keeps the button from becoming the default button on focus, so Enter alone does not
    // cancel.
    m_cancel->setAutoDefault(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    setFixedWidth(twipsToPixelsX(5055));
    connect(m_cancel, &QPushButton::clicked, this, &BusyWindow::reject);
    m_delay.setSingleShot(true);
    connect(&m_delay, &QTimer::timeout, this, [this] {
        // Sized at show time so that the fixed-width, word-wrapped text set meanwhile fits its
        // height.
        adjustSize();
        if (parentWidget()) // over the middle of its owner, where the user is working
            move(parentWidget()->frameGeometry().center() - rect().center());
        show();
    });
}

void BusyWindow::showAfter(int delay)
{
    m_delay.start(delay);
}

void BusyWindow::setText(const QString &text)
{
    m_text->setText(text);
}

void BusyWindow::setProgress(std::int64_t done, std::int64_t total)
{
    if (total <= 0) {
        m_bar->setRange(0, 0);
        return;
    }
    m_bar->setRange(0, kBarSteps);
    const double share =
        std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    m_bar->setValue(static_cast<int>(share * kBarSteps));
}

void BusyWindow::setCancellable(bool cancellable)
{
    // Once cancel has been asked, the button stays off even if the work becomes cancellable again.
    m_cancel->setEnabled(cancellable && !m_cancelAsked);
}

void BusyWindow::reject()
{
    // The enabled check means Escape and the close box ask nothing while the work cannot be
    // cancelled.
    if (m_cancelAsked || !m_cancel->isEnabled())
        return;
    m_cancelAsked = true;
    m_cancel->setText(QStringLiteral("Stopping..."));
    m_cancel->setEnabled(false);
    Q_EMIT cancelled();
}

void BusyWindow::closeEvent(QCloseEvent *event)
{
    // The close box asks what Cancel asks; the window goes when the work has stopped.
    reject();
    // Ignoring the event keeps the window open.
    event->ignore();
}

} // namespace qvext
