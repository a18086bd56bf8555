#include "ZumoTools/Vistrel/GUI/profiling_manager.h"

#include "ZumoTools/Vistrel/GUI/debug_engine.h"

ProfilingManager::ProfilingManager(DebugEngine* e) : QObject(e), engine(e)
{
    setObjectName("ProfilingManager");
}

bool ProfilingManager::IsProfilingSupported() const
{
    return engine && engine->IsProfilingSupported();
}

bool ProfilingManager::IsApplicationProfilingSupported() const
{
    return IsProfilingSupported() && engine->applicationProfiling;
}

bool ProfilingManager::IsInstructionProfilingSupported() const
{
    return IsProfilingSupported() && engine->instructionProfiling;
}

bool ProfilingManager::IsProfilingEnabled() const
{
    return IsProfilingSupported() && engine->resourceProfiling;
}

bool ProfilingManager::WriteSessionBlock(QTextStream& out, int indent) const
{
    const QString pad(indent, ' ');
    const QString inner(indent + 4, ' ');
    out << pad << "Profiling \n" << pad << "(\n";
    out << inner << "enabled = " << int(enabled) << ";\n" << inner << "register = " << int(showRegister) << ";\n"
        << inner << "source = " << int(showSource) << ";\n" << inner << "disasm = " << int(showDisasm) << ";\n"
        << inner << "memory = " << int(showMemory) << ";\n";
    out << pad << ");\n";
    return true;
}

void ProfilingManager::Change(bool& setting, bool value)
{
    if (setting == value)
        return;
    setting = value;
    emit SignalSettingsChanged();
}

void ProfilingManager::SetProfilingEnabled(bool on) { Change(enabled, on); }
void ProfilingManager::ShowRegisterProfiling(bool on) { Change(showRegister, on); }
void ProfilingManager::ShowSourceProfiling(bool on) { Change(showSource, on); }
void ProfilingManager::ShowDisassemblyProfiling(bool on) { Change(showDisasm, on); }
void ProfilingManager::ShowMemoryProfiling(bool on) { Change(showMemory, on); }
