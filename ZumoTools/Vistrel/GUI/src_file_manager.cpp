/*
 * Maps the source names of the debug information to files on this host. LoadFromApplication
 * empties the object, takes the application's directory and adds the names of the line table;
 * rules must be read or added after it, because Clear drops them. Host paths are found late: a
 * lookup calls ResolveActualPath, which tries the name itself, then the rules in order. Entries
 * are stored under MakeKey's form, while rules are matched against NormalizePath's form, and the
 * two differ for absolute names. The SrcFileInfo objects are owned here, and SignalCleared goes
 * out before they are freed.
 */
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"

#include "GUI/utils/launch_application.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/line_info_db.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>
#include <cstring>

namespace {

bool isSeparator(unsigned char c)
{
    return c == '/' || c == '\\';
}

// Debug names may come from a build host whose separator is the backslash: it counts as one
// before "." and ".." parts are folded.
QString cleanSeparators(QString s)
{
    s.replace('\\', '/');
    s = QDir::cleanPath(s);
    // cleanPath can keep a leading "//" on Windows. Folding it here leaves at most one leading
    // slash, which MakeKey relies on when it adds its own.
    while (s.contains("//"))
        s.replace("//", "/");
    return s;
}

// A path the session format cannot hold: its strings end at a quote or a line end.
bool fitsSession(const QString& s)
{
    return !s.contains('"') && !s.contains('\n') && !s.contains('\r');
}

// A rule's by path ends in "/" exactly when its replace text does.
QString matchTrailingSlash(const QString& replace, QString by)
{
    // FindByReplacement puts the by path straight before the rest of the name, so the two ends
    // must agree: "/b/" with "/h" gives "/h/", and "/b" with "/h/" gives "/h". Otherwise the
    // joined path would lose or double a slash.
    if (replace.endsWith('/')) {
        if (!by.endsWith('/'))
            by += '/';
    } else {
        while (by.endsWith('/'))
            by.chop(1);
    }
    return by;
}

} // namespace

bool PathTailLess::operator()(const std::string& a, const std::string& b) const
{
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a.c_str());
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b.c_str());
    size_t ia = a.size(), ib = b.size();
    // Both indexes start on the terminating zero and walk back over the common tail. "/main.c"
    // against "/home/u/main.c" stops at 0 and 7, both on a slash, so the remaining texts are the
    // same and neither path is less.
    while (ia > 0 && ib > 0 && pa[ia] == pb[ib]) {
        --ia;
        --ib;
    }
    // Go back to the start of the component that differs, so that whole components are compared:
    // "/x/main.c" and "/x/domain.c" are ordered by "/main.c" and "/domain.c".
    while (ia > 0 && !isSeparator(pa[ia]))
        --ia;
    while (ib > 0 && !isSeparator(pb[ib]))
        --ib;
    return std::strcmp(reinterpret_cast<const char*>(pa + ia), reinterpret_cast<const char*>(pb + ib)) < 0;
}

QString SrcFileInfo::GetInfoHtml() const
{
    QString html = "<TABLE>";
    auto row = [&html](const char* label, const QString& value) {
        html += "<TR><TD><b>" + QString(label) + ":</b></TD><TD>" + value + "</TD></TR>";
    };
    row("File", fileName);
    row("Debug pathname", debugPathname);
    row("Actual pathname", actualPathname + (!isFound && isIgnored ? "<file is ignored>" : ""));
    return html + "</TABLE>";
}

SrcFileManager::SrcFileManager(DebugEngine* o) : QObject(o), owner(o)
{
    setObjectName("SrcFileManager");
}

SrcFileManager::~SrcFileManager()
{
    Clear();
}

QString SrcFileManager::MakeKey(const QString& debugName)
{
    QString key = cleanSeparators(debugName);
    // An absolute key gets a second slash: "/src/a.c" becomes "//src/a.c". With one slash
    // PathTailLess would take it as equal to a longer path ending in "/src/a.c". Making a key from
    // a key changes nothing.
    if (key.startsWith('/'))
        key.prepend('/');
    return key;
}

