// The text view of logs, program output, multi-line fields and the source editor: sticks to
// the newest line on request, has an optional close button above its scroll bar, a size hint
// callers can fix, a text search, and for source text a double-click that selects an
// identifier.
#pragma once

#include "GUI/utils/search_options.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>

class QToolButton;

class TextEditExt : public QPlainTextEdit, public FindableView
{
    Q_OBJECT
public:
    // The main window's searches reach the view here.
    bool Find(const QString& expression, SearchOptions* options, bool incremental) override
    {
        return options && FindText(expression, *options, incremental);
    }
    explicit TextEditExt(QWidget* parent = nullptr, const char* name = nullptr,
                         bool useStickButton = false);

    // Searches from where the last search left off; at the end it wraps with the note
    // "Search passed the end of the text" in options.message.
    virtual bool FindText(const QString& text, FindOptions& options, bool incremental);
    QSize sizeHint() const override;
    bool StickToBottom() const { return stickToBottom; }
    QToolButton* StickButton() const { return stickButton; }
    QToolButton* CloseButton() const { return closeButton; }
    // The first block facing the viewport, and a block's rectangle in viewport coordinates.
    QTextBlock FirstVisibleBlock() const { return firstVisibleBlock(); }
    QRectF BlockRect(const QTextBlock& block) const
    {
        return blockBoundingGeometry(block).translated(contentOffset());
    }

    bool selectIdentifierOnDoubleClick = false;

public slots:
    virtual void Refresh();
    void append(const QString& text);
    void SetStickToBottom(bool on);
    virtual void SetUseCloseButton(bool use);
    virtual void SetShowCloseButton(bool show);
    virtual void SetUseStickButton(bool use);
    void SetWordWrap(bool wrap);
    void SetSizeHint(const QSize& size);
    // Narrows the double-click selection around index of block paragraph to an identifier.
    virtual void SlotDoubleClicked(int paragraph, int index);

signals:
    void CloseButtonClicked();
    void SignalFontChanged(const QFont& font);
    void doubleClicked(int paragraph, int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Draws as QPlainTextEdit does, but the text of blocks whose colours stand beside them
    // (ColourRuns) is drawn from their plain layouts' glyphs in those colours.
    void paintEvent(QPaintEvent* event) override;

private:
    void PaintColoured(QPaintEvent* event);
    void PaintBlock(QPainter& painter, const QTextBlock& block, const QRectF& bounds, const QPointF& offset,
                    const QRect& dirty, qreal textWidth, const QAbstractTextDocumentLayout::PaintContext& context,
                    bool editable, bool showsCursor);

    bool stickToBottom = false;
    QToolButton* stickButton = nullptr;
    QToolButton* closeButton = nullptr;
    int searchPara = 0;
    int searchIndex = 0;
    int sizeHintWidth = -1;
    int sizeHintHeight = -1;
};

// True for the characters that end an identifier in source text.
bool IsIdentifierDelimiter(QChar c);
