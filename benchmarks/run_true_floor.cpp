// The floor for `quorlen-table --run true`: a Qt Core program that starts `true` as a child,
// waits for it and exits. What the tool adds beyond this is its own cost.
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QProcess process;
    process.setProgram(QStandardPaths::findExecutable(QStringLiteral("true")));
    process.setStandardInputFile(QProcess::nullDevice());
    QObject::connect(&process, &QProcess::finished, &app, [&app, &process] { app.exit(process.exitCode()); });
    process.start(QIODevice::ReadOnly);
    return QCoreApplication::exec();
}
