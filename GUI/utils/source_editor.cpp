#include "GUI/utils/source_editor.h"

#include "GUI/utils/appearance_settings.h"
#include "GUI/utils/font_settings.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/text_edit_ext.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QVariant SourceEditorListItem::data(int column, int role) const
{
    if (role == Qt::DisplayRole)
        return column == 0 && number > 0 ? QVariant(QString::number(number)) : QVariant();
    if (role == Qt::SizeHintRole)
        return QSize(1, height);
    if (role == Qt::TextAlignmentRole && column == 0)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return QTreeWidgetItem::data(column, role);
}

SourceEditorList::SourceEditorList(QWidget* parent) : QTreeWidget(parent) {}

bool SourceEditorList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        auto* row = dynamic_cast<SourceEditorListItem*>(itemAt(help->pos()));
        const QString tip = row ? row->GetToolTipText() : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport(), visualItemRect(row));
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}

SourceEditor::SourceEditor(QWidget* parent, const char* name) : QSplitter(Qt::Horizontal, parent)
{
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("SourceViewer"));
    setHandleWidth(2);
    setChildrenCollapsible(false);

    lineList = new SourceEditorList(this);
    lineList->setObjectName(QStringLiteral("ListView"));
    lineList->setColumnCount(1);
    lineList->setHeaderLabels({QStringLiteral("#")});
    lineList->header()->setSectionsMovable(false);
    lineList->header()->setSectionsClickable(false);
    lineList->header()->setDefaultAlignment(Qt::AlignRight);
    lineList->header()->setStretchLastSection(false);
    lineList->setColumnWidth(0, 40);
    lineList->setRootIsDecorated(false);
    lineList->setIndentation(0);
    lineList->setUniformRowHeights(true);
    lineList->setSortingEnabled(false);
    lineList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lineList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lineList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lineList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    lineList->setFocusPolicy(Qt::NoFocus);
    lineList->setSelectionMode(QAbstractItemView::NoSelection);
    QPalette palette = lineList->palette();
    palette.setColor(QPalette::Base, QColor(220, 220, 210));
    lineList->setPalette(palette);
    lineList->installEventFilter(this);
    lineList->viewport()->installEventFilter(this);

    rightBox = new QWidget(this);
    rightBox->setObjectName(QStringLiteral("vBox"));
    rightBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(rightBox);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);

    headerList = new QTreeWidget(rightBox);
    headerList->setObjectName(QStringLiteral("sourceHeader"));
    headerList->setColumnCount(1);
    headerList->setHeaderLabels({QString()});
    headerList->header()->setSectionsClickable(false);
    headerList->header()->setSectionsMovable(false);
    headerList->header()->setStretchLastSection(true);
    headerList->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    headerList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    headerList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(headerList);
    lineList->header()->hide();
    headerList->hide();
    headerList->setFixedHeight(lineList->header()->sizeHint().height());

    textView = new TextEditExt(rightBox, "sourceView");
    textView->viewport()->setAcceptDrops(false);
    textView->setFocusPolicy(Qt::WheelFocus);
    textView->selectIdentifierOnDoubleClick = true;
    textView->viewport()->installEventFilter(this);
    layout->addWidget(textView);

    connect(textView, SIGNAL(SignalFontChanged(const QFont&)), this, SLOT(SetListViewFont(const QFont&)));
    connect(textView, SIGNAL(cursorPositionChanged()), this, SLOT(SlotCursorMoved()));
    connect(textView, SIGNAL(modificationChanged(bool)), this, SIGNAL(ModificationChanged(bool)));
    connect(textView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int y) { SlotTextScrolled(0, y); });
    connect(textView, SIGNAL(textChanged()), this, SLOT(SlotTextChanged()));
    connect(textView, SIGNAL(selectionChanged()), this, SLOT(SlotSelectionChanged()));
    connect(lineList, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this, SIGNAL(Clicked(QTreeWidgetItem*, int)));
    connect(lineList, SIGNAL(itemDoubleClicked(QTreeWidgetItem*, int)), this,
            SIGNAL(DoubleClicked(QTreeWidgetItem*, int)));

    textView->SetWordWrap(AppearanceSettings::GetWordWrapSource());
    connect(AppearanceSettings::Instance(), SIGNAL(SignalWordWrapSource(bool)), this, SLOT(SetWordWrap(bool)));
    UpdateLineHeight();
    AdjustListWidth(true);
}

