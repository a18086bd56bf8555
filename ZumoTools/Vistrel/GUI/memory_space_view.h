// Pages of the memory window: a space page stacks one block page per memory block (and one over
// the whole space when it has several blocks); a block page is a memory grid with the 64-bit
// scroll bar beside it. Both route addresses to the block that holds them and keep their grid
// settings in the window's layout blocks.
#pragma once

#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class DebugEngineInterface;
class MemoryInfo;
class MemoryTableView;
class U64ScrollBar;
struct cfg_block;

// The grid settings carried from page to page.
struct TableSettings {
    int desiredColumns = -1;
    int format = 0;
    int endian = -1;
    unsigned mauPerCell = 1;
};

class MemoryBlockView : public QWidget
{
    Q_OBJECT
public:
    // memory null: a placeholder page without engine.
    MemoryBlockView(DebugEngineInterface* engine, MemoryInfo* memory, QWidget* parent, const QString& name);

    MemoryTableView* Table() const { return table; }
    U64ScrollBar* ScrollBar() const { return scroller; }
    MemoryInfo* Memory() const { return memory; }
    // Whether the grid shows the address now.
    bool IsAddressShown(uint64_t address) const;
    // Whether the address lies in the page's memory (a placeholder holds only 0).
    bool HoldsAddress(uint64_t address) const;
    // Appends the page's "MemBlock" block; layoutFile writes it under the placeholder name.
    bool SaveState(std::string& out, int indent, bool layoutFile) const;
    bool RestoreState(const cfg_block* block);

signals:
    void SignalCurrentCellChanged(MemoryBlockView* page, const QString& cellAddress);

public slots:
    void SlotGoToAddress(uint64_t address);

protected slots:
    void SlotCurrentCellChanged(const QString& cellAddress);

private:
    MemoryInfo* memory;
    MemoryTableView* table = nullptr;
    U64ScrollBar* scroller = nullptr;
};

class MemorySpaceView : public QStackedWidget
{
    Q_OBJECT
public:
    // space null: the window's placeholder page.
    MemorySpaceView(DebugEngineInterface* engine, MemoryInfo* space, QWidget* parent, const QString& name);

    MemoryInfo* GetSpace() const { return space; }
    const std::vector<MemoryBlockView*>& Pages() const { return pages; }
    const QStringList& BlockNames() const { return blockNames; }
    int CurrentBlock() const { return currentBlock; }
    MemoryBlockView* ShownPage() const;
    QString CurrentAddressText() const;
    void GetTableSettings(TableSettings& settings) const;
    void ApplyTableSettings(const TableSettings& settings);
    bool SaveState(std::string& out, int indent, bool layoutFile) const;
    bool RestoreState(const cfg_block* block);

signals:
    void SignalCurrentCellChanged(MemorySpaceView* page, const QString& cellAddress);

public slots:
    void SlotGoToAddress(uint64_t address);
    void SlotShowAddress(uint64_t address);
    void SlotSetBlock(int index);

protected slots:
    void SlotCurrentCellChanged(MemoryBlockView* page, const QString& cellAddress);

private:
    MemoryBlockView* AddPage(MemoryInfo* memory, const QString& objectName, const QString& blockName);
    // Makes the page shown and moves its grid's top to the address.
    void MoveOn(int index, uint64_t address);

    DebugEngineInterface* engine;
    MemoryInfo* space;
    std::vector<MemoryBlockView*> pages;
    int currentBlock = -1;
    QStringList blockNames;
};