QString SrcFileManager::NormalizePath(const QString& path)
{
    QString p = cleanSeparators(path);
    if (p.isEmpty() || p == ".")
        p = "./";
    // Relative names get one spelling, so "src/a.c" and "./src/a.c" both match a rule for
    // "./src/". A name with a colon, such as a drive path, is left alone.
    if (!p.startsWith("./") && !p.startsWith('/') && !p.contains(':'))
        p.prepend("./");
    return p;
}

QString SrcFileManager::ApplicationPath(const QString& path) const
{
    // applicationDirectory ends in "/" when set. While it is empty, a relative path stays
    // relative.
    return QDir::isRelativePath(path) ? applicationDirectory + path : path;
}

void SrcFileManager::Clear()
{
    rules.clear();
    applicationDirectory.clear();
    // Listeners must drop their pointers to SrcFileInfo objects during this signal, because the
    // next line frees them.
    emit SignalCleared();
    sourceFiles.clear();
    directoryMap.clear();
}

void SrcFileManager::LoadFromApplication()
{
    Clear();
    if (!owner)
        return;
    // Set even when there is no debug information, since relative names and session rules are
    // resolved against it.
    if (!owner->applicationFile.isEmpty())
        applicationDirectory = QFileInfo(owner->applicationFile).absolutePath() + "/";
    DebugInfoDB::DebugInfoRoot* root = owner->GetDebugInfo();
    if (!root || !root->lineInfo)
        return;
    const DebugInfoDB::LineInfoDB& lines = *root->lineInfo;
    // The path is empty but not null: AddSrcFile refuses a null one. The index is the name's
    // position in the line table.
    for (size_t i = 0; i < lines.GetSourceFileCount(); ++i)
        AddSrcFile(QString::fromStdString(lines.GetSourceFileName(i)), static_cast<int32_t>(i), QStringLiteral(""));
}

void SrcFileManager::AddSrcFile(const QString& debugName, int32_t index, const QString& actualPath)
{
    // A name that ends in a separator has no file part, so it is refused without a message.
    if (debugName.isNull() || actualPath.isNull() || debugName.isEmpty() || debugName.endsWith('/')
        || debugName.endsWith('\\'))
        return;
    const QString key = MakeKey(debugName);
    const std::string k = key.toStdString();
    // The first file stored under a key stays, with its index; a later equal name is dropped.
    if (sourceFiles.count(k))
        return;
    std::unique_ptr<SrcFileInfo> file(new SrcFileInfo);
    file->debugPathname = key;
    file->fileName = QFileInfo(key).fileName();
    file->actualPathname = actualPath;
    file->index = index;
    file->isFound = !actualPath.isEmpty();
    sourceFiles.emplace(k, std::move(file));
}

SrcFileInfo* SrcFileManager::GetSrcFileInfoByDebugName(const QString& debugName)
{
    if (QDir::cleanPath(debugName.trimmed()).isEmpty())
        return nullptr;
    // Files are stored under their cleaned key; searching with the raw name would miss a file
    // whose name cleaning changes (backslashes, "." or ".." parts), even one just added.
    const std::string key = MakeKey(debugName).toStdString();
    auto found = sourceFiles.find(key);
    if (found == sourceFiles.end()) {
        if (vistrel::verbose)
            qWarning("SrcFileManager::GetSrcFileInfoByDebugName(): warning: implicitly adding file '%s' to the list of "
                     "source files",
                     qPrintable(debugName));
        // A file added here gets index -1, as it has no place in the line table.
        AddSrcFile(debugName, -1, QStringLiteral(""));
        found = sourceFiles.find(key);
        // AddSrcFile refuses names such as "src/", so the second search can fail too.
        if (found == sourceFiles.end())
            return nullptr;
    }
    SrcFileInfo* file = found->second.get();
    // A file not yet found is tried again on each lookup, so a rule added since the last one takes
    // effect.
    if (!file->isFound)
        ResolveActualPath(file);
    return file;
}