SourceEditor::~SourceEditor()
{
    textView = nullptr;
    lineList = nullptr;
    headerList = nullptr;
    fontClass.clear();
}

void SourceEditor::SetFontClass(const QString& name, bool fixedFont)
{
    fontClass = name;
    QFont font;
    FontSettings::UseFontClass(font, name, fixedFont, this, SLOT(SlotFontChanged(const QString&, const QFont&)));
    SlotFontChanged(name, font);
}

void SourceEditor::SetFontClass(const QString& name, const QFont& defaultFont)
{
    fontClass = name;
    QFont font;
    FontSettings::UseFont(font, name, defaultFont, this, SLOT(SlotFontChanged(const QString&, const QFont&)));
    SlotFontChanged(name, font);
}

bool SourceEditor::isUndoRedoEnabled() const { return textView && textView->isUndoRedoEnabled(); }
bool SourceEditor::isUndoAvailable() const { return textView && textView->document()->isUndoAvailable(); }
bool SourceEditor::isRedoAvailable() const { return textView && textView->document()->isRedoAvailable(); }

void SourceEditor::SetText(const QString& text) { textView->setPlainText(text); }

void SourceEditor::SetHeaderText(const QString& text) { headerList->setHeaderLabels({text}); }

void SourceEditor::ShowHeaders(bool show)
{
    lineList->header()->setVisible(show);
    headerList->setVisible(show);
    headerList->setFixedHeight(lineList->header()->sizeHint().height());
}

void SourceEditor::SetMaxVisibleItems()
{
    if (lineHeight)
        maxVisibleItems = lineList->viewport()->height() / lineHeight;
}

void SourceEditor::SetWordWrap(bool wrap)
{
    textView->SetWordWrap(wrap);
    RebuildLineNumbers();
}

void SourceEditor::SlotFontChanged(const QString& name, const QFont& font)
{
    if (name == fontClass)
        SetEditFont(font);
}

void SourceEditor::SetEditFont(const QFont& font)
{
    // Source text is drawn without the shaping step where its script needs none (ligatures and
    // kerning are cosmetic there): each coloured token of a line is shaped on its own, and paging
    // a long file is mostly that.
    QFont f = font;
    f.setStyleStrategy(QFont::StyleStrategy(f.styleStrategy() | QFont::PreferNoShaping));
    textView->setFont(f);
}

void SourceEditor::SetListViewFont(const QFont& font)
{
    lineList->setFont(font);
    AdjustListWidth(true);
    UpdateLineHeight();
    SetMaxVisibleItems();
    RebuildLineNumbers();
    // The text lays itself out in the new font only after this signal.
    QMetaObject::invokeMethod(this, "SynchronizeSourceAndLineNumber", Qt::QueuedConnection);
}

void SourceEditor::SetListViewOffset() { lineList->verticalScrollBar()->setValue(listOffset); }

void SourceEditor::UpdateLineHeight()
{
    // A block laid out in the present font: the text lays out only what it shows.
    const QTextBlock block = textView->FirstVisibleBlock();
    const int lines = block.layout() ? block.layout()->lineCount() : 0;
    // The layout's own height: the first block's bounding rectangle also holds the document's
    // top margin.
    if (lines > 0)
        lineHeight = static_cast<int>(block.layout()->boundingRect().height()) / lines;
    if (lineHeight <= 0)
        lineHeight = QFontMetrics(textView->font()).lineSpacing();
    SetMaxVisibleItems();
    textView->verticalScrollBar()->setSingleStep(1);
}

QTreeWidgetItem* SourceEditor::CreateLineItem(int paragraph)
{
    return new SourceEditorListItem(lineHeight, paragraph + 1);
}

