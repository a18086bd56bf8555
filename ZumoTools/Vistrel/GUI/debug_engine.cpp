#include "ZumoTools/Vistrel/GUI/debug_engine.h"

#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"

#include <QFileInfo>

DebugEngine::DebugEngine(OrielKernel* k, const std::string& name)
    : kernel(k), instanceName(QString::fromStdString(name)), targetName(name),
      connected(k && k->connect)
{
    setObjectName(instanceName);
}

DebugEngine::~DebugEngine()
{
    const auto own = interfaces;
    interfaces.clear();
    for (const QPointer<DebugEngineInterface>& i : own)
        delete i.data();
}

void DebugEngine::LoadModel(TargetInfo* t)
{
    target = t;
    if (t && t->targetInfo.targetName[0])
        targetName = t->targetInfo.targetName;
}

DebugEngineInterface* DebugEngine::CreateInterface()
{
    auto* i = new DebugEngineInterface(this);
    interfaces.append(i);
    return i;
}

bool DebugEngine::LoadApplication(const QString& file, bool, bool, bool)
{
    // Nothing loads without a target interface, and none is reachable in this build yet.
    return !file.isEmpty() && QFileInfo::exists(file) && HasTargetInterface();
}

int DebugEngine::AdoptRemoteApplication()
{
    return HasTargetInterface() ? 0 : 4;
}

void DebugEngine::ReportStatistics() {}

void DebugEngine::SetCoreClocked(bool) {}

DebugEngineInterface::DebugEngineInterface(DebugEngine* e) : QObject(nullptr), engine(e)
{
    if (theOrielKernel)
        theOrielKernel->AddDebugEngineInterface(this);
}

void DebugEngineInterface::Run() {}

void DebugEngineInterface::StepNCycles(uint64_t, bool) {}
