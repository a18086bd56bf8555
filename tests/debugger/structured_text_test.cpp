// The structured text reader: grammar, tokens, messages, files and includes.
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "debugger_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using debugger_test::ScratchDir;

// Text received by collect since the last reset. parse empties it, so a test has to check it
// before its next parse.
std::string messages;
int calls = 0;

// Message callback given to the parser. No test here passes a context, so a null one is expected,
// and calls counts the deliveries apart from the text delivered.
int collect(void* context, const char* text)
{
    EXPECT_EQ(context, nullptr);
    messages += text;
    ++calls;
    return 0;
}

// Owns a parsed tree and frees it at the end of the scope. The root may be null, after a failed
// parse or an empty text, and goes to cfg_free all the same. Blocks, lists and items reached from
// root are to be used while the Tree lives.
struct Tree {
    explicit Tree(cfg_block* r) : root(r) {}
    ~Tree() { cfg_free(root); }
    cfg_block* root;
};

Tree parse(const std::string& text)
{
    messages.clear();
    calls = 0;
    return Tree(cfg_parse_string(text.c_str(), collect));
}

// cfg_next_item gives the first item when handed a list and the following one when handed an item;
// null ends the walk.
int itemCount(const cfg_list* list)
{
    int n = 0;
    for (cfg_item* i = cfg_next_item(list); i; i = cfg_next_item(i))
        ++n;
    return n;
}

TEST(StructuredText, AcceptsAndRejects)
{
    // Rules the rows pin down: an assignment list needs its closing semicolon, a block may have
    // one but not two, and a block opened with '(' may be closed with '}'. A pair such as 1:2 is
    // refused as a list element by itself but accepted as the end of a range, as in 1:2 to 3:4.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"a = 1, b = 2;", true},
        {"a = 1", false},
        {"Name ( x = 1; }", true},
        {"Name ( ) ;", true},
        {"Name ( )", true},
        {"Name ( ) ; ;", false},
        {"v = {1:2};", false},
        {"v = {1:2 to 3:4};", true},
        {"v = {};", true},
        {"v = {,};", false},
        {"v = 1 to 2 to 3;", false},
        {"v = a:b to c;", true},
        {"B \"label\" with k = 3 { C { } }", true},
        {"@include \"x.vts\"", true},
        {"@include \"x.vts\";", true},
        {"\"key\" = none;", true},
        {"to = 1;", false},               // a keyword is never an identifier
        {"a = 1; # trailing comment\n", true},
        {"a = 1; # no line feed", false}, // '#' without a line feed is a token
        {"x = {1, {2, 3 to 4}, \"s\"};", true},
        {"x = true:1;", false},
    };
    for (const Case& c : cases) {
        Tree t = parse(c.text);
        EXPECT_EQ(t.root != nullptr, c.ok) << c.text << "\n" << messages;
        // One call even though a syntax error yields two lines: the messages are collected and
        // handed over together.
        EXPECT_EQ(calls, c.ok ? 0 : 1) << c.text;
    }
}

// A null root alone does not mean failure. An empty text also gives one, and only the absence of a
// message tells the two apart.
TEST(StructuredText, EmptyTextsGiveNoTreeAndNoMessage)
{
    for (const char* text : {"", "  \n\t\r\n", "# only a comment\n\n# and another\n"}) {
        Tree t = parse(text);
        EXPECT_EQ(t.root, nullptr);
        EXPECT_EQ(calls, 0);
    }
}

TEST(StructuredText, SyntaxErrorNamesTheLineOfTheOffendingToken)
{
    Tree t = parse("# comment\nBlock {\n  a = 1;\n  b = ;\n}\n");
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(messages, "Parse error: syntax error on line 4\nError parsing on line '4'\n");
    Tree u = parse("a = 1;\n\n# last line without line feed");
    EXPECT_EQ(messages, "Parse error: syntax error on line 3\nError parsing on line '3'\n");
}