void SourceEditor::RebuildLineNumbers()
{
    QTextDocument* document = textView->document();
    if (document->isEmpty() || lineHeight <= 0)
        return;
    // Measuring blocks lays them out, which can move the text's scroll bar and call back here:
    // that rebuild is done once this one has finished.
    if (inScrollSync) {
        resyncPending = true;
        return;
    }
    inScrollSync = true;
    RebuildRows();
    inScrollSync = false;
    if (resyncPending) {
        resyncPending = false;
        QMetaObject::invokeMethod(this, "SynchronizeSourceAndLineNumber", Qt::QueuedConnection);
    }
}

void SourceEditor::RebuildRows()
{
    QTextDocument* document = textView->document();
    lineList->setUpdatesEnabled(false);
    const bool blocked = lineList->blockSignals(true);
    lineList->clear();

    QTextBlock block = textView->FirstVisibleBlock();
    const int viewHeight = textView->viewport()->height();
    const double top = textView->BlockRect(block).top();
    // Lines of the first block scrolled out above the viewport get no row.
    const int hidden = top < 0 ? static_cast<int>(-top) / lineHeight : 0;
    const double anchor = top + hidden * lineHeight;
    firstParagraph = block.blockNumber();

    QList<QTreeWidgetItem*> rows;
    rows.append(CreateLineItem(-2));
    int count = 0;
    const int limit = maxVisibleItems + 2;
    for (; block.isValid() && count < limit; block = block.next()) {
        if (!block.isVisible())
            continue;
        if (textView->BlockRect(block).top() >= viewHeight)
            break;
        const int lines = block.layout() ? std::max(1, block.layout()->lineCount()) : 1;
        for (int line = block.blockNumber() == firstParagraph ? hidden : 0; line < lines && count < limit; ++line) {
            rows.append(CreateLineItem(line == 0 ? block.blockNumber() : -2));
            ++count;
        }
    }
    fillEnd = block.isValid() ? block.blockNumber() : document->blockCount();
    while (count < maxVisibleItems) {
        rows.append(CreateLineItem(-2));
        ++count;
    }
    rows.append(CreateLineItem(-2));
    rows.append(CreateLineItem(-2));
    lineList->addTopLevelItems(rows);

    const int listTop = lineList->viewport()->mapTo(this, QPoint(0, 0)).y();
    const int textTop = textView->viewport()->mapTo(this, QPoint(0, 0)).y();
    listOffset = lineHeight + listTop - textTop - static_cast<int>(anchor);
    lineList->doItemsLayout();
    SetListViewOffset();

    SlotUpdatePropertiesOfVisibleItems();
    lineList->blockSignals(blocked);
    lineList->setUpdatesEnabled(true);
    QTimer::singleShot(0, this, SLOT(SetListViewOffset()));
}

void SourceEditor::AdjustListWidth(bool force)
{
    const QFontMetrics metrics(lineList->font());
    const int digits = metrics.horizontalAdvance(QString::number(std::max(1, textView->document()->blockCount())));
    const int w = digits + 4 + 2 * lineList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lineList) + 4;
    if (force || lineList->columnWidth(numberColumn) != w) {
        lineList->setColumnWidth(numberColumn, w);
        force = true;
    }
    const int frame = 2 * lineList->frameWidth();
    int total = frame;
    int fixed = frame;
    for (int c = 0; c < lineList->columnCount(); ++c) {
        total += lineList->columnWidth(c);
        if (c < fixedColumns)
            fixed += lineList->columnWidth(c);
    }
    if (lineList->minimumWidth() != fixed)
        lineList->setMinimumWidth(fixed);
    if (lineList->columnCount() > fixedColumns) {
        lineList->setMaximumWidth(QWIDGETSIZE_MAX);
        total = std::min(total, width() / 2);
    } else if (lineList->maximumWidth() != fixed) {
        lineList->setMaximumWidth(fixed);
    }
    if (!force && lineList->width() >= total)
        return;
    setSizes({total, std::max(0, width() - total - handleWidth())});
    updateGeometry();
}

void SourceEditor::AddColumn(const QString& title, int width)
{
    const int column = lineList->columnCount();
    lineList->setColumnCount(column + 1);
    lineList->headerItem()->setText(column, title);
    lineList->setColumnWidth(column, width);
    ++fixedColumns;
    AdjustListWidth(true);
}

