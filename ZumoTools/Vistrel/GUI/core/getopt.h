// The debugger's own long-option parser: the whole vector is parsed on the first call,
// options come back one per call, arguments are never optional, non-option words move to the
// end of the vector, and every option record carries its help text.
#pragma once

#include <string>
#include <vector>

struct QoGetOptOption {
    const char* name;  // without "--"; null ends a list
    int has_arg;       // 0: no argument, otherwise required
    int* flag;         // carried, never used
    int val;           // option code: the short character, or a number outside the printable range
    // Help: a leading '@' hides the option; then an optional "%TAG%" restricts it to the
    // program printing help with that tag; byte 0x01 ends the description and is followed
    // by the argument name; "\n@" starts a continuation line at the left margin.
    const char* help;
};

typedef std::vector<QoGetOptOption> QoGetOptOptionList;

// Set before every option returned: its argument (empty when none) and the index of the word
// that held it; after -1, optind is the index of the first non-option word.
extern const char* QoGetOpt_optarg;
extern int QoGetOpt_optind;

// Next option code, '?' after an error (message on standard error), -1 at the end.
// shortOptions null: built from the list. recordIndex (when given) receives the record's index,
// 0 for options given in short form.
int QoGetOpt_getopt_long(int argc, char** argv, const char* shortOptions,
                         const QoGetOptOption* options, int* recordIndex = nullptr);
// Forgets a parse in progress, so that the next call parses its vector afresh.
void QoGetOpt_Reset();
// The short-option string built from a list: each printable code, ':' after one taking an
// argument.
std::string QoGetOpt_ShortOptions(const QoGetOptOption* options);

void QoGetOpt_PrintHelp(const char* header, const QoGetOptOption* options, const char* footer,
                        bool showHidden, const char* helpTag);

// Appends a copy of the named record of the shared model table (or, with useRunnerTable, of
// the runner table); false when neither holds the name.
bool QoGetOpt_AddOption(QoGetOptOptionList& list, const char* name, bool useRunnerTable);
void QoGetOpt_EndOptions(QoGetOptOptionList& list);

// Replaces every occurrence of what (left to right, never rescanning a replacement); the count.
int QoReplaceAll(std::string& text, const std::string& what, const std::string& with);
