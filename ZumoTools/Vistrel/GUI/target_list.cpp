#include "ZumoTools/Vistrel/GUI/target_list.h"

TargetInfo::TargetInfo(const std::string& name, bool executesSoftware) : instanceName(name)
{
    rezoza::copyZumoText(targetInfo.instanceName, sizeof targetInfo.instanceName, name.c_str());
    targetInfo.executesSoftware = executesSoftware ? 1 : 0;
}

void TargetInfo::SetApplicationFile(const QString& name)
{
    if (name != applicationFile)
        loaded = false;
    applicationFile = name;
}

TargetList::TargetList(bool isConnection) : connection(isConnection) {}

TargetList::~TargetList()
{
    for (TargetInfo* t : targets)
        delete t;
}

void TargetList::Open(const char* path)
{
    libraryPath = path ? QString::fromLocal8Bit(path) : QString("Zumo client library");
    throw std::runtime_error(path ? "loading model libraries is not available in this build yet"
                                  : "connecting to simulations is not available in this build yet");
}

bool TargetList::HasConfigurableParameters() const
{
    return false;
}

void TargetList::SelectSoftwareTargets()
{
    for (TargetInfo* t : targets)
        if (t)
            t->selected = t->ExecutesSoftware();
}

TargetInfo* TargetList::FindTarget(const std::string& name) const
{
    for (TargetInfo* t : targets)
        if (t && t->instanceName == name)
            return t;
    return nullptr;
}

TargetInfo* TargetList::FindFirstSoftwareTarget() const
{
    for (TargetInfo* t : targets)
        if (t && t->ExecutesSoftware())
            return t;
    return nullptr;
}

TargetInfo* TargetList::GetTarget(size_t index) const
{
    return index < targets.size() ? targets[index] : nullptr;
}

bool TargetList::AnySelected() const
{
    for (TargetInfo* t : targets)
        if (t && t->selected)
            return true;
    return false;
}

bool TargetList::AnyConnected() const
{
    for (TargetInfo* t : targets)
        if (t && t->connected)
            return true;
    return false;
}

void TargetList::SetAllSelected(bool on)
{
    for (TargetInfo* t : targets)
        if (t)
            t->selected = on;
}

void TargetList::RemoveSimulationCallback() {}

void TargetList::AddTarget(TargetInfo* target)
{
    targets.push_back(target);
}
