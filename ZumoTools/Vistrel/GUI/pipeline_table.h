// The processor pipeline of the target as a grid of stage windows. The user chooses the grid's
// rows and columns, which stage each cell shows and the sizes of rows and columns; stage windows
// are dragged between cells; the arrangement is kept in the main layout and in pipeline layout
// files of its own.
#pragma once

#include "GUI/QoWindowFrameWork/qowfw_factory.h"

#include <QPointer>
#include <QTableWidget>

#include <cstdint>
#include <string>

class DebugEngineInterface;
class OrielFrame;
class PipelineWindow;
class QTimer;
class QToolButton;
struct BestSignalReceiver;
struct cfg_block;

class PipelineTable : public QTableWidget
{
    Q_OBJECT
public:
    // Pipeline layout files hold at most this many rows and columns.
    static constexpr int kMaxLayoutCount = 1000;

    PipelineTable(int rows = 0, int columns = 0, QWidget* parent = nullptr, const char* name = nullptr,
                  Qt::WindowFlags flags = Qt::WindowFlags());
    ~PipelineTable() override;

    DebugEngineInterface* GetDebugEngine() const { return engine; }
    OrielFrame* Frame() const;
    PipelineWindow* WindowAt(int row, int column) const;
    // Row and column of the cell that holds the window; -1, -1 when none does.
    void FindWindow(const PipelineWindow* window, int* row, int* column) const;
    int CountWindows() const;
    QToolButton* CloseButton() const { return closeButton; }

    bool WriteLayout(std::string& out, int indent, bool skip) const;
    // Reads a PipelineTable block; what the target lacks and what is out of bounds goes to *sink.
    bool RestoreLayout(const cfg_block* block, bool report, QString* sink);
    // The whole file: saved through a temporary file so that a failed write keeps the old one.
    // The path used (with the extension added), or empty after a reported failure.
    QString SaveLayoutFile(const QString& name);
    bool LoadLayoutFile(const QString& path);
    // The file text SaveLayoutFile writes.
    std::string LayoutFileText() const;
    // The stages and fields the last loaded file named that the target lacks.
    const QString& LastReport() const { return lastReport; }

    virtual void InsertRowAt(int row);
    virtual void InsertColumnAt(int column);
    virtual void ConnectContextActions(int row, int column);
    virtual void DisconnectContextActions();

public slots:
    void SlotInit();
    void SetDebugEngine(DebugEngineInterface* engineInterface);
    void SlotChildWindowClosing(PipelineWindow* window);
    void SlotContextMenu(int row, int column, const QPoint& position);
    void SlotNewPipelineWindow();
    void SlotInsertRowAboveWindow(PipelineWindow* window);
    void SlotInsertRowBelowWindow(PipelineWindow* window);
    void SlotInsertColumnLeftWindow(PipelineWindow* window);
    void SlotInsertColumnRightWindow(PipelineWindow* window);
    void SlotRemoveRowWithWindow(PipelineWindow* window);
    void SlotRemoveColumnWithWindow(PipelineWindow* window);
    void SlotSetSelectedCell(PipelineWindow* window);
    void SlotInsertRowAbove();
    void SlotInsertRowBelow();
    void SlotInsertColumnRight();
    void SlotInsertColumnLeft();
    void SlotRemoveRow();
    void SlotRemoveColumn();
    void SlotShowAllStages();
    void SlotRowTimerDone();
    void SlotColTimerDone();
    void SlotSetTargetColor(const QColor& colour);
    void SetUseCloseButton(bool use);
    void SetShowCloseButton(bool show);
    void SlotUpdateCloseButton();
    void SlotClose();
    void SlotCurrentChanged(int row, int column);
    void SlotResizeTable(PipelineWindow* window, int fontSize);
    virtual void SlotShowBreakpoint(BestSignalReceiver& receiver, uint32_t row);
    void SlotSaveLayout();
    void SlotLoadLayout();
    void SlotSavePipelineTableLayout(PipelineWindow* window);
    void SlotLoadPipelineTableLayout(PipelineWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

public:
    // What a drop at the cell does with a drag text; the window placed, or null.
    PipelineWindow* DropText(const QString& text, int row, int column);
    void AdjustRowHeight(int row);
    void ResizeDock();
    void ActivateNextCell();

private:
    PipelineWindow* NewWindow(int stage, const char* name);
    void SetWindow(int row, int column, PipelineWindow* window);
    void ClearCell(int row, int column);
    void SetGrid(int rows, int columns);
    int StageCount() const;
    // The border under a viewport point: the row or column whose far edge it is, else -1.
    int RowBorderAt(int y) const;
    int ColumnBorderAt(int x) const;

    QPointer<DebugEngineInterface> engine;
    QTimer* rowTimer;
    bool rowTimerRunning = false;
    QTimer* colTimer;
    bool colTimerRunning = false;
    QToolButton* closeButton = nullptr;
    int lastFontSize = 0;
    bool rowBorderDrag = false;
    bool colBorderDrag = false;
    int dragBorder = -1;
    int dragStart = 0;
    int dragStartSize = 0;
    bool dragging = false;
    QString lastReport;
};

class PipelineTableFactory : public QoWfwFactory
{
public:
    PipelineTableFactory() : QoWfwFactory("PipelineTable", "Pipeline Table") {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags flags) override
    {
        return new PipelineTable(0, 0, parent, name, flags);
    }
    QSize GetMinimumSize() const { return QSize(500, 350); }
    QSize GetDockExtent() const override { return GetMinimumSize(); }
    int GetDockArea() const override { return DockFloat; }
    bool RestoreWindowState(QWidget* window, const cfg_block* block) override;
    bool SaveWindowState(QWidget* window, QTextStream& out, int indent, bool flag) override;
};

// The name a pipeline layout is saved under: the extension is added unless the name holds it.
QString PipelineLayoutFileName(const QString& name);
