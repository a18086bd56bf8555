// The words after the debugger's options: a session, a model or an executable, the application,
// and what the model file named turns out to be.
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include "ZumoTools/Vistrel/GUI/core/executable_probe.h"
#include "ZumoTools/Vistrel/GUI/core/getopt.h"

#include <QFileInfo>
#include <string>

namespace {

bool endsWithSessionExtension(const QString& name)
{
    for (const char* ext : {".vtp", ".VTP", ".vts", ".VTS"})
        if (name.endsWith(ext))
            return true;
    return false;
}

} // namespace

void OrielKernel::TakeWords(int argc, char** argv)
{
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
}

bool OrielKernel::ClassifyModelFile()
{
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
    return true;
}
