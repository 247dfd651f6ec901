#include "General1.h"

#include "OpenFileList.h"
#include "PreviewCrap.h"
#include "SaveFileListAs.h"
#include "SelectFiles.h"
#include "background_work.h"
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
#include "replacement_run.h"
#include "status_display.h"
#include "tab_control.h"
#include "twips.h"
#include "undo.h"
#include "version.h"

#include <QApplication>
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

// What a preview brings back from the worker.
struct PreviewWork {
    PreviewDocument document;
    std::optional<FileFailure> failure;
    bool cancelled = false;
};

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
    m_tabs->setCurrentTab(2);
    connect(m_tabs, &TabControl::tabSelected, this, &General1::onTabSelected);
    // The File List tab's buttons left to right, as they stand below the list.
    chainFocus({m_tabs->tabRow(), m_editListButton, m_previewButton, m_editFileButton,
                m_fileListView, m_findField, m_replacementField, m_replaceButton, m_openListButton,
                m_saveListButton, m_picture, m_instructionsButton, m_undoButton});
    for (QPushButton *command :
         {m_editListButton, m_previewButton, m_editFileButton, m_replaceButton,
          m_instructionsButton, m_openListButton, m_saveListButton, m_undoButton})
        command->installEventFilter(this);
    m_context.showStatus = [this](const QString &text) { m_statusLine->setText(text); };

    m_display = std::make_unique<StatusDisplay>(m_statusLine, m_progressBar);
    m_work = std::make_unique<BackgroundWork>(*m_display);
    // The window has no cancel button: Escape only stops work that is going.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WindowShortcut);
    m_escape->setEnabled(false);
    connect(m_escape, &QShortcut::activated, this, &General1::cancelWork);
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
    m_findField = textField(page, "ReplaceWhat", 120, 720, 4800, 1865, QColor(192, 192, 192));
    makeLabel(page, "Label2", QStringLiteral("With this:"), 120, 2640, 2535, 255);
    m_replacementField = textField(page, "ReplaceWith", 120, 2880, 4800, 1935, Qt::black);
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

    m_picture = new QLabel(page);
    m_picture->setObjectName(QStringLiteral("Picture1"));
    m_picture->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_picture->setFocusPolicy(Qt::TabFocus);
    const QPixmap picture(QStringLiteral(":/qvext/picture.png"));
    m_picture->setPixmap(picture);
    m_picture->move(twipsToPixelsX(240), twipsToPixelsY(2160));
    m_picture->resize(picture.size() + QSize(2, 2)); // sized to its picture and border

    buildAboutLabels(page);

    m_progressBar = new QProgressBar(page);
    m_progressBar->setObjectName(QStringLiteral("ProgBar"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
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
    const QFont small = platformFont(Face::SmallFonts, 6);
    for (QLabel *about :
         {title, subtitle, m_versionLabel, copyright, author, website, support, warranty, thanks})
        about->setFont(small);
}

double General1::progressValue() const
{
    return m_display->progressValue();
}

void General1::watchStatus(RunObserver *listener, int paintInterval)
{
    m_display->listener = listener;
    // A listener hears every report, in order.
    m_work->setPaintInterval(listener ? 0 : paintInterval);
}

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
        m_closing = true;
        cancelWork();
        event->ignore();
        return;
    }
    event->accept();
    onUnload();
}

void General1::onUnload()
{
    m_context.desktop.endProgram();
}

void General1::onTabSelected(int)
{
    m_context.guide.tabSelected(m_tabs->currentTab());
}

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

ExchangeTexts General1::typedTexts() const
{
    return exchangeTexts(fieldText(m_findField), fieldText(m_replacementField));
}

void General1::enterWork(Activity activity)
{
    m_activity = activity;
    m_followUp = FollowUp::None;
    m_focusBefore = QApplication::focusWidget();
    m_undoWasOn = m_undoButton->isEnabled();
    // An undo, once begun, is finished: nothing cancels it.
    const bool cancellable = activity != Activity::Undoing;
    if (cancellable)
        m_replaceButton->setText(QStringLiteral("Cancel"));
    else
        m_replaceButton->setEnabled(false);
    for (QPushButton *clashing : {m_previewButton, m_editFileButton, m_editListButton,
                                  m_openListButton, m_saveListButton, m_undoButton})
        clashing->setEnabled(false);
    m_focusMovedTo = QApplication::focusWidget();
    m_escape->setEnabled(cancellable);
}

