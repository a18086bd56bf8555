// The list and tree windows of the debugger: a font class, alternating row colours, cell
// lines, HTML row tips, a search the find dialog drives, in-place editing of one cell through
// an editor the row supplies, a sort order that compares digit runs by value, and column
// widths kept in the user settings.
#pragma once

#include "GUI/utils/search_options.h"

#include <QColor>
#include <QMap>
#include <QTreeWidget>

class QPainter;
class QStyleOptionViewItem;
class ListViewExt;

// The part every row of a ListViewExt carries beside its tree item.
class ListViewItemExtBase
{
public:
    explicit ListViewItemExtBase(QTreeWidgetItem* item);
    virtual ~ListViewItemExtBase();
    // The colours, lines and tool tip settings of a list, as a row made in it takes them.
    void TakeSettings(const ListViewExt& view);

    virtual int GetHorLinePenStyle() const { return horLinePenStyle; }
    virtual int GetVerLinePenStyle() const { return verLinePenStyle; }
    virtual bool GetAlternateBgColors() const { return alternateBgColors; }
    // base is the colour the row's place in the list gives it.
    virtual QColor GetBgColor(int column, const QColor& base);
    virtual QColor GetItemColor(int column, const QColor& text) const;
    virtual void SetBgColors(const QColor& first, const QColor& second);
    // An HTML table of the column titles and texts.
    virtual QString GetToolTipText() const;
    virtual bool IsColumnEditable(int column) const;
    virtual int GetEditColumn() const;
    virtual QWidget* CreateEditor(QWidget* parent, int column);
    virtual void ApplyEdit(QWidget* editor, int column);
    virtual void PaintCellLines(QPainter* painter, const QRect& cell, const QColor& lineColor,
                                int column, int columnCount) const;

    // The pixmap registered under the column's name in the pixmap manager, or a null icon.
    QIcon GetColumnPixmap(int column) const;

    QColor color;
    QColor bgColor1;
    QColor bgColor2;
    QTreeWidgetItem* item;
    bool alternateBgColors = true;
    int horLinePenStyle = Qt::NoPen;
    int verLinePenStyle = Qt::DotLine;
    bool showEllipsis = true;
    QString toolTipDelimiter = QStringLiteral(" ");
    bool showColumnNamesInToolTip = false;
    QMap<int, QString> columnPixmapNames;
};

// Cells compare stripped, empty first, then with digit runs by value (r2 before r10).
int CompareCellTexts(const QString& a, const QString& b);

class ListViewItemExt : public QTreeWidgetItem, public ListViewItemExtBase
{
public:
    explicit ListViewItemExt(QTreeWidget* parent, QTreeWidgetItem* after = nullptr);
    explicit ListViewItemExt(QTreeWidget* parent, const QStringList& texts);
    explicit ListViewItemExt(QTreeWidgetItem* parent, QTreeWidgetItem* after = nullptr);
    bool operator<(const QTreeWidgetItem& other) const override;
    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant& value) override;

    // The cell's text stripped, in Latin-1: what the sort compares, kept between comparisons.
    const QByteArray& SortKey(int column) const;

private:
    mutable QByteArray sortKey;
    mutable int sortKeyColumn = -1;
};

// A row with a check box; toggling it is refused while the view's editing is off.
class CheckListItemExt : public QTreeWidgetItem, public ListViewItemExtBase
{
public:
    CheckListItemExt(QTreeWidget* parent, QTreeWidgetItem* after, const QString& text);
    CheckListItemExt(QTreeWidgetItem* parent, QTreeWidgetItem* after, const QString& text);
    bool operator<(const QTreeWidgetItem& other) const override;
    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant& value) override;
};

class ListViewExt : public QTreeWidget, public FindableView
{
    Q_OBJECT
public:
    // The main window's searches reach the view here.
    bool Find(const QString& expression, SearchOptions* options, bool incremental) override
    {
        return options && FindText(expression, *options, incremental);
    }
    explicit ListViewExt(QWidget* parent = nullptr, const char* name = nullptr);
    ~ListViewExt() override;

