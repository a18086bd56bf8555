// The debugger's command line: options into kernel settings and process-wide switches.
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/console_events.h"
#include "ZumoTools/Vistrel/GUI/core/config_file.h"
#include "ZumoTools/Vistrel/GUI/core/executable_probe.h"
#include "ZumoTools/Vistrel/GUI/core/getopt.h"
#include "ZumoTools/Vistrel/GUI/core/option_tables.h"
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"
#include "ZumoTools/Vistrel/GUI/core/target_machine.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "framework/host/environment.h"
#include "framework/params/environment_settings.h"
#include "loaders/object_loader.h"

#include <QFileInfo>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace vistrel;

QoGetOptOptionList OrielKernel::OptionList()
{
    static const char* const shared[] = {"keep-console", "timelimit", "cyclelimit", "config-file",
                                         "application", "trace-plugin", "plugin", "parameter",
                                         "list-instances", "list-params", "verbose", "zumo-log",
                                         "help", "version", "quiet"};
    QoGetOptOptionList list;
    for (const char* name : shared)
        QoGetOpt_AddOption(list, name, false);
    for (int r = 0; QoDebuggerOptions[r].name; ++r)
        list.push_back(QoDebuggerOptions[r]);
    QoGetOpt_EndOptions(list);
    return list;
}

