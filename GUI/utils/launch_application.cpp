#include "GUI/utils/launch_application.h"

#include "GUI/utils/user_settings.h"
#include "GUI/utils/environment_references.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <cstring>

LaunchApplication::LaunchApplication(const QString& program, const QStringList& arguments,
                                     const QString& workingDirectory, bool)
    : QProcess(QCoreApplication::instance())
{
    setObjectName(QFileInfo(program).fileName());
    setProgram(program);
    setArguments(arguments.mid(1));
    if (!workingDirectory.isEmpty())
        setWorkingDirectory(workingDirectory);
    // The program started gets the file size limit's default effect back, which the debugger
    // itself ignores.
    setChildProcessModifier([] { std::signal(SIGXFSZ, SIG_DFL); });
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

// ---- documents and viewer programs ----------------------------------------------------------

namespace {

const char* const kUseAssociations = "/ExternalFileViewer/UseSystemFileAssosiations";

struct ViewerClass {
    const char* key;
    const char* defaultProgram;
};

// The viewer class of a bare extension or a file name, or null.
const ViewerClass* viewerClassOf(const QString& text)
{
    static const ViewerClass html{"/ExternalFileViewer/HTMLBrowser", "firefox.exe"};
    static const ViewerClass pdf{"/ExternalFileViewer/PdfViewer", "AcroRd32.exe"};
    static const ViewerClass txt{"/ExternalFileViewer/TxtViewer", "notepad.exe"};
    // ".html" and ".htm" name HTML files as much as the bare extensions do.
    if (text == "html" || text == "htm" || text.endsWith(".xtml") || text.endsWith(".xtm")
        || text.endsWith(".html") || text.endsWith(".htm"))
        return &html;
    if (text == "pdf" || text.endsWith(".pdf"))
        return &pdf;
    if (text == "txt" || text.endsWith(".txt"))
        return &txt;
    return nullptr;
}

// The desktop's "open": the program that opens a document with its associated application.
const char* const kSystemOpener = "xdg-open";

} // namespace

bool UseSystemFileAssociations()
{
    return UserSettings::ReadBool(kUseAssociations, true);
}

void SetUseSystemFileAssociations(bool on)
{
    UserSettings::WriteBool(kUseAssociations, on);
}

QString ViewerForFileType(const QString& typeOrName, bool launch)
{
    const ViewerClass* c = viewerClassOf(typeOrName);
    if (!c || (launch && UseSystemFileAssociations()))
        return QString();
    const QString program = UserSettings::ReadString(c->key, c->defaultProgram);
    if (!launch)
        return program;
    return QString::fromLocal8Bit(ExpandEnvironmentReferences(program.toLocal8Bit().toStdString()).c_str());
}

void SetViewerForFileType(const QString& typeOrName, const QString& program)
{
    const ViewerClass* c = viewerClassOf(typeOrName);
    if (!c)
        return;
    if (program == c->defaultProgram)
        UserSettings::RemoveEntry(c->key);
    else
        UserSettings::WriteString(c->key, program);
}

bool FindDocumentation(QString& name, bool& isUrl, QString& extension)
{
    if (name.startsWith("http://") || name.startsWith("file://")) {
        isUrl = true;
        extension = "html";
        return true;
    }
    QString anchor;
    const int hash = name.indexOf('#');
    if (hash >= 0) {
        anchor = name.mid(hash + 1);
        name = name.left(hash);
    }
    const QString expanded =
        QString::fromLocal8Bit(ExpandEnvironmentReferences(name.toLocal8Bit().toStdString()).c_str());
    const QFileInfo info(expanded);
    const QString fileName = info.fileName();
    extension = info.completeSuffix();
    QStringList bases{info.absolutePath(), QCoreApplication::applicationDirPath(), QDir::currentPath()};
    for (const char* variable : {"VESKAR_HOME", "ORIEL_HOME", "ZUVUV_HOME"})
        bases << QString::fromLocal8Bit(qgetenv(variable));
    static const char* const folders[] = {"", "../", "../doc/", "doc/", "../docs/", "docs/", "../Docs/", "Docs/"};
    QString tried;
    for (QString base : bases) {
        if (base.isEmpty())
            continue;
        base.replace('\\', '/');
        if (!base.endsWith('/'))
            base += '/';
        for (const char* folder : folders) {
            const QString candidate = base + folder;
            const QFileInfo dir(candidate);
            if (!dir.exists() || !dir.isDir() || !dir.isReadable())
                continue;
            tried += candidate + fileName + "\n";
            // The whole name is one pattern: blanks in it do not split it.
            QDir d(candidate);
            d.setNameFilters(QStringList{fileName});
            d.setFilter(QDir::AllEntries | QDir::Readable | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            d.setSorting(QDir::Name | QDir::IgnoreCase);
            const QStringList matches = d.entryList();
            if (matches.isEmpty())
                continue;
            const QFileInfo found(candidate + matches.last());
            if (!found.exists())
                continue;
            extension = found.completeSuffix();
            // Paths keep this host's separators; the other host's backslashes would make them
            // name another file here.
            const QString path = candidate + matches.last();
            if (!anchor.isEmpty() && (extension == "html" || extension == "htm")) {
                name = (path.startsWith('/') ? "file://" : "file:///") + path + "#" + anchor;
                isUrl = true;
            } else {
                name = path;
            }
            return true;
        }
    }
    name = tried;
    return false;
}

bool SpawnDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                   QString* error)
{
    QString p = program;
    p.remove('"');
    QStringList args;
    for (const QString& a : arguments)
        args << a.trimmed();
    // The program and its arguments go to it as a vector: nothing in them reaches a shell.
    const QString found =
        p.contains('/') ? (QFileInfo(p).isExecutable() ? p : QString()) : QStandardPaths::findExecutable(p);
    if (found.isEmpty()) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(ENOENT));
        return false;
    }
    // The program's own name comes first in the arguments, as the caller passes it.
    if (!args.isEmpty())
        args.removeFirst();
    errno = 0;
    const bool ok = QProcess::startDetached(found, args,
                                            workingDirectory.isEmpty() ? QDir::currentPath() : workingDirectory);
    if (!ok && error)
        *error = QString::fromLocal8Bit(std::strerror(errno ? errno : ENOENT));
    return ok;
}

bool OpenDocument(const QStringList& candidates, QString& error)
{
    error.clear();
    bool any = false;
    for (const QString& c : candidates)
        any = any || !c.isEmpty();
    if (!any) {
        error = "file name is empty";
        return true;
    }
    QString tried;
    for (const QString& c : candidates) {
        if (c.isEmpty())
            continue;
        QString name = c;
        bool isUrl = false;
        QString extension;
        if (!FindDocumentation(name, isUrl, extension)) {
            tried += name;
            continue;
        }
        const QString viewer = ViewerForFileType(extension, true);
        if (!viewer.isEmpty()) {
            if (SpawnDetached(viewer, QStringList{viewer, name}, QString(), nullptr))
                return true;
            error = "Execution failed: '" + viewer + " " + name + "'";
            return false;
        }
        if (SpawnDetached(kSystemOpener, QStringList{kSystemOpener, name}, QString(), nullptr))
            return true;
        // No program to open documents with: the desktop knows no application for it.
        error = " There is no application associated with the given file name extension.";
        return false;
    }
    error = "file not found - tried:\n" + tried;
    return false;
}
