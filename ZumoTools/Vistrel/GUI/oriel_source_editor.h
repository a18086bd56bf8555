// A source file of the debugged application beside its line numbers and markers: the statement
// of the program counter, the line marked by the user or by the disassembly list, breakpoints set
// and removed per line.
#pragma once

#include "GUI/utils/source_editor.h"

#include <QPointer>
#include <QTextEdit>

#include <cstdint>
#include <map>

class DebugEngine;
class DebugEngineInterface;
class OrielSourceEditor;

using QoU32 = uint32_t;

class SourceViewListItem : public SourceEditorListItem
{
public:
    SourceViewListItem(OrielSourceEditor* editor, int height, int number)
        : SourceEditorListItem(height, number), editor(editor)
    {
    }
    QVariant data(int column, int role) const override;
    // 1 when the first breakpoint of the line is enabled, 2 when disabled, 0 without one.
    int BreakpointState() const;
    int PositionKind() const;
    // "Line: ..., Times passed: ..." over the line number while the target profiles the program.
    QString GetToolTipText() const override;

    bool callerFrame = false;
    bool thread = false;
    bool currentThread = false;
    bool hasCode = false;
    OrielSourceEditor* editor;
    // The last good texts of the profiling columns: they stay while a count cannot be read.
    mutable QString profileTexts[3];
};

class OrielSourceEditor : public SourceEditor
{
    Q_OBJECT
public:
    // Highlight numbers: the program counter's statement, a breakpoint line shown, the marked line.
    enum { kCurrent = 1, kBreakpointLine = 2, kMarked = 3 };

    OrielSourceEditor(QWidget* parent, const char* name, const QString& debugName, const QString& actualPath,
                      DebugEngineInterface* engineInterface);

    void SetFile(const QString& debugName, const QString& actualPath);
    void SetDebugEngine(DebugEngineInterface* engineInterface);
    QString GetFileName() const override { return actualPath; }
    QTreeWidgetItem* CreateLineItem(int paragraph) override;
    const QString& DebugName() const { return debugName; }
    int CurrentLine() const { return currentLine; }
    int MarkedLine() const { return markedLine; }
    void SetMarkedLine(int line) { markedLine = line; }
    DebugEngine* Engine() const;
    DebugEngineInterface* Interface() const;
    // The highlight of a number as (first line, last line), 1-based; (0, 0) when none.
    std::pair<int, int> Highlight(int number) const;
    std::vector<uint32_t> BreakpointRows(int line) const;

    // The member path (names joined by "." or "->") that ends at the identifier holding
    // character n of a line; empty where no variable is hovered.
    static QString HoverExpression(const QString& line, int n);
    static bool IsIdentifierChar(QChar c) { return c.isLetterOrNumber() || c == '_'; }
    // The tip over a point of the text's viewport: "name = value", empty for none.
    QString HoverTip(const QPoint& point) const;

    // The profiling columns (passes, instructions, share of all instructions) behind the marker.
    enum { kPassColumn = 2, kInstructionColumn = 3, kShareColumn = 4 };
    bool ProfilingShown() const { return profilingShown; }
    // A line's execution counts from the engine's profiling data over its line-table rows:
    // passes = counts of the first addresses of the blocks that start the line, instructions =
    // counts of every address of the line's code. Valid flags false where a count was refused.
    struct LineCounts {
        bool hasRows = false;
        bool passesValid = true, instructionsValid = true;
        uint64_t passes = 0, instructions = 0;
    };
    LineCounts CountLine(int line) const;
    QString ProfileText(const SourceViewListItem* item, int column) const;
    // The source-file manager's record of the editor's file; null when the manager has none.
    const struct SrcFileInfo* KnownFile() const;

    // The first row from the given one on whose line has code; null when none.
    SourceViewListItem* FirstRowWithCode(QTreeWidgetItem* from) const;
    SourceViewListItem* ContextItem() const { return contextItem; }
    // Column -2 asks for the text's menu, others for the line list's.
    void ShowContextMenu(const QPoint& globalPosition, int column);

    void HighlightBreakpointLine(int line);
    void MarkLine(int line);
    void ClearLineHighlights();

public slots:
    void SlotClicked(QTreeWidgetItem* item, int column);
    void SlotDoubleClicked(QTreeWidgetItem* item, int column);
    void SlotUpdate();
    // The breakpoint highlights again after the breakpoints changed: each highlighted source
    // breakpoint of this file marks its line.
    void SlotRefreshView();
    void SlotEnableUpdate(bool on) { updateEnabled = on; }
    void SlotUpdatePropertiesOfVisibleItems() override;
    // The context menu of the line list and of the text: breakpoint commands and run to here on
    // the first line with code from the given row on.
    void SlotContextMenu(QTreeWidgetItem* item, const QPoint& globalPosition, int column);
    void SlotRunToHere();
    void SlotContextBreakpoint(bool insert);
    void SlotContextBreakpointEnable(bool enable);
    void SlotContextBreakpointProperties();
    // The file's names and where it was found, shown only.
    void SlotFileProperties();
    // Adds or removes the profiling columns after the profiling settings.
    void SlotUpdateShowProfiling();

signals:
    void SignalMarkInstructionsForSourceLine(const QString& debugName, QoU32 line);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Select(int number, int startLine, int startColumn, int endLine, int endColumn);
    void Remove(int number);
    void Apply();
    void SetLineBreakpoint(int line, bool insert);

    QPointer<DebugEngineInterface> engineInterface;
    QString debugName, actualPath;
    int currentLine = -1;
    int markedLine = -1;
    bool updateEnabled = true;
    std::map<int, QTextEdit::ExtraSelection> selections;
    SourceViewListItem* contextItem = nullptr;
    bool profilingShown = false;
    QMetaObject::Connection profilingSettings;
};
