/*
 * Parses a command line against a list of option records, prints help from the same records and
 * builds such lists from the shared tables. The first call for a vector parses it completely into
 * one static state; later calls hand out the stored options one at a time, and the last one
 * rewrites the end of the vector. Because an error is noticed during that first parse, it is
 * reported before the options in front of it are returned. Record lists carry no length and must
 * end with a record whose name is null.
 */
#include "ZumoTools/Vistrel/GUI/core/getopt.h"

#include "ZumoTools/Vistrel/GUI/core/option_tables.h"

#include <cctype>
#include <cstdio>
#include <cstring>

// Points into a string held by state.found, so it is valid until the next parse clears that
// vector; copy the text to keep it longer.
const char* QoGetOpt_optarg = nullptr;
int QoGetOpt_optind = 1;

namespace {

struct FoundOption {
    int code;
    std::string argument;
    int index;  // of the word that held the option
    int record; // 0 for the short form
};

// One parse at a time, on the main thread, before other threads exist.
struct ParserState {
    char** argv = nullptr;
    bool parsed = false;
    std::vector<FoundOption> found;
    std::vector<char*> nonOptions;
    size_t position = 0;
} state;

// Prints the message and returns '?' for the caller to pass on. The format must match the
// arguments: with a word its second item is %s, and with a null word it is %c, filled from c.
int parseError(const char* format, const std::string& program, const char* word, char c = 0)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (word)
        std::fprintf(stderr, format, program.c_str(), word);
    else
        std::fprintf(stderr, format, program.c_str(), c);
#pragma GCC diagnostic pop
    return '?';
}

// Parses the whole vector into state; '?' after an error, else 0.
int parseVector(int argc, char** argv, const char* shortOptions, const QoGetOptOption* options)
{
    state.found.clear();
    state.nonOptions.clear();
    state.argv = argv;
    // Set before the words are read, so after '?' another call with the same vector does not parse
    // again but returns the options stored ahead of the error.
    state.parsed = true;
    state.position = 0;

    // built is declared outside the block because shortOptions points into it for the rest of the
    // function.
    std::string built;
    if (!shortOptions) {
        built = QoGetOpt_ShortOptions(options);
        shortOptions = built.c_str();
    }
    std::string program = "QoGetOpt_getopt_long()";
    if (argc >= 1 && argv[0]) {
        const char* slash = std::strrchr(argv[0], '/');
        program = slash ? slash + 1 : argv[0];
    }

    bool optionsAllowed = true;
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        if (!optionsAllowed || word[0] != '-') {
            state.nonOptions.push_back(word);
            continue;
        }
        if (std::strcmp(word, "--") == 0) {
            optionsAllowed = false;
            continue;
        }
        if (word[1] == 0)
            continue; // a lone "-" is dropped
        if (word[1] == '-') {
            const char* text = word + 2;
            int chosen = -1;
            // The whole text must equal a name here. In a list with both dump and dump-params,
            // --dump is therefore found at once and does not count as an ambiguous beginning.
            for (int r = 0; options[r].name; ++r)
                if (std::strcmp(options[r].name, text) == 0) {
                    chosen = r;
                    break;
                }
            const char* equals = std::strchr(text, '=');
            if (chosen < 0) {
                // Otherwise the text before '=' may be the beginning of one name only. In the
                // shared table --time=5 has length 4, matches just timelimit and passes "5" as the
                // argument.
                size_t length = equals ? static_cast<size_t>(equals - text) : std::strlen(text);
                int matches = 0;
                for (int r = 0; options[r].name; ++r)
                    if (std::strncmp(options[r].name, text, length) == 0
                        && std::strlen(options[r].name) >= length) {
                        if (matches++ == 0)
                            chosen = r;
                    }
                if (matches > 1)
                    return parseError("%s: option `%s' is ambiguous\n", program, word);
                if (matches == 0)
                    return parseError("%s: unrecognized option `%s'\n", program, word);
            }
            // Taken before i moves on to the argument, so that optind later names the option's own
            // word.
            const int wordIndex = i;
            std::string argument;
            if (options[chosen].has_arg) {
                if (equals) {
                    // Only the first '=' separates: --parameter=a.b=3 gives the argument a.b=3.
                    // Without one the next word is taken as it is, even if it starts with '-'.
                    argument = equals + 1;
                } else if (i + 1 < argc) {
                    argument = argv[++i];
                } else {
                    return parseError("%s: option `%s' requires an argument\n", program, word);
                }
            } else if (equals) {
                return parseError("%s: option `%s' doesn't allow an argument\n", program, word);
            }
            state.found.push_back({options[chosen].val, argument, wordIndex, chosen});
            continue;
        }
        // Short options can share a word: -ii stores the code i twice. An option with an argument
        // ends the word, as -X10 gives X the argument "10", or takes the next word when nothing
        // follows it.
        for (const char* c = word + 1; *c; ++c) {
            const char* at = std::strchr(shortOptions, *c);
            if (!at)
                return parseError("%s: invalid option -- %c\n", program, nullptr, *c);
            int wordIndex = i;
            if (at[1] == ':') {
                std::string argument;
                if (c[1]) {
                    argument = c + 1;
                } else if (i + 1 < argc) {
                    argument = argv[++i];
                } else {
                    return parseError("%s: option requires an argument -- %c\n", program, nullptr,
                                      *c);
                }
                state.found.push_back({static_cast<unsigned char>(*c), argument, wordIndex, 0});
                break;
            }
            state.found.push_back({static_cast<unsigned char>(*c), std::string(), wordIndex, 0});
        }
    }
    return 0;
}

} // namespace

