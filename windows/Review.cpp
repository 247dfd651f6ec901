/*
 * Runs the review window around a ReviewModel: the filter field narrows its rows, the list shows
 * them, and a totals line, a status line with progress bar and Stop, and the Preview, Replace
 * Checked and Close buttons sit below. A ReviewWorker, started last in the constructor, hands
 * found files to onFound and the end of the scan to onScanEnded. Entries the model wants reviewed
 * again go to the worker through reviewAgain and come back through reviewedAgain. Replace Checked
 * copies the model's choices before accepting, for the owner to read afterwards. Previews are
 * built one at a time by BackgroundWork and shown in a modal PreviewCrap.
 */
#include "Review.h"

#include "PreviewCrap.h"
#include "desktop.h"
#include "fonts.h"
#include "messages.h"
#include "path_text.h"
#include "preview_view.h"
#include "preview_work.h"
#include "review_list.h"
#include "review_model.h"
#include "review_worker.h"
#include "twips.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>

namespace qvext {
namespace {

// Every button of the window is made here, with its object name and with auto-default turned off.
QPushButton *reviewButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false); // Enter belongs to the list: it opens the preview
    return button;
}

} // namespace

// The model is built from paths and texts here, before the body moves both into the worker;
// building the worker first would leave the model only moved-from values. m_count is likewise read
// from paths before that move.
Review::Review(QByteArrayList entries, std::vector<std::string> paths, ExchangeTexts texts,
               Desktop &desktop, QWidget *owner)
    : QDialog(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
    , m_desktop(desktop)
    , m_count(paths.size())
    , m_model(new ReviewModel(std::move(entries), paths, texts, this))
{
    setObjectName(QStringLiteral("Review"));
    setFont(windowFont());
    setWindowTitle(tr("Review Changes"));
    setModal(true);
    setSizeGripEnabled(true);

    auto *filterLabel = new QLabel(tr("&Files whose path contains:"), this);
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("ReviewFilter"));
    m_filter->setClearButtonEnabled(true);
    filterLabel->setBuddy(m_filter);
    m_list = new ReviewList(m_model, this);
    m_list->setObjectName(QStringLiteral("ReviewList"));
    m_list->setFont(platformFont(Face::Fixedsys, 9));
    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("ReviewTotals"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("ReviewStatus"));
    m_status->setWordWrap(true); // a long status takes lines, never the window's width
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("ReviewProgress"));
    // QProgressBar counts in int, so a longer list is capped: with 3,000,000,000 paths the range
    // ends at 2,147,483,647, and onFound caps the value the same way.
    m_progress->setRange(0, static_cast<int>(std::min<std::size_t>(m_count, INT_MAX)));
    m_progress->setTextVisible(false);
    m_stopButton = reviewButton(this, "StopScan", tr("S&top Scan"));
    m_previewButton = reviewButton(this, "PreviewOccurrence", tr("&Preview..."));
    m_replaceButton = reviewButton(this, "ReplaceChecked", tr("&Replace Checked"));
    m_closeButton = reviewButton(this, "CloseReview", tr("Close"));

    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(m_filter, 1);
    auto *statusRow = new QHBoxLayout;
    statusRow->addWidget(m_status, 1);
    statusRow->addWidget(m_progress);
    statusRow->addWidget(m_stopButton);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_previewButton);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_replaceButton);
    buttonRow->addWidget(m_closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_totals);
    layout->addLayout(statusRow);
    layout->addLayout(buttonRow);
    // Tab goes filter, list, Preview, Replace Checked, Close, and reaches Stop Scan last.
    setTabOrder(m_filter, m_list);
    setTabOrder(m_list, m_previewButton);
    setTabOrder(m_previewButton, m_replaceButton);
    setTabOrder(m_replaceButton, m_closeButton);
    setTabOrder(m_closeButton, m_stopButton);

    // Each edit of the filter refilters the model at once; each change of the model's totals
    // redraws the totals line and, through it, the state of Replace Checked.
    connect(m_filter, &QLineEdit::textChanged, m_model, &ReviewModel::setFilter);
    connect(m_model, &ReviewModel::totalsChanged, this, &Review::showTotals);
    connect(m_list, &ReviewList::previewAsked, this, &Review::openPreview);
    connect(m_stopButton, &QPushButton::clicked, this, &Review::onStopClicked);
    // The button previews the list's current row, as asking from the list does; openPreview
    // refuses rows that are not checkable.
    connect(m_previewButton, &QPushButton::clicked, this,
            [this] { openPreview(m_list->currentIndex()); });
    connect(m_replaceButton, &QPushButton::clicked, this, &Review::onReplaceClicked);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // Ctrl+A and Ctrl+Shift+A pass true and false to the model's checkAllShown.
    auto *checkAll = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_A), this);
    connect(checkAll, &QShortcut::activated, this, [this] { m_model->checkAllShown(true); });
    auto *uncheckAll = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), this);
    connect(uncheckAll, &QShortcut::activated, this, [this] { m_model->checkAllShown(false); });

    m_previewWork = std::make_unique<BackgroundWork>(m_quiet);
    m_worker = std::make_unique<ReviewWorker>(std::move(paths), std::move(texts));
    // The worker's callbacks are all set before the worker is started, so they are in place for
    // its first report.
    m_worker->onFound = [this](std::vector<ListingReview> found, std::size_t done) {
        onFound(std::move(found), done);
    };
    m_worker->onScanEnded = [this](bool stopped) { onScanEnded(stopped); };
    m_worker->onReviewedAgain = [this](std::uint64_t request, ListingReview review) {
        m_model->reviewedAgain(request, std::move(review));
    };
    // The request number goes to the worker with the entries and comes back with the new review
    // through reviewedAgain.
    m_model->reviewAgain = [this](std::uint64_t request, std::size_t file,
                                  std::vector<std::size_t> again,
                                  std::vector<OccurrenceChoice> before) {
        m_worker->reviewAgain({request, file, std::move(again), std::move(before)});
    };

    // Large, but within the room the screen leaves, with some for the frame and title bar.
    const QSize frameRoom(16, 48);
    // Without a screen the room is the wanted size itself, so boundedTo changes nothing; with an
    // available area of 1366 by 728 the room is 1350 by 680, and the window is no larger.
    const QSize room =
        screen() ? screen()->availableGeometry().size() - frameRoom : twipsSize(12000, 7200);
    resize(twipsSize(12000, 7200).boundedTo(room));
    centreWindow(this, 175);
    m_list->setFocus(Qt::OtherFocusReason);
    // Shows the totals before any file is found and, with m_scanning still true, leaves Replace
    // Checked off until the scan ends.
    showTotals();
    m_worker->start();
}