SrcFileInfo* SrcFileManager::GetSrcFileInfoByActualPath(const QString& hostPath)
{
    const QString c = QDir::cleanPath(hostPath.trimmed());
    if (c.isEmpty())
        return nullptr;
    for (auto& entry : sourceFiles) {
        SrcFileInfo* file = entry.second.get();
        if (file->isFound) {
            if (file->actualPathname == c)
                return file;
        } else if (c.endsWith(file->fileName)) {
            // Only files whose name ends the wanted path are worth a file system check. The suffix
            // test is loose ("main.c" also ends "domain.c"), so the full comparison below decides.
            // A file resolved here stays resolved even if it is not the wanted one.
            ResolveActualPath(file);
            if (file->isFound && file->actualPathname == c)
                return file;
        }
    }
    return nullptr;
}

void SrcFileManager::ResolveActualPath(SrcFileInfo* file)
{
    if (!file || file->debugPathname.isEmpty())
        return;
    // A relative debug name is looked for below the application's directory, an absolute one where
    // it stands. The rules are tried only if nothing exists there.
    QString p = ApplicationPath(file->debugPathname);
    const QFileInfo info(p);
    if (info.exists())
        p = info.absoluteFilePath();
    else
        p = FindByReplacement(file->debugPathname);
    // A failed search leaves the entry as it was, including its ignored mark.
    if (!p.isEmpty())
        SetActualPath(file, p);
}

void SrcFileManager::SetActualPath(SrcFileInfo* file, const QString& path)
{
    if (!file)
        return;
    file->actualPathname = path;
    file->isFound = !path.isEmpty();
    if (path.isEmpty())
        return;
    if (file->index < -1) {
        const QString name = QFileInfo(path).fileName();
        if (name != file->fileName)
            file->fileName = name;
    }
    // Giving the file a path lifts the ignored mark; clearing the path returns earlier and keeps
    // it.
    file->isIgnored = false;
}

QString SrcFileManager::FindByReplacement(const QString& debugName) const
{
    if (debugName.isEmpty())
        return QString();
    const QString n = NormalizePath(debugName);
    // Rule order matters: the first rule whose result exists wins, and one that matches but leads
    // to no file is passed over. With "./src/" replaced by "/home/u/", "src/a.c" is tried as
    // "/home/u/a.c".
    for (const auto& rule : rules) {
        if (!n.startsWith(rule.first))
            continue;
        const QFileInfo candidate(rule.second + n.mid(rule.first.size()));
        if (candidate.exists())
            return candidate.absoluteFilePath();
    }
    return QString();
}

void SrcFileManager::AddReplacementFromPair(SrcFileInfo* file, const QString& hostPath)
{
    if (!file || file->debugPathname.isEmpty() || hostPath.isEmpty())
        return;
    const QString d = NormalizePath(file->debugPathname);
    const QString h = NormalizePath(hostPath);
    // Finds the longest common tail that starts at a slash. For "/build/src/a.c" and
    // "/home/u/src/a.c" k ends at 7, which leaves the rule "/build/" to "/home/u/". If the file
    // names differ, k stays 0 and the rule maps one whole path to the other.
    const int shorter = std::min(d.size(), h.size());
    int k = 0;
    for (int i = 0; i < shorter; ++i) {
        const QChar c = d.at(d.size() - 1 - i);
        if (c != h.at(h.size() - 1 - i))
            break;
        if (c == '/')
            k = i;
    }
    const QString dPrefix = d.left(d.size() - k);
    const QString hPrefix = h.left(h.size() - k);
    // Equal prefixes would make a rule that changes nothing.
    if (dPrefix != hPrefix)
        AddReplacement(dPrefix, hPrefix);
}

void SrcFileManager::AddReplacement(const QString& replaceText, const QString& byText)
{
    const QString replace = replaceText == "." ? QString("./") : replaceText;
    const QString by = matchTrailingSlash(replace, byText);
    bool exists = false;
    for (const auto& rule : rules)
        if (rule.first == replace && rule.second == by)
            exists = true;
    if (!exists)
        rules.emplace_back(replace, by);
    emit SignalModified();
}

