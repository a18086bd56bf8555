// Command lines, numbers and configured paths given by the user.
#include "GUI/utils/environment_references.h"
#include "ZumoTools/Vistrel/GUI/core/getopt.h"
#include "ZumoTools/Vistrel/GUI/core/option_tables.h"
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The input is used twice: cut at NUL bytes into words for the option parser, then as one C string
// for the number, environment and comparison helpers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);

    // Words separated by NUL bytes form an argument vector.
    std::vector<std::string> words{"prog"};
    std::string word;
    for (char c : text) {
        if (c == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no NUL after it, so empty input still gives two words, "prog" and an empty
    // one.
    words.push_back(word);
    // These pointers lead into the strings of words, which must not change from here on.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    std::vector<char*> original = argv;
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    // The parser keeps its position in globals, which would otherwise carry over from the previous
    // input.
    QoGetOpt_Reset();
    for (int n = 0; n < argc + 2; ++n) {
        int c = QoGetOpt_getopt_long(argc, argv.data(), nullptr, QoDebuggerOptions);
        if (c == -1) {
            if (QoGetOpt_optind < 0 || QoGetOpt_optind > argc)
                std::abort();
            break;
        }
        if (c == '?')
            break;
        if (!QoGetOpt_optarg || QoGetOpt_optind < 1 || QoGetOpt_optind >= argc)
            std::abort();
    }
    // The vector holds only words it held before.
    for (int i = 0; i < argc; ++i) {
        bool known = false;
        // Pointers are compared, not text, so reordering is allowed but a foreign pointer is not.
        for (char* o : original)
            known = known || o == argv[static_cast<size_t>(i)];
        if (!known)
            std::abort();
    }

    char* end = nullptr;
    (void)QoStrToS64(text.c_str(), &end, size ? data[0] % 37 : 0);
    // The limit is the first NUL, which may come before text.size().
    if (end < text.c_str() || end > text.c_str() + std::char_traits<char>::length(text.c_str()))
        std::abort();
    (void)ExpandEnvironmentReferences(text);
    (void)NaturalCompare(text.c_str(), text.c_str() + (size / 2 < text.size() ? size / 2 : 0), true);
    if (NaturalCompare(text.c_str(), text.c_str(), false) != 0)
        std::abort();
    return 0;
}
