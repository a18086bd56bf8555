#include "ZumoTools/Vistrel/GUI/core/structured_text.h"

#include "framework/host/environment.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <mutex>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

// ---- tree -------------------------------------------------------------------------------

cfg_item::~cfg_item()
{
    // Siblings are freed iteratively so that long lists do not recurse.
    while (first) {
        cfg_item* n = first->next;
        first->next = nullptr;
        delete first;
        first = n;
    }
}

cfg_block::~cfg_block()
{
    delete with;
    while (first) {
        cfg_entry* n = first->next;
        delete first;
        first = n;
    }
}

void cfg_block::Append(cfg_entry* e)
{
    if (last)
        last->next = e;
    else
        first = e;
    last = e;
}

cfg_list::~cfg_list()
{
    while (first) {
        cfg_item* n = first->next;
        first->next = nullptr;
        delete first;
        first = n;
    }
}

void cfg_list::Add(cfg_item* item)
{
    cfg_item* previous = nullptr;
    for (cfg_item* i = first; i; previous = i, i = i->next) {
        if (i->hasKey && item->hasKey && strcasecmp(i->key.c_str(), item->key.c_str()) == 0) {
            (previous ? previous->next : first) = i->next;
            if (last == i)
                last = previous;
            i->next = nullptr;
            delete i;
            break;
        }
    }
    item->next = nullptr;
    if (last)
        last->next = item;
    else
        first = item;
    last = item;
}

cfg_include::~cfg_include()
{
    delete subtree;
}

// ---- messages ---------------------------------------------------------------------------

namespace {

const size_t kPendingLimit = 32768;
const int kMessageLimit = 50;

// The messages of the parse in progress; one parse at a time.
std::mutex parseLock;
std::string pending;
int pendingCount = 0;

void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void record(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0 && pendingCount < kMessageLimit && pending.size() + static_cast<size_t>(n) < kPendingLimit) {
        std::vector<char> text(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        pending.append(text.data(), static_cast<size_t>(n));
        ++pendingCount;
    }
    va_end(again);
}

// Empties the pending text and hands it to the callback outside the parse lock, so that a
// callback may parse again.
void deliver(std::unique_lock<std::mutex>& lock, cfg_error_callback callback)
{
    std::string text;
    text.swap(pending);
    pendingCount = 0;
    lock.unlock();
    if (callback && !text.empty())
        callback(nullptr, text.c_str());
}

// ---- scanner ----------------------------------------------------------------------------

enum TokenKind {
    T_END,
    T_CHAR, // any single character; the character is in c
    T_IDENT,
    T_INTEGER,
    T_REAL,
    T_STRING,
    K_ALL,
    K_NONE,
    K_TO,
    K_WITH,
    K_TRUE,
    K_FALSE,
    K_INCLUDE
};

struct Token {
    TokenKind kind = T_END;
    char c = 0;
    std::string text;
    int32_t integer = 0;
    int base = 0;
    float real = 0;
    long line = 1;
};

const size_t kStringLimit = 32000;

class Scanner
{
public:
    explicit Scanner(const std::string& input) : s(input) {}

    Token Next()
    {
        for (;;) {
            SkipBlanks();
            if (pos >= s.size())
                return Make(T_END);
            if (s[pos] == '#' && s.find('\n', pos) != std::string::npos) {
                pos = s.find('\n', pos); // the line feed is counted by SkipBlanks
                continue;
            }
            break;
        }
        const char c = s[pos];
        if (c == '"')
            return ScanString();
        size_t identLength = MatchIdentifier();
        size_t integerLength = 0;
        int base = 0;
        MatchInteger(integerLength, base);
        size_t realLength = MatchReal();
        // Longest match; on a tie the earlier rule wins: integer, real, identifier.
        size_t best = std::max(identLength, std::max(integerLength, realLength));
        if (best == 0) {
            Token t = Make(T_CHAR);
            t.c = c;
            ++pos;
            return t;
        }
        std::string text = s.substr(pos, best);
        pos += best;
        if (integerLength == best) {
            Token t = Make(T_INTEGER);
            t.text = text;
            t.base = base;
            t.integer = ConvertInteger(text, base);
            return t;
        }
        if (realLength == best) {
            Token t = Make(T_REAL);
            t.text = text;
            double d = std::strtod(text.c_str(), nullptr);
            t.real = std::fabs(d) > FLT_MAX && !std::isinf(d) ? (d < 0 ? -HUGE_VALF : HUGE_VALF)
                                                              : static_cast<float>(d);
            return t;
        }
        static const struct { const char* word; TokenKind kind; } keywords[] = {
            {"all", K_ALL}, {"none", K_NONE}, {"to", K_TO}, {"with", K_WITH}, {"true", K_TRUE},
            {"yes", K_TRUE}, {"false", K_FALSE}, {"no", K_FALSE}, {"include", K_INCLUDE}};
        for (const auto& k : keywords)
            if (strcasecmp(text.c_str(), k.word) == 0)
                return Make(k.kind);
        Token t = Make(T_IDENT);
        t.text = text;
        return t;
    }