void SourceEditor::SlotShowLine(int line)
{
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < lineList->topLevelItemCount() && !row; ++i) {
        auto* item = static_cast<SourceEditorListItem*>(lineList->topLevelItem(i));
        if (item->number == line)
            row = item;
    }
    const int blocks = textView->document()->blockCount();
    const bool last = row && lineList->indexOfTopLevelItem(row) == lineList->topLevelItemCount() - 1;
    if (row && !last && line >= firstParagraph + 2 && (fillEnd >= blocks || line < fillEnd - 1))
        lineList->scrollToItem(row);
    else
        ScrollToLine(line <= 2 ? 1 : line - 2);
    SlotUpdatePropertiesOfVisibleItems();
}

void SourceEditor::SlotShowLineAndSetCursor(int line)
{
    SlotShowLine(line);
    const QTextBlock block = textView->document()->findBlockByNumber(line - 1);
    if (block.isValid()) {
        QTextCursor cursor(block);
        textView->setTextCursor(cursor);
    }
}

void SourceEditor::ScrollToLine(int line)
{
    if (line < 0)
        return;
    const QTextBlock block = textView->document()->findBlockByNumber(std::max(0, line - 1));
    if (block.isValid())
        textView->verticalScrollBar()->setValue(block.firstLineNumber());
}

void SourceEditor::undo() { if (textView) textView->undo(); }
void SourceEditor::redo() { if (textView) textView->redo(); }
void SourceEditor::cut() { if (textView) textView->cut(); }
void SourceEditor::copy() { if (textView) textView->copy(); }
void SourceEditor::paste() { if (textView) textView->paste(); }
void SourceEditor::del()
{
    if (textView)
        textView->textCursor().removeSelectedText();
}
void SourceEditor::selectAll(bool select)
{
    if (!textView)
        return;
    if (select) {
        textView->selectAll();
    } else {
        QTextCursor cursor = textView->textCursor();
        cursor.clearSelection();
        textView->setTextCursor(cursor);
    }
}
void SourceEditor::SelectAll() { selectAll(true); }

void SourceEditor::SynchronizeSourceAndLineNumber()
{
    UpdateLineHeight();
    RebuildLineNumbers();
}

void SourceEditor::SlotTextChanged()
{
    textView->setEnabled(true);
    QTimer::singleShot(0, this, SLOT(SlotTextInserted()));
}

void SourceEditor::SlotTextScrolled(int, int)
{
    RebuildLineNumbers();
}

void SourceEditor::SlotTextInserted()
{
    AdjustListWidth(false);
    UpdateLineHeight();
    SetMaxVisibleItems();
    RebuildLineNumbers();
    emit textChanged();
}

void SourceEditor::SlotSelectionChanged() { emit selectionChanged(); }

void SourceEditor::SlotCursorMoved()
{
    const QTextCursor cursor = textView->textCursor();
    emit CursorPositionChanged(cursor.blockNumber(), cursor.positionInBlock());
}

namespace {

QTextDocument::FindFlags FlagsOf(const FindOptions& options)
{
    QTextDocument::FindFlags flags;
    if (options.caseSensitive)
        flags |= QTextDocument::FindCaseSensitively;
    if (options.wholeWordMatch)
        flags |= QTextDocument::FindWholeWords;
    if (!options.forward)
        flags |= QTextDocument::FindBackward;
    return flags;
}

QString NotFoundText(const QString& expr, const QString& path)
{
    QString text = QStringLiteral("String '") + expr + QStringLiteral("' not found");
    const QString name = QFileInfo(path).fileName();
    if (!name.isEmpty())
        text += QStringLiteral(" in file '") + name + QStringLiteral("'");
    return text;
}

} // namespace

