// The debugger's command line: options into kernel settings and process-wide switches.
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/console_events.h"
#include "ZumoTools/Vistrel/GUI/core/config_file.h"
#include "ZumoTools/Vistrel/GUI/core/getopt.h"
#include "ZumoTools/Vistrel/GUI/core/option_tables.h"
#include "ZumoTools/Vistrel/GUI/core/target_machine.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "framework/host/environment.h"
#include "framework/params/environment_settings.h"
#include "loaders/object_loader.h"

#include <QFileInfo>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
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
        if (!TakeOption(code, QoGetOpt_optarg ? QoGetOpt_optarg : "", program))
            return false;
    }

    if (ownConsole && !keepConsole)
        ownConsole = false;
    else
        InstallConsoleControlHandler();

    TakeWords(argc, argv);
    if (!modelFile.isEmpty() && !connect && !ClassifyModelFile())
        return false;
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