Review::~Review() = default;

void Review::onFound(std::vector<ListingReview> found, std::size_t done)
{
    // Kept for the message onScanEnded writes. The status changes only while scanning, so a report
    // handled after the end leaves the final message in place.
    m_done = done;
    m_model->add(std::move(found));
    m_progress->setValue(static_cast<int>(std::min<std::size_t>(done, INT_MAX)));
    if (m_scanning)
        m_status->setText(tr("Scanning: %1 of %2 file(s) scanned...").arg(done).arg(m_count));
}

void Review::onScanEnded(bool stopped)
{
    // Clearing m_scanning is what lets updateButtons turn Replace Checked on; the bar is filled
    // whether the scan finished or was stopped.
    m_scanning = false;
    m_stopButton->setEnabled(false);
    m_progress->setValue(m_progress->maximum());
    if (stopped)
        m_status->setText(tr("Scan stopped after %1 of %2 file(s): the files after those are "
                             "not in this review, and Replace Checked leaves them as they are.")
                              .arg(m_done)
                              .arg(m_count));
    else
        m_status->setText(tr("Scan complete: %1 file(s) scanned.").arg(m_done));
    updateButtons();
    Q_EMIT scanEnded();
}

void Review::onStopClicked()
{
    // Only the button is turned off here: m_scanning stays true, keeping Replace Checked off,
    // until the worker reports the end through onScanEnded.
    m_worker->stopScan();
    m_stopButton->setEnabled(false);
}

// Followed by updateButtons, because the checked occurrences and the pending re-reviews both
// decide whether Replace Checked may be on.
void Review::showTotals()
{
    const ReviewModel::Totals &t = m_model->totals();
    QString text = tr("%1 of %2 occurrence(s) checked, in %3 of %4 file(s).")
                       .arg(t.checkedOccurrences)
                       .arg(t.occurrences)
                       .arg(t.checkedFiles)
                       .arg(t.files);
    // The unreadable and pending sentences are added only when their counts are above zero.
    if (t.unreadable > 0)
        text += QLatin1Char(' ') + tr("%1 file(s) cannot be read.").arg(t.unreadable);
    if (m_model->pending() > 0)
        text += QLatin1Char(' ') +
                tr("%1 file(s) listed again are being reviewed again.").arg(m_model->pending());
    m_totals->setText(text);
    updateButtons();
}

