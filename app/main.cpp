#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quillfen VEXT, Version 1.0.6"));
    window.show();
    return app.exec();
}
