// Colouring of C, C++ and component-description sources, block by block: literals, comments,
// preprocessor lines, numbers, identifiers and a keyword set. Only block comments carry over
// from one block to the next.
#pragma once

#include <QSyntaxHighlighter>
#include <set>
#include <string>

using KeywordSet = std::set<std::string>;

class QTextDocument;

class SyntaxHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    enum { NUMBER_OF_APPEARENCES = 9, PARSE_STATE_INFO_SIZE = 12 };

    explicit SyntaxHighlighter(QTextDocument* document);

    // The language keywords and the component framework's calls; built once per process.
    static const KeywordSet& DefaultKeywords();
    // The colour of an appearance (0 to 8).
    static QColor AppearanceColor(int appearenceId);

    // Not owned; null: no identifier is a keyword.
    const KeywordSet* keywords;

protected:
    void highlightBlock(const QString& text) override;

private:
    // The parse of one block; answers the state the next block starts in.
    int HighlightParagraph(const QString& text, int endStateOfLastPara);
};