void SrcFileManager::SetReplacements(const Rules& newRules)
{
    // Listeners stay quiet until the new rules are in place, then hear one signal.
    blockSignals(true);
    rules.clear();
    for (auto& entry : sourceFiles) {
        SrcFileInfo* file = entry.second.get();
        // A path found through an old rule may no longer hold, so it is dropped and searched for
        // again at the next lookup. Files that exist under their own name keep theirs.
        if (!QFileInfo::exists(ApplicationPath(file->debugPathname)))
            SetActualPath(file, QString());
    }
    emit SignalModified();
    rules = newRules;
    blockSignals(false);
    emit SignalModified();
}

const QMap<QString, int32_t>& SrcFileManager::GetDirectoryMap(bool force)
{
    // The filled map is reused until Clear or a forced call; a forced call adds to it.
    if (!directoryMap.isEmpty() && !force)
        return directoryMap;
    for (auto& entry : sourceFiles) {
        const QString d = NormalizePath(QFileInfo(entry.second->debugPathname).path());
        QString text;
        // The value is the depth: "/src/lib" yields "/" with 0, "/src/" with 1 and "/src/lib/"
        // with 2.
        for (int i = 0;; ++i) {
            QString s = d.section('/', i, i, QString::SectionIncludeTrailingSep);
            if (s.isEmpty()) {
                if (i > 0)
                    break;
                s = d.startsWith('/') ? "/" : "./";
            }
            if (!s.endsWith('/'))
                s += '/';
            text += s;
            if (!directoryMap.contains(s))
                directoryMap[text] = i;
        }
    }
    return directoryMap;
}

bool SrcFileManager::WriteSourcePaths(QTextStream& out, int indent) const
{
    if (!owner || !owner->applicationLoaded || rules.empty())
        return true;
    const QString pad(indent, ' ');
    out << pad << "SourcePaths\n" << pad << "(\n";
    for (const auto& rule : rules) {
        QString replace = rule.first;
        QString by = rule.second;
        // ReadSourcePaths puts the application directory before a relative by path again.
        if (QDir::isRelativePath(rule.first))
            by = MakeRelativePath(applicationDirectory, by);
        // The marker stands for the application directory; reading puts in the directory of the
        // application loaded then.
        if (!applicationDirectory.isEmpty() && replace.startsWith(applicationDirectory))
            replace.replace(applicationDirectory, "%APP_PATH%");
        if (!fitsSession(replace) || !fitsSession(by)) {
            qWarning("SrcFileManager::WriteSourcePaths(): source path rule '%s' -> '%s' cannot be written to the "
                     "session, skipped",
                     qPrintable(rule.first), qPrintable(rule.second));
            // One rule that cannot be written does not stop the rest, and the result is still
            // true.
            continue;
        }
        out << QString(indent + 4, ' ') << "replace = \"" << replace << "\", by_path = \"" << by << "\";\n";
    }
    out << pad << ");\n";
    return true;
}

bool SrcFileManager::ReadSourcePaths(const cfg_block* block)
{
    if (!block)
        return false;
    if (!owner || !owner->applicationLoaded)
        return true;
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list)) {
        const cfg_item* replaceItem = cfg_find_item(list, "replace");
        const cfg_item* byItem = cfg_find_item(list, "by_path");
        if (!replaceItem || !byItem || replaceItem->type != CFG_STRING || byItem->type != CFG_STRING)
            continue;
        QString replace = QString::fromStdString(replaceItem->text);
        replace.replace("%APP_PATH%", applicationDirectory);
        // cleanPath strips a trailing slash, so it is put back to suit the rule: with the
        // application in "/opt/app/", "./src/" and by path "src" give "/opt/app/src/".
        const QString by = QDir::cleanPath(ApplicationPath(QString::fromStdString(byItem->text)));
        rules.emplace_back(replace, matchTrailingSlash(replace, by));
    }
    emit SignalModified();
    return true;
}
