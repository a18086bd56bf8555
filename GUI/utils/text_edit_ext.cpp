#include "GUI/utils/text_edit_ext.h"

#include "GUI/utils/colour_runs.h"

#include <QAbstractTextDocumentLayout>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

QIcon DrawnIcon(int width, int height, bool arrow)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    if (arrow) {
        // A down arrow onto a bar.
        const int mid = width / 2;
        painter.drawLine(mid, 0, mid, height - 3);
        for (int i = 1; i <= 3; ++i)
            painter.drawLine(mid - i, height - 3 - i, mid + i, height - 3 - i);
        painter.drawLine(0, height - 1, width - 1, height - 1);
    } else {
        painter.drawLine(2, 1, width - 3, height - 2);
        painter.drawLine(width - 3, 1, 2, height - 2);
    }
    return QIcon(pixmap);
}

// The lines QTextLayout::draw considers for a clip in layout coordinates: from the last line
// wholly above it (so kept) to the first wholly below it.
std::pair<int, int> LinesFacing(const QTextLayout& layout, const QPointF& position, const QRectF& clip)
{
    qreal clipTop = INT_MIN / 256;
    qreal clipBottom = INT_MAX / 256;
    if (clip.isValid()) {
        clipTop = clip.y() - position.y();
        clipBottom = clipTop + clip.height();
    }
    int first = 0;
    int last = layout.lineCount();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QRectF line = layout.lineAt(i).naturalTextRect();
        if (line.y() > clipBottom) {
            last = i;
            break;
        }
        if (line.y() + line.height() < clipTop)
            first = i;
    }
    return {first, last};
}

// The whitespace a line ends in: a layout keeps it out of the line's own length.
int TrailingSpaces(const QString& text, const QTextLine& line)
{
    int n = 0;
    for (int i = line.textStart() + line.textLength() - 1; i >= line.textStart() && text.at(i).isSpace(); --i)
        ++n;
    return n;
}

// Where QTextLayout::draw paints a selection's own text: the region it gives the selection,
// built the same way (LTR text).
QPainterPath SelectionRegion(const QTextLayout& layout, const QString& text, const QPointF& position,
                             const QTextLayout::FormatRange& selection, const QRectF& clip)
{
    auto clipped = [&clip](const QRectF& r) { return clip.isValid() ? r & clip : r; };
    constexpr qreal farRight = INT_MAX / 256;
    QPainterPath region;
    region.setFillRule(Qt::WindingFill);
    const int selectionEnd = selection.start + selection.length;
    const auto [first, last] = LinesFacing(layout, position, clip);
    for (int i = first; i < last; ++i) {
        const QTextLine line = layout.lineAt(i);
        const QRectF natural = line.naturalTextRect().translated(position);
        QRectF lineRect = natural;
        lineRect.setBottom(std::ceil(lineRect.bottom()));
        const bool lastInBlock = i == layout.lineCount() - 1;
        const int from = line.textStart();
        const int length = line.textLength() - TrailingSpaces(text, line);
        const int withNewline = length + (lastInBlock ? 1 : 0);
        if (from > selectionEnd || from + withNewline <= selection.start)
            continue;
        const bool startsInLine = from <= selection.start;
        const bool endsInLine = selectionEnd < from + withNewline;
        if (length && (startsInLine || endsInLine)) {
            const int a = std::max(selection.start, from);
            const int b = std::min(selectionEnd, from + line.textLength());
            if (b > a) {
                const qreal x = line.cursorToX(a);
                const qreal width = line.cursorToX(b) - x;
                if (width > 0) {
                    const QRectF part(position.x() + x, natural.y(), width, natural.height());
                    region.addRect((clipped(lineRect) & part).toAlignedRect());
                }
            }
        } else {
            region.addRect(clipped(lineRect));
        }
        if (selection.format.boolProperty(QTextFormat::FullWidthSelection)) {
            QRectF full = line.rect().translated(position);
            full.setRight(farRight);
            if (!endsInLine)
                region.addRect(clipped(QRectF(lineRect.topRight(), full.bottomRight())));
            if (!startsInLine)
                region.addRect(clipped(QRectF(full.topLeft(), lineRect.bottomLeft())));
        } else if (!endsInLine && lastInBlock &&
                   !(layout.textOption().flags() & QTextOption::ShowLineAndParagraphSeparators)) {
            region.addRect(clipped(QRectF(lineRect.right(), lineRect.top(), lineRect.height() / 4, lineRect.height())));
        }
    }
    return region;
}