    long line = 1;

private:
    Token Make(TokenKind k) const
    {
        Token t;
        t.kind = k;
        t.line = line;
        return t;
    }

    void SkipBlanks()
    {
        while (pos < s.size()) {
            char c = s[pos];
            if (c == '\n')
                ++line;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
            ++pos;
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    char At(size_t i) const { return i < s.size() ? s[i] : 0; }

    size_t MatchIdentifier() const
    {
        if (!isLetter(At(pos)) && At(pos) != '_')
            return 0;
        size_t i = pos + 1;
        while (isLetter(At(i)) || isDigit(At(i)) || At(i) == '_' || At(i) == '-' || At(i) == '.')
            ++i;
        return i - pos;
    }

    void MatchInteger(size_t& length, int& base) const
    {
        size_t i = pos;
        if (At(i) == '+' || At(i) == '-')
            ++i;
        if (!isDigit(At(i)))
            return;
        size_t best = 0;
        // Decimal: any run of digits.
        size_t d = i;
        while (isDigit(At(d)))
            ++d;
        best = d - pos;
        base = CFG_DECIMAL;
        if (At(i) == '0') {
            char x = At(i + 1);
            if ((x == 'x' || x == 'X') && std::isxdigit(static_cast<unsigned char>(At(i + 2)))) {
                size_t h = i + 2;
                while (std::isxdigit(static_cast<unsigned char>(At(h))))
                    ++h;
                if (h - pos > best) {
                    best = h - pos;
                    base = CFG_HEXADECIMAL;
                }
            } else if ((x == 'b' || x == 'B') && (At(i + 2) == '0' || At(i + 2) == '1')) {
                size_t b = i + 2;
                while (At(b) == '0' || At(b) == '1')
                    ++b;
                if (b - pos > best) {
                    best = b - pos;
                    base = CFG_BINARY;
                }
            } else if (x >= '0' && x <= '7') {
                size_t o = i + 1;
                while (At(o) >= '0' && At(o) <= '7')
                    ++o;
                // Octal wins a tie with decimal: its rule comes first.
                if (o - pos >= best) {
                    best = o - pos;
                    base = CFG_OCTAL;
                }
            }
        }
        length = best;
    }

    size_t MatchReal() const
    {
        size_t i = pos;
        if (At(i) == '+' || At(i) == '-')
            ++i;
        size_t digitsEnd = i;
        while (isDigit(At(digitsEnd)))
            ++digitsEnd;
        auto exponent = [this](size_t e) -> size_t { // length of an exponent at e, or 0
            if (At(e) != 'e' && At(e) != 'E')
                return 0;
            size_t k = e + 1;
            if (At(k) == '+' || At(k) == '-')
                ++k;
            if (!isDigit(At(k)))
                return 0;
            while (isDigit(At(k)))
                ++k;
            return k - e;
        };
        if (At(digitsEnd) == '.') {
            size_t f = digitsEnd + 1;
            while (isDigit(At(f)))
                ++f;
            return f + exponent(f) - pos;
        }
        size_t e = exponent(digitsEnd);
        return e ? digitsEnd + e - pos : 0;
    }

    static int32_t ConvertInteger(const std::string& text, int base)
    {
        const char* p = text.c_str();
        bool negative = false;
        if (*p == '+' || *p == '-')
            negative = *p++ == '-';
        uint64_t magnitude = 0;
        if (base == CFG_BINARY) {
            uint32_t v = 0;
            for (p += 2; *p == '0' || *p == '1'; ++p)
                v = (v << 1) | static_cast<uint32_t>(*p - '0');
            return static_cast<int32_t>(negative ? 0u - v : v);
        }
        int radix = 10;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            radix = 16;
            p += 2;
        } else if (p[0] == '0') {
            radix = 8;
        }
        for (;; ++p) {
            int c = std::tolower(static_cast<unsigned char>(*p));
            int digit = isDigit(static_cast<char>(c)) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 99;
            if (digit >= radix)
                break;
            if (magnitude <= 0xFFFFFFFFull)
                magnitude = magnitude * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
        }
        if (magnitude > 0xFFFFFFFFull)
            return static_cast<int32_t>(0xFFFFFFFFu);
        uint32_t v = static_cast<uint32_t>(magnitude);
        return static_cast<int32_t>(negative ? 0u - v : v);
    }

    Token ScanString()
    {
        Token t = Make(T_STRING);
        ++pos; // opening quote
        for (;;) {
            if (pos >= s.size() || s[pos] == 0 || s[pos] == '\n') {
                record("Unterminated character string on line %ld\n", line);
                if (pos < s.size() && s[pos] == '\n')
                    ++pos; // consumed, not counted
                return t;
            }
            char c = s[pos++];
            if (c == '"')
                return t;
            t.text += c;
            if (t.text.size() == kStringLimit) {
                record("Line %ld is too long \n", line);
                if (pos < s.size()) {
                    if (s[pos] == '\n')
                        ++line;
                    ++pos;
                }
                return t;
            }
        }
    }

    const std::string& s;
    size_t pos = 0;
};

// ---- parser -----------------------------------------------------------------------------

// The parser's stack starts with room for 200 states and may double up to this many.
const int kStackLimit = 10000;
// States a nested block or list adds to the stack.
const int kBlockStates = 5;
const int kListStates = 3;

class ParseFailure
{
};

class Parser
{
public:
    Parser(Scanner& scanner, const char* baseDirectory)
        : scan(scanner), base(baseDirectory) {}

