// The source files of the loaded application: the names the debug information gives them (as on
// the build machine) and where each one is on this host, found directly, beside the application
// or through path replacement rules (source paths) that the user teaches and the session keeps.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QTextStream>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class DebugEngine;
struct cfg_block;

struct SrcFileInfo {
    QString debugPathname; // the key form of the debug name
    QString fileName;
    QString actualPathname; // empty while unknown
    int32_t index = -1;     // in the line table; -1 for a file added by a lookup
    bool isFound = false;
    bool isIgnored = false;

    QString GetInfoHtml() const;
};

// Orders paths by their trailing components: a key that starts with a separator is the same as
// every longer path that ends with its components ("/main.c" and "/home/u/main.c").
struct PathTailLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

class SrcFileManager : public QObject
{
    Q_OBJECT
public:
    using Rules = std::vector<std::pair<QString, QString>>; // (replace, by path)

    explicit SrcFileManager(DebugEngine* owner);
    ~SrcFileManager() override;

    void Clear();
    void LoadFromApplication();
    void AddSrcFile(const QString& debugName, int32_t index, const QString& actualPath);
    // The file, resolved on the host when possible; added when unknown; null for a blank name.
    SrcFileInfo* GetSrcFileInfoByDebugName(const QString& debugName);
    SrcFileInfo* GetSrcFileInfoByActualPath(const QString& hostPath);
    void ResolveActualPath(SrcFileInfo* file);
    void SetActualPath(SrcFileInfo* file, const QString& path);
    QString FindByReplacement(const QString& debugName) const;
    void AddReplacementFromPair(SrcFileInfo* file, const QString& hostPath);
    void AddReplacement(const QString& replace, const QString& byPath);
    void SetReplacements(const Rules& rules);
    const Rules& GetReplacements() const { return rules; }
    const QMap<QString, int32_t>& GetDirectoryMap(bool force);
    bool WriteSourcePaths(QTextStream& out, int indent) const;
    bool ReadSourcePaths(const cfg_block* block);

    const std::map<std::string, std::unique_ptr<SrcFileInfo>, PathTailLess>& SourceFiles() const
    {
        return sourceFiles;
    }
    const QString& ApplicationDirectory() const { return applicationDirectory; }

    // The key a debug name is stored and found under.
    static QString MakeKey(const QString& debugName);
    static QString NormalizePath(const QString& path);

signals:
    void SignalModified();
    void SignalCleared();

private:
    QString ApplicationPath(const QString& path) const;

    std::map<std::string, std::unique_ptr<SrcFileInfo>, PathTailLess> sourceFiles;
    DebugEngine* owner;
    QString applicationDirectory;
    Rules rules;
    QMap<QString, int32_t> directoryMap;
};