// Draws a plain layout as QTextLayout::draw draws it with the colours as format ranges: the
// selections (backgrounds, and the text of those with a colour of their own) by Qt with the
// text pen off, then the rest of the text glyph run by glyph run in its colours.
void DrawColoured(QPainter& painter, const QTextBlock& block, const ColourRuns& colours, const QPointF& offset,
                  const QList<QTextLayout::FormatRange>& selections, const QRectF& clip)
{
    const QTextLayout& layout = *block.layout();
    const QPointF position = offset + layout.position();
    QPainterPath textDone;
    if (!selections.isEmpty()) {
        const QString text = block.text();
        const QPen pen = painter.pen();
        painter.setPen(Qt::NoPen);
        layout.draw(&painter, offset, selections, clip);
        painter.setPen(pen);
        // Which parts QTextLayout::draw leaves to the text's own colours, as it decides.
        for (const QTextLayout::FormatRange& selection : selections) {
            const bool hasText = selection.format.foreground().style() != Qt::NoBrush;
            const bool hasBackground = selection.format.background().style() != Qt::NoBrush;
            if (!hasText && (!hasBackground || textDone.isEmpty()))
                continue;
            const QPainterPath region = SelectionRegion(layout, text, position, selection, clip);
            if (hasText && !hasBackground && !(textDone & region).isEmpty())
                continue;
            if (hasText)
                textDone += region;
            else
                textDone -= region;
        }
    }
    const bool clipped = !textDone.isEmpty();
    if (clipped) {
        painter.save();
        QPainterPath rest;
        QRectF bounds = layout.boundingRect().translated(position);
        bounds.setRight(INT_MAX / 256);
        rest.addRect(clip.isValid() ? bounds & clip : bounds);
        painter.setClipPath(rest - textDone, Qt::IntersectClip);
    }
    const QPen defaultPen = painter.pen();
    QColor penColour;
    auto usePen = [&](const QColor& colour) {
        if (colour == penColour && penColour.isValid())
            return;
        penColour = colour;
        painter.setPen(colour.isValid() ? QPen(QBrush(colour), 0) : defaultPen);
    };
    const std::vector<ColourRun>& ink = colours.ink;
    const auto [first, last] = LinesFacing(layout, position, clip);
    for (int i = first; i < last; ++i) {
        const QTextLine line = layout.lineAt(i);
        const int from = line.textStart();
        const int to = from + line.textLength();
        auto run = std::lower_bound(ink.begin(), ink.end(), from,
                                    [](const ColourRun& r, int at) { return r.start + r.length <= at; });
        if (run == ink.end() || run->start >= to)
            continue;
        // One glyph per character: the line's glyphs are taken once and cut at the runs.
        const QList<QGlyphRun> whole = colours.plainAscii ? line.glyphRuns(from, to - from) : QList<QGlyphRun>();
        const bool oneToOne = whole.size() == 1 && whole.front().glyphIndexes().size() == to - from &&
                              whole.front().positions().size() == to - from;
        for (; run != ink.end() && run->start < to; ++run) {
            const int start = std::max(from, run->start);
            const int end = std::min(to, run->start + run->length);
            usePen(run->colour);
            if (oneToOne) {
                const QGlyphRun& all = whole.front();
                QGlyphRun part;
                part.setRawFont(all.rawFont());
                part.setFlags(all.flags());
                part.setRawData(all.glyphIndexes().constData() + (start - from),
                                all.positions().constData() + (start - from), end - start);
                painter.drawGlyphRun(position, part);
            } else {
                for (const QGlyphRun& glyphs : line.glyphRuns(start, end - start))
                    painter.drawGlyphRun(position, glyphs);
            }
        }
    }
    painter.setPen(defaultPen);
    if (clipped)
        painter.restore();
}

} // namespace