void General1::leaveWork(bool undoable)
{
    m_activity = Activity::Idle;
    m_escape->setEnabled(false);
    m_replaceButton->setText(m_replaceCaption);
    m_replaceButton->setEnabled(true);
    m_previewButton->setEnabled(m_entrySelected);
    m_editFileButton->setEnabled(m_entrySelected);
    for (QPushButton *command : {m_editListButton, m_openListButton, m_saveListButton})
        command->setEnabled(true);
    m_undoButton->setEnabled(undoable);
    // A button turned off while it had the focus gets it back, unless the user has moved on.
    if (m_focusBefore && m_focusBefore != m_focusMovedTo && m_focusBefore->isEnabled() &&
        QApplication::focusWidget() == m_focusMovedTo)
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    m_focusBefore.clear();
    m_focusMovedTo.clear();
}

void General1::cancelWork()
{
    if (busy())
        m_work->cancel();
}

void General1::onReplaceClicked()
{
    if (busy()) {
        cancelWork(); // the button reads "Cancel" meanwhile
        return;
    }
    startRun(RunRequest{enginePaths(m_context.fileList), typedTexts(), m_context.undoFolder, true,
                        nullptr});
}

void General1::startRun(RunRequest request)
{
    enterWork(Activity::Replacing);
    // Whether undo can take the run back is read from the undo data on the worker too, as
    // that may mean reading a long journal.
    auto undoable = std::make_shared<bool>(false);
    m_work->start(
        [request, undoable](RunObserver &observer, const CancelToken &cancel) mutable {
            request.cancel = &cancel;
            runReplacement(request, observer);
            *undoable = canUndo(request.undoFolder);
        },
        [this](const RunOutcome &outcome) { onRunFinished(outcome); },
        [this, request, undoable] { onRunEnded(request, *undoable); });
}

void General1::onRunFinished(const RunOutcome &outcome)
{
    if (m_closing)
        return; // the program ends; nothing is asked or said over a closed window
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
        m_context.desktop.message(this, QMessageBox::Information, Messages::title(),
                                  Messages::recovery(*outcome.recovered));
    // A run cut short by Cancel has not completed, so the caption stays as it was.
    if (outcome.kind == RunOutcome::Kind::Completed && !outcome.cancelled)
        m_replaceCaption = QStringLiteral("Replace");
    m_replaceButton->setText(m_replaceCaption);
    const QString text = Messages::runOutcome(outcome);
    if (outcome.undoKept) {
        if (m_context.desktop.ask(this, QMessageBox::Information, Messages::title(), text,
                                  {tr("OK"), tr("Undo")}, 0, 0) == 1)
            m_followUp = FollowUp::Undo;
    } else {
        m_context.desktop.message(this, QMessageBox::Information, Messages::title(), text);
    }
}

void General1::onRunEnded(RunRequest request, bool undoable)
{
    if (m_closing) {
        leaveWork(undoable);
        onUnload();
        return;
    }
    if (m_followUp == FollowUp::RunWithoutUndo) {
        request.keepUndo = false;
        startRun(std::move(request));
        return;
    }
    const bool undo = m_followUp == FollowUp::Undo;
    leaveWork(undoable);
    if (undo)
        onUndoClicked();
    Q_EMIT workEnded();
}

void General1::onUndoClicked()
{
    if (busy())
        return;
    // Beside the window as well: putting back many large files takes a while.
    enterWork(Activity::Undoing);
    auto outcome = std::make_shared<UndoOutcome>();
    auto undoable = std::make_shared<bool>(false);
    m_work->start(
        [folder = m_context.undoFolder, outcome, undoable](RunObserver &, const CancelToken &) {
            *outcome = undoLastRun(folder);
            *undoable = canUndo(folder);
        },
        nullptr, [this, outcome, undoable] { onUndoEnded(*outcome, *undoable); });
}

