// The member path a hover over source text evaluates: the scan back from the hovered
// identifier over "." and "->", preprocessor lines, and where no variable can start.
#include "ZumoTools/Vistrel/GUI/oriel_source_editor.h"

#include <gtest/gtest.h>

namespace {

TEST(SourceHoverTest, FindsTheMemberPathEndingAtTheHoveredIdentifier)
{
    struct Case {
        const char* line;
        const char* hovered; // the first occurrence of this text holds the hovered character
        int offset;          // within it
        const char* expression;
    } cases[] = {
        {"x = s . ptr -> val;", "val", 1, "s . ptr -> val"},
        {"x = s . ptr -> val;", "ptr", 0, "s . ptr"},
        {"x = a-b;", "b;", 0, "b"},
        {"#include <stdio.h>", "include", 2, ""},
        {"#define LIMIT 10", "LIMIT", 3, "LIMIT"},
        {"count = 1;", "count", 0, "count"},
        {"    f(a.b, c);", "c)", 0, "c"},
        {"    f(a.b, c);", "b,", 0, "a.b"},
        {"    p->next->value = 3;", "value", 4, "p->next->value"},
        {"    y = 3 + x;", "3", 0, ""},
        {"    y = 3 + x;", " + ", 1, ""},
        {"    y = 3 + x;", ";", 0, ""},
        {"_tmp.field", "field", 2, "_tmp.field"},
    };
    for (const Case& c : cases) {
        const QString line = QString::fromLatin1(c.line);
        const int n = int(line.indexOf(QString::fromLatin1(c.hovered))) + c.offset;
        EXPECT_EQ(OrielSourceEditor::HoverExpression(line, n).toStdString(), c.expression)
            << c.line << " at " << n;
    }
    EXPECT_TRUE(OrielSourceEditor::HoverExpression("abc", -1).isEmpty());
    EXPECT_TRUE(OrielSourceEditor::HoverExpression("abc", 3).isEmpty());
}

} // namespace
