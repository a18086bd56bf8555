// One cell of the pipeline table: a stage selector with a drag handle, a properties button and a
// close button above the stage's detail list. It relays the list's table commands to its table,
// is dragged to other cells and writes and reads its part of the pipeline layout.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <string>

class DebugEngineInterface;
class PipelineDetailListView;
class PipelineTable;
class QComboBox;
class QLabel;
class QMimeData;
class QToolButton;
struct BestSignalReceiver;
struct cfg_block;

class PipelineWindow : public QFrame
{
    Q_OBJECT
public:
    PipelineWindow(int stage, QWidget* parent = nullptr, const char* name = nullptr,
                   Qt::WindowFlags flags = Qt::WindowFlags(), PipelineTable* table = nullptr);
    ~PipelineWindow() override;

    int StageIndex() const { return currentStage; }
    QString GetStageName() const;
    PipelineDetailListView* DetailList() const { return detailList; }
    QComboBox* StageSelector() const { return stageCombo; }
    QToolButton* PropertiesButton() const { return propertiesButton; }
    DebugEngineInterface* GetDebugEngine() const { return engine; }
    void FocusStageSelector();
    void ShowBreakpoint(BestSignalReceiver& receiver, uint32_t row);
    bool WriteLayout(std::string& out, int indent, bool skip) const;
    bool RestoreLayout(const cfg_block* block, bool report, QString* sink);
    int PreferredHeight() const;
    int PreferredWidth() const;
    // The text a drag of the window carries; empty without a table.
    virtual QString DragText() const;
    virtual QMimeData* DragObject() const;

public slots:
    void SetDebugEngine(DebugEngineInterface* engineInterface);
    void SlotInit();
    void SlotComboSelectionChanged(int index);
    void SlotOpenPropertiesDialog();
    void SlotListFontChanged(int size);
    virtual void SlotClose();

protected slots:
    void SlotDoClose();

signals:
    void SignalPipelineWindowClosing(PipelineWindow*);
    void SignalWindowFontChanged(PipelineWindow*, int);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void FillSelector();

    QPointer<DebugEngineInterface> engine;
    QWidget* titleRow;
    QToolButton* propertiesButton;
    QLabel* anchorLabel;
    QComboBox* stageCombo;
    QToolButton* closeButton;
    PipelineDetailListView* detailList;
    QPointer<PipelineTable> table;
    int currentStage;
};