namespace {

std::string programNameOf(const char* argv0)
{
    if (!argv0)
        return "Vistrel";
    const char* name = argv0;
    for (const char* p = argv0; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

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

bool endsWithSessionExtension(const QString& name)
{
    for (const char* ext : {".vtp", ".VTP", ".vts", ".VTS"})
        if (name.endsWith(ext))
            return true;
    return false;
}

// The environment variables the debugger reads as settings, and what each takes; those that
// only have to exist, or whose every text means something, have no check.
const std::vector<mn::EnvironmentSetting>& debuggerEnvironmentSettings()
{
    static const std::vector<mn::EnvironmentSetting> settings = {
        {"ZUMO_TARGET_MACHINE", [](const std::string& v) { return TargetMachineProblem(v, true); }},
        {"ZUMO_CLIENT_STRESS_TEST", mn::wholeNumberCheck(0, INT_MAX, false)},
        {"OBJECT_LOADER_VERBOSE",
         [](const std::string& v) { return v.empty() ? "" : mn::wholeNumberCheck(0, UINT32_MAX, true)(v); }},
        {"ORIEL_VERBOSE", nullptr},
        {"KY_TRACE_PLUGINS", nullptr},
        {"VT_USE_BUILTIN_APPLOADER", nullptr},
        {"VT_USE_PRELOADED_MODEL", nullptr},
        {"DEBUG_BPT_SYNC", nullptr},
    };
    return settings;
}

// Why the configuration file cannot be used (it cannot be read, or lines of it are faulty), or
// empty when it can.
std::string configFileProblem(const std::string& path)
{
    if (QFileInfo(QString::fromStdString(path)).isDir())
        return "cannot read the configuration file '" + path + "': " + std::strerror(EISDIR);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read the configuration file '" + path + "': " + std::strerror(errno);
    std::ostringstream text;
    text << in.rdbuf();
    std::map<std::string, std::string> map;
    std::string errors;
    ParseConfigText(text.str(), path, map, errors);
    return errors;
}

} // namespace

bool OrielKernel::ParseCommandLine(int argc, char** argv)
{
    // Step 1 (console ownership) has no counterpart here: the console is never the process's own.
    const std::string program = programNameOf(argc > 0 ? argv[0] : nullptr);
    std::string lower = program;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("pellan_debugde") != std::string::npos)
        pellanEdition = true;

    std::string levels;
    if (mn::readEnvironmentVariable("ORIEL_VERBOSE", levels)) {
        for (char c : levels) {
            if (c == 'V') {
                qWarning("environment variable ORIEL_VERBOSE sets verbosity level to %d", 1);
                verbose = true;
            } else if (c == 'W') {
                qWarning("environment variable ORIEL_VERBOSE sets verbosity level to 1000");
                debugVerbose = verbose = true;
            }
        }
    }
    if (verbose) {
        qWarning("Vistrel command line args:");
        for (int i = 0; i < argc; ++i)
            qWarning("argv[%d] = '%s'", i, argv[i]);
    }
    for (int i = 0; i < argc; ++i)
        commandLine += std::string(" ") + argv[i];

    const QoGetOptOptionList options = OptionList();
    QoGetOpt_Reset();
    int code;
    while ((code = QoGetOpt_getopt_long(argc, argv, nullptr, options.data())) != -1) {
        const char* arg = QoGetOpt_optarg ? QoGetOpt_optarg : "";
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
        case 'e': {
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
            break;
        }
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
    }

    if (ownConsole && !keepConsole)
        ownConsole = false;
    else
        InstallConsoleControlHandler();

    const bool hadApplications = !applications.empty();
    for (int i = QoGetOpt_optind; i < argc; ++i) {
        const QString word = QString::fromLocal8Bit(argv[i]);
        if (i > QoGetOpt_optind) {
            if (hadApplications)
                qWarning("Warning: command line parameter '%s' is appended to parameters specified "
                         "by option --application or --connect-env",
                         argv[i]);
            applications.emplace_back(std::string(), std::string(argv[i]));
        } else if (endsWithSessionExtension(word)) {
            if (!projectFile.isEmpty())
                qWarning("Warning: command line parameter '%s' overrides session '%s' specified by "
                         "option --project",
                         argv[i], qPrintable(projectFile));
            projectFile = word;
        } else {
            if (!modelFile.isEmpty())
                qWarning("Warning: command line parameter '%s' overrides model '%s' specified by "
                         "option --model or --connect-env",
                         argv[i], qPrintable(modelFile));
            modelFile = word;
        }
    }

    if (!modelFile.isEmpty() && !connect) {
        QByteArray model = modelFile.toLocal8Bit();
        if (!debugCorvaneExecutable.isEmpty())
            qWarning("Warning: command line parameter '--debug-corvane' is ignored, because model '%s' "
                     "is specified by option --model or --connect-env",
                     model.constData());
        else if (!debugSystemC.isEmpty())
            qWarning("Warning: command line parameter '--debug-sysc' is ignored, because model '%s' is "
                     "specified by option --model or --connect-env",
                     model.constData());
        QFileInfo info(modelFile);
        if (!info.exists()) {
            qWarning("Error: model or executable file '%s' does not exist", model.constData());
            return false;
        }
        if (info.isExecutable() && !info.isDir() && (info.suffix().toLower() == "exe" || IsElfProgram(model.toStdString()))) {
            debugCorvaneExecutable = modelFile;
            modelFile.clear();
        } else if (IsLibrary32Bit(model.toStdString())) {
            runnerModelFile = modelFile;
            modelFile.clear();
        }
    }
    // Settings in the environment and the configuration file are held to the command line's
    // rule: what cannot be taken ends the run now, with status 1.
    std::vector<std::string> errors = mn::environmentSettingErrors(debuggerEnvironmentSettings());
    for (const std::string& e : ObjectLoader::environmentParameterErrors())
        errors.push_back(e);
    if (configFileGiven) {
        const std::string problem = configFileProblem(configFile);
        if (!problem.empty())
            errors.push_back(problem);
    }
    if (!errors.empty()) {
        for (const std::string& e : errors)
            std::fprintf(stderr, "Error: %s\n", e.c_str());
        std::fflush(stderr);
        return false;
    }
    if (connect)
        return listConnections ? ListConnections() : true;
    return true;
}

void OrielKernel::PrintUsage(bool versionOnly, const char* programName, bool showHidden)
{
    const QByteArray version = VersionText().toLocal8Bit();
    const QByteArray notice = LegalNoticeText().toLocal8Bit();
    if (versionOnly) {
        std::printf("%s\n%s\n", version.constData(), notice.constData());
    } else {
        std::string header = version.toStdString() + "\n" + notice.toStdString() + "\nUsage: "
                             + (programName ? programName : "Vistrel")
                             + " [OPTIONS...] [PROJECT | MODEL [APPLICATION]]\n";
        const QoGetOptOptionList options = OptionList();
        QoGetOpt_PrintHelp(header.c_str(), options.data(), nullptr, showHidden, "ORIEL");
    }
    RegisterVerboseClasses(showHidden);
    std::printf("(Available verbose message classes: %s)\n",
                VerboseMessages::ListClassNames(", ", showHidden).c_str());
    std::fflush(stdout);
}

void OrielKernel::RegisterVerboseClasses(bool showHidden)
{
    const bool allowed = !quiet;
    VerboseMessages::Register("Vistrel", QString("General ") + "Vistrel" + " verbose messages",
                              &verbose, false, allowed);
    VerboseMessages::Register("Debug", "Vistrel internal debugging output", &debugVerbose, true,
                              allowed);
    VerboseMessages::Register("ZUMO", "ZUMO communication trace (target)", &zumoTrace, true, allowed);
    VerboseMessages::Register("ZUMODisassembly", "ZUMO disassembly trace (target)",
                              &zumoDisassemblyTrace, true, allowed);
    VerboseMessages::Register("DebugLoader",
                              "Verbose loader messages (debugger loading the application)", nullptr,
                              false, allowed);
    VerboseMessages::Register("AppLoader", "Verbose loader messages (model loading the application)",
                              nullptr, false, allowed);
    VerboseMessages::Register("LineInfo", "Dump line info after loading application", nullptr, false,
                              allowed);
    VerboseMessages::Register("DWARFLoader", "Verbose DWARF debug info loading", nullptr, false,
                              allowed);
    VerboseMessages::Register("DWARFReg", "Verbose DWARF register mapping and memory space info",
                              nullptr, false, allowed);
    VerboseMessages::Register("PCInfo", "PC value, source file and line info, disassembly.", nullptr,
                              false, allowed);
    if (debugFeatures || debugVerbose || zumoTrace || zumoDisassemblyTrace || showHidden)
        for (const char* name : {"ZUMO", "ZUMODisassembly", "Debug"})
            VerboseMessages::SetHidden(name, false);
}

bool OrielKernel::WriteApplicationOutput(const std::string& text)
{
    if (!stdoutToFile && !stdoutToStdout)
        return false;
    if (stdoutToStdout) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    if (stdoutToFile)
        applicationOutput.Write(text);
    return true;
}
