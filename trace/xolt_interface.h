// The model trace interface: what a trace plug-in sees of a component's trace sources.
// Plug-ins hold only pointers to these; every object behind them belongs to the component.
// The order of the virtual operations is part of the contract with separately built plug-ins.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/registry/ca_interface.h"

namespace Xolt {
namespace v1 {

enum FieldType : uint32_t
{
    Unsigned = 0,
    Signed = 1,
    Bool = 2,
    Enum = 3,
    Float = 4,
    String = 5
};

// Status codes of the registration operations.
enum : uint32_t
{
    StatusOk = 0,
    StatusRefused = 1,
    StatusNotRegistered = 3
};

struct EnumElement
{
    uint32_t value;
    const char* name;
};

class TraceSource;
class EventClass;
class EventFieldType;

// Called once per event of the class; the record is valid only during the call.
typedef void (*EventCallback)(void* userData, const EventClass* eventClass, const uint8_t* record);

class ComponentTraceInterface : public rezoza::CAInterface
{
public:
    ~ComponentTraceInterface() override {}
    static const char* IFNAME() { return "ComponentTraceInterface1"; }
    static uint32_t IFREVISION() { return 2; }

    virtual uint32_t GetNumOfTraceSources() = 0;
    virtual TraceSource* GetTraceSourceByName(const char* name) = 0;
    virtual TraceSource* GetTraceSource(uint32_t index) = 0;
    virtual void* Reserved() = 0;
    virtual const char* GetTargetName() = 0;
    virtual const char* GetTargetVersion() = 0;
};

class TraceSource
{
public:
    virtual ~TraceSource() {}
    virtual int32_t getSourceIndex() = 0;
    virtual const char* GetName() const = 0;
    virtual const char* GetDescription() const = 0;
    virtual uint32_t GetNumFields() const = 0;
    virtual const EventFieldType* GetFieldByName(const char* name) const = 0;
    virtual const EventFieldType* GetField(uint32_t index) const = 0;
    virtual EventClass* CreateEventClass(uint32_t mask) = 0;
    virtual uint32_t RegisterCounter(uint32_t* counter) = 0;
    virtual uint32_t RegisterCounter(uint64_t* counter) = 0;
    virtual uint32_t UnregisterCounter(uint32_t* counter) = 0;
    virtual uint32_t UnregisterCounter(uint64_t* counter) = 0;
    virtual void UnregisterAll() {}
};

class TraceSource_XoltExt : public TraceSource
{
public:
    ~TraceSource_XoltExt() override {}
    using TraceSource::RegisterCounter;
    using TraceSource::UnregisterCounter;
    virtual uint32_t RegisterCounter(std::atomic<uint64_t>* counter) = 0;
    virtual uint32_t UnregisterCounter(std::atomic<uint64_t>* counter) = 0;
};

class EventClass
{
public:
    virtual ~EventClass() {}
    virtual uint16_t GetId() const = 0;
    virtual TraceSource* GetSource() const = 0;
    virtual uint32_t GetMask() const = 0;
    virtual uint32_t GetRecordSize() const = 0;
    virtual uint32_t GetNumFields() const = 0;
    virtual const EventFieldType* GetField(uint32_t position) const = 0;
    virtual int32_t GetFieldIndex(const char* name) const = 0;
    virtual uint32_t GetFieldOffset(uint32_t position) const = 0;
    virtual uint32_t RegisterCallback(EventCallback callback, void* userData) = 0;
    virtual uint32_t UnregisterCallback(EventCallback callback, void* userData) = 0;
    virtual uint32_t DumpState(EventCallback callback, void* userData) = 0;
};

class EventClass_XoltExt : public EventClass
{
public:
    ~EventClass_XoltExt() override {}
    virtual uint32_t ReservedExt() = 0;
};

class EventFieldType
{
public:
    virtual ~EventFieldType() {}
    virtual TraceSource* GetSource() const = 0;
    virtual uint32_t GetIndex() const = 0;
    virtual const char* GetName() const = 0;
    virtual const char* GetDescription() const = 0;
    virtual uint32_t GetType() const = 0;
    virtual uint16_t GetSize() const = 0;
    virtual uint16_t GetMaxSize() const = 0;
    virtual uint32_t GetNumEnumElements() const = 0;
    virtual EnumElement GetEnumElement(uint32_t position) const = 0;
    virtual const char* LookupEnumName(uint32_t value) const = 0;
};

} // namespace v1
} // namespace Xolt
