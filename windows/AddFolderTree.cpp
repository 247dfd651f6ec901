/*
 * Builds the Add Folder Tree dialog, runs the folder walk on a thread of its own and turns the
 * walk's result into the closing message. start() stores the chosen options in the context, turns
 * the choices off and starts collectTree on m_worker with a TreeResult shared with the window.
 * While the walk runs it writes counters into m_progress, which the paint timer shows through
 * showProgress, and it checks m_cancel. When the walk returns it queues onWalkReturned on the
 * window's thread, which joins the thread and then either closes with nothing added (after Cancel)
 * or adds the new files to the target list and says what happened.
 */
#include "AddFolderTree.h"

#include "controls.h"
#include "desktop.h"
#include "file_list.h"
#include "fonts.h"
#include "messages.h"
#include "name_pattern.h"
#include "path_text.h"
#include "twips.h"
#include "window_context.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cerrno>
#include <new>

namespace qvext {
namespace {

// Uses the singular text only when n is exactly 1; otherwise n fills %1 of the plural: counted(3,
// "1 file", "%1 files") gives "3 files", and 0 gives "0 files".
QString counted(std::int64_t n, const char *one, const char *many)
{
    return n == 1 ? QString::fromLatin1(one) : QString::fromLatin1(many).arg(n);
}

// "a, b, c"; nothing for no parts.
QString listed(const QStringList &parts)
{
    return parts.join(QStringLiteral(", "));
}

// No roots gives an empty text, one root gives its path, and three roots give "FIRST and 2 more".
QString describeRoots(const QByteArrayList &roots)
{
    if (roots.isEmpty())
        return {};
    const QString first = displayPath(roots.first());
    return roots.size() == 1 ? first
                             : QStringLiteral("%1 and %2 more").arg(first).arg(roots.size() - 1);
}

// Every option box has the same left edge and width as the other right-hand fields; only its top
// differs.
QCheckBox *checkBox(QWidget *parent, const char *name, const QString &caption, double top,
                    bool checked)
{
    auto *box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    box->setChecked(checked);
    placeTwips(box, 1080, top, 3975, 255);
    return box;
}

} // namespace

AddFolderTree::AddFolderTree(WindowContext &context, FileList &target, QByteArrayList roots,
                             const QString &pattern, QWidget *owner)
    : QDialog(owner, kFixedDialog)
    , m_context(context)
    , m_target(target)
    , m_roots(std::move(roots))
    , m_pattern(pattern)
{
    setObjectName(QStringLiteral("AddFolderTree"));
    setWindowTitle(QStringLiteral("Add Folder Tree"));
    setFont(windowFont());
    setModal(true);
    setFixedSize(twipsSize(5175, 3255));

    makeLabel(this, "FolderCaption", QStringLiteral("Folder:"), 120, 150, 900, 255);
    // The label holds only the short description; the tooltip below lists up to the first 30
    // roots, one a line.
    m_folderLabel = makeLabel(this, "TreeFolder", describeRoots(m_roots), 1080, 150, 3975, 255);
    QStringList rootTexts;
    for (const QByteArray &root : m_roots.mid(0, 30))
        rootTexts << displayPath(root);
    m_folderLabel->setToolTip(rootTexts.join(QLatin1Char('\n')));
    makeLabel(this, "PatternCaption", QStringLiteral("Pattern:"), 120, 450, 900, 255);
    // A pattern that NamePattern finds empty matches every file, so that is shown instead of a
    // blank.
    m_patternLabel =
        makeLabel(this, "TreePattern",
                  NamePattern(pattern).isEmpty() ? QStringLiteral("every file") : pattern, 1080,
                  450, 3975, 255);
    buildOptions();

    m_progressLabel = makeLabel(this, "TreeProgress",
                                QStringLiteral("Adds each file whose name matches the pattern, "
                                               "in the folder and all its subfolders."),
                                120, 2040, 4935, 420);
    m_progressLabel->setWordWrap(true);
    m_busyBar = new QProgressBar(this);
    m_busyBar->setObjectName(QStringLiteral("TreeBusy"));
    m_busyBar->setRange(0, 0); // no end known: it shows that work goes on
    m_busyBar->setTextVisible(false);
    placeTwips(m_busyBar, 120, 2490, 4935, 195);
    m_busyBar->hide();
    m_startButton = makeButton(this, "AddTreeStart", QStringLiteral("&Add"), 2520, 2760, 1215, 375);
    m_startButton->setDefault(true);
    m_cancelButton =
        makeButton(this, "CancelTree", QStringLiteral("Cancel"), 3840, 2760, 1215, 375);
    connect(m_startButton, &QPushButton::clicked, this, &AddFolderTree::start);
    connect(m_cancelButton, &QPushButton::clicked, this, &AddFolderTree::reject);
    chainFocus(
        {m_excludeField, m_binaryBox, m_hiddenBox, m_linksBox, m_startButton, m_cancelButton});
    // The walk is started only by Add, so the focus starts on the first option.
    m_excludeField->setFocus();

    // By default progress is repainted every 100 ms; setPaintInterval can change this before or
    // during a walk.
    m_paintTimer.setInterval(100);
    connect(&m_paintTimer, &QTimer::timeout, this, &AddFolderTree::showProgress);
    centreWindow(this, 175);
}

void AddFolderTree::buildOptions()
{
    // The fields start from the options the context kept from the last start, so choices carry
    // over between dialogs.
    const TreeOptions &options = m_context.treeOptions;
    QLabel *caption =
        makeLabel(this, "ExcludeCaption", QStringLiteral("E&xclude:"), 120, 780, 900, 255);
    m_excludeField = new QLineEdit(options.exclude, this);
    m_excludeField->setObjectName(QStringLiteral("ExcludePattern"));
    m_excludeField->setPlaceholderText(QStringLiteral(".git;node_modules;*.min.*"));
    m_excludeField->setToolTip(QStringLiteral("Folder and file names to leave out, separated by "
                                              "\";\", with \"*\" and \"?\" wildcards"));
    placeTwips(m_excludeField, 1080, 750, 3975, 285);
    caption->setBuddy(m_excludeField);
    m_binaryBox = checkBox(this, "IncludeBinary",
                           QStringLiteral("Include &binary files (a NUL byte near "
                                          "the start)"),
                           1140, options.includeBinary);
    m_hiddenBox = checkBox(this, "IncludeHidden", QStringLiteral("Include &hidden folders (.name)"),
                           1440, options.includeHidden);
    m_linksBox = checkBox(this, "FollowLinks", QStringLiteral("&Follow links to folders"), 1740,
                          options.followFolderLinks);
}

// The thread's lambda uses this object's members, so a walk still running is cancelled and waited
// for before any member goes away.
AddFolderTree::~AddFolderTree()
{
    if (m_worker.joinable()) {
        m_cancel.cancel();
        m_worker.join();
    }
}

void AddFolderTree::start()
{
    // walking() is true from the moment the thread starts until onWalkReturned joins it, so a
    // second Add during a walk does nothing.
    if (walking())
        return;
    const TreeOptions options{m_excludeField->text(), m_binaryBox->isChecked(),
                              m_linksBox->isChecked(), m_hiddenBox->isChecked()};
    // Kept before the walk starts, so the next dialog offers these options even when this walk is
    // cancelled.
    m_context.treeOptions = options;
    // Only Cancel stays usable; the focus goes to it because the Add button that had it is now
    // off.
    for (QWidget *choice : std::initializer_list<QWidget *>{m_excludeField, m_binaryBox,
                                                            m_hiddenBox, m_linksBox, m_startButton})
        choice->setEnabled(false);
    m_cancelButton->setFocus();
    m_busyBar->show();
    m_progressLabel->setText(QStringLiteral("Looking through the folders..."));
    m_progress.folders = 0;
    m_progress.found = 0;
    // The token is cleared so that a cancel from an earlier walk does not stop this one at once.
    m_cancel.reset();
    // Shared between the thread and the window: the thread writes it once before queuing
    // onWalkReturned, and the window reads it only after the join.
    auto result = std::make_shared<TreeResult>();
    m_result = result;
    // The request carries the roots, pattern and options by value, so the thread never reads the
    // widgets.
    m_worker = std::thread([this, request = TreeRequest{m_roots, m_pattern, options}, result] {
        try {
            *result = collectTree(request, m_progress, &m_cancel);
        } catch (const std::bad_alloc &) {
            *result = TreeResult{};
            result->firstUnreadable = FileFailure{request.roots.value(0).toStdString(),
                                                  FileStep::Read, Cause::System, ENOMEM};
        }
        // Queued behind nothing the window waits for: it is dealt with on the window's thread.
        QMetaObject::invokeMethod(this, &AddFolderTree::onWalkReturned, Qt::QueuedConnection);
    });
    m_paintTimer.start();
}

void AddFolderTree::showProgress()
{
    // Relaxed loads are enough: the counters are only shown, and a slightly stale mix just shows
    // on the next tick.
    const std::int64_t folders = m_progress.folders.load(std::memory_order_relaxed);
    const std::int64_t found = m_progress.found.load(std::memory_order_relaxed);
    const std::int64_t read = m_progress.checked.load(std::memory_order_relaxed);
    // After Cancel the "Stopping..." text set by reject stays in place instead of being
    // overwritten.
    if (m_cancel.cancelled())
        return;
    // For example, 12 folders, 1 file and 5 read give "Looked through 12 folders; 1 file found, 5
    // of them read."
    QString text =
        QStringLiteral("Looked through %1; %2 found")
            .arg(counted(folders, "1 folder", "%1 folders"), counted(found, "1 file", "%1 files"));
    if (!m_binaryBox->isChecked()) // the files' starts are read for binary content
        text += QStringLiteral(", %1 of them read").arg(read);
    m_progressLabel->setText(text + QLatin1Char('.'));
}

// With no walk the dialog closes at once. During a walk it only cancels and turns Cancel off, and
// onWalkReturned closes the dialog once the thread has returned.
void AddFolderTree::reject()
{
    if (!walking()) {
        QDialog::reject();
        return;
    }
    // The walk looks at the token between files, so this is soon over.
    m_cancel.cancel();
    m_cancelButton->setEnabled(false);
    m_progressLabel->setText(QStringLiteral("Stopping..."));
}

void AddFolderTree::done(int result)
{
    QDialog::done(result);
    // The owner takes the keyboard back at once, where no window manager hands it over.
    if (QWidget *owner = parentWidget())
        owner->activateWindow();
}

void AddFolderTree::onWalkReturned()
{
    // Queuing this call is the thread's last step, so the join waits at most for the thread to
    // exit.
    m_worker.join();
    m_paintTimer.stop();
    const std::shared_ptr<TreeResult> result = std::exchange(m_result, nullptr);
    if (m_cancel.cancelled()) {
        QDialog::reject(); // nothing is added
        return;
    }
    // appendAbsent returns how many files were actually new; the rest were in the list already.
    const qsizetype added = m_target.appendAbsent(result->files);
    Desktop &desktop = m_context.desktop;
    QWidget *owner = parentWidget();
    // Everything the message needs is gathered first; the message box is given the owner as
    // parent, since accept() closes this dialog.
    const QString text = outcome(*result, added, describeRoots(m_roots));
    accept();
    desktop.message(owner, QMessageBox::Information, Messages::title(), text);
}

// Files found but already in the list (found minus added) count as skipped, together with the
// other file skip kinds. For example, 10 found, 7 added and 2 binary give "Added 7 files from X."
// and "Skipped 5 files: 3 already in the list, 2 binary." Kinds with a zero count are left out,
// and the folder line appears only when some folder was not looked into.
QString AddFolderTree::outcome(const TreeResult &result, qsizetype added, const QString &from)
{
    QStringList lines;
    lines << (added == 0 ? QStringLiteral("No file was added from %1.").arg(from)
                         : QStringLiteral("Added %1 from %2.")
                               .arg(counted(added, "1 file", "%1 files"), from));
    const TreeSkips &s = result.skipped;
    const std::int64_t listedBefore = result.files.size() - added;
    const std::int64_t skipped = listedBefore + s.binaryFiles + s.excludedFiles +
                                 s.unreadableFiles + s.notRegularFiles + s.lineBreakFiles;
    QStringList files;
    const auto file = [&files](std::int64_t n, const char *one, const char *many) {
        if (n > 0)
            files << counted(n, one, many);
    };
    file(listedBefore, "1 already in the list", "%1 already in the list");
    file(s.binaryFiles, "1 binary", "%1 binary");
    file(s.excludedFiles, "1 excluded", "%1 excluded");
    file(s.unreadableFiles, "1 that could not be read", "%1 that could not be read");
    file(s.notRegularFiles, "1 that is no regular file", "%1 that are no regular files");
    file(s.lineBreakFiles, "1 whose name holds a line break, which a list file cannot hold",
         "%1 whose names hold a line break, which a list file cannot hold");
    if (skipped > 0)
        lines << QStringLiteral("Skipped %1: %2.")
                     .arg(counted(skipped, "1 file", "%1 files"), listed(files));
    QStringList folders;
    const auto folder = [&folders](std::int64_t n, const char *one, const char *many) {
        if (n > 0)
            folders << counted(n, one, many);
    };
    folder(s.excludedFolders, "1 excluded folder", "%1 excluded folders");
    folder(s.hiddenFolders, "1 hidden folder", "%1 hidden folders");
    folder(s.folderLinks, "1 link to a folder", "%1 links to folders");
    folder(s.foldersSeenBefore, "1 folder met again through a link",
           "%1 folders met again through links");
    folder(s.unreadableFolders, "1 folder that could not be read",
           "%1 folders that could not be read");
    folder(s.lineBreakFolders, "1 folder whose name holds a line break",
           "%1 folders whose names hold a line break");
    if (!folders.isEmpty())
        lines << QStringLiteral("Not looked into: %1.").arg(listed(folders));
    // Only the first unreadable file or folder is named, as the last line.
    if (const std::optional<FileFailure> &bad = result.firstUnreadable)
        lines << QStringLiteral("%1: %2.").arg(displayPath(QByteArray::fromStdString(bad->path)),
                                               Messages::reason(*bad));
    return lines.join(QLatin1Char('\n'));
}

} // namespace qvext