    // Null for an empty text; throws ParseFailure after recording the message.
    cfg_block* ParseFile()
    {
        Advance();
        if (tok.kind == T_END)
            return nullptr;
        cfg_block* root = new cfg_block;
        try {
            ParseEntries(root, false);
            if (tok.kind != T_END)
                Fail();
        } catch (...) {
            delete root;
            throw;
        }
        return root;
    }

    long errorLine = 0;

private:
    void Advance() { tok = scan.Next(); }
    bool IsChar(char c) const { return tok.kind == T_CHAR && tok.c == c; }

    [[noreturn]] void Fail(const char* what = "syntax error")
    {
        errorLine = tok.line;
        record("Parse error: %s on line %d\n", what, static_cast<int>(tok.line));
        throw ParseFailure();
    }

    void Push(int states)
    {
        depth += states;
        if (depth > kStackLimit)
            Fail("memory exhausted");
    }

    // entries until the end or a closing bracket (inside a block).
    void ParseEntries(cfg_block* parent, bool inBlock)
    {
        for (;;) {
            if (tok.kind == T_END)
                return;
            if (inBlock && (IsChar('}') || IsChar(')')))
                return;
            ParseEntry(parent);
        }
    }

    void ParseEntry(cfg_block* parent)
    {
        if (IsChar('@')) {
            Advance();
            if (tok.kind != K_INCLUDE)
                Fail();
            Advance();
            if (tok.kind != T_STRING)
                Fail();
            parent->Append(cfg_include_file(base, tok.text.c_str()));
            Advance();
            if (IsChar(';'))
                Advance();
            return;
        }
        if (tok.kind == T_IDENT) {
            Token ident = tok;
            Advance();
            if (IsChar('=')) {
                ParseAssignments(parent, ident);
                return;
            }
            ParseBlock(parent, ident);
            return;
        }
        if (tok.kind == T_STRING) {
            Token key = tok;
            Advance();
            if (!IsChar('='))
                Fail();
            ParseAssignments(parent, key);
            return;
        }
        Fail();
    }

