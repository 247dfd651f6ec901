/*
 * Builds the window tests' fixture and probes: a WorkingFolder that swaps the working directory
 * and XDG_STATE_HOME for temporary ones, a RecordingDesktop and ShownStatus that log what the
 * program shows, and pollers that act on modal windows. WorkerGate blocks the engine's worker
 * thread inside runStepHook until the test opens it. Pixel helpers grab widgets and find ink
 * against the commonest colour to check text placement. WindowTest ties these together, rebuilding
 * folder, desktop and main window before each test function and tearing them down after.
 */
#include "window_test_support.h"

#include "SplashScreen.h"
#include "folder_browser.h"
#include "folder_paths.h"

#include <QFile>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <sys/stat.h>

namespace qvext::test {

WorkingFolder::WorkingFolder()
    : m_before(QDir::currentPath())
    , m_stateBefore(qgetenv("XDG_STATE_HOME"))
{
    // Both TempDir members are built before this body runs, so the folders exist when they become
    // the working directory and state home.
    QDir::setCurrent(QString::fromStdString(m_files.path()));
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(m_state.path()));
}

WorkingFolder::~WorkingFolder()
{
    // Runs before the members are destroyed, so the process has left m_files by the time its
    // TempDir removes it; an empty saved value unsets the variable instead of setting it empty.
    QDir::setCurrent(m_before);
    if (m_stateBefore.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", m_stateBefore);
}

std::string WorkingFolder::write(const std::string &name, const std::string &bytes)
{
    // Folder by folder as bytes: a folder's name need not be UTF-8 either.
    for (std::size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1))
        ::mkdir(m_files.file(name.substr(0, cut)).c_str(), 0777);
    // The loop above makes each parent in turn, e.g. "a/b/c.txt" creates "a" then "a/b"; mkdir's
    // error for a folder that already exists is ignored, so repeated prefixes do no harm.
    return m_files.write(name, bytes);
}

void RecordingDesktop::message(QWidget *, QMessageBox::Icon icon, const QString &title,
                               const QString &text, const QString &details)
{
    // Every message and every question lands in messages, so a test can check the order of all
    // shown text in one list.
    messages.append({icon, title, text, details});
    if (duringMessage)
        duringMessage();
}

int RecordingDesktop::ask(QWidget *, QMessageBox::Icon icon, const QString &title,
                          const QString &text, const QStringList &buttons, int defaultButton,
                          int escapeButton, const QString &details)
{
    questions.append({icon, title, text, buttons, defaultButton, escapeButton, details});
    messages.append({icon, title, text, details});
    if (duringMessage)
        duringMessage();
    // takeFirst consumes each scripted answer once; with none left the default button is returned.
    return answers.isEmpty() ? defaultButton : answers.takeFirst();
}

bool RecordingDesktop::startProgram(const QString &program, const QByteArrayList &arguments)
{
    // Recorded even when startsSucceed is false, so a test can see that a failed start was
    // attempted.
    starts.append({program, pathTexts(arguments), arguments});
    return startsSucceed;
}

ShownStatus::ShownStatus(QLabel *statusLine, QProgressBar *progressBar)
    : m_statusLine(statusLine)
    , m_progressBar(progressBar)
{
}

void ShownStatus::status(Phase, std::int64_t)
{
    // Ignores the phase itself and keeps whatever the status line shows at the moment of the call.
    texts.append(m_statusLine->text());
}

void ShownStatus::progress(std::size_t fileNumber, std::size_t fileCount)
{
    // The expected share: e.g. maximum 100, file 2 of 5 gives 100 / 5 * 2 = 40.0; file 0 gives 0
    // without dividing, so a count of 0 is never a divisor. barValues keeps the bar's real value
    // beside it.
    values.append(fileNumber == 0 ? 0.0
                                  : m_progressBar->maximum() / static_cast<double>(fileCount) *
                                        static_cast<double>(fileNumber));
    barValues.append(m_progressBar->value());
}

QByteArrayList pathBytes(const QStringList &paths)
{
    QByteArrayList bytes;
    for (const QString &path : paths)
        bytes << QFile::encodeName(path);
    return bytes;
}

QStringList pathTexts(const QByteArrayList &paths)
{
    QStringList texts;
    for (const QByteArray &path : paths)
        texts << QFile::decodeName(path);
    return texts;
}

