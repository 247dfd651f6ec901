#include "desktop.h"

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace qvext {

namespace {

// The text can be selected and copied too; long details keep their own scroll bar.
void prepare(QMessageBox &box, const QString &details)
{
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (!details.isEmpty())
        box.setDetailedText(details);
}

} // namespace

void Desktop::message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                      const QString &text, const QString &details)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    prepare(box, details);
    box.exec();
}

int Desktop::ask(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                 const QStringList &buttons, int defaultButton, int escapeButton,
                 const QString &details)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    prepare(box, details);
    QList<QPushButton *> made;
    for (const QString &caption : buttons)
        made.append(box.addButton(caption, QMessageBox::ActionRole));
    if (QPushButton *chosen = made.value(defaultButton))
        box.setDefaultButton(chosen);
    if (QPushButton *chosen = made.value(escapeButton))
        box.setEscapeButton(chosen);
    box.exec();
    const qsizetype index = made.indexOf(box.clickedButton());
    return index >= 0 ? static_cast<int>(index) : escapeButton;
}

bool Desktop::startProgram(const QString &program, const QByteArrayList &arguments)
{
    // QProcess takes its arguments as text and would turn bytes that are not UTF-8 into
    // others, so the program is spawned here, by its bytes.
    QByteArrayList words{QFile::encodeName(program)};
    words += arguments;
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // A session of its own, so it outlives this program; and the signals as a new program
    // expects them, whatever this one blocks or ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int failed = posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return false;
    // Nobody waits for the editor; this thread collects its exit so it leaves no zombie.
    std::thread([child] {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

QString Desktop::findProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

void Desktop::endProgram()
{
    QCoreApplication::quit();
}

} // namespace qvext
