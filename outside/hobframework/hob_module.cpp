#include "outside/hobframework/hob.h"

#include "outside/hobframework/hob_options.h"
#include "outside/hobframework/hob_parameters.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace hob {

namespace {

struct top_state
{
    std::string fullName;
    mn::ComponentFactory* factory = nullptr;
    bool moduleExists = false;
    bool configured = false;
    mn::Params params;
};

top_state& top()
{
    static top_state* s = new top_state();
    return *s;
}

void print_help(const char* program, const char* simulatorHelp)
{
    std::printf("Usage: %s [options]\n\nOptions:\n%s%s", program, layer_help_text(), simulatorHelp ? simulatorHelp : "");
}


} // namespace

hob_module_base::~hob_module_base() {}

void hob_module_base::end_of_elaboration() {}

void hob_module_base::end_of_simulation() {}

hob_evs_base::hob_evs_base(const std::string& fullName, mn::ComponentFactory* factory)
{
    top_state& t = top();
    t.fullName = fullName;
    t.factory = factory;
    t.moduleExists = true;
}

hob_evs_base::~hob_evs_base()
{
    top_state& t = top();
    t.moduleExists = false;
    t.factory = nullptr;
}

void hob_evs_base::before_end_of_elaboration()
{
    top_state& t = top();
    if (!t.factory) {
        std::fprintf(stderr, "error: no top component is available in this build\n");
        std::fflush(stderr);
        hob_count_error();
        hob_end_simulation();
    }
}

void hob_evs_base::start_of_simulation() {}

void hob_parse_and_configure(int argc, char* const* argv, const char* help, bool exitOnEnd)
{
    const char* program = argc > 0 && argv && argv[0] ? argv[0] : "simulator";
    parsed_options opts = parse_command_line(argc, argv);
    if (opts.help) {
        print_help(program, help);
        if (exitOnEnd)
            std::exit(0);
        return;
    }
    if (opts.errors.empty() && opts.list_params) {
        list_parameters(top().factory, stdout);
        std::fflush(stdout);
        if (exitOnEnd)
            std::exit(0);
        return;
    }
    mn::Params params;
    apply_settings(top().factory, opts.settings, &params, &opts.errors);
    for (const std::string& e : opts.errors) {
        std::fprintf(stderr, "%s: error: %s\n", program, e.c_str());
        hob_count_error();
    }
    std::fflush(stderr);
    if (!opts.errors.empty() && exitOnEnd)
        std::exit(1);
    top().params = params;
    top().configured = true;
}

} // namespace hob