TEST(StructuredText, SameKeyReplacesWithinOneList)
{
    // A semicolon ends a list and a comma continues it. So these are two lists with one item each,
    // and the second key does not touch the first, which still holds 1.
    Tree two = parse("a = 1; A = 2;");
    cfg_list* first = cfg_first_list(two.root);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(cfg_next_list(first), nullptr);
    EXPECT_EQ(cfg_next_item(first)->integer, 1);

    Tree one = parse("a = 1, b = 3, A = 2;");
    cfg_list* list = cfg_first_list(one.root);
    EXPECT_EQ(cfg_next_list(list), nullptr);
    // Three assignments leave two items: keys compare without regard to case, so A replaces a. The
    // new item goes to the end, after b, with its own spelling of the key.
    EXPECT_EQ(itemCount(list), 2);
    cfg_item* last = cfg_next_item(cfg_next_item(list));
    EXPECT_STREQ(last->Key(), "A");
    EXPECT_EQ(last->integer, 2);
    EXPECT_EQ(cfg_find_item(list, "KEY"), nullptr);
    EXPECT_EQ(cfg_find_item(list, "a"), last);
}

TEST(StructuredText, TokensAndValues)
{
    // Three lists, one for each line: words and booleans, integers, then reals and words. A key
    // has to be looked for in each list in turn.
    Tree t = parse("v = TRUE, w = Yes, x = OFF, y = no, z = all;"
                   "i1 = 08, i2 = 0089, i3 = -0x1, i4 = 0b101, i5 = 017, i6 = 4294967296, i7 = -7;"
                   "r1 = e5, r2 = .,  r3 = 1.5e1, w1 = e5x, w2 = a-b.c;");
    ASSERT_NE(t.root, nullptr) << messages;
    // The base counts only for integers, and the value only for integers and booleans; the zeros
    // in the other rows are fillers. Note that "no" is a boolean but "OFF" a plain word, and that
    // e5 and a single point are reals while e5x is a word. 017 is octal, 1 * 8 + 7 = 15.
    struct Expect {
        const char* key;
        int type;
        int base;
        int32_t integer;
    } expected[] = {
        {"v", CFG_BOOLEAN, 0, 1},
        {"w", CFG_BOOLEAN, 0, 1},
        {"x", CFG_WORD, 0, 0},
        {"y", CFG_BOOLEAN, 0, 0},
        {"z", CFG_ALL, 0, 0},
        {"i1", CFG_INTEGER, CFG_DECIMAL, 0},
        {"i2", CFG_INTEGER, CFG_DECIMAL, 0},
        {"i3", CFG_INTEGER, CFG_HEXADECIMAL, -1},
        {"i4", CFG_INTEGER, CFG_BINARY, 5},
        {"i5", CFG_INTEGER, CFG_OCTAL, 15},
        {"i6", CFG_INTEGER, CFG_DECIMAL, -1}, // saturates at 0xFFFFFFFF
        {"i7", CFG_INTEGER, CFG_DECIMAL, -7},
        {"r1", CFG_REAL, 0, 0},
        {"r2", CFG_REAL, 0, 0},
        {"r3", CFG_REAL, 0, 0},
        {"w1", CFG_WORD, 0, 0},
        {"w2", CFG_WORD, 0, 0},
    };
    for (const Expect& e : expected) {
        cfg_item* found = nullptr;
        for (cfg_list* l = cfg_first_list(t.root); l && !found; l = cfg_next_list(l))
            found = cfg_find_item(l, e.key);
        ASSERT_NE(found, nullptr) << e.key;
        EXPECT_EQ(found->type, e.type) << e.key;
        if (e.type == CFG_INTEGER) {
            EXPECT_EQ(found->base, e.base) << e.key;
            EXPECT_EQ(found->integer, e.integer) << e.key;
        }
        if (e.type == CFG_BOOLEAN) {
            EXPECT_EQ(found->integer, e.integer) << e.key;
        }
    }
    // The third list, where the reals and the last words stand.
    cfg_list* reals = cfg_next_list(cfg_next_list(cfg_first_list(t.root)));
    EXPECT_FLOAT_EQ(cfg_find_item(reals, "r3")->real, 15.0f);
    EXPECT_STREQ(cfg_find_item(reals, "w2")->Text(), "a-b.c");
}

