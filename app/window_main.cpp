// The window program: the splash, then the main window; with a list file named on the
// command line, the main window opens with that list loaded.
#include "General1.h"
#include "SplashScreen.h"
#include "desktop.h"

#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <cstdio>
#include <memory>
#include <optional>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // What is left once the toolkit has taken its own options: at most the list, as bytes.
    if (argc > 2) {
        std::fputs("usage: quillfen-vext [FILE.lst]\n", stderr);
        return 2;
    }
    const std::optional<QByteArray> list =
        argc == 2 ? std::optional<QByteArray>(QByteArray(argv[1])) : std::nullopt;
    QApplication::setApplicationName(QStringLiteral("Quillfen VEXT"));
    QApplication::setDesktopFileName(QStringLiteral("quillfen-vext"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/qvext/icon.png")));
    // The program ends when the main window closes, not when the splash does.
    QApplication::setQuitOnLastWindowClosed(false);

    qvext::Desktop desktop;
    std::unique_ptr<qvext::General1> mainWindow;
    auto *splash = new qvext::SplashScreen([&] {
        mainWindow = std::make_unique<qvext::General1>(desktop);
        mainWindow->show();
        if (list)
            mainWindow->openListAtStart(*list);
    });
    splash->show();
    return QApplication::exec();
}