QStringList focusOrder(QWidget *first)
{
    QStringList order;
    QWidget *w = first;
    // Walks the circular focus chain once, stopping when it comes back to first.
    do {
        // Controls on a hidden tab count; controls hidden themselves do not.
        if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty() && !w->isHidden() &&
            w->window() == first->window())
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first);
    return order;
}

void whenModalOpens(const std::function<void(QWidget *)> &action)
{
    // Not owned by anyone: the timer stops and deletes itself, either once a modal window is
    // visible or after 500 ticks of 10 ms.
    auto *poll = new QTimer;
    poll->setInterval(10);
    // The lambda is not mutable, so the try count lives behind a shared pointer it can change.
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action, tries] {
        QWidget *modal = QApplication::activeModalWidget();
        const bool open = modal && modal->isVisible();
        if (open || ++*tries > 500) { // gives up after five seconds
            poll->stop();
            poll->deleteLater();
        }
        // Stopped before action runs, so a modal window the action opens is not caught again by
        // this timer.
        if (open)
            action(modal);
    });
    poll->start();
}

ModalWatch::ModalWatch(std::function<void(QWidget *)> action, const QMetaObject *type)
    : m_action(std::move(action))
{
    m_poll.setInterval(10);
    QObject::connect(&m_poll, &QTimer::timeout, [this, type] {
        QWidget *modal = QApplication::activeModalWidget();
        // A missing, not yet visible or wrongly typed window leaves the timer running for the next
        // tick; unlike whenModalOpens there is no limit on tries, only the watch's lifetime.
        if (!modal || !modal->isVisible() || (type && !type->cast(modal)))
            return;
        // Stopped first, so action runs once even if it opens another modal window or spins the
        // event loop.
        m_poll.stop();
        m_seen = true;
        m_action(modal);
    });
    m_poll.start();
}

WorkerGate::WorkerGate(RunStep step, std::string path, int nth)
{
    // The hook runs on the worker thread; seen counts matching steps in the lambda's own copy, and
    // the nth match calls hold there, blocking the worker while the test thread polls reached.
    runStepHook() = [this, step, path = std::move(path), nth,
                     seen = 0](RunStep reached, const std::string &at) mutable {
        if (reached == step && (path.empty() || at == path) && ++seen == nth)
            hold();
    };
}

WorkerGate::~WorkerGate()
{
    // Opens before clearing the hook, so a worker waiting in hold is released instead of sitting
    // out its ten seconds as the gate goes.
    open();
    runStepHook() = nullptr;
}

bool WorkerGate::reached()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Read under the mutex because the worker sets the flag from its own thread.
    return m_reached;
}

void WorkerGate::open()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Setting m_open under the lock means a worker that reaches hold later returns at once through
    // the wait's predicate.
    m_open = true;
    m_changed.notify_all();
}

void WorkerGate::hold()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_reached)
        return;
    m_reached = true;
    // Bounded, so a test that never opens the gate fails instead of hanging.
    m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_open; });
}

void clickRow(QListView *view, int row)
{
    // visualRect is in viewport coordinates, so the click goes to the viewport, not the view
    // itself.
    const QRect where = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, where.center());
}

QStringList shownRows(const QListView *view)
{
    QStringList texts;
    // Column 0 of each row, read through the model's display data rather than from painted text.
    for (int i = 0; i < view->model()->rowCount(); ++i)
        texts << view->model()->index(i, 0).data().toString();
    return texts;
}

QStringList shownTexts(const QListWidget *list)
{
    QStringList texts;
    // trimmed strips the leading spaces that indent nested folders.
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text().trimmed();
    return texts;
}

bool arrowTo(QListWidget *list, const QString &text)
{
    // Home puts the highlight on the first row, so every search starts from the top.
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Home);
    // Checks before each Down, so count steps look at every row: with 3 rows, check 0, Down, check
    // 1, Down, check 2, Down.
    for (int step = 0; step < list->count(); ++step) {
        if (list->currentItem() && list->currentItem()->text().trimmed() == text)
            return true;
        QTest::keyClick(list, Qt::Key_Down);
    }
    return false;
}