TEST(StructuredText, NestedValuesAndBlocks)
{
    Tree t = parse("Layout \"main\" with version = 2 ( v = {1:2 to 3:4, {}}; Inner { } )\n"
                   "layout { } other { }");
    ASSERT_NE(t.root, nullptr) << messages;
    // Block names and labels are both matched without regard to case, and a null argument matches
    // anything. Two blocks are called layout here, and the first one is returned.
    cfg_block* b = cfg_find_block(t.root, "LAYOUT", nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->Label(), "main");
    ASSERT_NE(b->with, nullptr);
    EXPECT_STREQ(b->with->Key(), "version");
    EXPECT_EQ(cfg_find_block(t.root, "layout", "MAIN"), b);
    EXPECT_EQ(cfg_find_block(t.root, nullptr, "nope"), nullptr);
    cfg_block* unlabelled = cfg_next_block(b);
    // A block without a label gives null, not an empty string.
    EXPECT_EQ(unlabelled->Label(), nullptr);
    EXPECT_EQ(cfg_find_block(t.root, "other", nullptr), cfg_next_block(unlabelled));
    cfg_item* v = cfg_next_item(cfg_first_list(b));
    ASSERT_EQ(v->type, CFG_LIST);
    // The value {1:2 to 3:4, {}} is a list holding a range and an empty list. The range holds two
    // pairs, so its second child's first child is the 3.
    cfg_item* range = v->first;
    ASSERT_EQ(range->type, CFG_RANGE);
    EXPECT_EQ(range->first->type, CFG_PAIR);
    EXPECT_EQ(range->first->next->first->integer, 3);
    EXPECT_EQ(range->next->type, CFG_LIST);
    EXPECT_EQ(range->next->first, nullptr);
    EXPECT_NE(cfg_first_block(b), nullptr);
}

TEST(StructuredText, LongAndUnterminatedStrings)
{
    // 31999 characters is the longest string that still fits.
    std::string ok = "s = \"" + std::string(31999, 'x') + "\";";
    Tree a = parse(ok);
    ASSERT_NE(a.root, nullptr);
    EXPECT_EQ(cfg_next_item(cfg_first_list(a.root))->text.size(), 31999u);

    // The 32000th character ends the string and the character after it (the quote) is eaten;
    // the message shows up once the parse fails.
    Tree b = parse("s = \"" + std::string(32000, 'y') + "\"; ]");
    EXPECT_EQ(b.root, nullptr);
    EXPECT_EQ(messages, "Line 1 is too long \nParse error: syntax error on line 1\nError parsing on line '1'\n");

    // The line feed that ends an unterminated string is eaten and not counted.
    Tree c = parse("s = \"open\n; t = 1; ]");
    EXPECT_EQ(messages, "Unterminated character string on line 1\nParse error: syntax error on line 1\n"
                        "Error parsing on line '1'\n");

    // At most 50 messages are kept.
    std::string many;
    // Each round leaves one unterminated string, so 60 messages arise even before the syntax error
    // at the ']' adds its own.
    for (int i = 0; i < 60; ++i)
        many += "s = \"x\n;\n";
    Tree d = parse(many + "]");
    size_t lines = 0;
    // Messages end with a line feed, so counting line feeds counts messages.
    for (char ch : messages)
        lines += ch == '\n';
    EXPECT_EQ(lines, 50u);
}

TEST(StructuredText, DeepNestingIsAParseErrorNotACrash)
{
    // The blocks are never closed, but the parser gives up on the depth before it reaches the end
    // of the text. The 1000 closed levels further down must still parse, so any limit on nesting
    // has to leave room for them.
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "B{";
    Tree t = parse(deep);
    EXPECT_EQ(t.root, nullptr);
    // rfind with position 0 tests whether the text starts with this message; lines may follow it.
    EXPECT_EQ(messages.rfind("Parse error: memory exhausted on line 1\n", 0), 0u) << messages;

    std::string lists = "v = ";
    for (int i = 0; i < 20000; ++i)
        lists += "{";
    Tree u = parse(lists);
    EXPECT_NE(messages.find("memory exhausted"), std::string::npos);

    std::string fine;
    for (int i = 0; i < 1000; ++i)
        fine += "B{";
    fine += std::string(1000, '}');
    Tree v = parse(fine);
    EXPECT_NE(v.root, nullptr) << messages;
}

