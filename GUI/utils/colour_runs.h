// The colours a syntax highlighter gives a block's text, kept beside the block rather than in its
// layout. A layout with format ranges is itemized at every range boundary and drawn item by item,
// each with its own format and font look-ups; without them a line is one item, as in uncoloured
// text, and the text view draws the layout's own shaped glyphs run by run in their colours.
#pragma once

#include <QColor>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextBlockUserData>

#include <vector>

class QTextLayout;

struct ColourRun {
    int start = 0;
    int length = 0;
    // Invalid: the text view's own text colour.
    QColor colour;
};

class ColourRuns : public QTextBlockUserData
{
public:
    // The ranges as the highlighter set them, in its order.
    std::vector<ColourRun> ranges;
    // What there is to draw: the characters with ink, in text order, one run per colour with
    // the whitespace between two runs of one colour joined into them.
    std::vector<ColourRun> ink;
    // Printable ASCII and tabs only: a line's glyphs then stand one for each character, unless
    // its font joins some into ligatures (which the glyph count shows).
    bool plainAscii = false;
    // The block's revision when the ranges were taken: a block edited since has them no more.
    int revision = 0;

    // The block's colours, or null when it has none.
    static const ColourRuns* Of(const QTextBlock& block);
};

// The plain-text document layout, moving the colour-only format ranges a highlighter leaves on a
// block's layout into the block's ColourRuns before the block is laid out. They stay there, as
// they would in the layout, until the highlighter sets others, the block's text changes or the
// highlighter goes. Ranges that do more than colour the text stay in the layout, and so do those
// of a block whose user data is another kind, and Qt draws those blocks as it always did.
class ColourRunLayout : public QPlainTextDocumentLayout
{
    Q_OBJECT
public:
    explicit ColourRunLayout(QTextDocument* document);

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    // True when the block has colours beside it.
    static bool TakeColours(QTextBlock& block);
    void ForgetColours();
};