void General1::onUndoEnded(const UndoOutcome &outcome, bool undoable)
{
    leaveWork(undoable);
    if (m_closing) {
        onUnload();
        return;
    }
    if (outcome.recovered)
        m_context.desktop.message(this, QMessageBox::Information, Messages::title(),
                                  Messages::recovery(*outcome.recovered));
    m_context.desktop.message(
        this, outcome.failures.empty() ? QMessageBox::Information : QMessageBox::Warning,
        Messages::title(), Messages::undoOutcome(outcome));
    Q_EMIT workEnded();
}

void General1::refreshUndo()
{
    m_undoButton->setEnabled(canUndo(m_context.undoFolder));
}

void General1::recoverEarlierWork()
{
    if (const std::optional<RecoveryReport> report = recoverInterrupted(m_context.undoFolder))
        m_context.desktop.message(this, QMessageBox::Information, Messages::title(),
                                  Messages::recovery(*report));
    refreshUndo();
}

void General1::onPreviewClicked()
{
    if (busy())
        return;
    const FileList &list = m_context.fileList;
    // The same words as Replace for the same want.
    RunOutcome nothingToDo;
    if (!namesAnyFile(list)) {
        nothingToDo.kind = RunOutcome::Kind::NoFiles;
        m_context.desktop.message(this, QMessageBox::Information, Messages::title(),
                                  Messages::runOutcome(nothingToDo));
        return;
    }
    const QByteArray entry = list.entryAt(list.selectedIndex());
    if (entry.isEmpty()) {
        m_context.desktop.message(this, QMessageBox::Information, messageTitle(),
                                  QStringLiteral("Select a file in the file list first, then press "
                                                 "\"Preview with changes...\" again."));
        return;
    }
    const ExchangeTexts texts = typedTexts();
    if (texts.find.empty()) {
        nothingToDo.kind = RunOutcome::Kind::EmptySearch;
        m_context.desktop.message(this, QMessageBox::Information, Messages::title(),
                                  Messages::runOutcome(nothingToDo));
        return;
    }
    enterWork(Activity::Previewing);
    auto result = std::make_shared<PreviewWork>();
    m_work->start(
        [result, path = enginePath(entry), texts](RunObserver &observer,
                                                  const CancelToken &cancel) {
            PreviewResult preview = previewFile(path, texts, observer, &cancel);
            result->failure = std::move(preview.failure);
            result->cancelled = preview.cancelled;
            if (result->failure || result->cancelled)
                return;
            try {
                result->document =
                    PreviewDocument(std::move(preview.text), std::move(preview.starts),
                                    preview.replaceLength, &cancel);
                result->cancelled = result->document.cancelled();
            } catch (const std::bad_alloc &) {
                result->failure = FileFailure{path, FileStep::Read, Cause::System, ENOMEM};
            }
        },
        nullptr,
        [this, result, entry] {
            leaveWork(m_undoWasOn);
            if (m_closing) {
                onUnload();
                return;
            }
            Q_EMIT workEnded();
            if (result->cancelled)
                return; // asked for nothing more to be shown
            if (result->failure) {
                m_context.desktop.message(
                    this, QMessageBox::Warning, messageTitle(),
                    QStringLiteral("The file %1 cannot be previewed: %2.")
                        .arg(displayPath(entry), Messages::reason(*result->failure)));
                return;
            }
            PreviewCrap window(std::move(result->document), displayPath(entry), this);
            window.exec();
        });
}

void General1::onEditFileClicked()
{
    const FileList &list = m_context.fileList;
    const QByteArray entry = list.entryAt(list.selectedIndex());
    Desktop &desktop = m_context.desktop;
    const std::optional<Launch> launch =
        editorLaunch(entry, [&desktop](const QString &name) { return desktop.findProgram(name); });
    if (!launch) {
        desktop.message(this, QMessageBox::Warning, messageTitle(),
                        QStringLiteral("No text editor was found to open the file with. "
                                       "Install a text editor such as gedit, kate or mousepad."));
        return;
    }
    if (!desktop.startProgram(launch->program, launch->arguments))
        desktop.message(
            this, QMessageBox::Warning, messageTitle(),
            QStringLiteral("The text editor %1 could not be started.").arg(launch->program));
}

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

bool General1::eventFilter(QObject *watched, QEvent *event)
{
    if (pressOnEnter(watched, event))
        return true;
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
