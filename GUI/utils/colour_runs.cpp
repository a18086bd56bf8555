/*
 * Moves syntax colours out of the text layouts into ColourRuns records attached to the blocks,
 * where ColourRuns::Of finds them. On each document change the layout visits the affected blocks,
 * takes over formats that consist of colours alone and clears them from the block's layout before
 * Qt's own handling runs. Blocks with other formatting keep it in the layout and have no runs.
 */
#include "GUI/utils/colour_runs.h"

#include <QSyntaxHighlighter>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace {

// True for a range whose format only sets a solid text colour.
bool OnlyColours(const QTextLayout::FormatRange& range)
{
    // A second property, such as bold beside the colour, makes the range fail.
    const QMap<int, QVariant> properties = range.format.properties();
    return properties.size() == 1 && properties.contains(QTextFormat::ForegroundBrush) &&
           range.format.foreground().style() == Qt::SolidPattern && range.start >= 0 && range.length >= 0;
}

// Turns ranges into runs that ignore white space: in "ab cd" with both words red, the result is
// one run from 0 of length 5. Where ranges overlap the later one wins, and characters outside them
// get an invalid colour and a run of their own.
std::vector<ColourRun> InkRuns(const QString& text, const std::vector<ColourRun>& ranges)
{
    const int size = static_cast<int>(text.size());
    std::vector<QColor> colours(static_cast<size_t>(size));
    for (const ColourRun& range : ranges) {
        // Cuts a range at the end of the text: start 8 and length 5 in 10 characters end at 10.
        const int end = std::min(size, range.start + range.length);
        for (int i = range.start; i < end; ++i)
            colours[static_cast<size_t>(i)] = range.colour;
    }
    std::vector<ColourRun> ink;
    for (int i = 0; i < size; ++i) {
        if (text.at(i).isSpace())
            continue;
        const QColor& colour = colours[static_cast<size_t>(i)];
        if (!ink.empty() && ink.back().colour == colour)
            ink.back().length = i + 1 - ink.back().start;
        else
            ink.push_back({i, 1, colour});
    }
    return ink;
}

} // namespace

// Null stands for no record, user data of another type, or a record without ranges.
const ColourRuns* ColourRuns::Of(const QTextBlock& block)
{
    const auto* runs = dynamic_cast<const ColourRuns*>(block.userData());
    return runs && !runs->ranges.empty() ? runs : nullptr;
}

ColourRunLayout::ColourRunLayout(QTextDocument* document) : QPlainTextDocumentLayout(document) {}

void ColourRunLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    // The highlighter sets a block's ranges and then reports the block changed; so does its
    // removal, clearing them. Either way the changed blocks are laid out only after this.
    const int end = from + std::max(charsRemoved, charsAdded);
    bool taken = false;
    // TakeColours stands left of the "or" so that it runs for every block, also after one has
    // returned true.
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= end;
         block = block.next())
        taken = TakeColours(block) || taken;
    if (taken) {
        // A highlighter going clears its ranges from the layouts, which here means these.
        for (QSyntaxHighlighter* highlighter :
             document()->findChildren<QSyntaxHighlighter*>(QString(), Qt::FindDirectChildrenOnly))
            connect(highlighter, &QObject::destroyed, this, &ColourRunLayout::ForgetColours, Qt::UniqueConnection);
    }
    // Comes last, so that the base class works on layouts whose colours are already taken out.
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
}

// Empties the records but leaves them on their blocks, then asks for a repaint.
void ColourRunLayout::ForgetColours()
{
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        if (auto* runs = dynamic_cast<ColourRuns*>(block.userData())) {
            runs->ranges.clear();
            runs->ink.clear();
        }
    }
    emit update();
}

// Returns whether the block has colours in its record afterwards.
bool ColourRunLayout::TakeColours(QTextBlock& block)
{
    QTextBlockUserData* data = block.userData();
    auto* runs = dynamic_cast<ColourRuns*>(data);
    // User data of another type belongs to someone else; setUserData would delete it, so the block
    // is left alone.
    if (data && !runs)
        return false;
    QTextLayout* layout = block.layout();
    const QList<QTextLayout::FormatRange> formats = layout->formats();
    const bool colours = std::all_of(formats.begin(), formats.end(), OnlyColours);
    // Empty formats are normal after an earlier take-over. If the block's revision is unchanged,
    // the record is still valid and is kept.
    if (formats.isEmpty() && runs && runs->revision == block.revision())
        return !runs->ranges.empty();
    // One unsuitable range is enough to leave all formats in the layout; the old record is emptied
    // so that it does not linger.
    if (formats.isEmpty() || !colours) {
        if (runs) {
            runs->ranges.clear();
            runs->ink.clear();
        }
        return false;
    }
    if (!runs) {
        runs = new ColourRuns;
        block.setUserData(runs);
    }
    runs->ranges.clear();
    for (const QTextLayout::FormatRange& range : formats)
        runs->ranges.push_back({range.start, range.length, range.format.foreground().color()});
    const QString text = block.text();
    runs->ink = InkRuns(text, runs->ranges);
    // Accepts 0x20 to 0x7e and tab; an empty block counts as plain.
    runs->plainAscii = std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c.unicode() >= 0x20 && c.unicode() < 0x7f) || c.unicode() == '\t';
    });
    runs->revision = block.revision();
    layout->clearFormats();
    return true;
}