void Review::updateButtons()
{
    // Needs all three: the scan over, no entry waiting to be reviewed again, and at least one
    // occurrence checked.
    m_replaceButton->setEnabled(!m_scanning && m_model->pending() == 0 &&
                                m_model->totals().checkedOccurrences > 0);
}

void Review::onReplaceClicked()
{
    // The same test as updateButtons, read back from the button, so a call that arrives while it
    // is off accepts nothing.
    if (!m_replaceButton->isEnabled())
        return;
    // Copied before accept so the owner can read them through choices() and leftOut() once exec
    // returns; ending any other way leaves both null.
    m_choices = m_model->choices();
    m_leftOut = m_model->leftOut();
    accept();
}

void Review::openPreview(const QModelIndex &index)
{
    const std::optional<ReviewModel::Place> at = m_model->place(index);
    // Nothing starts for an index with no place, while another preview is being prepared, while
    // the preview work is busy, or for a row without a check box.
    if (!at || m_previewing || m_previewWork->busy() ||
        !(m_model->flags(index) & Qt::ItemIsUserCheckable))
        return;
    const std::size_t entry = at->entry;
    // The preview shows only the checked occurrences as changes: it opens at the one asked
    // for, or the next checked one.
    const OccurrenceChoice checked = *m_model->checkedOf(entry);
    // Counts the checked occurrences before the one asked for, which gives its index among the
    // preview's changes. With occurrences 0 and 2 checked, asking for 2 gives 1, and asking for
    // the unchecked 1 also gives 1, landing on occurrence 2; a row with no occurrence gives 0, the
    // first checked change.
    std::uint64_t ordinal = 0;
    for (std::uint64_t i = 0; i < at->occurrence.value_or(0); ++i)
        ordinal += checked.chosen(i) ? 1 : 0;
    // The earlier entries' choices as they are now, for the worker to read alone.
    std::vector<OccurrenceChoice> earlier;
    for (const OccurrenceChoice *choice : m_model->earlierOf(entry))
        earlier.push_back(*choice);
    // Holds off a second request until the completion clears it; the status text is kept so it can
    // be put back then.
    m_previewing = true;
    setCursor(Qt::BusyCursor);
    const QString before = m_status->text();
    m_status->setText(tr("Preparing the preview..."));
    // The task fills the result and the completion reads it, so both hold it through a shared
    // pointer.
    auto result = std::make_shared<PreviewWork>();
    m_previewWork->start(
        [result, path = m_model->paths()[entry], texts = m_model->texts(),
         earlier = std::move(earlier), checked](RunObserver &, const CancelToken &cancel) {
            // The pointers are taken inside the task, to the copies it captured, so none of them
            // points into the model while the worker reads.
            EarlierListings pointers;
            for (const OccurrenceChoice &choice : earlier)
                pointers.push_back(&choice);
            takePreview(*result, previewListing(path, texts, pointers, &cancel, &checked), path,
                        cancel);
        },
        nullptr,
        [this, result, entry, ordinal, before] {
            m_previewing = false;
            unsetCursor();
            m_status->setText(before);
            if (result->failure) {
                m_desktop.message(this, QMessageBox::Warning, Messages::title(),
                                  tr("The file %1 cannot be previewed: %2.")
                                      .arg(displayPath(m_model->entryBytes(entry)),
                                           Messages::reason(*result->failure)));
            } else if (!result->cancelled) {
                // PreviewCrap names its view PreviewText, and findChild relies on that name; if no
                // view is found, the preview opens without moving to the change.
                PreviewCrap window(std::move(result->document),
                                   displayPath(m_model->entryBytes(entry)), this);
                // Once the window shows, so the change is placed in the view it has then.
                if (auto *view = window.findChild<PreviewView *>(QStringLiteral("PreviewText")))
                    QTimer::singleShot(0, view, [view, ordinal] {
                        view->showChange(static_cast<std::size_t>(ordinal));
                    });
                // Blocks until the preview window closes, so previewEnded follows the close.
                window.exec();
            }
            Q_EMIT previewEnded();
        });
}

} // namespace qvext
