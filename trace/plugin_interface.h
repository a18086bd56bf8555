// The trace plug-in protocol: the factory a plug-in library exports, the instances it makes, and
// what the loader hands them: the simulation-wide trace interface, which lists every component's
// trace interface, and the run control through which an instance asks for the run to end.
// The order of the virtual operations is part of the contract with separately built plug-ins.
#pragma once

#include <cstdint>

#include "framework/records/zumo_types.h"
#include "framework/registry/ca_interface.h"

namespace Xolt {
namespace v0 {

class PluginInstance;

class PluginFactory : public rezoza::CAInterface
{
public:
    ~PluginFactory() override {}
    static const char* IFNAME() { return "PluginFactory0"; }
    static uint32_t IFREVISION() { return 1; }

    virtual uint32_t GetNumberOfParameters() = 0;
    // Copies GetNumberOfParameters() records; a status of rezoza::ZumoReturn_t.
    virtual uint32_t GetParameterInfos(rezoza::ZumoParameterInfo_t* destination) = 0;
    // Values are matched by parameter id; the array is read during the call only.
    virtual PluginInstance* Instantiate(const char* instanceName, uint32_t count,
                                        const rezoza::ZumoParameterValue_t* values) = 0;
    virtual void Release() = 0;
    virtual const char* GetType() = 0;
};

class PluginInstance : public rezoza::CAInterface
{
public:
    ~PluginInstance() override {}
    static const char* IFNAME() { return "PluginInstance0"; }
    static uint32_t IFREVISION() { return 1; }

    // The simulation offers "SystemTraceInterface1"; a status of rezoza::ZumoReturn_t.
    virtual uint32_t RegisterSimulation(rezoza::CAInterface* simulation) = 0;
    virtual void Release() = 0;
    virtual const char* GetName() = 0;
};

} // namespace v0

namespace v1 {

class PluginFactory : public v0::PluginFactory
{
};

class PluginInstance : public v0::PluginInstance
{
public:
    // Kept free for later use of the protocol: the first and last answer 0, the second whether
    // the revision given is 0.
    virtual uint32_t ReservedOperation() = 0;
    virtual bool SupportsRevision(uint32_t revision) = 0;
    virtual uint32_t ReservedOperation2() = 0;
};

// Every component that has a trace interface, by index; offered by the loader.
class SystemTraceInterface : public rezoza::CAInterface
{
public:
    ~SystemTraceInterface() override {}
    static const char* IFNAME() { return "SystemTraceInterface1"; }
    static uint32_t IFREVISION() { return 0; }

    virtual int32_t GetNumOfTraceComponents() = 0;
    // The component's dotted instance name.
    virtual const char* GetComponentTraceName(uint32_t index) = 0;
    virtual void* Reserved() = 0;
    // An interface of the component that gives its "ComponentTraceInterface1".
    virtual rezoza::CAInterface* GetComponentTrace(uint32_t index) = 0;
};

// Offered by the loader beside the system trace interface: an instance that wants the run to
// end calls this from its event callback instead of leaving the process there.
class PluginRunControl : public rezoza::CAInterface
{
public:
    ~PluginRunControl() override {}
    static const char* IFNAME() { return "PluginRunControl0"; }
    // Revision 1 added ReportError.
    static uint32_t IFREVISION() { return 1; }

    // Ends the run as soon as the simulation can stop, with at least this exit code.
    virtual void RequestExit(int32_t exitCode, const char* who) = 0;
    // An error of the instance's own (its output lost): reported as the simulation's errors are,
    // so that the run ends with exit code 1; the run goes on.
    virtual void ReportError(const char* who, const char* text) = 0;
};

} // namespace v1
} // namespace Xolt
