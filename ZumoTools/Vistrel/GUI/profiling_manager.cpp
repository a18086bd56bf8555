/*
 * Answers which kinds of profiling the engine offers and holds the user's display settings, which
 * a session block saves and restores. The setters and ReadSessionBlock all go through Change,
 * which marks the settings for saving and emits the signal only when a value differs. The support
 * queries build on IsProfilingSupported, so a null engine makes them false.
 */
#include "ZumoTools/Vistrel/GUI/profiling_manager.h"

#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"

#include <cstring>
#include <strings.h>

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

// Reports the engine's resource profiling flag, not the user's own switch, which Enabled returns.
bool ProfilingManager::IsProfilingEnabled() const
{
    return IsProfilingSupported() && engine->resourceProfiling;
}

bool ProfilingManager::WriteSessionBlock(QTextStream& out, int indent) const
{
    if (!writeSession)
        return true;
    const QString pad(indent, ' ');
    const QString inner(indent + 4, ' ');
    out << pad << "Profiling \n" << pad << "(\n";
    out << inner << "enabled = " << int(enabled) << ";\n" << inner << "register = " << int(showRegister) << ";\n"
        << inner << "source = " << int(showSource) << ";\n" << inner << "disasm = " << int(showDisasm) << ";\n"
        << inner << "memory = " << int(showMemory) << ";\n";
    out << pad << ");\n";
    return true;
}

// Returns true for a foreign block as well, so the result doesn't tell whether settings were
// applied.
bool ProfilingManager::ReadSessionBlock(const cfg_block* block)
{
    if (!block || std::strcmp(block->Name(), "Profiling") != 0)
        return true;
    const struct {
        const char* key;
        bool ProfilingManager::*setting;
    } keys[] = {{"enabled", &ProfilingManager::enabled},
                {"register", &ProfilingManager::showRegister},
                {"source", &ProfilingManager::showSource},
                {"disasm", &ProfilingManager::showDisasm},
                {"memory", &ProfilingManager::showMemory}};
    for (const cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list))
        for (const cfg_item* item = list->first; item; item = cfg_next_item(item)) {
            if (!item->hasKey)
                continue;
            // Text is off only when it is exactly "0"; a real or an integer is off when it is
            // zero.
            const bool on = item->type == CFG_STRING || item->type == CFG_WORD ? item->text != "0"
                            : item->type == CFG_REAL                       ? item->real != 0
                                                                           : item->integer != 0;
            // Keys match in either case, and unknown keys are skipped.
            for (const auto& k : keys)
                if (strcasecmp(item->Key(), k.key) == 0)
                    Change(this->*k.setting, on);
        }
    return true;
}

void ProfilingManager::Change(bool& setting, bool value)
{
    if (setting == value)
        return;
    setting = value;
    // Never cleared again: a setting switched off and back on is still written to the session.
    writeSession = true;
    emit SignalSettingsChanged();
}

void ProfilingManager::SetProfilingEnabled(bool on) { Change(enabled, on); }
void ProfilingManager::ShowRegisterProfiling(bool on) { Change(showRegister, on); }
void ProfilingManager::ShowSourceProfiling(bool on) { Change(showSource, on); }
void ProfilingManager::ShowDisassemblyProfiling(bool on) { Change(showDisasm, on); }
void ProfilingManager::ShowMemoryProfiling(bool on) { Change(showMemory, on); }
