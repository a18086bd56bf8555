// The tree views that show values: variables, watches, registers and pipeline fields. Rows take
// a display format from the main window's format menu, are edited in place and written back
// when the edit is confirmed, show the value of the previous stop on a second line, and are
// dragged as text.
#pragma once

#include "ZumoTools/Vistrel/GUI/oriel_list_view.h"

#include <cstdint>
#include <string>

class QMimeData;
class WatchElement;

// The display formats of the format menu; -1 stands for a mixed selection and is never stored.
namespace value_format {
constexpr int kMixed = -1;
constexpr int kDefault = 0;
constexpr int kUnsignedDecimal = 10;
constexpr int kSignedDecimal = -10;
constexpr int kHexadecimal = 16;
constexpr int kOctal = 8;
constexpr int kBinary = 2;
constexpr int kFloat = 14;
constexpr int kAscii = 1;
} // namespace value_format

class ValueDisplayListView : public OrielListView
{
    Q_OBJECT
public:
    explicit ValueDisplayListView(QWidget* parent = nullptr, const char* name = nullptr);

    // The column the edit-value command edits; -1 when the view has none.
    virtual int GetValueColumn() const { return -1; }
    // Rows of the watch view name their values in full and are moved out of it by a drag.
    virtual bool IsWatchView() const { return false; }

    // The format every selected row shares, or value_format::kMixed when they differ or nothing
    // is selected (a row without an element counts as the default format).
    int SelectionFormat() const;
    // The drag texts of the selected value rows in list order; null when there is none.
    QMimeData* CreateDragData() const;
    // Child rows under a row for the element's children, each with its own children.
    void BuildChildRows(QTreeWidgetItem* parent, WatchElement* element);
    // The row whose value the last context menu was opened on.
    void SetContextItem(QTreeWidgetItem* item) { contextItem = item; }

    // The engine is bound and its target stopped: values may be read and written.
    bool CanEditNow() const;

    // Adds the value commands (edit, format, previous values, copy, add to watch) to the frame's
    // breakpoint actions and connects them for this menu.
    void PrepareContextActions(QTreeWidgetItem* item) override;
    void DisconnectContextActions() override;
    // Register and watch views: with "Show Memory" enabled, the first selected row that has a
    // memory location names its value in "Show Memory" and the jump action, which is enabled.
    void NameMemoryActionsAfterValue();
    // Gives "Show Memory" and the jump action back their own texts; the jump action is disabled.
    void RestoreMemoryActionTexts();
    // The frame shows memory at the address, in the space of the memory window's shown space
    // page when it shows one.
    void ShowMemoryInCurrentSpace(uint32_t space, uint64_t address, uint32_t size);

public slots:
    void SlotSetFormat(int format);
    void SlotContextValueEdit();
    void SlotSetShowPreviousValues(bool on);
    void SlotSimStopped(bool stopped) override;
    void OkEdit() override;
    void DeleteEditWidget() override;

protected:
    void startDrag(Qt::DropActions actions) override;
    // A double click on a row's name column sets the row's breakpoint, or removes the ones it
    // has; the views are then refreshed from the event loop.
    void ToggleBreakpointsOnDoubleClick(OrielListViewItem* row, int column);
};

// A row the view fills itself: it keeps its own format and previous-value switch.
class ValueDisplayListViewItem : public OrielListViewItem
{
public:
    ValueDisplayListViewItem(QTreeWidget* parent, QTreeWidgetItem* after = nullptr);
    ValueDisplayListViewItem(QTreeWidgetItem* parent, QTreeWidgetItem* after = nullptr);

    int GetFormat() const { return format; }
    void SetFormat(int f) { format = f; }
    bool IsShowingPreviousValue() const { return showPrevious; }
    bool IsConfirming() const { return confirming; }
    void SetRenameEnabled(int column, bool on);
    bool RenameEnabled(int column) const;

    virtual bool CanEditValue() { return true; }
    virtual void SetShowPreviousValue(bool on) { showPrevious = on; }
    // Writes an edited value; this row only shows the text.
    virtual bool WriteValue(int column, const QString& text);

    bool IsColumnEditable(int column) const override;
    int GetEditColumn() const override;
    QWidget* CreateEditor(QWidget* parent, int column) override;
    void ApplyEdit(QWidget* editor, int column) override;

private:
    int format = 0;
    bool showPrevious = false;
    bool confirming = false;
    uint32_t renameColumns = 0;
};

// A row that stands for one watch element: its texts, value, breakpoints, memory location and
// format are the element's. Rows of expression, memory and variable elements own them; register
// and pipeline elements belong to the engine.
class ViewItem : public OrielListViewItem
{
public:
    ViewItem(WatchElement* element, QTreeWidget* parent, QTreeWidgetItem* after = nullptr, int fieldIndex = -1);
    ViewItem(WatchElement* element, QTreeWidgetItem* parent, QTreeWidgetItem* after = nullptr, int fieldIndex = -1);
    ~ViewItem() override;

    WatchElement* Element() const { return element; }
    // The column an edit changes: the expression of an expression row, else the value; -1 for
    // rows that take no edit.
    int RenameColumn() const { return renameColumn; }
    ValueDisplayListView* ValueView() const { return qobject_cast<ValueDisplayListView*>(treeWidget()); }

    void AttachEngine(DebugEngineInterface* engineInterface);
    void SetFormat(int format);
    void SetShowPreviousValue(bool on);
    bool IsShowingPreviousValue() const;
    QMimeData* CreateDragObject() const;
    bool SaveState(std::string& out, int indent) const;
    // Sets the value (or an expression row's expression) from the text; false for other columns.
    bool WriteText(int column, const QString& text);
    // The element reads its value again.
    void Refresh();

    QVariant data(int column, int role) const override;
    QColor GetItemColor(int column, const QColor& text) const override;
    QString GetToolTipText() const override;
    bool IsColumnEditable(int column) const override;
    int GetEditColumn() const override { return renameColumn; }
    QWidget* CreateEditor(QWidget* parent, int column) override;
    void ApplyEdit(QWidget* editor, int column) override;

    bool CanHaveBreakpoint() const override;
    uint32_t SetBreakpoint(BreakpointManager* manager) override;
    std::vector<uint32_t> BreakpointRows(BreakpointManager* manager) const override;
    bool HasMemoryLocation() const override;
    void GetMemoryLocation(uint32_t* space, uint64_t* address, uint32_t* size) const override;

private:
    void Init(int fieldIndex);

    WatchElement* element;
    bool ownsElement;
    int renameColumn = -1;
};
