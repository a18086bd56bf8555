#include "GUI/utils/syntax_highlighter.h"

#include <QTextDocument>
#include <cctype>

namespace {

// The appearance of each parse state: plain, character literal, string literal, line comment,
// block comment, directive name, include argument, first word after a directive, identifier,
// number, a slash that may open a comment, a star inside a block comment.
const int stateAppearance[SyntaxHighlighter::PARSE_STATE_INFO_SIZE] = {0, 1, 1, 2, 2, 3, 4, 5, 6, 7, 0, 2};

const char* const defaultKeywords[] = {
    "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch", "char",
    "class", "compl", "const", "const_cast", "continue", "default", "delete", "do", "double",
    "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "not",
    "not_eq", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "return", "short", "signed", "sizeof", "static", "static_cast", "struct",
    "switch", "template", "this", "throw", "true", "try", "typedef", "typeid", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
    "DuplicateRef", "ReleaseRef", "ObtainInterface", "addDependency", "cancelTransaction",
    "checkForGrant", "configure", "connect", "createInstance", "debugTransaction",
    "disableClockSlave", "disconnect", "driveSignal", "driveTransaction", "enableClockSlave",
    "enablePort", "exportPort", "findPort", "getAddressRegions", "getZumo", "getClockMaster",
    "getComponentLayout", "getObjectLoader", "getMappingConstraints", "getNumCAMMIs",
    "getNumRegions", "getParameter", "getParameterList", "getParent", "getPortInstanceName",
    "getPortList", "getProperty", "getSlave", "getSubcomponent", "init", "interconnect",
    "isPortEnabled", "launchDebugger", "notifyEvent", "read", "readAck", "readDbg", "readReq",
    "readSignal", "registerClockSlave", "registerCommunicate", "registerPort", "registerPortArray",
    "registerUpdate", "replaceClockSlave", "requestAccess", "reset", "restore", "save", "sc_port",
    "setClockMaster", "setPortInstanceName", "setProperty", "terminate", "testParameter",
    "unregisterClockSlave", "write", "writeAck", "writeDbg", "writeReq"};

bool IsAlpha(int b) { return b != 0 && std::isalpha(b); }
bool IsDigit(int b) { return b != 0 && std::isdigit(b); }

} // namespace

SyntaxHighlighter::SyntaxHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document), keywords(&DefaultKeywords())
{
}

const KeywordSet& SyntaxHighlighter::DefaultKeywords()
{
    static const KeywordSet set(std::begin(defaultKeywords), std::end(defaultKeywords));
    return set;
}

QColor SyntaxHighlighter::AppearanceColor(int appearenceId)
{
    auto dark = [](Qt::GlobalColor c) { return QColor(c).darker(200); };
    switch (appearenceId) {
    case 1: case 5: case 7: return dark(Qt::red);
    case 2: return dark(Qt::green);
    case 4: return dark(Qt::magenta);
    case 8: return QColor(Qt::red);
    default: return QColor(Qt::blue);
    }
}

void SyntaxHighlighter::highlightBlock(const QString& text)
{
    setCurrentBlockState(HighlightParagraph(text, previousBlockState()));
}

int SyntaxHighlighter::HighlightParagraph(const QString& text, int endStateOfLastPara)
{
    int state = endStateOfLastPara == 4 || endStateOfLastPara == 11 ? endStateOfLastPara : 0;
    int start = 0;
    int length = 0;
    std::string word;
    auto switchState = [&](int newState) {
        QColor colour = AppearanceColor(stateAppearance[state]);
        if (state == 8 && !(keywords && keywords->count(word)))
            colour = QColor(Qt::black);
        if (length > 0)
            setFormat(start, length, colour);
        start += length;
        length = 0;
        state = newState;
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const int b = c.unicode() < 256 ? c.unicode() : 0;
        bool again = true;
        while (again) {
            again = false;
            switch (state) {
            case 0:
                if (b == '"')
                    switchState(2);
                else if (b == '#' && start == 0) {
                    switchState(5);
                    word.clear();
                } else if (b == '\'')
                    switchState(1);
                else if (b == '/')
                    switchState(10);
                else if (IsAlpha(b) || b == '_') {
                    switchState(8);
                    word.assign(1, static_cast<char>(b));
                } else if (IsDigit(b)) {
                    switchState(9);
                    word.assign(1, static_cast<char>(b));
                }
                ++length;
                break;
            case 1:
                ++length;
                if (b == '\'')
                    switchState(0);
                break;
            case 2:
                ++length;
                if (b == '"')
                    switchState(0);
                break;
            case 3: case 6:
                ++length;
                break;
            case 4:
                ++length;
                if (b == '*')
                    state = 11;
                break;
            case 5:
                ++length;
                if (b != ' ')
                    word.push_back(static_cast<char>(b));
                else
                    switchState(word == "include" ? 6 : 7);
                break;
            case 7:
                ++length;
                if (b == ' ')
                    switchState(0);
                break;
            case 8: case 9:
                if (IsAlpha(b) || IsDigit(b) || b == '_') {
                    ++length;
                    word.push_back(static_cast<char>(b));
                } else {
                    switchState(0);
                    again = true;
                }
                break;
            case 10:
                if (b == '*' || b == '/') {
                    state = b == '*' ? 4 : 3;
                    ++length;
                } else {
                    switchState(0);
                    again = true;
                }
                break;
            case 11:
                ++length;
                if (b == '/')
                    switchState(0);
                else if (b != '*')
                    state = 4;
                break;
            }
        }
    }
    const int endState = state;
    if (length > 0)
        switchState(0);
    return endState == 4 || endState == 11 ? endState : 0;
}
