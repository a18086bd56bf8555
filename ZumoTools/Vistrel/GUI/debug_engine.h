// The debug engine of one target and its GUI facade, in the least form the kernel and the run
// modes need: their fields, ownership and shutdown events. Driving a target comes later.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <string>

class DebugEngineInterface;
class OrielKernel;
class TargetInfo;

class DebugEngine : public QObject
{
    Q_OBJECT
public:
    DebugEngine(OrielKernel* kernel, const std::string& instanceName);
    // Deletes the engine's interfaces.
    ~DebugEngine() override;

    // Binds the engine to its target; throws std::runtime_error on failure.
    void LoadModel(TargetInfo* target);
    // The next GUI facade of this engine (it registers itself with the kernel).
    DebugEngineInterface* CreateInterface();
    // false for an empty or missing file or an engine without target interface.
    bool LoadApplication(const QString& file, bool debugInfoOnly, bool siblingCores,
                         bool keepSiblingPC);
    // 4 not ready, 8 the remote target's application was loaded, 0 it names none.
    int AdoptRemoteApplication();
    void ReportStatistics();
    void SetCoreClocked(bool clocked);
    bool HasTargetInterface() const { return false; }

    OrielKernel* kernel;
    QString instanceName;
    std::string targetName;
    QString modelDirectory;
    bool connected;          // reached through a running simulation
    bool applicationLoaded = false;
    QString applicationFile; // absolute
    TargetInfo* target = nullptr;
    QList<QPointer<DebugEngineInterface>> interfaces;
};

class DebugEngineInterface : public QObject
{
    Q_OBJECT
public:
    explicit DebugEngineInterface(DebugEngine* engine);
    DebugEngine* Engine() const { return engine; }

    void Run();
    void StepNCycles(uint64_t cycles, bool flag);

signals:
    void SignalPromptLoadApplication();

private:
    QPointer<DebugEngine> engine;
};