void checkFolderKeys(QDialog *dialog, const QString &sub)
{
    auto *folders = child<DirectoryList>(dialog, "Dir1");
    const QByteArray start = folders->path();
    const QByteArray inside = joinPath(start, QFile::encodeName(sub));
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } opening[] = {{Qt::Key_Return, Qt::NoModifier},
                   {Qt::Key_Enter, Qt::KeypadModifier},
                   {Qt::Key_Space, Qt::NoModifier},
                   {Qt::Key_Right, Qt::NoModifier}},
      goingUp[] = {{Qt::Key_Backspace, Qt::NoModifier}, {Qt::Key_Left, Qt::NoModifier}};
    // The result before any key; comparing against it later shows no key accepted or rejected the
    // dialog.
    const int result = dialog->result();
    QVERIFY(arrowTo(folders, sub));
    // goingUp[i % 2] pairs Return with Backspace, keypad Enter with Left, Space with Backspace and
    // Right with Left, so each up key is tried twice.
    for (int i = 0; i < 4; ++i) {
        const auto open = opening[i];
        const auto up = goingUp[i % 2];
        QTest::keyClick(folders, open.key, open.modifiers);
        QCOMPARE(folders->path(), inside);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->result(), result);
        QTest::keyClick(folders, up.key, up.modifiers);
        QCOMPARE(folders->path(), start);
        QVERIFY(folders->currentItem());
        QCOMPARE(folders->currentItem()->text().trimmed(), sub); // where the user was
        QVERIFY(dialog->isVisible());
    }
    // On the folder shown, Enter has nothing to open and still presses no button.
    QVERIFY(arrowTo(folders, QFile::decodeName(lastName(start))));
    QTest::keyClick(folders, Qt::Key_Return);
    // The path stays start, so Return on that row opened nothing.
    QCOMPARE(folders->path(), start);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->result(), result);
}

QRgb commonestColour(const QImage &picture, const QRect &area)
{
    QHash<QRgb, int> seen;
    // Counts every pixel of area, both edges included, as QRect's right and bottom are inclusive.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++seen[picture.pixel(x, y)];
    }
    QRgb most = 0;
    int mostCount = -1;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        // Strictly greater keeps the first maximum met in hash order, so ties have no fixed
        // winner; an empty area returns 0.
        if (it.value() > mostCount) {
            most = it.key();
            mostCount = it.value();
        }
    }
    return most;
}

QRect inkIn(const QImage &picture, const QRect &area)
{
    const QRgb background = commonestColour(picture, area);
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Compares brightness only: a pixel is ink when its grey level lies more than 48 from
            // the background's, so faint smoothing at letter edges stays out.
            if (std::abs(qGray(picture.pixel(x, y)) - qGray(background)) > 48)
                ink |= QRect(x, y, 1, 1);
        }
    }
    // Uniting 1-pixel rectangles grows the bounds; with no ink the result stays a null QRect,
    // which isEmpty reports.
    return ink;
}

QRect wholePixels(const QRectF &area, qreal scale)
{
    // Rounds inward, left and top up and right and bottom down, minus one as QRect's bottom-right
    // is inclusive: left 10.3, width 5 at scale 2 gives pixels 21 to 29.
    return QRect(QPoint(int(std::ceil(area.left() * scale)), int(std::ceil(area.top() * scale))),
                 QPoint(int(std::floor((area.left() + area.width()) * scale)) - 1,
                        int(std::floor((area.top() + area.height()) * scale)) - 1));
}

QRect inkInside(QFrame *box)
{
    // The grab is in device pixels, hence the conversion of contentsRect by the picture's ratio.
    const QImage picture = box->grab().toImage();
    const QRect inside = wholePixels(box->contentsRect(), picture.devicePixelRatio());
    // Shifted so the first pixel wholly inside the frame is 0,0.
    return inkIn(picture, inside).translated(-inside.topLeft());
}

void checkVersionBaseline(SplashScreen &splash)
{
    QWidget *frame = child<QWidget>(&splash, "Frame1");
    const QImage picture = frame->grab().toImage();
    const qreal scale = picture.devicePixelRatio();
    const auto bottomOfInk = [&](const char *name) {
        const auto *label = child<QLabel>(&splash, name);
        // Clear of the box's frame and what smoothing adds to it.
        const QRect inside = wholePixels(label->contentsRect().translated(label->pos()), scale)
                                 .adjusted(1, 1, -1, -1);
        // contentsRect is in the label's own coordinates; adding its position moves it into the
        // frame's single grab, where both labels are measured alike.
        return inkIn(picture, inside).bottom();
    };
    // Neither text goes below its line, so the lowest ink of each is the baseline, give or
    // take the half a pixel that round letters and digits reach below it.
    const int apart = std::abs(bottomOfInk("Label4") - bottomOfInk("lblVersion"));
    // int(scale / 2) allows no difference at scale 1 and one device pixel at scale 2.
    QVERIFY2(apart <= int(scale / 2),
             qPrintable(QStringLiteral("%1 device pixels apart").arg(apart)));
}

