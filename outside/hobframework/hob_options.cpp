#include "outside/hobframework/hob_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace hob {

namespace {

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

bool parse_setting(const std::string& text, const std::string& origin, parameter_setting* out, std::string* error)
{
    size_t eq = text.find('=');
    if (eq == std::string::npos) {
        *error = origin + ": expected INSTANCE.PARAMETER=VALUE, got '" + text + "'";
        return false;
    }
    std::string key = trim(text.substr(0, eq));
    size_t dot = key.rfind('.');
    std::string param = dot == std::string::npos ? key : key.substr(dot + 1);
    if (param.empty() || key.empty() || key.front() == '.') {
        *error = origin + ": expected INSTANCE.PARAMETER=VALUE, got '" + text + "'";
        return false;
    }
    out->instance = dot == std::string::npos ? std::string() : key.substr(0, dot);
    out->parameter = param;
    out->value = text.substr(eq + 1);
    out->origin = origin;
    return true;
}

void parse_config_text(const std::string& text, const std::string& origin, parsed_options* out)
{
    // A byte order mark that an editor put at the start is not part of the first name.
    const char bom[] = "\xEF\xBB\xBF";
    std::istringstream in(text.compare(0, 3, bom) == 0 ? text.substr(3) : text);
    std::string line;
    unsigned lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A value is handed on as C text: a NUL byte would cut it short without a word.
        if (line.find('\0') != std::string::npos) {
            out->errors.push_back(origin + ":" + std::to_string(lineNo) + ": the line holds a NUL byte");
            continue;
        }
        const size_t n = line.size();
        auto blank = [&](size_t k) { return line[k] == ' ' || line[k] == '\t'; };
        auto comment_at = [&](size_t k) { return line[k] == '#' && (k == 0 || blank(k - 1)); };
        auto skip_blanks = [&](size_t k) {
            while (k < n && blank(k))
                ++k;
            return k;
        };
        std::string where = origin + ":" + std::to_string(lineNo);
        size_t k = 0;
        while (k < n && line[k] != '=' && !comment_at(k))
            ++k;
        if (k == n || line[k] != '=') {
            std::string statement = trim(line.substr(0, k));
            if (!statement.empty())
                out->errors.push_back(where + ": expected INSTANCE.PARAMETER=VALUE, got '" + statement + "'");
            continue;
        }
        size_t v = skip_blanks(k + 1);
        std::string value;
        size_t end = n;  // where the statement ends: a comment or the line end
        if (v < n && line[v] == '"') {
            size_t close = line.find('"', v + 1);
            if (close == std::string::npos) {
                out->errors.push_back(where + ": missing closing quote in '" + trim(line) + "'");
                continue;
            }
            value = line.substr(v + 1, close - v - 1);
            end = skip_blanks(close + 1);
            if (end < n && !comment_at(end)) {
                out->errors.push_back(where + ": unexpected text after the closing quote in '" + trim(line) + "'");
                continue;
            }
        } else {
            end = v;
            while (end < n && !comment_at(end))
                ++end;
            value = trim(line.substr(v, end - v));
        }
        parameter_setting s;
        std::string err;
        if (!parse_setting(trim(line.substr(0, end)), where, &s, &err)) {
            out->errors.push_back(err);
            continue;
        }
        s.value = value;
        out->settings.push_back(s);
    }
}

namespace {

// The whole file, or false with the host's reason (a directory or a read error included).
bool read_file(const std::string& path, std::string* text, std::string* error)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = std::strerror(errno);
        return false;
    }
    // A configuration file is a few lines; a device or a pipe that never ends (/dev/zero) must not
    // be read for ever.
    constexpr size_t kMostBytes = size_t(64) << 20;
    char buf[65536];
    size_t got;
    bool tooLarge = false;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text->append(buf, got);
        // The line holding a NUL byte is refused as it is read, and nothing after it is needed:
        // the text ends just past that byte.
        const size_t nul = text->find('\0', text->size() - got);
        if (nul != std::string::npos) {
            text->resize(nul + 1);
            break;
        }
        if (text->size() > kMostBytes) {
            tooLarge = true;
            break;
        }
    }
    int readError = std::ferror(f) ? (errno ? errno : EIO) : 0;
    std::fclose(f);
    if (readError) {
        *error = std::strerror(readError);
        return false;
    }
    if (tooLarge) {
        *error = "it is larger than 64 MiB";
        return false;
    }
    return true;
}

} // namespace

