// The target's state saved to a file and restored from it, through the target's own commands.
#include "ZumoTools/Vistrel/GUI/debug_engine.h"

#include <string>

using namespace rezoza;

bool DebugEngine::CanSaveRestoreState() const
{
    return !connectedToSimulation && zumo && saveRestoreSupported;
}

bool DebugEngine::SaveState(const QString& file)
{
    if (file.isEmpty() || !CanSaveRestoreState())
        return false;
    char answer[1024] = {};
    const std::string command = "SaveState:" + file.toStdString();
    return SendBypass(command, sizeof answer, answer) == ZUMO_STATUS_OK;
}

bool DebugEngine::RestoreState(const QString& file)
{
    if (file.isEmpty() || !CanSaveRestoreState() || highlevelSimIsRunning)
        return false;
    char answer[1024] = {};
    const std::string command = "RestoreState:" + file.toStdString();
    if (SendBypass(command, sizeof answer, answer) != ZUMO_STATUS_OK)
        return false;
    InvalidateTargetCaches();
    return true;
}