void QoGetOpt_Reset()
{
    // Needed when a caller stops before -1 and then reuses the same array, because a new vector is
    // recognized by its address and not by its words. The stored options stay until the next
    // parse.
    state.parsed = false;
    state.argv = nullptr;
}

std::string QoGetOpt_ShortOptions(const QoGetOptOption* options)
{
    std::string s;
    // Records for 'a' with an argument and 'l' without one give "a:l". Codes outside '!' to '~'
    // are left out, so those options can be given in long form only.
    for (int r = 0; options[r].name; ++r)
        if (options[r].val >= '!' && options[r].val <= '~') {
            s += static_cast<char>(options[r].val);
            if (options[r].has_arg)
                s += ':';
        }
    return s;
}

int QoGetOpt_getopt_long(int argc, char** argv, const char* shortOptions,
                         const QoGetOptOption* options, int* recordIndex)
{
    if (argv != state.argv || !state.parsed) {
        if (parseVector(argc, argv, shortOptions, options) == '?')
            return '?';
    }
    // Code 0 is a valid option code in the tables, so a caller's loop has to compare with -1 and
    // not test for zero.
    if (state.position < state.found.size()) {
        const FoundOption& f = state.found[state.position++];
        QoGetOpt_optarg = f.argument.c_str();
        QoGetOpt_optind = f.index;
        if (recordIndex)
            *recordIndex = f.record;
        return f.code;
    }
    // The last n slots are overwritten with the non-option words in their order, not exchanged:
    // prog, file, -q becomes prog, file, file and optind is 2. Without such words optind equals
    // argc.
    int n = static_cast<int>(state.nonOptions.size());
    for (int k = 0; k < n; ++k)
        argv[argc - n + k] = state.nonOptions[static_cast<size_t>(k)];
    QoGetOpt_optind = argc - n;
    QoGetOpt_optarg = nullptr;
    // A further call parses the vector again, now with its rewritten end, so callers should stop
    // at -1.
    state.parsed = false;
    return -1;
}

