// The component debug interface: the operations a debugger calls on one component (listed in
// zumo_calls.h), and the callback object through which it is told of events. Clients reach
// implementations only through ObtainInterface; the order of the virtual operations is a binary
// contract.
#pragma once

#include <cstdint>

#include "debug/zumo/zumo_calls.h"
#include "framework/records/zumo_types.h"
#include "framework/registry/ca_interface.h"

#define KT_ZUMO_PURE(id, result, name, parameters, arguments) virtual result name parameters = 0;

namespace rezoza {

// Receives what a disassembler call reports, during that call.
class ZumoDisassemblerCB : public CAInterface
{
public:
    virtual void ReceiveModeName(uint32_t mode, const char* name) = 0;
    virtual void ReceiveSourceReference(ZumoLocation_t address, const char* sourceFile, uint32_t sourceLine) = 0;
    virtual void ReceiveDisassembly(ZumoLocation_t address, const char* opcodes, const char* disassembly) = 0;
};

// A target's disassembler; results that come in numbers go to the caller's callback object.
// Statuses are ZumoDisassemblerStatus_t values.
class ZumoDisassembler : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoDisassembler2"; }
    static uint32_t IFREVISION() { return 0; }

    KT_ZUMO_DISASSEMBLER_CALLS(KT_ZUMO_PURE)
};

class ZumoCallbackObj : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoCallbackObj2"; }
    static uint32_t IFREVISION() { return 0; }

    KT_ZUMO_CALLBACK_CALLS(KT_ZUMO_PURE)
};

class Zumo : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.Zumo2"; }
    static uint32_t IFREVISION() { return 0; }

    // The operations, in the order of their slots.
    KT_ZUMO_CALLS(KT_ZUMO_PURE)
};

// Profiling of a target. The calls without a desired count take the capacity of their result
// array from the count argument on entry (in/out); the registration slots take an object of
// the caller's that the target keeps until it is withdrawn.
class ZumoProfiling : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoProfiling2"; }
    static uint32_t IFREVISION() { return 0; }

    KT_ZUMO_PROFILING_CALLS(KT_ZUMO_PURE)
};

// Each call as the member of its interface that makes it, for code that makes a call from its tag:
// (target.*ZumoMethod<C>::member)(arguments...).
template <ZumoCall C>
struct ZumoMethod;
template <ZumoProfilingCall C>
struct ZumoProfilingMethod;
#define KT_ZUMO_METHOD(Method, Interface, Call, id, result, name, parameters, arguments)                             \
    template <>                                                                                                       \
    struct Method<Call::id>                                                                                           \
    {                                                                                                                 \
        static constexpr result(Interface::*member) parameters = &Interface::name;                                    \
    };
#define KT_ZUMO_CALL_METHOD(...) KT_ZUMO_METHOD(ZumoMethod, Zumo, ZumoCall, __VA_ARGS__)
#define KT_ZUMO_PROFILING_METHOD(...) KT_ZUMO_METHOD(ZumoProfilingMethod, ZumoProfiling, ZumoProfilingCall, __VA_ARGS__)
KT_ZUMO_CALLS(KT_ZUMO_CALL_METHOD)
KT_ZUMO_PROFILING_CALLS(KT_ZUMO_PROFILING_METHOD)
#undef KT_ZUMO_PROFILING_METHOD
#undef KT_ZUMO_CALL_METHOD
#undef KT_ZUMO_METHOD

// Told of a failed factory or simulation operation.
class ZumoErrorCallback : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoErrorCallback2"; }
    static uint32_t IFREVISION() { return 0; }

    virtual void Error(uint32_t severity, uint32_t errorCode, uint32_t parameterId, const char* message) = 0;
};

// Told what a simulation as a whole does.
class ZumoSimulationCallback : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoSimulationCallback2"; }
    static uint32_t IFREVISION() { return 0; }

    virtual void simMessage(const char* message) = 0;
    virtual void simShutdown() = 0;
    virtual void simKilled() = 0;
};

// One running simulation with its targets.
class ZumoSimulation : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoSimulation2"; }
    static uint32_t IFREVISION() { return 0; }

    // Ends the use of the simulation; with shutdown set the simulation ends too.
    virtual void Release(bool shutdown) = 0;
    virtual void AttachCallback(ZumoSimulationCallback* simulationCallback) = 0;
    virtual void DetachCallback(ZumoSimulationCallback* simulationCallback) = 0;
    virtual ZumoReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredCount, ZumoTargetInfo_t* infos,
                                        uint32_t* actualCount) = 0;
    // The target's interface; ask it for "rezoza.Zumo2".
    virtual CAInterface* GetTarget(uint32_t targetId) = 0;
};

// Makes simulations of one kind from parameter values.
class ZumoSimulationFactory : public CAInterface
{
public:
    virtual void Release() = 0;
    virtual const char* GetName() = 0;
    virtual const char* GetDescription() = 0;
    virtual ZumoReturn_t GetParameterInfos(uint32_t startIndex, uint32_t desiredCount, ZumoParameterInfo_t* infos,
                                           uint32_t* actualCount) = 0;
    // parameterValues ends with a record whose parameterID is 0xFFFFFFFF, or is null.
    // callbacksEnable: three flags (message, shutdown, killed).
    virtual ZumoSimulation* Instantiate(ZumoParameterValue_t* parameterValues, ZumoErrorCallback* errorCallback,
                                        ZumoSimulationCallback* simulationCallback, const uint8_t* callbacksEnable) = 0;
};

// Lists simulation factories and running simulations and selects one.
class ZumoBroker : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoBroker2"; }
    static uint32_t IFREVISION() { return 0; }

    virtual void Release() = 0;
    virtual ZumoReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredCount,
                                                ZumoSimulationFactory** factories, uint32_t* actualCount) = 0;
    virtual ZumoReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredCount, ZumoSimulationInfo_t* infos,
                                            uint32_t* actualCount) = 0;
    virtual ZumoSimulation* SelectSimulation(uint32_t simulationId, ZumoErrorCallback* errorCallback,
                                             ZumoSimulationCallback* simulationCallback,
                                             const uint8_t* callbacksEnable) = 0;
};

// Where a broker looks for simulations: "zumoclient://host[:port]".
class ZumoRemoteBroker : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoRemoteBroker2"; }
    static uint32_t IFREVISION() { return 0; }

    virtual ZumoReturn_t SetURL(const char* url) = 0;
    // buffer holds 1024 characters.
    virtual ZumoReturn_t GetURL(char* buffer) = 0;
};

} // namespace rezoza

#undef KT_ZUMO_PURE
