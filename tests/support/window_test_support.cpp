#include "window_test_support.h"

#include <QFile>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>

namespace qvext::test {

WorkingFolder::WorkingFolder()
    : m_before(QDir::currentPath())
    , m_stateBefore(qgetenv("XDG_STATE_HOME"))
{
    QDir::setCurrent(QString::fromStdString(m_files.path()));
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(m_state.path()));
}

WorkingFolder::~WorkingFolder()
{
    QDir::setCurrent(m_before);
    if (m_stateBefore.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", m_stateBefore);
}

std::string WorkingFolder::write(const std::string &name, const std::string &bytes)
{
    QDir(QString::fromStdString(m_files.path()))
        .mkpath(QFileInfo(QString::fromStdString(name)).path());
    return m_files.write(name, bytes);
}

void RecordingDesktop::message(QWidget *, QMessageBox::Icon icon, const QString &title,
                               const QString &text)
{
    messages.append({icon, title, text});
    if (duringMessage)
        duringMessage();
}

int RecordingDesktop::ask(QWidget *, QMessageBox::Icon icon, const QString &title,
                          const QString &text, const QStringList &buttons, int defaultButton,
                          int escapeButton)
{
    questions.append({icon, title, text, buttons, defaultButton, escapeButton});
    messages.append({icon, title, text});
    if (duringMessage)
        duringMessage();
    return answers.isEmpty() ? defaultButton : answers.takeFirst();
}

bool RecordingDesktop::startProgram(const QString &program, const QStringList &arguments)
{
    starts.append({program, arguments});
    return startsSucceed;
}

ShownStatus::ShownStatus(QLabel *statusLine, QProgressBar *progressBar)
    : m_statusLine(statusLine)
    , m_progressBar(progressBar)
{
}

void ShownStatus::status(Phase, std::int64_t)
{
    texts.append(m_statusLine->text());
}

void ShownStatus::progress(std::size_t fileNumber, std::size_t fileCount)
{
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
    auto *poll = new QTimer;
    poll->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action, tries] {
        QWidget *modal = QApplication::activeModalWidget();
        const bool open = modal && modal->isVisible();
        if (open || ++*tries > 500) { // gives up after five seconds
            poll->stop();
            poll->deleteLater();
        }
        if (open)
            action(modal);
    });
    poll->start();
}

ModalWatch::ModalWatch(std::function<void(QWidget *)> action)
    : m_action(std::move(action))
{
    m_poll.setInterval(10);
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        m_poll.stop();
        m_seen = true;
        m_action(modal);
    });
    m_poll.start();
}

void clickRow(QListView *view, int row)
{
    const QRect where = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, where.center());
}

QStringList shownTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text().trimmed();
    return texts;
}

WindowTest::WindowTest(QList<SampleFile> samples)
    : m_samples(std::move(samples))
{
}

WindowTest::~WindowTest() = default;

void WindowTest::init()
{
    folder = std::make_unique<WorkingFolder>();
    for (const SampleFile &sample : m_samples)
        folder->write(sample.name, sample.bytes);
    desktop = RecordingDesktop();
    main = std::make_unique<General1>(desktop);
    main->show();
    QVERIFY(QTest::qWaitForWindowActive(main.get()));
}

void WindowTest::cleanup()
{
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
    QTest::mouseClick(row, Qt::LeftButton, {}, row->tabRect(tab).center());
    QCOMPARE(row->currentIndex(), tab);
}

QString WindowTest::here() const
{
    return QDir::currentPath();
}

QString WindowTest::inHere(const QString &name) const
{
    return here() + QLatin1Char('/') + name;
}

} // namespace qvext::test
