// The icons of the list and code views, made once: program-counter arrows combined with
// breakpoint discs, read, write and condition marks, dock-area and splitter icons, and pixmaps
// other parts of the program register by name. One instance, owned by the application object.
#pragma once

#include <QMap>
#include <QObject>
#include <QPixmap>

class PixmapManager : public QObject
{
    Q_OBJECT
public:
    // Row: no arrow, then the arrow kinds 1 to 4; column: no mark, enabled disc, disabled disc,
    // hollow circle.
    static const QPixmap* GetPixmap(int group, int index);
    static const QPixmap* GetMarkerPixmap(bool read, bool write, bool enabled, bool conditional);
    static const QPixmap* GetListItemPixmap(int group, int index, bool codeLine);
    // 1 floating, 2 top, 3 bottom, 4 right, 5 left; null for any other code.
    static const QPixmap* GetDockAreaPixmap(int area);
    static const QPixmap* GetSplitterPixmap(int orientation);
    // The pixmap under name; else one made from xpm and registered, unless it comes out null.
    static const QPixmap* GetNamedPixmap(const QString& name, const char* const* xpm);
    // Takes ownership; null or empty pixmaps are ignored (and deleted).
    static void AddPixmap(const QString& name, QPixmap* pixmap);
    // The named pixmap with the marker on its right, cached per name and flags; the bare
    // marker when the name has no pixmap.
    static const QPixmap* GetNamedMarkerPixmap(const QString& name, bool read, bool write, bool enabled,
                                               bool conditional);

private:
    PixmapManager();
    ~PixmapManager() override;
    static PixmapManager* Instance();

    QPixmap* markerMatrix[5][4] = {};
    QPixmap* accessMarks[6] = {};
    QPixmap* dockAreaIcons[5] = {};
    QPixmap* splitterIcons[2] = {};
    QPixmap* codeLineMark = nullptr;
    QMap<QString, QPixmap*> namedPixmaps;
};