bool IsIdentifierDelimiter(QChar c)
{
    if (c.unicode() > 255)
        return false;
    if (c.isSpace())
        return true;
    static const QString delimiters = QStringLiteral("\"&'()*+,-./:;<>[]\\{}");
    return delimiters.contains(c);
}

TextEditExt::TextEditExt(QWidget* parent, const char* name, bool useStickButton)
    : QPlainTextEdit(parent)
{
    // A document like the one QPlainTextEdit makes itself, but with a layout that keeps a
    // highlighter's colours beside the blocks.
    auto* text = new QTextDocument(this);
    text->setDocumentLayout(new ColourRunLayout(text));
    text->documentLayout()->setPaintDevice(viewport());
    text->setDefaultFont(font());
    setDocument(text);
    if (name)
        setObjectName(QString::fromLatin1(name));
    if (useStickButton)
        SetUseStickButton(true);
    connect(this, SIGNAL(doubleClicked(int, int)), this, SLOT(SlotDoubleClicked(int, int)));
}

QSize TextEditExt::sizeHint() const
{
    QSize hint = QPlainTextEdit::sizeHint();
    if (sizeHintWidth >= 0)
        hint.setWidth(sizeHintWidth);
    if (sizeHintHeight >= 0)
        hint.setHeight(sizeHintHeight);
    return hint;
}

void TextEditExt::Refresh()
{
    if (stickToBottom)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
    update();
}

void TextEditExt::append(const QString& text)
{
    appendPlainText(text);
    if (stickToBottom)
        Refresh();
}

void TextEditExt::SetStickToBottom(bool on)
{
    if (!stickButton || on == stickToBottom)
        return;
    stickToBottom = on;
    stickButton->setChecked(on);
    if (on)
        Refresh();
}

void TextEditExt::SetUseCloseButton(bool use)
{
    if (use && !closeButton) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        closeButton = new QToolButton(this);
        closeButton->setObjectName(QStringLiteral("CloseButton"));
        closeButton->setIcon(DrawnIcon(16, 12, false));
        closeButton->setToolTip(tr("Close window"));
        connect(closeButton, SIGNAL(clicked()), this, SIGNAL(CloseButtonClicked()));
        addScrollBarWidget(closeButton, Qt::AlignTop);
    }
    SetShowCloseButton(use);
}

void TextEditExt::SetShowCloseButton(bool show)
{
    if (closeButton)
        closeButton->setVisible(show);
}

void TextEditExt::SetUseStickButton(bool use)
{
    if (!use) {
        if (stickButton) {
            stickToBottom = false;
            delete stickButton;
            stickButton = nullptr;
        }
        return;
    }
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (stickButton)
        return;
    stickButton = new QToolButton(this);
    stickButton->setObjectName(QStringLiteral("stickButton"));
    stickButton->setCheckable(true);
    stickButton->setChecked(stickToBottom);
    stickButton->setIcon(DrawnIcon(10, 9, true));
    stickButton->setIconSize(QSize(10, 9));
    stickButton->setToolTip(tr("Stick to bottom (Ctrl+End)"));
    connect(stickButton, SIGNAL(toggled(bool)), this, SLOT(SetStickToBottom(bool)));
    setCornerWidget(stickButton);
}

void TextEditExt::SetWordWrap(bool wrap)
{
    setLineWrapMode(wrap ? WidgetWidth : NoWrap);
}

void TextEditExt::SetSizeHint(const QSize& size)
{
    sizeHintWidth = size.width();
    sizeHintHeight = size.height();
}

