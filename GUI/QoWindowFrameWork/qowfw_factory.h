// One factory per kind of debugger view, registered process-wide under the class name of the
// views it makes. The window framework creates, clones, saves and searches views through
// them without knowing the view classes.
#pragma once

#include <QList>
#include <QSize>
#include <QString>

#include <map>

class QObject;
class QPixmap;
class QTextStream;
class QWidget;
struct SearchOptions;
struct cfg_block;

// Dock codes: where a tree of views lives; 1 to 5 also name drop positions in a splitter.
enum Dock { DockCentral = 0, DockFloat = 1, DockTop = 2, DockBottom = 3, DockRight = 4, DockLeft = 5 };

class QoWfwFactory
{
public:
    // Registers the factory unless its type name is taken (then it stays its maker's).
    QoWfwFactory(const char* typeName, const char* description);
    virtual ~QoWfwFactory();
    QoWfwFactory(const QoWfwFactory&) = delete;
    QoWfwFactory& operator=(const QoWfwFactory&) = delete;

    virtual const QString& GetTypeName() const { return typeName; }
    virtual const char* GetDescription(QWidget* window) const;
    virtual QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags flags) = 0;
    virtual QPixmap* GetPixmap(QWidget* window) const;
    virtual bool StartsNewLine() const { return false; }
    virtual int GetDefaultDock() const { return DockFloat; }
    virtual int GetDockArea() const { return DockBottom; }
    virtual QSize GetDefaultSize() const { return QSize(-1, -1); }
    virtual QSize GetDockExtent() const { return QSize(150, 100); }
    // The room a view just made needs to show what it shows (width, height), which its dock
    // window is grown to; never applied to a restored layout. Invalid: the dock extent alone.
    virtual QSize GetViewExtent(QWidget* view) const;
    // The view's block of a layout file: header, "(", the state lines, ");".
    virtual bool SaveWindow(QWidget* window, QTextStream& out, int indent, bool flag);
    virtual bool RestoreWindowState(QWidget* window, const cfg_block* block);
    virtual bool FindText(QWidget* window, const QString& text, SearchOptions* options, bool flag);
    virtual bool SaveWindowState(QWidget* window, QTextStream& out, int indent, bool flag);

    static void AddSeparator();
    static void DestroyAll();
    static QoWfwFactory* FindFactory(const char* typeName);
    static QoWfwFactory* FindFactory(const QString& typeName);
    static QoWfwFactory* FactoryOf(const QObject* object);
    static QWidget* CloneWindow(QWidget* window, QWidget* parent, const char* name,
                                Qt::WindowFlags flags);
    static const char* DescriptionOf(QWidget* window);
    static QPixmap* PixmapOf(QWidget* window);
    // In registration order; null entries are separators.
    static const QList<QoWfwFactory*>& FactoryList();

protected:
    QPixmap* pixmap = nullptr;

private:
    QString typeName;
    const char* description;
};

// Spaces of an indent.
QString Indentation(int indent);
