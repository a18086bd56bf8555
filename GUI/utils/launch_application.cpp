#include "GUI/utils/launch_application.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

LaunchApplication::LaunchApplication(const QString& program, const QStringList& arguments,
                                     const QString& workingDirectory, bool)
    : QProcess(QCoreApplication::instance())
{
    setObjectName(QFileInfo(program).fileName());
    setProgram(program);
    setArguments(arguments.mid(1));
    if (!workingDirectory.isEmpty())
        setWorkingDirectory(workingDirectory);
    connect(this, SIGNAL(readyReadStandardOutput()), this, SLOT(ForwardStdOut()));
    connect(this, SIGNAL(readyReadStandardError()), this, SLOT(ForwardStdErr()));
}

void LaunchApplication::ForwardStdOut()
{
    emit StdOutMessage(QString::fromLocal8Bit(readAllStandardOutput()));
}

void LaunchApplication::ForwardStdErr()
{
    emit StdErrMessage(QString::fromLocal8Bit(readAllStandardError()));
}

namespace {

// The drive part of a path, "C" of "C:/x"; empty for a path without one (every POSIX path).
QString drivePart(const QString& path)
{
    const int colon = path.indexOf(':');
    const int slash = path.indexOf('/');
    return colon > 0 && (slash < 0 || colon < slash) ? path.left(colon).toUpper() : QString();
}

QString withoutDrive(QString path)
{
    if (!drivePart(path).isEmpty())
        path = path.mid(path.indexOf(':') + 1);
    path.replace('\\', '/');
    while (path.contains("//"))
        path.replace("//", "/");
    return path;
}

} // namespace

QString MakeRelativePath(const QString& baseDirectory, const QString& path)
{
    const QString base = QDir(baseDirectory).absolutePath();
    const QString target = QDir::cleanPath(QDir(baseDirectory).absoluteFilePath(path));
    if (baseDirectory.isEmpty())
        return target;
    if (drivePart(target) != drivePart(base))
        return target;
    QStringList t = withoutDrive(target).split('/', Qt::SkipEmptyParts);
    QStringList b = withoutDrive(base).split('/', Qt::SkipEmptyParts);
    while (!t.isEmpty() && !b.isEmpty() && t.front() == b.front()) {
        t.removeFirst();
        b.removeFirst();
    }
    QString result;
    for (int i = 0; i < b.size(); ++i)
        result += "../";
    return result + t.join('/');
}
