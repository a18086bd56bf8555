#include "outside/hobframework/hob_options.h"

#include <cerrno>
#include <cstring>
#include <fstream>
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
    std::istringstream in(text);
    std::string line;
    unsigned lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        std::string where = origin + ":" + std::to_string(lineNo);
        parameter_setting s;
        std::string err;
        if (!parse_setting(t, where, &s, &err)) {
            out->errors.push_back(err);
            continue;
        }
        s.value = trim(s.value);
        if (s.value.size() >= 2 && s.value.front() == '"' && s.value.back() == '"')
            s.value = s.value.substr(1, s.value.size() - 2);
        out->settings.push_back(s);
    }
}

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
            std::ifstream f(path, std::ios::binary);
            if (!f) {
                out.errors.push_back("cannot read configuration file '" + path + "': " + std::strerror(errno));
                continue;
            }
            std::ostringstream ss;
            ss << f.rdbuf();
            parse_config_text(ss.str(), path, &out);
        } else {
            out.errors.push_back("unknown option '" + a + "' (try --help)");
        }
    }
    return out;
}

const char* layer_help_text()
{
    return "-C, --parameter INST.PARAM=VALUE  Set a parameter of an instance (repeatable)\n"
           "-f, --config-file FILE         Read INST.PARAM=VALUE lines from FILE ('#' starts a comment)\n"
           "    --list-params              List every parameter with type, default and description\n"
           "-h, --help                     Print this help\n";
}

} // namespace hob
