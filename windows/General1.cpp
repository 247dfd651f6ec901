/*
 * The main window: three tabs hold the file list, the search and replacement texts, and the
 * commands, and every long task (a run, an undo, a preview) goes through a single BackgroundWork.
 * enterWork records the activity, turns Replace into Cancel (or off, for an undo) and turns the
 * clashing buttons off. Each task's first lambda runs on the worker, and its results go back
 * through shared_ptrs to the end lambda on the window's thread, which calls leaveWork and reports.
 * A run's outcome handler can set m_followUp, so that a run without undo, or an undo, starts only
 * after the first run has ended. Closing while busy cancels the work, shows a stopping window, and
 * lets the end lambda end the program instead.
 */
#include "General1.h"

#include "OpenFileList.h"
#include "PreviewCrap.h"
#include "Review.h"
#include "SaveFileListAs.h"
#include "SelectFiles.h"
#include "background_work.h"
#include "busy_window.h"
#include "controls.h"
#include "desktop.h"
#include "editor_launch.h"
#include "engine_link.h"
#include "file_drops.h"
#include "fonts.h"
#include "list_opening.h"
#include "messages.h"
#include "path_text.h"
#include "preview.h"
#include "preview_work.h"
#include "recovery.h"
#include "regex_matcher.h"
#include "replacement_run.h"
#include "status_display.h"
#include "tab_control.h"
#include "twips.h"
#include "undo.h"
#include "version.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace qvext {
namespace {

QPushButton *button(QWidget *page, const char *name, const QString &caption, double left,
                    double top, double width, double height)
{
    QPushButton *b = makeButton(page, name, caption, left, top, width, height);
    b->setAutoDefault(false); // no default button: Enter runs only a focused button
    return b;
}

// A search option, in the row below the search text.
QCheckBox *optionBox(QWidget *page, const char *name, const QString &caption, double left,
                     double width)
{
    auto *box = new QCheckBox(caption, page);
    box->setObjectName(QLatin1String(name));
    placeTwips(box, left, 2355, width, 255);
    return box;
}

// Fixed-pitch, unwrapped, with both scroll bars always shown. Tab moves the focus instead of
// typing a tab, so the fields take part in the window's focus chain. textColour is the text's
// colour until the field first gains or loses the focus.
QPlainTextEdit *textField(QWidget *page, const char *name, double left, double top, double width,
                          double height, const QColor &textColour)
{
    auto *field = new QPlainTextEdit(page);
    field->setObjectName(QLatin1String(name));
    field->setFont(platformFont(Face::Fixedsys, 9));
    field->setLineWrapMode(QPlainTextEdit::NoWrap);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    field->setTabChangesFocus(true);
    setBackground(field, Qt::white, QPalette::Base);
    setTextColour(field, textColour, QPalette::Text);
    placeTwips(field, left, top, width, height);
    return field;
}

// How long work goes before the busy window shows, so that quick work does not flash it.
constexpr int kBusyWindowDelay = 400;

// The preview's work as one: reading and changing the file is the first half, laying out
// its lines the second.
class PreviewProgress final : public RunObserver {
public:
    // Both halves map onto one bar: file progress of done out of total shows as done of 2*total,
    // and layout shows as total+done of 2*total. For example, with a total of 100, reading half
    // the file shows 50/200 (25%), and laying out 50 of 100 lines shows 150/200 (75%).
    explicit PreviewProgress(RunObserver &shown)
        : m_shown(shown)
    {
    }
    void status(Phase phase, std::int64_t counter) override { m_shown.status(phase, counter); }
    void progress(std::size_t fileNumber, std::size_t fileCount) override
    {
        m_shown.progress(fileNumber, fileCount);
    }
    void fileProgress(std::int64_t done, std::int64_t total) override
    {
        m_shown.fileProgress(done, 2 * total);
    }
    void laidOut(std::size_t done, std::size_t total)
    {
        const auto whole = static_cast<std::int64_t>(total);
        m_shown.fileProgress(whole + static_cast<std::int64_t>(done), 2 * whole);
    }

private:
    RunObserver &m_shown;
};

// Blank entries do not count, so a list holding only empty lines names no file.
bool namesAnyFile(const FileList &list)
{
    const QByteArrayList &entries = list.entries();
    return std::any_of(entries.begin(), entries.end(),
                       [](const QByteArray &entry) { return !entry.isEmpty(); });
}

} // namespace