TEST(StructuredText, FilesAndTheirErrors)
{
    ScratchDir dir;
    // The carriage returns check that files with Windows line ends parse like the others.
    std::string good = dir.File("s.vts", "Session \"Vistrel\" (\r\n  app = \"a b\";\r\n)\r\n");
    messages.clear();
    Tree t(cfg_parse_file(good.c_str(), collect));
    ASSERT_NE(t.root, nullptr) << messages;
    EXPECT_STREQ(cfg_next_item(cfg_first_list(cfg_first_block(t.root)))->Text(), "a b");

    // The three failures have messages of their own, and all return null. The directory exists but
    // is not a regular file; the last path can be opened, but reading it from the start fails.
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.Path() + "/missing.vts", "Cannot parse '" + dir.Path() + "/missing.vts': no such file.\n"},
        {dir.Path(), "Cannot parse '" + dir.Path() + "': not a file.\n"},
        // Reading this file fails with an I/O error: a failed parse, not the end of the process.
        {"/proc/self/mem", "Cannot parse '/proc/self/mem': read error.\n"},
    };
    for (const Case& c : cases) {
        messages.clear();
        EXPECT_EQ(cfg_parse_file(c.path.c_str(), collect), nullptr);
        EXPECT_EQ(messages, c.message);
    }
    EXPECT_EQ(cfg_parse_file(nullptr, collect), nullptr);
}

TEST(StructuredText, IncludeResolution)
{
    // The environment belongs to the whole process, so both variables are set to a known state
    // before the paths are expanded.
    setenv("KT_CFG_DIR", "/data/sessions", 1);
    unsetenv("KT_CFG_UNSET");
    const std::string longName(129, 'N');
    // A null directory means that the row checks only whether the path resolves, not what it
    // resolves to.
    struct Case {
        const char* base;
        std::string path;
        bool resolved;
        const char* directory;
        // A relative path is joined to the base, and without a base it stays unresolved; an
        // absolute one ignores the base. A drive without a backslash, as in C:x.vts, resolves only
        // if the base is on the same drive, compared without regard to case. The 5000-character
        // name resolves as an absolute path but not as a relative one.
        const char* file;
    } cases[] = {
        {"/home/u", "sub/a.vts", true, "/home/u/sub", "a.vts"},
        {"/home/u", "/abs/b.vts", true, "/abs", "b.vts"},
        {"/home/u", "/c.vts", true, "/", "c.vts"},
        {"/home/u", "$KT_CFG_DIR/c.vts", true, "/data/sessions", "c.vts"},
        {"/home/u", "${KT_CFG_DIR}/d.vts", true, "/data/sessions", "d.vts"},
        {"/home/u", "$KT_CFG_UNSET/d.vts", false, "", ""},
        {"/home/u", "${KT_CFG_DIR/d.vts", false, "", ""},
        {"/home/u", "$" + longName + "/x", false, "", ""},
        {"C:\\work", "D:x.vts", false, "", ""},
        {"c:\\work", "C:x.vts", true, "c:\\work", "x.vts"},
        {"/home/u", "E:\\dir\\f.vts", true, "E:\\dir", "f.vts"},
        {nullptr, "sub/a.vts", false, "", ""},
        {"/home/u", "/" + std::string(5000, 'p') + "/f", true, nullptr, "f"},
        {"/home/u", std::string(5000, 'p') + "/f", false, "", ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<cfg_include> inc(cfg_include_file(c.base, c.path.c_str()));
        // The path is kept as written, with its variables, whether or not it could be resolved.
        EXPECT_EQ(inc->path, c.path);
        EXPECT_EQ(inc->resolved, c.resolved) << c.path;
        if (c.resolved && c.directory) {
            EXPECT_EQ(inc->directory, c.directory) << c.path;
            EXPECT_EQ(inc->fileName, c.file) << c.path;
        }
        // Resolving only splits the path into directory and file name; nothing is parsed into the
        // subtree yet.
        EXPECT_EQ(inc->subtree, nullptr);
    }
    // A string parse leaves includes unresolved; the traversal skips them.
    Tree t = parse("@include \"x.vts\" B { }");
    ASSERT_NE(t.root, nullptr);
    // The kind has to be checked before the cast below, as the root's children can be of different
    // types.
    ASSERT_EQ(t.root->first->kind, CFG_INCLUDE);
    EXPECT_FALSE(static_cast<cfg_include*>(t.root->first)->resolved);
    EXPECT_STREQ(cfg_first_block(t.root)->Name(), "B");
}

} // namespace
