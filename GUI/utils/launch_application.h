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

// ---- documents and viewer programs ----------------------------------------------------------
// Documents open through the desktop's file associations (xdg-open on this host) unless the
// user switched them off; then HTML pages, PDF files and text files go to the viewer program
// set for their type, and other documents still go to the association.

bool UseSystemFileAssociations();
void SetUseSystemFileAssociations(bool on);
// The viewer set for the file type of typeOrName (a bare extension or a file name); empty for a
// type of no class, and, when launching with the associations on, empty (use the association).
// For a launch the program's environment references are expanded.
QString ViewerForFileType(const QString& typeOrName, bool launch);
// Stores program for the type's class; the class's default program removes the entry.
void SetViewerForFileType(const QString& typeOrName, const QString& program);
// Looks for a document (wildcards allowed, an "#anchor" kept for HTML) in its own directory,
// beside the program, in the current directory and under VESKAR_HOME, ORIEL_HOME and
// ZUVUV_HOME, each with its doc folders. Found: name holds the path or URL and extension the
// document's. Not found: name holds the directories tried, one a line.
bool FindDocumentation(QString& name, bool& isUrl, QString& extension);
// Opens the first candidate that is found; false with the reason when none can be opened.
bool OpenDocument(const QStringList& candidates, QString& error);
// Starts a program without waiting for it or keeping it as a child; the arguments reach it
// as they are (no shell). false with the system's reason when it cannot be started.
bool SpawnDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                   QString* error = nullptr);
