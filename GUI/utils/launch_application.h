// A program started by the debugger (a simulator it then connects to): a child process of the
// application object whose output lines arrive as signals.
#pragma once

#include <QProcess>
#include <QStringList>

class LaunchApplication : public QProcess
{
    Q_OBJECT
public:
    // arguments[0] is the program.
    LaunchApplication(const QString& program, const QStringList& arguments,
                      const QString& workingDirectory, bool flag);

signals:
    void StdOutMessage(const QString& text);
    void StdErrMessage(const QString& text);

private slots:
    void ForwardStdOut();
    void ForwardStdErr();
};

// path written relative to baseDirectory ("../c/d.txt" for the base /a/b and the path /a/c/d.txt,
// "" for the base itself), or absolute when no relative form exists (another drive, no base).
QString MakeRelativePath(const QString& baseDirectory, const QString& path);
