// A source text beside a column of line numbers. The list has no scroll bar of its own: it is
// refilled with the rows facing the visible text lines whenever the text scrolls, changes, is
// resized or gets a new font, and scrolled so that every number stands level with its line,
// wrapped lines included. Search, loading with a size limit, C and C++ colouring.
#pragma once

#include "GUI/utils/search_options.h"
#include "GUI/utils/syntax_highlighter.h"

#include <QSplitter>
#include <QTreeWidget>

class QWidget;
class SyntaxHighlighter;
class TextEditExt;

class SourceEditorListItem : public QTreeWidgetItem
{
public:
    SourceEditorListItem(int height, int number) : height(height), number(number) {}
    QVariant data(int column, int role) const override;
    virtual QString GetToolTipText() const { return QString(); }

    const int height;
    // 1-based line, or 0 and less for a blank row.
    const int number;
};

// The line-number list; shows the rows' own tool tips.
class SourceEditorList : public QTreeWidget
{
    Q_OBJECT
public:
    explicit SourceEditorList(QWidget* parent);

protected:
    bool viewportEvent(QEvent* event) override;
};

class SourceEditor : public QSplitter, public FindableView
{
    Q_OBJECT
public:
    // The main window's searches reach the view here.
    bool Find(const QString& expression, SearchOptions* options, bool incremental) override
    {
        return options && FindText(expression, *options, incremental);
    }
    explicit SourceEditor(QWidget* parent = nullptr, const char* name = nullptr);
    ~SourceEditor() override;

    virtual void SetFontClass(const QString& fontClass, bool fixedFont);
    virtual void SetFontClass(const QString& fontClass, const QFont& defaultFont);
    virtual bool isUndoRedoEnabled() const;
    virtual bool isUndoAvailable() const;
    virtual bool isRedoAvailable() const;
    // From the cursor; at the end wraps (asking first when options.reportNotFound is set).
    virtual bool FindText(const QString& expr, FindOptions& options, bool incremental);
    virtual bool FindTextFromCursor(const QString& expr, FindOptions& options);
    // The shown file's path for messages; none here.
    virtual QString GetFileName() const { return QString(); }
    virtual QTreeWidgetItem* CreateLineItem(int paragraph);
    // 1-based; 0 scrolls to the top.
    virtual void ScrollToLine(int line);

    // Reads a regular file, at most maxFileSize characters of it (UTF-8, bad bytes replaced);
    // a longer file is cut with a note and truncated set. False, with LoadError() telling why,
    // when it cannot be read; the text then stays as it was.
    bool LoadFile(const QString& path, bool& truncated);
    QString LoadError() const { return loadError; }
    void AddColumn(const QString& title, int width);
    void SetSyntaxHighlighting(bool enable, const KeywordSet* keywords = nullptr);
    void setReadOnly(bool on);
    QString SelectedText() const;
    void setEnabled(bool on);
    void setFocus();
    void show();

    TextEditExt* TextView() const { return textView; }
    SourceEditorList* LineList() const { return lineList; }
    SyntaxHighlighter* Highlighter() const { return highlighter; }
    int LineHeight() const { return lineHeight; }
    int FirstParagraph() const { return firstParagraph; }

    int maxFileSize = 2000000;

public slots:
    void SetText(const QString& text);
    void SetHeaderText(const QString& text);
    virtual void ShowHeaders(bool show);
    void SetMaxVisibleItems();
    void SetWordWrap(bool wrap);
    virtual void SlotFontChanged(const QString& fontClass, const QFont& font);
    virtual void SetEditFont(const QFont& font);
    virtual void SetListViewFont(const QFont& font);
    virtual void SetListViewOffset();
    // Brings a 1-based line into view with two lines above it, unless it already stands in
    // the middle of the list.
    virtual void SlotShowLine(int line);
    virtual void SlotShowLineAndSetCursor(int line);
    virtual void undo();
    virtual void redo();
    virtual void cut();
    virtual void copy();
    virtual void paste();
    virtual void del();
    virtual void selectAll(bool select);
    virtual void SelectAll();

protected slots:
    void SynchronizeSourceAndLineNumber();
    virtual void SlotTextChanged();
    virtual void SlotTextScrolled(int x, int y);
    virtual void SlotTextInserted();
    virtual void SlotSelectionChanged();
    virtual void SlotUpdatePropertiesOfVisibleItems() {}

signals:
    void CursorPositionChanged(int paragraph, int index);
    void ModificationChanged(bool modified);
    void Clicked(QTreeWidgetItem* item, int column);
    void DoubleClicked(QTreeWidgetItem* item, int column);
    void textChanged();
    void selectionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    void RebuildLineNumbers();
    void RebuildRows();
    void AdjustListWidth(bool force);
    void UpdateLineHeight();

    int numberColumn = 0;
    int lineHeight = 0;
    int maxVisibleItems = 0;
    int firstParagraph = 0;
    int fillEnd = 0;
    bool inScrollSync = false;
    bool resyncPending = false;
    TextEditExt* textView = nullptr;
    SourceEditorList* lineList = nullptr;
    QWidget* rightBox = nullptr;
    QTreeWidget* headerList = nullptr;
    SyntaxHighlighter* highlighter = nullptr;
    int fixedColumns = 1;
    bool shown = false;
    QString fontClass;
    int listOffset = 0;
    QString loadError;

private slots:
    void SlotCursorMoved();
};
