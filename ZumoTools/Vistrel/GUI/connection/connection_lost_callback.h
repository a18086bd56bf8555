// What a callback object may offer a remote target's proxy beside its callbacks: word that the
// connection to the simulation closed without the simulation ending it (the simulator died).
// A callback object without it hears killInterface instead.
#pragma once

#include "framework/registry/ca_interface.h"

class ConnectionLostCallback : public rezoza::CAInterface
{
public:
    static const char* IFNAME() { return "vistrel.ConnectionLostCallback"; }
    static uint32_t IFREVISION() { return 0; }

    virtual void connectionLost() = 0;
};