parsed_options parse_command_line(int argc, char* const* argv)
{
    parsed_options out;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            out.help = true;
        } else if (a == "--list-params") {
            out.list_params = true;
        } else if (a == "-S" || a == "--zumo-server") {
            out.zumo_server = true;
        } else if (a == "-d" || a == "--debug") {
            // Serve the debugger, with the image that follows unless an option does.
            out.zumo_server = true;
            if (i + 1 < argc && argv[i + 1] && argv[i + 1][0] != '-')
                out.debug_application = argv[++i];
        } else if (a == "-a" || a == "--application") {
            if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) {
                out.errors.push_back("option '" + a + "' requires an argument");
                continue;
            }
            std::string image = argv[++i];
            // INSTANCE=IMAGE names the instance; the top (the default) hands it to all of its own.
            const size_t equals = image.find('=');
            if (equals != std::string::npos) {
                out.errors.push_back("option '" + a + "': only the top loads applications, so '" +
                                     image.substr(0, equals) + "=' cannot be given; name the image alone");
                continue;
            }
            out.applications.push_back(image);
        } else if (a == "-p" || a == "--print-port-number") {
            out.print_port = true;
        } else if (a == "-R" || a == "--run") {
            out.run_at_once = true;
        } else if (a == "--zumo-allow-remote") {
            out.zumo_allow_remote = true;
        } else if (a == "--plugin" || a == "--trace-plugin") {
            if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) {
                out.errors.push_back("option '" + a + "' requires an argument");
                continue;
            }
            out.plugins.push_back(argv[++i]);
        } else if (a == "-C" || a == "--parameter") {
            if (i + 1 >= argc || !argv[i + 1]) {
                out.errors.push_back("option '" + a + "' requires an argument");
                continue;
            }
            parameter_setting s;
            std::string err;
            if (parse_setting(argv[++i], a, &s, &err))
                out.settings.push_back(s);
            else
                out.errors.push_back(err);
        } else if (a == "-f" || a == "--config-file") {
            if (i + 1 >= argc || !argv[i + 1]) {
                out.errors.push_back("option '" + a + "' requires an argument");
                continue;
            }
            std::string path = argv[++i];
            std::string text, reason;
            if (!read_file(path, &text, &reason)) {
                out.errors.push_back("cannot read configuration file '" + path + "': " + reason);
                continue;
            }
            parse_config_text(text, path, &out);
        } else {
            out.errors.push_back("unknown option '" + a + "' (try --help)");
        }
    }
    return out;
}

const char* layer_help_text()
{
    return "-C, --parameter INST.PARAM=VALUE  Set a parameter of an instance (repeatable)\n"
           "-f, --config-file FILE  Read INST.PARAM=VALUE lines from FILE (repeatable). A '#' at a "
           "line's start or after white space starts a comment; a value in double quotes keeps "
           "everything up to the closing quote, '#' included\n"
           "    --list-params  List every parameter with type, default and description\n"
           "    --plugin FILE  Load the trace plug-in FILE (repeatable; also the ';'-separated files of "
           "KY_TRACE_PLUGINS). Its parameters are set as -C TRACE.<name>.<parameter>=VALUE, <name> being the "
           "file name without 'lib' and extension\n"
           "-S, --zumo-server  Start the ZUMO server: debuggers connect to the simulation's targets over "
           "TCP, on the first free port of 7000-7063 of 127.0.0.1. Without -R the simulation waits for a "
           "debugger to run it\n"
           "-a, --application IMAGE  The platform loads the application IMAGE at every reset (repeatable)\n"
           "-d, --debug [IMAGE]  As -S, and the platform loads the application IMAGE\n"
           "-p, --print-port-number  Print the port the ZUMO server listens on\n"
           "-R, --run  Run the simulation at once when the ZUMO server is started\n"
           "    --zumo-allow-remote  Let the ZUMO server accept connections from other machines (default: "
           "disabled). There is no authentication: a client can read and write the simulation and make it "
           "open any file\n"
           "-h, --help  Print this help\n";
}

std::string format_help(const std::string& text)
{
    const size_t kWidth = 80, kMaxColumn = 40;
    struct entry
    {
        std::string names, words;
    };
    std::vector<entry> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        if ((first <= 4 && line[first] == '-') || entries.empty()) {
            size_t gap = line.find("  ", first);
            entries.push_back({line.substr(0, gap), gap == std::string::npos ? "" : trim(line.substr(gap))});
        } else {
            entries.back().words += " " + trim(line);
        }
    }
    size_t column = 0;
    for (const entry& e : entries)
        if (e.names.size() + 2 <= kMaxColumn)
            column = std::max(column, e.names.size() + 2);
    std::string out;
    for (const entry& e : entries) {
        std::string row = e.names;
        std::istringstream words(e.words);
        std::string word;
        bool empty = true;  // no word on this row yet
        while (words >> word) {
            if (!empty && row.size() + 1 + word.size() > kWidth) {
                out += row + "\n";
                row.clear();
                empty = true;
            }
            if (empty) {
                if (row.size() + 1 > column) {  // names reaching into the description column
                    out += row + "\n";
                    row.clear();
                }
                row.resize(column, ' ');
            } else {
                row += ' ';
            }
            row += word;
            empty = false;
        }
        out += row + "\n";
    }
    return out;
}

} // namespace hob
