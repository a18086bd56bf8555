// A dock window of the window framework: a dock widget holding one splitter tree, docked in
// one of the main window's four areas or floating. Its place is kept in layout files as the
// ten dock state lines.
#pragma once

#include "GUI/QoWindowFrameWork/qowfw_splitter.h"

#include <QDockWidget>
#include <QPointer>
#include <QSize>

class QMainWindow;
class QTextStream;
class QoWfwMainWindow;
struct cfg_block;

class QoWfwDockWindow : public QDockWidget
{
    Q_OBJECT
public:
    QoWfwDockWindow(QoWfwMainWindow* main, const char* name = nullptr, Qt::WindowFlags flags = {});
    ~QoWfwDockWindow() override;

    QoWfwDockSplitter* GetSplitter() const { return splitter; }
    QoWfwMainWindow* GetMainWindow() const { return mainWindow; }
    void AddView(QWidget* view);
    int DockPosition() const;
    static QoWfwDockWindow* DockWindowOf(QObject* object);
    bool IsEmpty();
    void Cleanup();
    QWidget* FindWidgetByClass(const QString& className) const;
    void CollectWidgetsByClass(QList<QWidget*>& list, const QString& className) const;
    bool SaveLayout(QTextStream& out, int indent, bool flag);
    bool RestoreLayout(const cfg_block* block);

    // The extent the window asks for in its area; a negative component: none.
    void SetFixedExtent(const QSize& extent) { fixedExtent = extent; }
    const QSize& FixedExtent() const { return fixedExtent; }
    // The room its view asked for when it was made (title and frame included); invalid for a
    // window of a restored layout.
    void SetNeededExtent(const QSize& extent) { neededExtent = extent; }
    const QSize& NeededExtent() const { return neededExtent; }
    void SetNewLine(bool on) { newLine = on; }
    bool NewLine() const { return newLine; }
    Qt::Orientation Orientation() const;
    void SetHasHeldView(bool on) { hasHeldView = on; }
    // The size a restored layout gave the window (invalid for one made since): its area is sized
    // to it once the window is laid out, along the window's line as well as across the area.
    void SetRestoredSize(const QSize& size) { restoredSize = size; }
    const QSize& RestoredSize() const { return restoredSize; }
    void ForgetMainWindow() { mainWindow = nullptr; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void SlotClose();
    void hide();
    void show();
    void Show();
    void Show(bool on);
    void setOrientation(Qt::Orientation orientation);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QoWfwMainWindow* mainWindow;
    QoWfwDockSplitter* splitter;
    QSize fixedExtent{-1, -1};
    QSize neededExtent;
    QSize restoredSize;
    bool newLine = false;
    bool hasHeldView = false;
};

// The dock code of a dock window's place: 1 floating, 5 left, 4 right, 2 top, 3 bottom, else 0.
int GetDockPosition(QMainWindow* main, QDockWidget* dock);
// Puts a dock window into the area of a dock code (1: floating), on a new line or beside the
// last dock window of that area.
void PlaceDockWindow(QMainWindow* main, QDockWidget* dock, int code, bool newLine);
// Gives a docked window its fixed extent across its area.
void ApplyDockExtent(QMainWindow* main, QDockWidget* dock);
// Grows a dock window just made to the room its view needs (its title and frame added), along
// its line and across its area (a floating one to that size), as far as the main window lets it.
void ApplyViewExtent(QMainWindow* main, QoWfwDockWindow* dock, QWidget* view, QSize needed);
// The ten dock state lines; false with nothing written for a null window.
bool WriteDockState(QMainWindow* main, QDockWidget* dock, QTextStream& out, int indent);
// Applies the dock state lines of a block; false with nothing changed for a null argument.
bool ReadDockState(const cfg_block* block, QMainWindow* main, QDockWidget* dock);

// The ten dock state values, in the order of the lines.
struct DockState {
    int visible = 1, dock = 0, x = 0, y = 0, w = 0, h = 0, extw = 0, exth = 0, vertical = -1,
        newline = -1;
    static DockState Read(const cfg_block* block);
    void Write(QTextStream& out, int indent) const;
};
