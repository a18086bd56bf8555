// The simulation callback a target list hands to its model: the model calls it from the
// simulation's own thread, and it passes the news on to the application kernel as posted
// events (1201 message, 1202 killed, 1203 shut down), never touching GUI objects itself.
#pragma once

#include "debug/zumo/zumo_interface.h"
#include "framework/registry/ca_interface.h"

class TargetList;

class Zumo2SimulationCallback : public rezoza::ZumoSimulationCallback
{
public:
    explicit Zumo2SimulationCallback(TargetList* owner);
    ~Zumo2SimulationCallback() override = default;
    Zumo2SimulationCallback(const Zumo2SimulationCallback&) = delete;
    Zumo2SimulationCallback& operator=(const Zumo2SimulationCallback&) = delete;

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void simMessage(const char* message) override;
    void simShutdown() override;
    void simKilled() override;

private:
    TargetList* owner_;
    rezoza::CAInterfaceRegistry registry_{"Zumo2SimulationCallback", true};
};
