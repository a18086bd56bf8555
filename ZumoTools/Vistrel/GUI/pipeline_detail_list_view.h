// The list inside a pipeline stage window: the fields of one stage as rows of "Field" and
// "Value" (a stage without fields shows its address register, its opcode and its disassembly).
// Which fields show, how many characters of the name column are meant to be visible and whether
// the header shows are the user's choices, written with the rows' formats and the current row
// into the stage block of a pipeline layout.
#pragma once

#include "ZumoTools/Vistrel/GUI/value_display_list_view.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string>
#include <vector>

class PipelineWindow;
class StageInfo;
class WatchElement;
struct cfg_block;

class PipelineDetailListView : public ValueDisplayListView
{
    Q_OBJECT
public:
    PipelineDetailListView(int stage, QWidget* parent = nullptr, const char* name = nullptr,
                           Qt::WindowFlags flags = Qt::WindowFlags());
    ~PipelineDetailListView() override;

    int GetValueColumn() const override { return 1; }
    int StageIndex() const { return stageIndex; }
    // The stage shown, or null for index 0 or an index beyond the engine's stages.
    StageInfo* Stage() const;
    QString StageName() const;
    void SetStage(int index);
    void UpdateColumnWidths();
    void ApplyFieldVisibility();
    void SetFieldVisibility(const std::map<QString, bool>& map);
    std::map<QString, bool>& FieldVisibility() { return fieldVisibility; }
    const QStringList& FieldNames() const { return fieldNames; }
    int VisibleChars() const { return visibleChars; }
    bool HeaderHidden() const;
    void SetHeaderShown(bool shown);
    int XWidth() const;
    int PreferredWidth() const;
    int ContentHeight() const;
    // The name a row is known by in layouts and the properties dialog.
    static QString RowName(QTreeWidgetItem* row);
    PipelineWindow* Window() const;

    // The stage block at indent; nothing when skip is set.
    bool SaveState(std::string& out, int indent, bool skip) const;
    // Reads a stage block; names the stage lacks go to *sink (with report) or end the reading.
    virtual bool RestoreStageState(const cfg_block* block, bool report, QString* sink);

public slots:
    void SetDebugEngine(DebugEngineInterface* engineInterface) override;
    void SlotInit() override;
    void SlotFontChanged(const QString& fontClass, const QFont& font) override;
    void SlotSetFirstColumnSize(int chars);
    virtual void SlotDoubleClicked(QTreeWidgetItem* item, int column);
    void SlotOpenPropertiesDialog();
    void SlotSetVisChar(int section, int oldSize, int newSize);
    void SlotInsertTableRowAbove();
    void SlotInsertTableRowBelow();
    void SlotInsertTableColumnLeft();
    void SlotInsertTableColumnRight();
    void SlotRemoveRowFromTable();
    void SlotRemoveColumnFromTable();
    void SlotShowAllSelected();
    void SlotSavePipelineTableLayout();
    void SlotLoadPipelineTableLayout();
    bool SlotCopy();
    void SlotCopyToWatch();

protected slots:
    void SlotSendRemoveRowFromTable();
    void SlotSendRemoveColumnFromTable();
    void SlotSendShowAllSelected();
    void SlotSendLoadPipelineTableLayout();
    void SlotSendSavePipelineTableLayout();

signals:
    void SignalFontChanged(int pointSize);
    void SignalListSelected(PipelineWindow*);
    void SignalShowAllSelected();
    void SignalInsertTableRowAbove(PipelineWindow*);
    void SignalInsertTableRowBelow(PipelineWindow*);
    void SignalInsertTableColumnLeft(PipelineWindow*);
    void SignalInsertTableColumnRight(PipelineWindow*);
    void SignalRemoveColumnFromTable(PipelineWindow*);
    void SignalRemoveRowFromTable(PipelineWindow*);
    void SignalSavePipelineTableLayout(PipelineWindow*);
    void SignalLoadPipelineTableLayout(PipelineWindow*);

public:
    void PrepareContextActions(QTreeWidgetItem* item) override;
    void DisconnectContextActions() override;

protected:
    QMenu* GetPopupMenu(QTreeWidgetItem* item) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ClearRows();
    void WriteColumns(std::string& out, int indent) const;
    void ReadColumns(const cfg_block* block);

    int stageIndex;
    std::map<QString, bool> fieldVisibility;
    QStringList fieldNames;
    int visibleChars = 3;
    // The elements of a field-less stage's rows once the engine has its own.
    std::vector<std::unique_ptr<WatchElement>> ownElements;
};