    void ParseBlock(cfg_block* parent, const Token& ident)
    {
        Push(kBlockStates);
        cfg_block* block = new cfg_block;
        parent->Append(block);
        block->name = ident.text;
        if (tok.kind == T_STRING) {
            block->hasLabel = true;
            block->label = tok.text;
            Advance();
        }
        if (tok.kind == K_WITH) {
            Advance();
            block->with = ParseAssignment();
        }
        if (!IsChar('{') && !IsChar('('))
            Fail();
        Advance();
        ParseEntries(block, true);
        if (!IsChar('}') && !IsChar(')'))
            Fail();
        Advance();
        if (IsChar(';'))
            Advance();
        depth -= kBlockStates;
    }

    // The key token is consumed and the current token is '='.
    void ParseAssignments(cfg_block* parent, const Token& firstKey)
    {
        cfg_list* list = new cfg_list;
        parent->Append(list);
        list->Add(ParseAssignmentAfterKey(firstKey));
        while (IsChar(',')) {
            Advance();
            list->Add(ParseAssignment());
        }
        if (!IsChar(';'))
            Fail();
        Advance();
    }

    cfg_item* ParseAssignment()
    {
        if (tok.kind != T_IDENT && tok.kind != T_STRING)
            Fail();
        Token key = tok;
        Advance();
        if (!IsChar('='))
            Fail();
        return ParseAssignmentAfterKey(key);
    }

    cfg_item* ParseAssignmentAfterKey(const Token& key)
    {
        Advance(); // '='
        cfg_item* item = ParseValue();
        item->hasKey = true;
        item->key = key.text;
        return item;
    }

    static bool IsAtom(TokenKind k)
    {
        return k == T_INTEGER || k == T_REAL || k == T_STRING || k == T_IDENT;
    }

    cfg_item* Atom()
    {
        cfg_item* item = new cfg_item;
        switch (tok.kind) {
        case T_INTEGER:
            item->type = CFG_INTEGER;
            item->integer = tok.integer;
            item->base = tok.base;
            item->text = tok.text; // readers of numbers wider than 32 bits take the literal
            break;
        case T_REAL:
            item->type = CFG_REAL;
            item->real = tok.real;
            break;
        case T_STRING:
            item->type = CFG_STRING;
            item->text = tok.text;
            break;
        default:
            item->type = CFG_WORD;
            item->text = tok.text;
            break;
        }
        Advance();
        return item;
    }

    static cfg_item* Two(int type, cfg_item* a, cfg_item* b)
    {
        cfg_item* item = new cfg_item;
        item->type = type;
        item->first = a;
        a->next = b;
        return item;
    }

    // An atom, then optionally ":" atom. The caller owns the result.
    cfg_item* AtomOrPair()
    {
        cfg_item* a = Atom();
        if (!IsChar(':'))
            return a;
        Advance();
        if (!IsAtom(tok.kind)) {
            delete a;
            Fail();
        }
        cfg_item* b = Atom();
        return Two(CFG_PAIR, a, b);
    }

    // After a first bound: "to" bound.
    cfg_item* RangeFrom(cfg_item* lower)
    {
        Advance(); // "to"
        if (!IsAtom(tok.kind)) {
            delete lower;
            Fail();
        }
        cfg_item* upper;
        try {
            upper = AtomOrPair();
        } catch (...) {
            delete lower;
            throw;
        }
        return Two(CFG_RANGE, lower, upper);
    }

    cfg_item* ParseValue()
    {
        cfg_item* item = nullptr;
        switch (tok.kind) {
        case K_TRUE:
        case K_FALSE:
            item = new cfg_item;
            item->type = CFG_BOOLEAN;
            item->integer = tok.kind == K_TRUE ? 1 : 0;
            Advance();
            return item;
        case K_ALL:
        case K_NONE:
            item = new cfg_item;
            item->type = tok.kind == K_ALL ? CFG_ALL : CFG_NONE;
            Advance();
            return item;
        default:
            break;
        }
        if (IsChar('{'))
            return ParseList();
        if (!IsAtom(tok.kind))
            Fail();
        item = AtomOrPair();
        if (tok.kind == K_TO)
            return RangeFrom(item);
        return item;
    }

