// The window program: the splash, then the main window.
#include "General1.h"
#include "SplashScreen.h"
#include "desktop.h"

#include <QApplication>
#include <QIcon>
#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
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
    });
    splash->show();
    return QApplication::exec();
}