namespace {

// The description shown for a record, or empty when it is not shown.
std::string helpText(const QoGetOptOption& o, bool showHidden, const char* helpTag)
{
    // The markers are peeled off in a fixed order, '@' first and then the tag. A tagged text is
    // dropped when helpTag is null or differs, and a '%' without a partner is ordinary text. The
    // argument name is still attached to the result.
    if (!o.help)
        return showHidden ? "(no help)" : "";
    const char* h = o.help;
    if (*h == '@') {
        if (!showHidden)
            return "";
        ++h;
    }
    if (*h == '%') {
        const char* close = std::strchr(h + 1, '%');
        if (close) {
            std::string tag(h + 1, close);
            if (!helpTag || tag != helpTag)
                return "";
            h = close + 1;
        }
    }
    return h;
}

std::string argumentName(const QoGetOptOption& o)
{
    const char* mark = o.help ? std::strchr(o.help, '\001') : nullptr;
    return mark ? mark + 1 : "ARG";
}

} // namespace

void QoGetOpt_PrintHelp(const char* header, const QoGetOptOption* options, const char* footer,
                        bool showHidden, const char* helpTag)
{
    if (header)
        std::printf("%s\n", header);
    // Hidden records count towards the width too, so the columns stay in place whether or not they
    // are shown.
    size_t width = 0;
    for (int r = 0; options[r].name; ++r) {
        if (!options[r].help)
            continue;
        size_t w = 2 + std::strlen(options[r].name);
        if (options[r].has_arg)
            w += 1 + argumentName(options[r]).size();
        if (w > width)
            width = w;
    }
    // The 6 stands for the four characters of the short column and the two blanks before the
    // description, so continuation lines start below the description.
    const std::string indent(width + 6, ' ');
    for (int r = 0; options[r].name; ++r) {
        const QoGetOptOption& o = options[r];
        std::string text = helpText(o, showHidden, helpTag);
        if (text.empty())
            continue;
        size_t cut = text.find('\001');
        if (cut != std::string::npos)
            text.erase(cut);
        char shortColumn[5] = "    ";
        if (o.val < 127 && o.val >= 0 && std::isalnum(o.val))
            std::snprintf(shortColumn, sizeof shortColumn, "-%c, ", o.val);
        std::string column = std::string("--") + o.name;
        if (o.has_arg)
            column += " " + argumentName(o);
        // A record without help was not measured, so its column may already be wider than width
        // when hidden records are shown.
        if (column.size() < width)
            column.append(width - column.size(), ' ');
        // The order matters: the first call indents all continuation lines, and the second finds
        // the indent followed by '@' and takes both away again.
        QoReplaceAll(text, "\n", "\n" + indent);
        QoReplaceAll(text, "\n" + indent + "@", "\n");
        std::printf("%s%s  %s\n", shortColumn, column.c_str(), text.c_str());
    }
    if (footer)
        std::printf("%s\n", footer);
    std::printf("\n");
}

bool QoGetOpt_AddOption(QoGetOptOptionList& list, const char* name, bool useRunnerTable)
{
    // The shared table is searched first, so names that both tables hold, such as opt-level, come
    // from there. The copy goes to the end of the list, which may move its records in memory.
    for (const QoGetOptOption* table : {QoSharedModelOptions, QoRunnerOptions}) {
        if (table == QoRunnerOptions && !useRunnerTable)
            break;
        for (int r = 0; table[r].name; ++r)
            if (std::strcmp(table[r].name, name) == 0) {
                list.push_back(table[r]);
                return true;
            }
    }
    return false;
}

void QoGetOpt_EndOptions(QoGetOptOptionList& list)
{
    // Has to be the last addition: the loops over a list stop at the null name and would not see a
    // record appended after it.
    list.push_back(QoGetOptOption{nullptr, 0, nullptr, 0, nullptr});
}

int QoReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // An empty search text would be found at the same place for ever, as from would not advance.
    if (what.empty())
        return 0;
    std::string result;
    int count = 0;
    size_t from = 0;
    // Matches do not overlap, and the result is built apart from the text: replacing "aa" by "a"
    // in "aaa" gives "aa" with a count of 1.
    for (size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size()) {
        result.append(text, from, at - from);
        result += with;
        ++count;
    }
    result.append(text, from, std::string::npos);
    text.swap(result);
    return count;
}
