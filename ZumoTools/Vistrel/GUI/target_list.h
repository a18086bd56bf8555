// One opened model as the debugger sees it: a model library loaded into the process, or a
// connection to a running simulation through the client broker. The list owns the way into the
// model (library, broker, factory, simulation), one TargetInfo per core or component, the
// parameters handed to the model and the model's error and simulation callbacks.
#pragma once

#include "debug/zumo/zumo_interface.h"
#include "framework/records/zumo_types.h"
#include "framework/registry/ca_interface.h"

#include <QString>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

class ModelParameters;
class QTextStream;
struct cfg_block;
class QoParameterRoot;
class TargetList;
class ZumoCrashGuard;
class Zumo2SimulationCallback;

class TargetInfo
{
public:
    explicit TargetInfo(TargetList* owner = nullptr);
    // For lists built by hand: a target of that instance path.
    TargetInfo(const std::string& instanceName, bool executesSoftware);
    virtual ~TargetInfo();
    TargetInfo(const TargetInfo&) = delete;
    TargetInfo& operator=(const TargetInfo&) = delete;

    bool ExecutesSoftware() const { return targetInfo.executesSoftware != 0; }
    // The target's guarded interface (the call logger around it with --zumo-log), made once and
    // cached; null without owner. Throws std::runtime_error.
    rezoza::Zumo* GetTarget();
    // Deletes what GetTarget made; the next GetTarget makes a new guard. The engine that was
    // handed the interface calls this when it unbinds.
    void ReleaseTarget();
    // Asks the target which application it holds.
    void ReadApplicationFile();
    // Clears the loaded mark when the name changes.
    void SetApplicationFile(const QString& name);
    // true when the model loaded the application file; throws std::runtime_error with the
    // model's message.
    bool LoadApplication();
    void SetParameters(const std::vector<rezoza::ZumoParameterInfo_t>& infos, const std::string& instancePath);

    // Builds the live targets from the simulation: instantiated in process, or selected over
    // the connection. Throws std::runtime_error.
    static bool CreateZumo2TargetInfos(TargetList* list, bool connect, uint32_t simulationId);

    std::string instanceName;
    rezoza::ZumoTargetInfo_t targetInfo;
    ModelParameters* modelParameters = nullptr; // owned
    TargetList* owner = nullptr;
    bool connected = false; // a debug engine is bound to the target
    bool selected = false;
    QString applicationFile;
    bool loaded = false;

private:
    ZumoCrashGuard* guard_ = nullptr;
    rezoza::Zumo* interface_ = nullptr; // the guard, or the logger around it
};

class TargetList : public rezoza::ZumoErrorCallback
{
public:
    // connection: the targets come from a running simulation, not a library file.
    explicit TargetList(bool connection);
    ~TargetList() override;
    TargetList(const TargetList&) = delete;
    TargetList& operator=(const TargetList&) = delete;

    // Loads the model library (or, with null, makes the client broker) and reads the factory's
    // parameters; throws std::runtime_error.
    bool OpenLibrary(const char* libraryPath);
    bool CreateBroker();
    bool ReadFactoryParameters();
    bool ConnectSimulation(uint32_t simulationId);
    void MergeParameters();

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void Error(uint32_t severity, uint32_t errorCode, uint32_t parameterId, const char* message) override;

    TargetInfo* GetTarget(size_t index) const;
    TargetInfo* FindTarget(const std::string& instanceName) const;
    TargetInfo* FindExecutingTarget() const;
    bool AnyBound() const;
    bool AnySelected() const;
    void SetAllSelected(bool on);
    void SelectExecutingTargets();
    bool HasParameters() const;
    // Sets INSTANCE.PARAM=VALUE pairs; true when some init-time value changed. Throws
    // std::runtime_error naming what failed and the instances there are.
    bool SetParametersByInstance(const std::map<std::string, std::string>& map);
    // A new tree of one target's (or every target's) parameters, owned by the caller; null
    // without targets.
    QoParameterRoot* BuildParameterTree(TargetInfo* only, bool readOnlyInitTime, bool everyTarget) const;
    bool ApplyParameterTree(QoParameterRoot* root);
    // The parameter values of a session's "Library" block (string items of its "Parameters"
    // block); false with the reason when the list has no model to take them.
    bool ApplySessionParameters(const cfg_block* block, std::string& errorText);
    bool ReadSessionEntry(const cfg_block* block, std::string& errorText)
    {
        return ApplySessionParameters(block, errorText);
    }
    // The "Library" block of a session file; false (nothing written) for a connection.
    bool WriteSessionLibrary(QTextStream& out, int indent, const QString& sessionDirectory) const;
    void PrintInstances(bool withValues) const;
    void PrintParameters() const;
    void RemoveSimulationCallback();
    // Takes ownership of target.
    void AddTarget(TargetInfo* target);

    // The names the application kernel uses for the operations above.
    void Open(const char* path) { OpenLibrary(path); }
    bool HasConfigurableParameters() const { return HasParameters(); }
    void SelectSoftwareTargets() { SelectExecutingTargets(); }
    TargetInfo* FindFirstSoftwareTarget() const { return FindExecutingTarget(); }
    bool AnyConnected() const { return AnyBound(); }
    bool ApplyParameterSettings(const std::map<std::string, std::string>& map)
    {
        return SetParametersByInstance(map);
    }

    std::vector<TargetInfo*> targets;    // live targets; entries may be null
    std::vector<TargetInfo*> allTargets; // every target made; owns them
    std::map<std::string, size_t> indexByName;
    QString libraryPath;
    void* library = nullptr;
    std::unique_ptr<ModelParameters> combinedParameters;
    rezoza::ZumoBroker* broker = nullptr;
    rezoza::ZumoSimulationFactory* factory = nullptr;
    rezoza::ZumoSimulation* simulation = nullptr;
    std::unique_ptr<Zumo2SimulationCallback> simulationCallback;
    bool connection;
    bool cancelled = false; // the simulation ended or debugging of it was terminated
    // Release the simulation with a shut-down request (the debugger started its program).
    bool shutdownOnRelease = false;
    std::string errorText;
    uint32_t errorSeverity = 0;
    std::set<std::string> warnings;

private:
    rezoza::CAInterfaceRegistry registry_{"TargetList", true};
};
