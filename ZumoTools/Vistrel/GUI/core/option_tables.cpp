/*
 * Holds the option records that the parser matches words against and that the help printer
 * describes. A record's code is what the parser returns: a printable character doubles as the
 * short option, while a code from QoOptionCode leaves the long form only. Whether an argument
 * follows is decided by the second field; the argument name in the help text is for display. The
 * parser also accepts unique beginnings of names, so a new record can make an abbreviation
 * ambiguous that worked before. The record with the null name must stay last in each table, as it
 * ends the searches.
 */
#include "ZumoTools/Vistrel/GUI/core/option_tables.h"

// Help texts: "\001" (octal, so that a following hexadecimal letter is not swallowed) ends the
// description and precedes the argument name.

const QoGetOptOption QoSharedModelOptions[] = {
    {"application", 1, nullptr, 'a',
     "application to load, format: -a [INST=]FILE (use -a INST=FILE for a specific instance, use "
     "-a INST*=FILE to match multiple instances using wildcards e.g. for SMP cores)\001FILE"},
    {"data", 1, nullptr, QO_OPT_DATA,
     "raw data to load at specified address, format: --data [INST=]FILE@[MEMSPACE:]ADDRESS (may "
     "be specified multiple times)\001FILE@ADDRESS"},
    {"dump", 1, nullptr, QO_OPT_DUMP,
     "dump section of memory into FILE, format: --dump [INST=]FILE@[MEMSPACE:]ADDRESS,SIZE (may "
     "be specified multiple times)\001FILE@ADDRESS,SIZE"},
    {"break", 1, nullptr, 'b',
     "set breakpoint, format: -b [INST=][THREADID:][MEMSPACE@]ADDRESS (may be specified multiple "
     "times)\001ADDRESS"},
    {"start", 1, nullptr, QO_OPT_START,
     "set initial PC to application start address, format: --start [INST=]ADDRESS\001ADDRESS"},
    {"parameter", 1, nullptr, 'C', "set parameter, format: -C INST.PARAM=VALUE\001SPEC"},
    {"list-instances", 0, nullptr, QO_OPT_LIST_INSTANCES,
     "print list of target instances to standard output"},
    {"list-params", 0, nullptr, 'l', "print list of model parameters to standard output"},
    {"list-set-params", 1, nullptr, QO_OPT_LIST_SET_PARAMS,
     "saves list of model parameters set and used by each component to FILE. If set to '-' print "
     "to standard output\001FILE"},
    {"dump-params", 0, nullptr, QO_OPT_DUMP_PARAMS, "dump list of model parameters to JSON file"},
    {"list-memory", 0, nullptr, QO_OPT_LIST_MEMORY,
     "print model memory information to standard output"},
    {"list-regs", 0, nullptr, QO_OPT_LIST_REGS,
     "print model register information to standard output"},
    {"check-regs", 0, nullptr, QO_OPT_CHECK_REGS,
     "same as --list-regs but do more consistency checks on the ZUMO register API"},
    {"config-file", 1, nullptr, 'f', "load model parameters from configuration file FILE\001FILE"},
    {"output", 1, nullptr, 'o',
     "redirect parameters, memory and instance lists to output file FILE\001FILE"},
    {"stat", 0, nullptr, QO_OPT_STAT, "print some run statistics on simulation exit"},
    {"trace-plugin", 1, nullptr, QO_OPT_TRACE_PLUGIN,
     "load trace plugin FILE (deprecated: use --plugin)\001FILE"},
    {"plugin", 1, nullptr, QO_OPT_PLUGIN, "load plugin FILE\001FILE"},
    {"help", 0, nullptr, 'h', "print this help message and exit"},
    {"verbose", 0, nullptr, 'V', "be more verbose about what is going on"},
    {"version", 0, nullptr, 'v', "print version and exit"},
    {"quiet", 0, nullptr, 'q', "run quiet, suppress informational output"},
    {"timelimit", 1, nullptr, 'T',
     "number of wall clock seconds for the simulator to run, excluding startup and shutdown.\n"
     "Ignored when debug server started (default: unlimited)\001N"},
    {"cyclelimit", 1, nullptr, QO_OPT_CYCLELIMIT,
     "number of cycles to run, ignored when debug server started (default: unlimited)\001N"},
    {"keep-console", 0, nullptr, 'K', "keep console window open after completion (Windows only)"},
    {"zumo-log", 0, nullptr, 'L', "log all ZUMO calls into an XML logfile"},
    {"fast-ram", 1, nullptr, QO_OPT_FAST_RAM,
     "enable FastRAM and load the configurations of FastRAM from FILE\001FILE"},
    {"opt-level", 1, nullptr, 'O',
     "@Set the translator optimization level (use -Ofast and -Og aliases for best performance and "
     "best debug respectively)\001N"},
    {"code-cache", 1, nullptr, 'X',
     "@Set the translator code cache size (-X10 is default, -X0 is min and -X100 is max)\001N"},
    {nullptr, 0, nullptr, 0, nullptr}};

