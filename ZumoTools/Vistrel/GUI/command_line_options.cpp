// Each of the debugger's command-line options and what it sets.
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include "ZumoTools/Vistrel/GUI/core/option_tables.h"
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "framework/host/environment.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace vistrel;

namespace {

// A number of seconds, 0 or more, and nothing else.
bool readTimeLimit(const char* text, double& seconds)
{
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text)
        return false;
    while (std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (*end || std::isnan(v) || v < 0)
        return false;
    seconds = v;
    return true;
}

// A count with the prefixes and size suffixes of QoStrToS64, not negative, and nothing else.
bool readCycleLimit(const char* text, uint64_t& count)
{
    char* end = nullptr;
    int64_t v = QoStrToS64(text, &end, 0);
    bool digit = false;
    for (const char* p = text; p < end; ++p)
        digit = digit || std::isdigit(static_cast<unsigned char>(*p));
    const char* sign = text;
    while (std::isspace(static_cast<unsigned char>(*sign)))
        ++sign;
    while (std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (!digit || *end || (*sign == '-' && v != 0))
        return false;
    count = static_cast<uint64_t>(v);
    return true;
}

} // namespace

bool OrielKernel::TakeOption(int code, const char* arg, const std::string& program)
{
    switch (code) {
    case 'K':
        keepConsole = true;
        break;
    case 'T':
        if (guiMode) {
            qWarning("Option --timelimit is not supported in GUI mode, time limit will be ignored");
        } else if (!readTimeLimit(arg, timeLimitSeconds)) {
            qWarning("Error: invalid value '%s' for option --timelimit: expected a number of "
                     "seconds, 0 or more",
                     arg);
            return false;
        }
        break;
    case QO_OPT_CYCLELIMIT:
        if (guiMode) {
            qWarning("Option --cyclelimit is not supported in GUI mode, cycle limit will be ignored");
        } else if (!readCycleLimit(arg, cycleLimit)) {
            qWarning("Error: invalid value '%s' for option --cyclelimit: expected a number of "
                     "cycles, 0 or more",
                     arg);
            return false;
        }
        break;
    case 'f':
        configFile = arg;
        configFileGiven = true;
        break;
    case 'a': {
        const char* eq = std::strchr(arg, '=');
        if (eq)
            applications.emplace_back(std::string(arg, eq), std::string(eq + 1));
        else
            applications.emplace_back(std::string(), std::string(arg));
        break;
    }
    case QO_OPT_TRACE_PLUGIN:
        std::fprintf(stderr, "--trace-plugin is deprecated. Use --plugin instead.\n");
        std::fflush(stderr);
        // fall through
    case QO_OPT_PLUGIN: {
        std::string plugins;
        if (mn::readEnvironmentVariable("KY_TRACE_PLUGINS", plugins))
            plugins += std::string(";") + arg;
        else
            plugins = arg;
        mn::setEnvironmentVariable("KY_TRACE_PLUGINS", plugins);
        break;
    }
    case 'C': {
        const char* eq = std::strchr(arg, '=');
        if (!eq) {
            std::printf("--parameter: error in parameter specification, format is: "
                        "INSTANCEPATH.PARAM=VALUE\n");
            std::fflush(stdout);
            return false;
        }
        parameters[std::string(arg, eq)] = eq + 1;
        break;
    }
    case QO_OPT_LIST_INSTANCES:
        listInstances = true;
        guiMode = false;
        break;
    case 'l':
        listParams = true;
        guiMode = false;
        break;
    case 'V':
        verbose = true;
        break;
    case 'L':
        zumoLog = true;
        break;
    case 'h':
        PrintUsage(false, program.c_str(), false);
        return false;
    case 'v':
        PrintUsage(true, program.c_str(), false);
        return false;
    case 'q':
    case 'r':
        quiet = true;
        break;
    case 'N':
        guiMode = false;
        keepConsole = true;
        break;
    case 'c':
        if (pellanEdition) {
            qWarning("Cannot connect to model: Pellan does not support connecting");
        } else {
            connectionSpec = QString::fromLocal8Bit(arg);
            connect = true;
        }
        break;
    case 'e':
        if (!ConnectFromEnvironment())
            return false;
        break;
    case QO_OPT_LIST_CONNECTIONS:
        connect = true;
        listConnections = true;
        break;
    case 'm':
        modelFile = QString::fromLocal8Bit(arg);
        break;
    case QO_OPT_DEBUG_CORVANE:
        debugCorvaneExecutable = QString::fromLocal8Bit(arg);
        break;
    case QO_OPT_DEBUG_SYSC:
        debugSystemC = QString::fromLocal8Bit(arg);
        break;
    case QO_OPT_CONFIG_MP_STEP:
        if (std::strcmp(arg, "DEFAULT") == 0) {
            mpSteppingMode = 0;
        } else if (std::strcmp(arg, "FOREGROUND") == 0) {
            mpSteppingMode = 1;
        } else {
            qWarning("No valid argument for 'config-mp-step' option, use DEFAULT or FOREGROUND");
            return false;
        }
        break;
    case 'i':
        instanceName = QString::fromLocal8Bit(arg);
        break;
    case 'n':
        showParametersDialog = false;
        break;
    case 'y':
        showTargetDialog = false;
        break;
    case 'p':
        projectFile = QString::fromLocal8Bit(arg);
        break;
    case 'Y':
        layoutFile = QString::fromLocal8Bit(arg);
        break;
    case 'x':
        forceRegistersHex = true;
        break;
    case QO_OPT_LOAD_FULL_DWARF:
        loadFullDwarf = true;
        break;
    case 'E':
        enableVerboseClasses = arg;
        break;
    case 'W':
        debugVerbose = verbose = true;
        break;
    case 't':
        zumoTrace = true;
        break;
    case 'F':
        // Opened now: a file that cannot be written is an error before the run, not in it.
        if (!applicationOutput.Open(arg)) {
            std::fprintf(stderr, "error: cannot open logfile '%s' for writing\n", arg);
            return false;
        }
        stdoutToFile = true;
        stdoutFile = QString::fromLocal8Bit(arg);
        break;
    case 'O':
        stdoutToStdout = true;
        break;
    case QO_OPT_DEBUG:
        debugFeatures = true;
        keepConsole = true;
        break;
    case QO_OPT_HHELP:
        PrintUsage(false, program.c_str(), true);
        return false;
    default: // '?' after a parser error, or ':'
        PrintUsage(false, program.c_str(), false);
        keepConsole = true;
        return false;
    }
    return true;
}

// --env-connect: the connection and the application from the environment a launcher set.
bool OrielKernel::ConnectFromEnvironment()
{
    std::string port, instance, application;
    if (!mn::readEnvironmentVariable("ZUMO_CLIENTPORT_TCP", port)) {
        qWarning("OrielKernel::ParseCommandLine(): --env-connect: please set environment "
                 "variable ZUMO_CLIENTPORT_TCP");
        return false;
    }
    if (!mn::readEnvironmentVariable("ZUMO_INSTANCEID", instance)) {
        qWarning("OrielKernel::ParseCommandLine(): --from-tamsin: please set environment "
                 "variable ZUMO_INSTANCEID");
        return false;
    }
    if (!mn::readEnvironmentVariable("ZUMO_APPLICATIONFILENAME", application)) {
        qWarning("OrielKernel::ParseCommandLine(): --from-tamsin: please set environment "
                 "variable ZUMO_APPLICATIONFILENAME");
        return false;
    }
    connectionSpec = QString::fromStdString(port + ":" + instance);
    applications.emplace_back(std::string(), application);
    connect = true;
    return true;
}