    cfg_item* ParseList()
    {
        Push(kListStates);
        Advance(); // '{'
        cfg_item* list = new cfg_item;
        list->type = CFG_LIST;
        cfg_item* last = nullptr;
        try {
            if (!IsChar('}')) {
                for (;;) {
                    cfg_item* element = ParseElement();
                    (last ? last->next : list->first) = element;
                    last = element;
                    if (!IsChar(','))
                        break;
                    Advance();
                }
            }
            if (!IsChar('}'))
                Fail();
        } catch (...) {
            delete list;
            throw;
        }
        Advance();
        depth -= kListStates;
        return list;
    }

    cfg_item* ParseElement()
    {
        if (IsChar('{'))
            return ParseList();
        if (!IsAtom(tok.kind))
            Fail();
        cfg_item* a = AtomOrPair();
        if (tok.kind == K_TO)
            return RangeFrom(a);
        if (a->type == CFG_PAIR) { // a pair in a list must be the bound of a range
            delete a;
            Fail();
        }
        return a;
    }

    Scanner& scan;
    const char* base;
    Token tok;
    int depth = 1;
};

// Parses input; base is the directory includes resolve against (null for strings).
cfg_block* parseText(const std::string& input, const char* base, bool fromString,
                     std::unique_lock<std::mutex>& lock, cfg_error_callback callback)
{
    Scanner scanner(input);
    Parser parser(scanner, base);
    try {
        return parser.ParseFile();
    } catch (const ParseFailure&) {
        if (fromString)
            record("Error parsing on line '%d'\n", static_cast<int>(parser.errorLine));
    } catch (const std::bad_alloc&) {
        record("Parse error: %s on line %d\n", "memory exhausted", static_cast<int>(scanner.line));
    }
    deliver(lock, callback);
    return nullptr;
}

} // namespace

cfg_block* cfg_parse_file(const char* path, cfg_error_callback callback)
{
    if (!path)
        return nullptr;
    std::unique_lock<std::mutex> lock(parseLock);
    pending.clear();
    pendingCount = 0;
    struct stat st;
    if (::stat(path, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            record("Cannot parse '%s': no such file.\n", path);
        else
            record("Cannot parse '%s': stat() failed.\n", path);
        deliver(lock, callback);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        record("Cannot parse '%s': not a file.\n", path);
        deliver(lock, callback);
        return nullptr;
    }
    std::FILE* f = std::fopen(path, "r");
    if (!f) {
        record("Cannot parse '%s': file cannot be opened for processing.\n", path);
        deliver(lock, callback);
        return nullptr;
    }
    std::string input;
    try {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            input.append(buffer, n);
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        record("Cannot parse '%s': not enough memory.\n", path);
        deliver(lock, callback);
        return nullptr;
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        record("Cannot parse '%s': read error.\n", path);
        deliver(lock, callback);
        return nullptr;
    }
    // Read as text: a carriage return before a line feed is dropped.
    size_t out = 0;
    for (size_t i = 0; i < input.size(); ++i)
        if (!(input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n'))
            input[out++] = input[i];
    input.resize(out);
    std::string p(path);
    size_t sep = p.find_last_of("/\\");
    std::string base = sep == std::string::npos ? std::string(".") : p.substr(0, sep);
    return parseText(input, base.c_str(), false, lock, callback);
}

cfg_block* cfg_parse_string(const char* text, cfg_error_callback callback)
{
    if (!text)
        return nullptr;
    std::unique_lock<std::mutex> lock(parseLock);
    pending.clear();
    pendingCount = 0;
    return parseText(std::string(text), nullptr, true, lock, callback);
}

void cfg_free(cfg_block* block)
{
    delete block;
}

cfg_block* cfg_first_block(const cfg_block* block)
{
    if (!block)
        return nullptr;
    for (cfg_entry* e = block->first; e; e = e->next)
        if (e->kind == CFG_BLOCK)
            return static_cast<cfg_block*>(e);
    return nullptr;
}

cfg_block* cfg_next_block(const cfg_block* block)
{
    if (!block)
        return nullptr;
    for (cfg_entry* e = block->next; e; e = e->next)
        if (e->kind == CFG_BLOCK)
            return static_cast<cfg_block*>(e);
    return nullptr;
}

cfg_list* cfg_first_list(const cfg_block* block)
{
    if (!block)
        return nullptr;
    for (cfg_entry* e = block->first; e; e = e->next)
        if (e->kind == CFG_ASSIGNMENTS)
            return static_cast<cfg_list*>(e);
    return nullptr;
}

cfg_list* cfg_next_list(const cfg_list* list)
{
    if (!list)
        return nullptr;
    for (cfg_entry* e = list->next; e; e = e->next)
        if (e->kind == CFG_ASSIGNMENTS)
            return static_cast<cfg_list*>(e);
    return nullptr;
}

cfg_item* cfg_next_item(const cfg_list* list)
{
    return list ? list->first : nullptr;
}

cfg_item* cfg_next_item(const cfg_item* item)
{
    return item ? item->next : nullptr;
}

cfg_item* cfg_find_item(const cfg_list* list, const char* key)
{
    if (!list || !key)
        return nullptr;
    for (cfg_item* i = list->first; i; i = i->next)
        if (i->hasKey && strcasecmp(i->key.c_str(), key) == 0)
            return i;
    return nullptr;
}

cfg_block* cfg_find_block(const cfg_block* block, const char* name, const char* label)
{
    for (cfg_block* b = cfg_first_block(block); b; b = cfg_next_block(b)) {
        if (name && strcasecmp(b->name.c_str(), name) != 0)
            continue;
        if (label && (!b->hasLabel || strcasecmp(b->label.c_str(), label) != 0))
            continue;
        return b;
    }
    return nullptr;
}

namespace {

const size_t kVariableNameLimit = 128;
const size_t kExpandedPathLimit = 4096;

// Replaces $NAME and ${NAME} (NAME up to the next '/', '\\' or '$'); false when a variable is
// undefined or a name or the result is longer than the limits.
bool expandIncludePath(const std::string& path, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < path.size();) {
        if (path[i] != '$') {
            out += path[i++];
            continue;
        }
        std::string name;
        if (i + 1 < path.size() && path[i + 1] == '{') {
            size_t close = path.find('}', i + 2);
            if (close == std::string::npos)
                return false;
            name = path.substr(i + 2, close - i - 2);
            i = close + 1;
        } else {
            size_t end = path.find_first_of("/\\$", i + 1);
            if (end == std::string::npos)
                end = path.size();
            name = path.substr(i + 1, end - i - 1);
            i = end;
        }
        std::string value;
        if (name.size() > kVariableNameLimit || !mn::readEnvironmentVariable(name, value))
            return false;
        out += value;
        if (out.size() > kExpandedPathLimit)
            return false;
    }
    return true;
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

cfg_include* cfg_include_file(const char* baseDirectory, const char* path)
{
    cfg_include* include = new cfg_include;
    include->path = path ? path : "";
    std::string expanded;
    if (!expandIncludePath(include->path, expanded) || !baseDirectory)
        return include;
    const std::string base = baseDirectory;
    auto isDriveLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    std::string resolved;
    if (!expanded.empty() && isSeparator(expanded[0])) {
        resolved = expanded;
    } else if (expanded.size() >= 3 && isDriveLetter(expanded[0]) && expanded[1] == ':'
               && isSeparator(expanded[2])) {
        resolved = expanded;
    } else {
        std::string relative = expanded;
        if (expanded.size() >= 2 && isDriveLetter(expanded[0]) && expanded[1] == ':') {
            if (base.empty() || std::tolower(static_cast<unsigned char>(base[0]))
                                    != std::tolower(static_cast<unsigned char>(expanded[0])))
                return include;
            relative = expanded.substr(2);
        }
        resolved = base + "/" + relative;
        if (resolved.size() > PATH_MAX)
            return include;
    }
    size_t sep = resolved.find_last_of("/\\");
    if (sep == std::string::npos) {
        include->fileName = resolved;
    } else {
        include->directory = sep == 0 ? resolved.substr(0, 1) : resolved.substr(0, sep);
        include->fileName = resolved.substr(sep + 1);
    }
    include->resolved = true;
    return include;
}
