#include "GUI/utils/launch_application.h"

#include <QCoreApplication>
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
