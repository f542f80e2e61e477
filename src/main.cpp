#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tamberlyn"));
    QApplication::setApplicationName(QStringLiteral("Tamberlyn"));
    QApplication::setApplicationVersion(QStringLiteral(TAMBERLYN_VERSION));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tamberlyn"));
    window.resize(1200, 800);
    window.show();
    return app.exec();
}