bool SourceEditor::FindText(const QString& expr, FindOptions& options, bool incremental)
{
    QTextDocument* document = textView->document();
    if (document->isEmpty() || expr.isEmpty())
        return false;
    if (incremental)
        return FindTextFromCursor(expr, options);
    const QTextDocument::FindFlags flags = FlagsOf(options);
    if (textView->find(expr, flags))
        return true;
    if (options.reportNotFound) {
        const int answer = MsgBox::Msg::Exec(
            MsgBox::Msg::Information("Lookup reached end of file",
                                     "Expression '%s' not found.\nDo you want start searching from the beginning?",
                                     expr.toLatin1().constData()),
            2 | 4, 2, 4, 2 | 4, this);
        if (answer != 2) {
            options.message.clear();
            return true;
        }
    }
    options.message = QStringLiteral("Search passed the end of the file");
    const QTextCursor found = document->find(expr, options.forward ? 0 : document->characterCount() - 1, flags);
    if (!found.isNull()) {
        textView->setTextCursor(found);
        return true;
    }
    options.message = NotFoundText(expr, GetFileName());
    return false;
}

bool SourceEditor::FindTextFromCursor(const QString& expr, FindOptions& options)
{
    if (expr.isEmpty())
        return false;
    QTextDocument* document = textView->document();
    const QTextDocument::FindFlags flags = FlagsOf(options);
    const QTextCursor cursor = textView->textCursor();
    QTextCursor found = document->find(expr, options.forward ? cursor.selectionStart() : cursor.selectionEnd(), flags);
    if (found.isNull())
        found = document->find(expr, options.forward ? 0 : document->characterCount() - 1, flags);
    if (found.isNull()) {
        options.message = NotFoundText(expr, GetFileName());
        return false;
    }
    textView->setTextCursor(found);
    return true;
}

bool SourceEditor::LoadFile(const QString& path, bool& truncated)
{
    loadError.clear();
    // Non-blocking, so that opening a FIFO cannot wait for a writer; only regular files are
    // read, never devices or pipes that never end.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        loadError = QStringLiteral("Cannot open '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        loadError = QStringLiteral("'%1' is not a regular file").arg(path);
        return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text;
    const qsizetype limit = std::max(0, maxFileSize);
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    while (text.size() <= limit) {
        const ssize_t n = ::read(fd, chunk.data(), static_cast<size_t>(chunk.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            loadError = QStringLiteral("Cannot read '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text += decoder.decode(QByteArrayView(chunk.constData(), n));
    }
    ::close(fd);
    text += decoder.decode(QByteArrayView());
    truncated = text.size() > limit;
    if (truncated) {
        qsizetype cut = limit;
        if (cut > 0 && text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
        text += QStringLiteral("\n[...] file truncated. This viewer is limited to %1 bytes.").arg(maxFileSize);
    }
    textView->setPlainText(text);
    return true;
}

void SourceEditor::SetSyntaxHighlighting(bool enable, const KeywordSet* keywords)
{
    if (!enable) {
        delete highlighter;
        highlighter = nullptr;
        return;
    }
    if (!highlighter)
        highlighter = new SyntaxHighlighter(textView->document());
    if (keywords) {
        highlighter->keywords = keywords;
        highlighter->rehighlight();
    }
}

void SourceEditor::setReadOnly(bool on) { textView->setReadOnly(on); }

QString SourceEditor::SelectedText() const { return textView ? textView->textCursor().selectedText() : QString(); }

void SourceEditor::setEnabled(bool on)
{
    textView->setEnabled(on);
    if (on)
        textView->setTabStopDistance(QFontMetrics(textView->font()).horizontalAdvance(QStringLiteral("0000")) - 1);
}

void SourceEditor::setFocus() { textView->setFocus(); }

void SourceEditor::show()
{
    QSplitter::show();
    shown = true;
    QTimer::singleShot(0, this, SLOT(SynchronizeSourceAndLineNumber()));
}

bool SourceEditor::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == lineList || watched == lineList->viewport()) && event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    if (textView && watched == textView->viewport() && event->type() == QEvent::Resize) {
        // The text lays itself out again after this filter has seen the event.
        QMetaObject::invokeMethod(this, "SynchronizeSourceAndLineNumber", Qt::QueuedConnection);
    }
    return QSplitter::eventFilter(watched, event);
}

void SourceEditor::wheelEvent(QWheelEvent* event)
{
    QApplication::sendEvent(textView->viewport(), event);
}

void SourceEditor::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    if (headerList->isVisible())
        headerList->setFixedHeight(lineList->header()->sizeHint().height());
    if (!shown)
        AdjustListWidth(true);
    SetMaxVisibleItems();
    RebuildLineNumbers();
}
