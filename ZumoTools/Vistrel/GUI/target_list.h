// The targets of an opened model library or connection, as the kernel keeps them. This is the
// least form the kernel needs; opening libraries and connections fills it in later.
#pragma once

#include "debug/zumo/zumo_types.h"

#include <QString>
#include <stdexcept>
#include <string>
#include <vector>

class ModelParameters;

class TargetInfo
{
public:
    TargetInfo() = default;
    TargetInfo(const std::string& instanceName, bool executesSoftware);

    bool ExecutesSoftware() const { return targetInfo.executesSoftware != 0; }
    // Clears the loaded mark when the name changes.
    void SetApplicationFile(const QString& name);

    std::string instanceName;
    rezoza::ZumoTargetInfo_t targetInfo;
    ModelParameters* modelParameters = nullptr;
    bool connected = false;
    bool selected = false;
    QString applicationFile;
    bool loaded = false;
};

class TargetList
{
public:
    // connection: the targets come from a running simulation, not a library file.
    explicit TargetList(bool connection);
    ~TargetList();
    TargetList(const TargetList&) = delete;
    TargetList& operator=(const TargetList&) = delete;

    // Loads the model library (or the client library when null); throws std::runtime_error.
    void Open(const char* libraryPath);
    bool HasConfigurableParameters() const;
    void SelectSoftwareTargets();
    TargetInfo* FindTarget(const std::string& instanceName) const;
    TargetInfo* FindFirstSoftwareTarget() const;
    TargetInfo* GetTarget(size_t index) const;
    bool AnySelected() const;
    bool AnyConnected() const;
    void SetAllSelected(bool on);
    // No further simulation callbacks arrive after this.
    void RemoveSimulationCallback();
    // Takes ownership of target.
    void AddTarget(TargetInfo* target);

    std::vector<TargetInfo*> targets; // owned; entries may be null
    QString libraryPath;
    bool connection;
    bool cancelled = false;
};