bool TextEditExt::FindText(const QString& text, FindOptions& options, bool incremental)
{
    if (text.isEmpty() || document()->isEmpty())
        return false;
    QTextDocument::FindFlags flags;
    if (options.caseSensitive)
        flags |= QTextDocument::FindCaseSensitively;
    if (options.wholeWordMatch && !incremental)
        flags |= QTextDocument::FindWholeWords;
    if (!options.forward)
        flags |= QTextDocument::FindBackward;
    auto position = [this](int para, int index) {
        const QTextBlock block = document()->findBlockByNumber(para);
        if (!block.isValid())
            return document()->characterCount() - 1;
        return block.position() + std::min(index, block.length() - 1);
    };
    QTextCursor found = document()->find(text, position(searchPara, searchIndex), flags);
    if (found.isNull()) {
        options.message = tr("Search passed the end of the text");
        found = document()->find(text, options.forward ? 0 : document()->characterCount() - 1, flags);
        if (found.isNull()) {
            options.message.clear();
            return false;
        }
    }
    setTextCursor(found);
    const QTextBlock block = found.block();
    searchPara = block.blockNumber();
    searchIndex = found.selectionStart() - block.position();
    if (!incremental && options.forward)
        searchIndex += static_cast<int>(text.size());
    return true;
}

void TextEditExt::keyPressEvent(QKeyEvent* event)
{
    QPlainTextEdit::keyPressEvent(event);
    if (stickButton && event->key() == Qt::Key_End && (event->modifiers() & Qt::ControlModifier)) {
        stickToBottom = !stickToBottom;
        stickButton->setChecked(stickToBottom);
        if (stickToBottom)
            Refresh();
    }
}

void TextEditExt::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        Refresh();
        emit SignalFontChanged(font());
    }
}

void TextEditExt::mouseDoubleClickEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    const QTextCursor at = cursorForPosition(event->position().toPoint());
    emit doubleClicked(at.blockNumber(), at.positionInBlock());
}