    virtual void NotifyCheckListItemStateChanged(QTreeWidgetItem* item, bool on);
    virtual void SetFontClass(const QString& fontClass, bool fixed);
    virtual void SetFontClass(const QString& fontClass, const QFont& defaultFont);
    virtual bool FindText(const QString& text, FindOptions& options, bool incremental);
    // From the current item (stepping past it unless incremental), then wrapped with the note
    // "Search passed the end of the list" when reportWrap is set.
    virtual QTreeWidgetItem* FindItem(const QString& text, FindOptions& options, bool incremental,
                                      bool fromCurrent, bool reportWrap);
    virtual bool ItemMatches(QTreeWidgetItem* item, const QString& text, bool caseSensitive,
                             bool wholeWords, bool beginsWith);
    virtual bool CanEditColumn(int column) const;
    virtual int GetEditColumn() const;
    virtual QWidget* CreateItemEditor(QWidget* box, QTreeWidgetItem* item, int column);

    // Widths kept under a settings key as a list of decimal texts; entries that are not
    // positive numbers leave their column as it is.
    void RestoreColumnWidths(const char* key);
    void SaveColumnWidths(const char* key) const;
    void SetBgColors(const QColor& first, const QColor& second);
    void SwapBgColors();
    // Typing in the list searches it (from the current row, wrapping at the end); keys typed
    // within the keyboard interval add to the text.
    void keyboardSearch(const QString& text) override;
    const QString& TypedText() const { return typed; }

    bool EditEnabled() const { return editEnabled; }
    QWidget* EditWidget() const { return editWidget; }
    QTreeWidgetItem* EditItem() const { return editItem; }
    int EditColumn() const { return editColumn; }
    const QColor& BgColor1() const { return bgColor1; }
    const QColor& BgColor2() const { return bgColor2; }
    bool AlternateBgColors() const { return alternateBgColors; }
    int HorLinePenStyle() const { return horLinePenStyle; }
    int VerLinePenStyle() const { return verLinePenStyle; }
    bool ShowEllipsis() const { return showEllipsis; }
    const QString& ToolTipDelimiter() const { return toolTipDelimiter; }
    bool ShowColumnNamesInToolTip() const { return showColumnNamesInToolTip; }

public slots:
    void SetEditEnabled(bool on);
    void SetEditEnabled(bool on, bool look);
    virtual void SlotFontChanged(const QString& fontClass, const QFont& font);
    void SetShowEllipsis(bool on);
    void UpdateBgColors();
    void SetHorLinePenStyle(Qt::PenStyle style);
    void SetVerLinePenStyle(Qt::PenStyle style);
    void SetAlternateBgColors(bool on);
    void SetToolTipDelimiter(const QString& delimiter);
    void SetShowColumnNamesInToolTip(bool on);
    void SetSearchColumn(int column);
    void ExpandAllItems();
    virtual void SlotCurrentChanged(QTreeWidgetItem* current);
    virtual void SlotItemDoubleClicked(QTreeWidgetItem* item, int column);
    virtual void SlotItemClicked(QTreeWidgetItem* item, int column);
    virtual void OkEdit();
    virtual void CancelEdit();
    virtual void SlotEditTextChanged(const QString& text);
    virtual void CreateEditWidget(int column);
    virtual void DeleteEditWidget();
    virtual void UpdateEditWidgetSize(int column);

signals:
    void SignalCheckListItemStateChanged(QTreeWidgetItem* item, bool on);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    template <typename F>
    void ForEachPart(F f);
    void KeepHeaderFont();

    QString fontClass;
    QColor bgColor1;
    QColor bgColor2;
    int searchColumn = -1;
    bool alternateBgColors = true;
    int horLinePenStyle = Qt::NoPen;
    int verLinePenStyle = Qt::DotLine;
    bool showEllipsis = true;
    QString toolTipDelimiter = QStringLiteral(" ");
    bool showColumnNamesInToolTip = false;
    bool editEnabled = true;
    int editColumn = -1;
    QTreeWidgetItem* editItem = nullptr;
    QWidget* editWidget = nullptr;
    QWidget* editBox = nullptr;
    QString textBeforeEdit;
    bool inHeaderFont = false;
    QString typed;
    qint64 lastTyped = 0;
};

// The second colour of a pair: lighter on a dark first colour, darker on a light one.
QColor SecondBgColor(const QColor& first);
