// The user's profiling display settings of one target, and which kinds of profiling the target
// supports. Created by the engine and owned by it.
#pragma once

#include <QObject>
#include <QTextStream>

class DebugEngine;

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
    // The "Profiling" block of the target's session entry, indented by indent blanks.
    bool WriteSessionBlock(QTextStream& out, int indent) const;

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
    bool enabled = true, showRegister = true, showSource = true, showDisasm = true, showMemory = true;
};
