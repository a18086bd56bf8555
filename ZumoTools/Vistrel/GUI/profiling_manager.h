// The user's profiling display settings of one target, and which kinds of profiling the target
// supports. Created by the engine and owned by it.
#pragma once

#include <QObject>
#include <QTextStream>

class DebugEngine;
struct cfg_block;

class ProfilingManager : public QObject
{
    Q_OBJECT
public:
    explicit ProfilingManager(DebugEngine* engine);

    bool IsProfilingSupported() const;
    bool IsApplicationProfilingSupported() const;
    bool IsInstructionProfilingSupported() const;
    bool IsProfilingEnabled() const;
    bool Enabled() const { return enabled; }
    // The "Profiling" block of the target's session entry, indented by indent blanks; written
    // once the user (or a session read before) changed a setting, so that untouched targets
    // keep their sessions short.
    bool WriteSessionBlock(QTextStream& out, int indent) const;
    // Applies a "Profiling" block; a missing block or one of another name changes nothing.
    bool ReadSessionBlock(const cfg_block* block);
    bool ShowsRegisterProfiling() const { return showRegister; }
    bool ShowsSourceProfiling() const { return showSource; }
    bool ShowsDisassemblyProfiling() const { return showDisasm; }
    bool ShowsMemoryProfiling() const { return showMemory; }

public slots:
    void SetProfilingEnabled(bool on);
    void ShowRegisterProfiling(bool on);
    void ShowSourceProfiling(bool on);
    void ShowDisassemblyProfiling(bool on);
    void ShowMemoryProfiling(bool on);

signals:
    void SignalSettingsChanged();

private:
    void Change(bool& setting, bool value);

    DebugEngine* engine;
    bool writeSession = false;
    bool enabled = true, showRegister = true, showSource = true, showDisasm = true, showMemory = true;
};