// QoGetOpt_AddOption looks here only when useRunnerTable is set and the shared table lacks the
// name, so opt-level and code-cache are copied from the shared table even then. Several letters
// mean something else in the debugger's table: 'i' and 'p' take no argument here but require one
// there, so a list should not mix such records. Since 'i' has no argument, -ii returns its code
// twice, which is how a level is counted. The code of cpulimit is 0, a valid result that must not
// be taken for the end of the options.
const QoGetOptOption QoRunnerOptions[] = {
    {"allow-debug-plugin", 0, nullptr, 'D', "allow a plugin to debug the simulation"},
    {"cpulimit", 1, nullptr, QO_OPT_CPULIMIT,
     "number of host active CPU seconds for the simulation to run, excluding simulation startup "
     "and shutdown.\nIgnored when debug server started (default: unlimited)\001N"},
    {"vantor-server", 0, nullptr, 'I',
     "Start Vantor server allowing debuggers to connect to targets in the simulation"},
    {"vantor-log", 0, nullptr, 'i',
     "Vantor log level (may be specified multiple times), example: -ii for level 2"},
    {"vantor-allow-remote", 0, nullptr, 'A',
     "Allow remote connections from other machine to Vantor server (default: disabled)"},
    {"vantor-print-port-number", 0, nullptr, 'n', "print port number Vantor server is listening to"},
    {"vantor-connect", 1, nullptr, QO_OPT_VANTOR_CONNECT,
     "start Vantor server as given by the connection specification CONSPEC (--vantor-connect help "
     "lists the connection kinds); the other Vantor server options are ignored when it is given.\n"
     "Example: --vantor-connect tcpserver:allowRemote=true,port=7100,endport=7163\001CONSPEC"},
    {"prefix", 0, nullptr, 'P', "prefix semihosting output with target instance name"},
    {"print-port-number", 0, nullptr, 'p',
     "print port number debug server is listening to. Use in combination with --zumo-server or "
     "--vantor-server"},
    {"zumo-trace", 0, nullptr, 't', "enable diagnostic output of ZUMO calls and callbacks"},
    {"zumo-server", 0, nullptr, 'S',
     "start ZUMO server allowing debuggers to connect to targets in the simulation"},
    {"run", 0, nullptr, 'R',
     "run the simulation immediately at start of simulation when a debug server is started. Use "
     "in combination with --zumo-server or --vantor-server"},
    {"skip-value-check", 0, nullptr, QO_OPT_SKIP_VALUE_CHECK,
     "@Allow setting parameter values that are out of range reported by the model"},
    {"opt-level", 1, nullptr, 'O',
     "@Set the translator optimization level (use -Ofast and -Og aliases for best performance and "
     "best debug respectively)\001N"},
    {"code-cache", 1, nullptr, 'X',
     "@Set the translator code cache size (-X10 is default, -X0 is min and -X100 is max)\001N"},
    {nullptr, 0, nullptr, 0, nullptr}};

// The tag %ORIEL% limits a description to help printed with that tag; the parser does not read
// help texts, so the option itself is accepted regardless. Where both markers are used, '@' must
// stand before the tag, since it is looked for first. Records without an argument name in their
// text, such as debug-sysc, are shown with ARG. The letter 'O' takes no argument here but needs
// one for opt-level in the shared table; in a list with both, the short form follows whichever
// record comes first.
const QoGetOptOption QoDebuggerOptions[] = {
    {"nogui", 0, nullptr, 'N', "%ORIEL%Run Vistrel without GUI"},
    {"connect", 1, nullptr, 'c',
     "%ORIEL%connect to a remote ZUMO simulation using Simulation ID\001SimulationId"},
    {"env-connect", 0, nullptr, 'e',
     "%ORIEL%connect to a remote ZUMO simulation using the environment variables "
     "ZUMO_CLIENTPORT_TCP, ZUMO_INSTANCEID and ZUMO_APPLICATIONFILENAME"},
    {"list-connections", 0, nullptr, QO_OPT_LIST_CONNECTIONS,
     "%ORIEL%list possible connections to remote ZUMO simulations and exit"},
    {"model", 1, nullptr, 'm', "model to load\001FILE"},
    {"debug-corvane", 1, nullptr, QO_OPT_DEBUG_CORVANE, "start corvane system and connect"},
    {"debug-sysc", 1, nullptr, QO_OPT_DEBUG_SYSC,
     "start SystemC simulation and connect, always use together with -a <application>"},
    {"config-mp-step", 1, nullptr, QO_OPT_CONFIG_MP_STEP,
     "configure steping of MP targets, DEFAULT behavior or FOREGROUND core stepping only"},
    {"instance", 1, nullptr, 'i', "target instance to load\001NAME"},
    {"no-params-dialog", 0, nullptr, 'n', "suppress parameter dialog at startup"},
    {"no-target-dialog", 0, nullptr, 'y', "suppress target dialog at startup"},
    {"project", 1, nullptr, 'p', "%ORIEL%session to load \001FILE"},
    {"layout", 1, nullptr, 'Y', "%ORIEL%load layout file\001FILE"},
    {"force-reg-hex", 0, nullptr, 'x',
     "%ORIEL%force registers which have initial display type UINT to display type HEX"},
    {"load-full-dwarf", 0, nullptr, QO_OPT_LOAD_FULL_DWARF,
     "@%ORIEL%load all available DWARF debug info at once on startup and not on demand"},
    {"enable-verbose", 1, nullptr, 'E',
     "enable verbose messages of message classes C (comma separated list) (-E help will print a "
     "list of all classes)\001C"},
    {"dverbose", 0, nullptr, 'W', "@enable internal debug verbose messages (implies --verbose)"},
    {"zumo-trace", 0, nullptr, 't', "@enable output of ZUMO communication trace for the target"},
    {"stdout-to-file", 1, nullptr, 'F',
     "print all application output to FILE instead of the StdIO pane in the Output Window\001FILE"},
    {"stdout-to-stdout", 0, nullptr, 'O',
     "print all application output to 'stdout' instead of the StdIO pane in the Output Window"},
    {"debug", 0, nullptr, QO_OPT_DEBUG, "@enable internal Vistrel debugging features"},
    {"hhelp", 0, nullptr, QO_OPT_HHELP, "@print this help message and exit"},
    {"regTest", 0, nullptr, 'r', "@disable all output for regression tests"},
    {nullptr, 0, nullptr, 0, nullptr}};
