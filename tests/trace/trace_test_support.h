// A component debug object as the trace tests need it: it embeds the component's trace
// registry, is the registry's parent and answers "rezoza.Zumo2" with itself.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "trace/component_trace.h"

namespace trace_test {

class FakeDebugObject : public rezoza::CAInterface, public mn::ComponentTraceHost
{
public:
    explicit FakeDebugObject(const char* instanceName, const char* targetName = "FakeTarget",
                             const char* version = "1.2.3")
        : instanceName_(instanceName), targetName_(targetName), version_(version)
    {
        trace.setParentInterface(this);
    }

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        std::string n = ifName ? ifName : "";
        if (n == "rezoza.Zumo2" && minRev == 0)
            return this;
        if (n == "mn.ComponentTrace" && minRev == 0)
            return &trace;
        if (n == "ComponentTraceInterface1" && minRev <= 2) {
            if (actualRev)
                *actualRev = 2;
            return &trace;
        }
        return nullptr;
    }

    const char* getTraceInstanceName() const override { return instanceName_.c_str(); }

    uint32_t getTraceTargetFeatures(rezoza::ZumoTargetFeatures_t* f) override
    {
        ++featureCalls;
        if (failFeatures)
            return rezoza::ZUMO_STATUS_GeneralError;
        std::memset(f, 0, sizeof *f);
        std::strncpy(f->targetName, targetName_.c_str(), sizeof f->targetName - 1);
        std::strncpy(f->targetVersion, version_.c_str(), sizeof f->targetVersion - 1);
        return rezoza::ZUMO_STATUS_OK;
    }

    int featureCalls = 0;
    bool failFeatures = false;
    mn::ComponentTrace trace; // destroyed first: it may still ask its parent nothing then

private:
    std::string instanceName_;
    std::string targetName_;
    std::string version_;
};

// Sets or clears an environment variable for the life of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

} // namespace trace_test