void checkCountdownDigits(SplashScreen &splash)
{
    auto *box = child<QLabel>(&splash, "CountDown");
    for (const QString &digit : {QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")}) {
        QCOMPARE(box->text(), digit);
        // Same origin as inkInside's result, so the digit's bounds can be tested against it
        // directly.
        const QRect inside(QPoint(0, 0),
                           wholePixels(box->contentsRect(), box->devicePixelRatioF()).size());
        const QRect ink = inkInside(box);
        QVERIFY2(!ink.isEmpty(), "no digit drawn");
        // Shrunk by one pixel on every side, so ink touching the frame's edge fails.
        QVERIFY2(inside.adjusted(1, 1, -1, -1).contains(ink),
                 qPrintable(QStringLiteral("%1 drawn at %2,%3 %4x%5 in a box of %6x%7")
                                .arg(digit)
                                .arg(ink.x())
                                .arg(ink.y())
                                .arg(ink.width())
                                .arg(ink.height())
                                .arg(inside.width())
                                .arg(inside.height())));
        QVERIFY2(ink.height() * 2 >= inside.height(), "the digit is too small to read");
        // Ticks only after 3 and 2, so the box shows each digit once and no tick follows the last.
        if (digit != QLatin1String("1"))
            splash.onTick();
    }
}

QPalette darkPalette()
{
    const QColor window(53, 53, 53);
    const QColor base(35, 35, 35);
    const QColor text(230, 230, 230);
    // A palette built from one colour derives the other roles from it; the roles set below
    // override those the tests look at.
    QPalette dark(window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(80, 160, 240));
    // The disabled group gets mid grey, so disabled text differs from the light enabled text.
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    return dark;
}

QPalette lightPalette()
{
    // Same one-colour start, then text, field and highlight roles are pinned, so the scheme does
    // not rest on what the platform's style would choose.
    QPalette light(QColor(239, 239, 239));
    for (const QPalette::ColorRole text :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        light.setColor(text, Qt::black);
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::AlternateBase, QColor(247, 247, 247));
    light.setColor(QPalette::Button, QColor(239, 239, 239));
    light.setColor(QPalette::ToolTipBase, QColor(255, 255, 220));
    light.setColor(QPalette::Highlight, QColor(48, 140, 198));
    light.setColor(QPalette::HighlightedText, Qt::white);
    return light;
}

WindowTest::WindowTest(QList<SampleFile> samples)
    : m_samples(std::move(samples))
{
}

WindowTest::~WindowTest() = default;

void WindowTest::init()
{
    // Qt Test calls init before each test function; the samples are written before the window is
    // built, so the browsers find them from the start.
    folder = std::make_unique<WorkingFolder>();
    for (const SampleFile &sample : m_samples)
        folder->write(sample.name, sample.bytes);
    // Assigned in place, so the member's address stays the one handed to General1 below while
    // every record of the previous test is cleared.
    desktop = RecordingDesktop();
    main = std::make_unique<General1>(desktop);
    main->show();
    QVERIFY(QTest::qWaitForWindowActive(main.get()));
}

void WindowTest::cleanup()
{
    // Dialog first, as it was given main.get() when opened; folder last, so the working directory
    // and state home are restored only after both windows are gone.
    dialog.reset();
    main.reset();
    folder.reset();
}

void WindowTest::press(const char *name)
{
    QTest::mouseClick(mainControl<QPushButton>(name), Qt::LeftButton);
}

QTabBar *WindowTest::tabRow()
{
    return main->findChild<QTabBar *>();
}

void WindowTest::selectTab(int tab)
{
    QTabBar *row = tabRow();
    // Clicks the centre of the tab's rectangle, then checks the bar really switched.
    QTest::mouseClick(row, Qt::LeftButton, {}, row->tabRect(tab).center());
    QCOMPARE(row->currentIndex(), tab);
}

QString WindowTest::here() const
{
    // WorkingFolder made its temporary folder current, so this is that folder's path as Qt reports
    // it.
    return QDir::currentPath();
}

QString WindowTest::inHere(const QString &name) const
{
    return here() + QLatin1Char('/') + name;
}

} // namespace qvext::test