void TextEditExt::SlotDoubleClicked(int paragraph, int index)
{
    if (!selectIdentifierOnDoubleClick)
        return;
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return;
    const QTextBlock block = document()->findBlockByNumber(paragraph);
    if (!block.isValid())
        return;
    const int base = block.position();
    int start = cursor.selectionStart() - base;
    int end = cursor.selectionEnd() - base;
    if (start < 0 || end > block.length() || index < start)
        return;
    const QString selected = block.text().mid(start, end - start);
    int newStart = start;
    int newEnd = end;
    const int pos = std::min(index - start, static_cast<int>(selected.size()) - 1);
    if (IsIdentifierDelimiter(selected.at(pos))) {
        newStart = index;
        newEnd = index + 1;
    } else {
        for (int i = pos - 1; i >= 0; --i) {
            if (IsIdentifierDelimiter(selected.at(i))) {
                newStart = start + i + 1;
                break;
            }
        }
        for (int i = newStart - start; i < selected.size(); ++i) {
            if (IsIdentifierDelimiter(selected.at(i))) {
                newEnd = start + std::max(i, newStart - start + 1);
                break;
            }
        }
    }
    if (newStart == start && newEnd == end)
        return;
    cursor.setPosition(base + newStart);
    cursor.setPosition(base + newEnd, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void TextEditExt::paintEvent(QPaintEvent* event)
{
    // Qt's own drawing unless a block in view has its colours beside it.
    QPointF offset = contentOffset();
    const int bottom = viewport()->rect().height();
    for (QTextBlock block = firstVisibleBlock(); block.isValid() && offset.y() <= bottom; block = block.next()) {
        if (!block.isVisible())
            continue;
        if (ColourRuns::Of(block)) {
            PaintColoured(event);
            return;
        }
        offset.ry() += blockBoundingRect(block).height();
    }
    QPlainTextEdit::paintEvent(event);
}

// The view's own drawing, block by block as the plain text view draws, with DrawColoured for the
// blocks that have their colours beside them; an empty document (the placeholder) never comes here.
void TextEditExt::PaintColoured(QPaintEvent* event)
{
    QPainter painter(viewport());
    QPointF offset(contentOffset());
    const QRect area = viewport()->rect();
    const qreal textWidth = document()->documentLayout()->documentSize().width();
    // The right margin stays clear of full-width selections.
    const int rightEdge = static_cast<int>(offset.x() + std::max<qreal>(area.width(), textWidth) -
                                           document()->documentMargin() + cursorWidth());
    QRect dirty = event->rect();
    dirty.setRight(std::min(dirty.right(), rightEdge));
    painter.setBrushOrigin(offset);
    painter.setClipRect(dirty);

    const QAbstractTextDocumentLayout::PaintContext context = getPaintContext();
    const bool editable = !isReadOnly();
    const bool showsCursor = editable || (textInteractionFlags() & Qt::TextSelectableByKeyboard);
    painter.setPen(context.palette.text().color());
    QTextBlock block = firstVisibleBlock();
    for (; block.isValid(); block = block.next()) {
        const QRectF bounds = blockBoundingRect(block).translated(offset);
        if (!block.isVisible()) {
            offset.ry() += bounds.height();
            continue;
        }
        if (bounds.bottom() >= dirty.top() && bounds.top() <= dirty.bottom())
            PaintBlock(painter, block, bounds, offset, dirty, textWidth, context, editable, showsCursor);
        offset.ry() += bounds.height();
        if (offset.y() > area.height())
            break; // the block stays: the area below the text is not cleared
    }
    if (backgroundVisible() && !block.isValid() && offset.y() <= dirty.bottom() &&
        (centerOnScroll() || verticalScrollBar()->maximum() == verticalScrollBar()->minimum())) {
        painter.fillRect(QRect(QPoint(dirty.left(), static_cast<int>(offset.y())), dirty.bottomRight()),
                         palette().window());
    }
}

void TextEditExt::PaintBlock(QPainter& painter, const QTextBlock& block, const QRectF& bounds, const QPointF& offset,
                             const QRect& dirty, qreal textWidth,
                             const QAbstractTextDocumentLayout::PaintContext& context, bool editable,
                             bool showsCursor)
{
    QTextLayout* layout = block.layout();
    const QBrush background = block.blockFormat().background();
    if (background != Qt::NoBrush) {
        QRectF filled = bounds;
        filled.setWidth(std::max(bounds.width(), textWidth));
        painter.fillRect(filled, background);
    }
    const int blockStart = block.position();
    const int blockLength = block.length();
    // The selections that touch the block, in its own positions.
    QList<QTextLayout::FormatRange> selections;
    for (const QAbstractTextDocumentLayout::Selection& range : context.selections) {
        const int from = range.cursor.selectionStart() - blockStart;
        const int to = range.cursor.selectionEnd() - blockStart;
        if (from < blockLength && to > 0 && to > from) {
            selections.append({from, to - from, range.format});
        } else if (!range.cursor.hasSelection() && range.format.hasProperty(QTextFormat::FullWidthSelection) &&
                   block.contains(range.cursor.position())) {
            // A full-width selection needs only a position to name its line.
            const QTextLine line = layout->lineForTextPosition(range.cursor.position() - blockStart);
            QTextLayout::FormatRange whole;
            whole.start = line.textStart();
            whole.length = line.textLength();
            if (whole.start + whole.length == blockLength - 1)
                ++whole.length; // the newline
            whole.format = range.format;
            selections.append(whole);
        }
    }
    const int cursorAt = context.cursorPosition - blockStart;
    const bool cursorHere = showsCursor && cursorAt >= 0 && cursorAt < blockLength;
    // In overwrite mode the cursor is the character it stands on, drawn inverted, except at the
    // block's end.
    const bool cursorAsBlock = cursorHere && overwriteMode() && cursorAt != blockLength - 1;
    if (cursorAsBlock) {
        QTextLayout::FormatRange inverted;
        inverted.start = cursorAt;
        inverted.length = 1;
        inverted.format.setForeground(palette().base());
        inverted.format.setBackground(palette().text());
        selections.append(inverted);
    }
    if (const ColourRuns* colours = ColourRuns::Of(block))
        DrawColoured(painter, block, *colours, offset, selections, dirty);
    else
        layout->draw(&painter, offset, selections, dirty);
    if (cursorHere && !cursorAsBlock) {
        layout->drawCursor(&painter, offset, cursorAt, cursorWidth());
    } else if (editable && context.cursorPosition < -1 && !layout->preeditAreaText().isEmpty()) {
        // A cursor inside text being composed by an input method.
        layout->drawCursor(&painter, offset, layout->preeditAreaPosition() - (context.cursorPosition + 2),
                           cursorWidth());
    }
}
