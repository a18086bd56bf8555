// The export layer's own command line: parameter settings (-C, -f files), listings and help.
#pragma once

#include <string>
#include <vector>

#ifndef HOB_PLATFORM_VERSION
#define HOB_PLATFORM_VERSION "0.0.0"
#endif

namespace hob {

struct parameter_setting
{
    std::string instance;   // dotted instance path, may be empty for the top component
    std::string parameter;  // name after the last '.'
    std::string value;
    std::string origin;     // "-C" or "FILE:LINE", for messages
};

struct parsed_options
{
    std::vector<parameter_setting> settings;
    bool help = false;
    bool list_params = false;
    // The component debug server.
    bool zumo_server = false;
    bool print_port = false;
    bool run_at_once = false;
    bool zumo_allow_remote = false;
    std::vector<std::string> plugins;  // --plugin files, in order
    std::string debug_application; // -d IMAGE
    std::vector<std::string> errors;  // one line each, without a line end
};

// Splits "instance.param=value"; false (with a message) when it has no '=' or no parameter name.
bool parse_setting(const std::string& text, const std::string& origin, parameter_setting* out, std::string* error);

// Reads configuration text: one setting per line. A '#' at the start of a line or after white
// space starts a comment; blank lines are skipped and blanks around name and value dropped. A
// value that begins with a double quote ends at the next one and keeps what lies between.
void parse_config_text(const std::string& text, const std::string& origin, parsed_options* out);

// Parses argv[1] onwards (the simulator's own options are already gone).
parsed_options parse_command_line(int argc, char* const* argv);

// The layer's part of the help text.
const char* layer_help_text();

// Lays out help text in two columns. An option line has its names within four blanks of the
// line start, beginning with '-', and two blanks before its description; other lines continue
// the description above. Descriptions share one column and wrap within 80 columns.
std::string format_help(const std::string& text);

} // namespace hob