General1::General1(Desktop &desktop, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_context(desktop, [this] { return frameGeometry(); })
{
    setObjectName(QStringLiteral("General1"));
    setFont(windowFont());
    setWindowTitle(mainWindowCaption());
    setWindowIcon(QIcon(QStringLiteral(":/qvext/icon.png")));
    setFixedSize(twipsSize(5055, 4920));
    setBackground(this, QColor(192, 192, 192));

    m_tabs = new TabControl(
        {QStringLiteral("File List"), QStringLiteral("Text/Code"), QStringLiteral("Functions")},
        twipsToPixelsY(295), this);
    m_tabs->setObjectName(QStringLiteral("SSTab1"));
    placeTwips(m_tabs, 0, 0, 5055, 4935);
    buildFileListTab(m_tabs->page(0));
    buildTextTab(m_tabs->page(1));
    buildFunctionsTab(m_tabs->page(2));
    // The window opens on the Functions tab.
    m_tabs->setCurrentTab(2);
    connect(m_tabs, &TabControl::tabSelected, this, &General1::onTabSelected);
    // The File List tab's buttons left to right, as they stand below the list.
    chainFocus({m_tabs->tabRow(), m_editListButton, m_previewButton, m_editFileButton,
                m_fileListView, m_findField, m_matchCaseBox, m_wholeWordBox, m_regexBox,
                m_replacementField, m_replaceButton, m_openListButton, m_saveListButton, m_picture,
                m_instructionsButton, m_undoButton, m_reviewButton});
    // pressOnEnter needs the filter on every command button, because no button is a default one.
    for (QPushButton *command :
         {m_editListButton, m_previewButton, m_editFileButton, m_replaceButton,
          m_instructionsButton, m_openListButton, m_saveListButton, m_undoButton, m_reviewButton})
        command->installEventFilter(this);
    // From every tab, as the button is on one only.
    auto *review = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    review->setContext(Qt::WindowShortcut);
    connect(review, &QShortcut::activated, this, &General1::onReviewClicked);
    // Things that share the context write the status line through this.
    m_context.showStatus = [this](const QString &text) { m_statusLine->setText(text); };
    // The guide asks pointedAt which parts of the window its texts point to.
    m_context.guide.setPointedAt([this](int text) { return pointedAt(text); });

    // The display is made before the work, because the work reports progress to it.
    m_display = std::make_unique<StatusDisplay>(m_statusLine, m_progressBar);
    m_work = std::make_unique<BackgroundWork>(*m_display);
    // The window has no cancel button: Escape only stops work that is going.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WindowShortcut);
    m_escape->setEnabled(false);
    connect(m_escape, &QShortcut::activated, this, &General1::cancelWork);
    // onLoad runs last, since it fills the version label built above.
    onLoad();
}

General1::~General1() = default;

void General1::buildFileListTab(QWidget *page)
{
    m_fileListView =
        makeFileListView(page, "List1", m_context.fileList, this, [this] { onEntrySelected(); });
    m_fileListView->setFont(platformFont(Face::Terminal, 6, true));
    setBackground(m_fileListView, Qt::white, QPalette::Base);
    setTextColour(m_fileListView, Qt::black, QPalette::Text);
    placeTwips(m_fileListView, 120, 480, 4815, 3900);
    // Files and folders dragged from a file manager, while no work uses the list.
    takeFileDrops(
        m_fileListView, [this] { return !busy(); },
        [this](const QByteArrayList &paths) {
            addDropped(m_context, m_context.fileList, paths, m_context.filePattern, this);
        });

    m_editListButton =
        button(page, "Command1", QStringLiteral("&Edit List..."), 120, 4440, 1695, 375);
    m_editListButton->setFont(platformFont(Face::MsSansSerif, 8.25, true));
    m_previewButton =
        button(page, "Command5", QStringLiteral("&Preview with changes..."), 1800, 4440, 1815, 375);
    // Preview and Edit File stay off until onEntrySelected sees a selection.
    m_previewButton->setEnabled(false);
    m_editFileButton =
        button(page, "Command4", QStringLiteral("&Edit File..."), 3600, 4440, 1335, 375);
    m_editFileButton->setEnabled(false);
    connect(m_editListButton, &QPushButton::clicked, this, &General1::onEditListClicked);
    connect(m_previewButton, &QPushButton::clicked, this, &General1::onPreviewClicked);
    connect(m_editFileButton, &QPushButton::clicked, this, &General1::onEditFileClicked);
}

void General1::buildTextTab(QWidget *page)
{
    makeLabel(page, "Label1", QStringLiteral("Replace this:"), 120, 480, 2655, 255);
    // A row shorter than its fixed design, for the search options below it.
    m_findField = textField(page, "ReplaceWhat", 120, 720, 4800, 1605, QColor(192, 192, 192));
    m_matchCaseBox = optionBox(page, "MatchCase", QStringLiteral("Match &case"), 120, 1275);
    // A new search matches case unless the user turns this off.
    m_matchCaseBox->setChecked(true);
    m_wholeWordBox = optionBox(page, "WholeWord", QStringLiteral("&Whole word"), 1395, 1305);
    m_regexBox =
        optionBox(page, "RegularExpression", QStringLiteral("Regular e&xpression"), 2700, 2220);
    m_regexBox->setToolTip(tr("Perl's syntax (PCRE2); $1, ${name} and $$ in the replacement"));
    makeLabel(page, "Label2", QStringLiteral("With this:"), 120, 2640, 2535, 255);
    m_replacementField = textField(page, "ReplaceWith", 120, 2880, 4800, 1935, Qt::black);
    // The filter recolours these fields as they gain and lose the focus.
    m_findField->installEventFilter(this);
    m_replacementField->installEventFilter(this);
}

void General1::buildFunctionsTab(QWidget *page)
{
    m_replaceButton = button(page, "Command2", QStringLiteral("&Replace"), 120, 480, 4815, 495);
    m_replaceButton->setFont(platformFont(Face::MsSansSerif, 8.25, true));
    m_instructionsButton =
        button(page, "Command3", QStringLiteral("&Instructions"), 120, 1080, 4815, 495);
    m_openListButton = button(page, "MenuOpenFileList", QStringLiteral("&Open File List..."), 120,
                              1680, 2415, 375);
    m_saveListButton = button(page, "MenuSaveFileListAs", QStringLiteral("&Save File List As..."),
                              2520, 1680, 2415, 375);
    connect(m_replaceButton, &QPushButton::clicked, this, &General1::onReplaceClicked);
    connect(m_instructionsButton, &QPushButton::clicked, this, &General1::onInstructionsClicked);
    connect(m_openListButton, &QPushButton::clicked, this, &General1::onOpenListClicked);
    connect(m_saveListButton, &QPushButton::clicked, this, &General1::onSaveListClicked);
    // In the free space below the picture, clear of every other control; too narrow for its
    // caption on one line.
    m_undoButton = new WrappingButton(QStringLiteral("&Undo Last Replace"), page);
    m_undoButton->setObjectName(QStringLiteral("UndoLastReplace"));
    m_undoButton->setAutoDefault(false);
    placeTwips(m_undoButton, 120, 2880, 780, 735);
    connect(m_undoButton, &QPushButton::clicked, this, &General1::onUndoClicked);
    // In the free space below Undo Last Replace, as narrow.
    m_reviewButton = new WrappingButton(QStringLiteral("Re&view..."), page);
    m_reviewButton->setObjectName(QStringLiteral("ReviewChanges"));
    m_reviewButton->setAutoDefault(false);
    m_reviewButton->setToolTip(
        tr("See every change before anything is written, and choose which to make (Ctrl+R)"));
    placeTwips(m_reviewButton, 120, 3660, 780, 375);
    connect(m_reviewButton, &QPushButton::clicked, this, &General1::onReviewClicked);

    m_picture = new QLabel(page);
    m_picture->setObjectName(QStringLiteral("Picture1"));
    m_picture->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_picture->setFocusPolicy(Qt::TabFocus);
    const QPixmap picture(QStringLiteral(":/qvext/picture.png"));
    m_picture->setPixmap(picture);
    m_picture->move(twipsToPixelsX(240), twipsToPixelsY(2160));
    // Two extra pixels each way leave room for the one-pixel box border on both sides.
    m_picture->resize(picture.size() + QSize(2, 2)); // sized to its picture and border

    buildAboutLabels(page);

    m_progressBar = new QProgressBar(page);
    m_progressBar->setObjectName(QStringLiteral("ProgBar"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    // Its trough is drawn in a field's colour, which a dark scheme makes dark: in this fixed
    // grey window it stays light.
    setBackground(m_progressBar, Qt::white, QPalette::Base);
    placeTwips(m_progressBar, 120, 4080, 4815, 375);

    m_statusLine = makeLabel(page, "StatBar", QStringLiteral("Ready."), 120, 4560, 4815, 255);
    m_statusLine->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_statusLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setBackground(m_statusLine, QColor(192, 192, 192));
}

void General1::buildAboutLabels(QWidget *page)
{
    QLabel *title =
        makeLabel(page, "lblTitle", QStringLiteral("Quillfen VEXT"), 960, 2120, 3495, 255);
    QLabel *subtitle =
        makeLabel(page, "Label6", QStringLiteral("Verbatim Exchange Tool"), 960, 2280, 3375, 255);
    m_versionLabel =
        makeLabel(page, "lblVersion", QStringLiteral("lblVersion"), 960, 2470, 3855, 255);
    QLabel *copyright =
        makeLabel(page, "Label4", QStringLiteral("\u00a9 2026 The Quillfen VEXT authors"), 960,
                  2670, 2055, 255);
    QLabel *author =
        makeLabel(page, "Label5", QStringLiteral("Programmed by the Quillfen VEXT team"), 960, 2880,
                  3615, 255);
    QLabel *website =
        makeLabel(page, "Label7", QStringLiteral("www.quillfen.example"), 960, 3050, 1575, 255);
    QLabel *support = makeLabel(page, "Label3(0)", QStringLiteral("support@quillfen.example"), 2760,
                                3050, 1815, 255);
    QLabel *warranty =
        makeLabel(page, "Label3(1)",
                  QStringLiteral("This program is provided to you without warranties of any "
                                 "kind, express or implied. Neither its maker, its author nor "
                                 "any other party is liable for any actual or consequential "
                                 "damage arising from the use of this program or the "
                                 "inability to use it."),
                  960, 3220, 3975, 615);
    warranty->setWordWrap(true);
    QLabel *thanks = makeLabel(page, "Label8",
                               QStringLiteral("Thanks to Ada Wren, Tomas Greel and Ilse Marrow."),
                               960, 3840, 3975, 255);
    // Every label in the about block shares one small font.
    const QFont small = platformFont(Face::SmallFonts, 6);
    for (QLabel *about :
         {title, subtitle, m_versionLabel, copyright, author, website, support, warranty, thanks})
        about->setFont(small);
}

double General1::progressValue() const
{
    return m_display->progressValue();
}

// A null listener restores the given paint interval.
void General1::watchStatus(RunObserver *listener, int paintInterval)
{
    m_display->listener = listener;
    // A listener hears every report, in order.
    m_work->setPaintInterval(listener ? 0 : paintInterval);
}

// Sets the default file pattern for the dialogs that add files, and the version text.
void General1::onLoad()
{
    centreWindow(this, 175);
    m_context.filePattern = kDefaultFilePattern;
    m_versionLabel->setText(versionText());
}

void General1::openListAtStart(const QByteArray &path)
{
    // Queued behind the window's showing, so a message about the file stands over it.
    QTimer::singleShot(0, this, [this, path] { openListFile(m_context, this, path); });
}

// Runs only on the first show, so a later show does not move the focus or recover again.
void General1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_tabs->tabRow()->setFocus(Qt::OtherFocusReason);
        // Once the window is on screen, so that what is found can be said over it.
        QTimer::singleShot(0, this, &General1::recoverEarlierWork);
    }
}

void General1::closeEvent(QCloseEvent *event)
{
    if (busy()) {
        // The program ends once the work has stopped, so no file is left half changed.
        event->ignore();
        closeAfterWork();
        return;
    }
    event->accept();
    onUnload();
}

// m_closing makes a second close request a no-op. A busy window the preview made is reused; it
// cannot be cancelled and is shown at once, with no delay. Each end lambda sees m_closing and
// calls onUnload once the work has stopped.
void General1::closeAfterWork()
{
    if (m_closing)
        return;
    m_closing = true;
    cancelWork();
    if (!m_busyWindow)
        m_busyWindow = std::make_unique<BusyWindow>(this);
    m_busyWindow->setText(Messages::stoppingToClose());
    m_busyWindow->setCancellable(false);
    m_busyWindow->showAfter(0);
}

void General1::onUnload()
{
    // The stopping window refuses to be closed by hand, and quitting closes every window
    // first: left up, it would keep the program from ending.
    m_busyWindow.reset();
    m_context.desktop.endProgram();
}

void General1::onTabSelected(int)
{
    m_context.guide.tabSelected(m_tabs->currentTab());
}

// The selection is remembered even while busy, so leaveWork can turn Preview and Edit File on
// afterwards.
void General1::onEntrySelected()
{
    m_entrySelected = true;
    if (busy())
        return;
    m_editFileButton->setEnabled(true);
    m_previewButton->setEnabled(true);
}

void General1::onEditListClicked()
{
    SelectFiles dialog(m_context, this);
    dialog.exec();
}

void General1::onOpenListClicked()
{
    OpenFileList dialog(m_context, this);
    dialog.exec();
}

void General1::onSaveListClicked()
{
    SaveFileListAs dialog(m_context, this);
    dialog.exec();
}

void General1::onInstructionsClicked()
{
    m_context.guide.buttonPressed();
}

// Gives screen rectangles in global coordinates for the guide's text with the given number:
// controls through mapToGlobal, tabs through the tab row's tab rectangle. Any number not listed
// gives an empty list.
QList<QRect> General1::pointedAt(int text) const
{
    const auto onScreen = [](const QWidget *control) {
        return QRect(control->mapToGlobal(QPoint(0, 0)), control->size());
    };
    const auto tab = [this](int index) {
        const QTabBar *row = m_tabs->tabRow();
        const QRect r = row->tabRect(index);
        return QRect(row->mapToGlobal(r.topLeft()), r.size());
    };
    switch (text) {
    case 1:
        return {tab(0)};
    case 2:
        return {onScreen(m_editListButton)};
    case 4: // the list the files went into, and the tab to go to
        return {onScreen(m_fileListView), tab(1)};
    case 5:
        return {onScreen(m_findField), onScreen(m_replacementField), tab(2)};
    case 6:
        return {onScreen(m_replaceButton), tab(0)};
    default: // 3: the Edit File List dialog, which is kept clear of as every dialog is
        return {};
    }
}

ExchangeTexts General1::typedTexts() const
{
    ExchangeTexts texts = exchangeTexts(fieldText(m_findField), fieldText(m_replacementField));
    // The option order is match case, whole word, regular expression, as the boxes stand.
    texts.options = {m_matchCaseBox->isChecked(), m_wholeWordBox->isChecked(),
                     m_regexBox->isChecked()};
    return texts;
}

// m_followUp is cleared, so a choice from an earlier run cannot carry over. The focus is recorded
// twice: before the buttons turn off, and after Qt has moved it away from any button that turned
// off. leaveWork compares the two to see whether the user moved on.
void General1::enterWork(Activity activity)
{
    m_activity = activity;
    m_followUp = FollowUp::None;
    m_focusBefore = QApplication::focusWidget();
    // Busy, yet Cancel and the tabs can still be clicked.
    setCursor(Qt::BusyCursor);
    // An undo, once begun, is finished: nothing cancels it.
    const bool cancellable = activity != Activity::Undoing;
    if (cancellable)
        m_replaceButton->setText(QStringLiteral("Cancel"));
    else
        m_replaceButton->setEnabled(false);
    for (QPushButton *clashing : {m_previewButton, m_editFileButton, m_editListButton,
                                  m_openListButton, m_saveListButton, m_undoButton, m_reviewButton})
        clashing->setEnabled(false);
    m_focusMovedTo = QApplication::focusWidget();
    m_escape->setEnabled(cancellable);
}

// While closing, the busy window is kept so the stopping message stays up until onUnload.
void General1::leaveWork()
{
    m_activity = Activity::Idle;
    unsetCursor();
    m_display->fileProgressShown = nullptr;
    if (!m_closing)
        m_busyWindow.reset();
    m_escape->setEnabled(false);
    m_replaceButton->setText(m_replaceCaption);
    m_replaceButton->setEnabled(true);
    m_previewButton->setEnabled(m_entrySelected);
    m_editFileButton->setEnabled(m_entrySelected);
    for (QPushButton *command :
         {m_editListButton, m_openListButton, m_saveListButton, m_reviewButton})
        command->setEnabled(true);
    // The end lambda has just set m_lastRun, so the undo button follows the run that undo would
    // now take back.
    showUndoable(m_lastRun);
    // A button turned off while it had the focus gets it back, unless the user has moved on.
    if (m_focusBefore && m_focusBefore != m_focusMovedTo && m_focusBefore->isEnabled() &&
        QApplication::focusWidget() == m_focusMovedTo)
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    m_focusBefore.clear();
    m_focusMovedTo.clear();
}

void General1::cancelWork()
{
    // Does nothing when idle, so Escape or Cancel after the work has ended is harmless.
    if (!busy())
        return;
    m_work->cancel();
    // An undo, once begun, is finished.
    if (m_activity != Activity::Undoing)
        m_replaceButton->setText(QStringLiteral("Stopping..."));
}

// The same button starts a run and, during one, cancels it.
void General1::onReplaceClicked()
{
    if (busy()) {
        cancelWork(); // the button reads "Cancel" meanwhile
        return;
    }
    const ExchangeTexts texts = typedTexts();
    // A regular expression that does not compile is refused before any file is read.
    if (patternRefused(texts))
        return;
    startRun(
        RunRequest{enginePaths(m_context.fileList), texts, m_context.undoFolder, true, nullptr});
}

// Returns true after showing the library's message and the offset where the pattern failed;
// returns false when the pattern is accepted.
bool General1::patternRefused(const ExchangeTexts &texts)
{
    const std::optional<PatternError> error = patternError(texts);
    if (error)
        m_context.desktop.message(
            this, QMessageBox::Warning, Messages::title(),
            Messages::badPattern(QString::fromStdString(error->message), error->offset));
    return error.has_value();
}

// The request is copied into the worker lambda, which is mutable so that it can point cancel at
// the worker's own token. It is also copied into the end lambda, so onRunEnded can start it again
// without undo.
void General1::startRun(RunRequest request)
{
    enterWork(Activity::Replacing);
    // What undo can take back is read from the undo data on the worker too, as that may
    // mean reading a long journal.
    auto lastRun = std::make_shared<std::optional<RunDescription>>();
    m_work->start(
        [request, lastRun](RunObserver &observer, const CancelToken &cancel) mutable {
            request.cancel = &cancel;
            runReplacement(request, observer);
            *lastRun = describeLastRun(request.undoFolder);
        },
        [this](const RunOutcome &outcome) { onRunFinished(outcome); },
        [this, request, lastRun] {
            m_lastRun = *lastRun;
            onRunEnded(request);
        });
}

void General1::onRunFinished(const RunOutcome &outcome)
{
    if (m_closing)
        return; // the program ends; nothing is asked or said over a closed window
    // Nothing has changed yet. "Replace without undo" (answer 0) only records the follow-up, and
    // onRunEnded starts the new run after this one has ended.
    if (outcome.kind == RunOutcome::Kind::NoUndoRoom ||
        outcome.kind == RunOutcome::Kind::UndoUnavailable) {
        // Asked before anything changes; the run starts again once this one has ended.
        if (m_context.desktop.ask(this, QMessageBox::Warning, Messages::title(),
                                  Messages::noUndoQuestion(outcome),
                                  {tr("Replace without undo"), tr("Cancel")}, 1, 1) == 0)
            m_followUp = FollowUp::RunWithoutUndo;
        return;
    }
    if (outcome.recovered)
        tell(Messages::recovery(*outcome.recovered), outcome.recovered->failures,
             Messages::failureDetails(outcome.recovered->failures));
    // A run cut short by Cancel has not completed, so the caption stays as it was.
    if (outcome.kind == RunOutcome::Kind::Completed && !outcome.cancelled)
        m_replaceCaption = QStringLiteral("Replace");
    m_replaceButton->setText(m_replaceCaption);
    const QString text = Messages::runOutcome(outcome);
    // A run that left files as they were, or changed some without all they were, is no
    // plain success.
    const QMessageBox::Icon icon = outcome.failures.empty() && outcome.notKept.empty()
                                       ? QMessageBox::Information
                                       : QMessageBox::Warning;
    const QString details = Messages::runDetails(outcome);
    // When undo data was kept, the message offers Undo, and choosing it (answer 1) makes
    // onRunEnded start the undo.
    if (outcome.undoKept) {
        if (m_context.desktop.ask(this, icon, Messages::title(), text, {tr("OK"), tr("Undo")}, 0, 0,
                                  details) == 1)
            m_followUp = FollowUp::Undo;
    } else {
        m_context.desktop.message(this, icon, Messages::title(), text, details);
    }
}

void General1::onRunEnded(RunRequest request)
{
    if (m_closing) {
        leaveWork();
        onUnload();
        return;
    }
    // The same request runs again with keepUndo off. leaveWork and workEnded are left for the end
    // of that second run.
    if (m_followUp == FollowUp::RunWithoutUndo) {
        request.keepUndo = false;
        startRun(std::move(request));
        return;
    }
    const bool undo = m_followUp == FollowUp::Undo;
    // leaveWork comes before the undo, so the undo that was asked for starts as new work.
    leaveWork();
    if (undo)
        onUndoClicked();
    Q_EMIT workEnded();
}

void General1::onUndoClicked()
{
    if (busy())
        return;
    // Read afresh: another program may have run or undone since the button was set.
    const std::optional<RunDescription> run = describeLastRun(m_context.undoFolder);
    showUndoable(run);
    if (!run) {
        UndoOutcome nothing;
        nothing.kind = UndoOutcome::Kind::NothingToUndo;
        m_context.desktop.message(this, QMessageBox::Information, Messages::title(),
                                  Messages::undoOutcome(nothing));
        return;
    }
    // Asked, so no run is taken back by a click that meant another.
    if (m_context.desktop.ask(this, QMessageBox::Question, Messages::title(),
                              Messages::undoQuestion(*run),
                              {Messages::undoAnswer(), Messages::keepAnswer()}, 1, 1) == 0)
        startUndo(*run);
}

// The worker ignores the observer and the token: an undo is never cancelled and reports no
// progress. Its outcome, and the run undo would take back next, are read on the worker and go to
// the end lambda.
void General1::startUndo(const RunDescription &run)
{
    // Beside the window as well: putting back many large files takes a while.
    enterWork(Activity::Undoing);
    auto outcome = std::make_shared<UndoOutcome>();
    auto lastRun = std::make_shared<std::optional<RunDescription>>();
    m_work->start(
        [folder = m_context.undoFolder, run, outcome, lastRun](RunObserver &, const CancelToken &) {
            *outcome = undoLastRun(folder, run);
            *lastRun = describeLastRun(folder);
        },
        nullptr,
        [this, outcome, lastRun] {
            m_lastRun = *lastRun;
            onUndoEnded(*outcome);
        });
}

void General1::onUndoEnded(const UndoOutcome &outcome)
{
    leaveWork();
    if (m_closing) {
        onUnload();
        return;
    }
    if (outcome.recovered)
        tell(Messages::recovery(*outcome.recovered), outcome.recovered->failures,
             Messages::failureDetails(outcome.recovered->failures));
    // Anything short of a completed undo with no failures is shown as a warning.
    const bool done = outcome.kind == UndoOutcome::Kind::Completed && outcome.failures.empty();
    m_context.desktop.message(this, done ? QMessageBox::Information : QMessageBox::Warning,
                              Messages::title(), Messages::undoOutcome(outcome),
                              Messages::failureDetails(outcome.failures));
    Q_EMIT workEnded();
}

// Shows the text as a warning when any file failed and as information otherwise, with details for
// the expander.
void General1::tell(const QString &text, const std::vector<FileFailure> &failures,
                    const QString &details)
{
    m_context.desktop.message(this,
                              failures.empty() ? QMessageBox::Information : QMessageBox::Warning,
                              Messages::title(), text, details);
}

// The undo button is on only when there is a run to take back and no work is running. The tip also
// serves as the accessible description.
void General1::showUndoable(std::optional<RunDescription> lastRun)
{
    m_lastRun = std::move(lastRun);
    m_undoButton->setEnabled(m_lastRun.has_value() && !busy());
    const QString tip = m_lastRun ? Messages::undoTip(*m_lastRun) : QString();
    m_undoButton->setToolTip(tip);
    m_undoButton->setAccessibleDescription(tip);
}

// Runs once, at the first show, on the window's thread, before any work can start.
void General1::recoverEarlierWork()
{
    const std::optional<RecoveryReport> report = recoverInterrupted(m_context.undoFolder);
    // Read after the recovery: the run cut short, or the run before it when it changed no file.
    showUndoable(describeLastRun(m_context.undoFolder));
    if (report)
        tell(Messages::recovery(*report, m_lastRun), report->failures,
             Messages::failureDetails(report->failures));
}

void General1::onPreviewClicked()
{
    if (busy())
        return;
    const FileList &list = m_context.fileList;
    // The checks run in order: a file in the list, a non-blank entry at the selection, a search
    // text, then a valid pattern. The first that fails gives its own message.
    if (!namesAnyFile(list)) {
        m_context.desktop.message(this, QMessageBox::Information, Messages::title(),
                                  Messages::noFilePreview());
        return;
    }
    const QByteArray entry = list.entryAt(list.selectedIndex());
    if (entry.isEmpty()) {
        m_context.desktop.message(this, QMessageBox::Information, Messages::title(),
                                  QStringLiteral("Select a file in the file list first, then press "
                                                 "\"Preview with changes...\" again."));
        return;
    }
    const ExchangeTexts texts = typedTexts();
    if (texts.find.empty()) {
        m_context.desktop.message(this, QMessageBox::Information, Messages::title(),
                                  Messages::emptySearchPreview());
        return;
    }
    if (patternRefused(texts))
        return;
    startPreview(entry, texts);
}

void General1::startPreview(const QByteArray &entry, const ExchangeTexts &texts)
{
    enterWork(Activity::Previewing);
    // The preview's button is on another tab than the status line: the work shows where the
    // user is, with its own Cancel, once it takes a moment.
    m_busyWindow = std::make_unique<BusyWindow>(this);
    m_busyWindow->setText(Messages::buildingPreview(displayPath(entry)));
    connect(m_busyWindow.get(), &BusyWindow::cancelled, this, &General1::cancelWork);
    m_display->fileProgressShown = [busy = m_busyWindow.get()](std::int64_t done,
                                                               std::int64_t total) {
        busy->setProgress(done, total);
    };
    // Shown only if the preview is still being built after kBusyWindowDelay ms.
    m_busyWindow->showAfter(kBusyWindowDelay);
    auto result = std::make_shared<PreviewWork>();
    m_work->start(
        [result, path = enginePath(entry), texts](RunObserver &observer,
                                                  const CancelToken &cancel) {
            // Wraps the worker's observer, so reading the file fills the first half of the bar and
            // laying it out fills the second.
            PreviewProgress shown(observer);
            takePreview(
                *result, previewFile(path, texts, shown, &cancel), path, cancel,
                [&shown](std::size_t done, std::size_t total) { shown.laidOut(done, total); });
        },
        nullptr, [this, result, entry] { onPreviewEnded(entry, *result); });
}

void General1::onPreviewEnded(const QByteArray &entry, PreviewWork &result)
{
    leaveWork();
    if (m_closing) {
        onUnload();
        return;
    }
    // Emitted before the preview window, because its exec() blocks until the user closes it.
    Q_EMIT workEnded();
    if (result.cancelled)
        return; // asked for nothing more to be shown
    if (result.failure) {
        m_context.desktop.message(this, QMessageBox::Warning, Messages::title(),
                                  QStringLiteral("The file %1 cannot be previewed: %2.")
                                      .arg(displayPath(entry), Messages::reason(*result.failure)));
        return;
    }
    // The document is moved into the window, which runs modally.
    PreviewCrap window(std::move(result.document), displayPath(entry), this);
    window.exec();
}

// Also reached through Ctrl+R from any tab, so it checks for a file and a search text itself.
void General1::onReviewClicked()
{
    if (busy())
        return;
    const ExchangeTexts texts = typedTexts();
    const bool noFile = !namesAnyFile(m_context.fileList);
    if (noFile || texts.find.empty()) {
        m_context.desktop.message(this, QMessageBox::Information, Messages::title(),
                                  noFile ? Messages::noFileReview()
                                         : Messages::emptySearchReview());
        return;
    }
    if (patternRefused(texts))
        return;
    // The same paths go to Review and to the run, so the run covers exactly the files that were
    // reviewed.
    std::vector<std::string> paths = enginePaths(m_context.fileList);
    Review review(m_context.fileList.entries(), paths, texts, m_context.desktop, this);
    if (review.exec() != QDialog::Accepted)
        return;
    // The list and the texts cannot have changed meanwhile: the review is modal.
    RunRequest request{std::move(paths), texts, m_context.undoFolder, true, nullptr};
    // The run carries the choices made in the review and the changes left out.
    request.reviewed = review.choices();
    request.leftOut = review.leftOut();
    startRun(std::move(request));
}

void General1::onEditFileClicked()
{
    const FileList &list = m_context.fileList;
    const QByteArray entry = list.entryAt(list.selectedIndex());
    Desktop &desktop = m_context.desktop;
    // editorLaunch looks for an editor through the desktop. One message covers no editor being
    // found, and another an editor that failed to start.
    const std::optional<Launch> launch =
        editorLaunch(entry, [&desktop](const QString &name) { return desktop.findProgram(name); });
    if (!launch) {
        desktop.message(this, QMessageBox::Warning, Messages::title(),
                        QStringLiteral("No text editor was found to open the file with. "
                                       "Install a text editor such as gedit, kate or mousepad."));
        return;
    }
    if (!desktop.startProgram(launch->program, launch->arguments))
        desktop.message(
            this, QMessageBox::Warning, Messages::title(),
            QStringLiteral("The text editor %1 could not be started.").arg(launch->program));
}

// Handles Return, or keypad Enter with no other modifier. For a button it returns true even when
// the button is off or the key repeats, so Enter goes no further; other watched objects get false
// and keep Enter, so the text fields can take line breaks. Shift+Enter is not handled.
bool General1::pressOnEnter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto *command = qobject_cast<QPushButton *>(watched);
    // Held down, Enter would press again and again: Replace, then Cancel.
    if (command && command->isEnabled() && !key->isAutoRepeat())
        command->click();
    return command != nullptr;
}

// The tooltip refresh and the recolouring do not consume the event, so it is always passed on.
bool General1::eventFilter(QObject *watched, QEvent *event)
{
    if (pressOnEnter(watched, event))
        return true;
    // Made as it shows, so "today" is still today.
    if (watched == m_undoButton && event->type() == QEvent::ToolTip && m_lastRun)
        m_undoButton->setToolTip(Messages::undoTip(*m_lastRun));
    const bool in = event->type() == QEvent::FocusIn;
    if (in || event->type() == QEvent::FocusOut) {
        if (watched == m_findField)
            onTextFieldFocusChanged(m_findField, in);
        else if (watched == m_replacementField)
            onTextFieldFocusChanged(m_replacementField, in);
    }
    return QWidget::eventFilter(watched, event);
}

void General1::onTextFieldFocusChanged(QPlainTextEdit *field, bool focused)
{
    // Black while typing; grey once left, so the field with the focus stands out.
    setTextColour(field, focused ? QColor(Qt::black) : QColor(128, 128, 128), QPalette::Text);
}

} // namespace qvext
