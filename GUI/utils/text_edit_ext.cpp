#include "GUI/utils/text_edit_ext.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>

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
