// The transport of the instance debug interface as the library sees it: where finished messages
// are handed over, and how an instance is connected to it.
#pragma once

#include <cstdint>

#include "debug/vantor/vantor_error.h"

namespace vantor {
namespace r0main {

// Told when simulation time starts or stops running.
class VANTOR_VISIBLE VantorSimulationTimeListener {
public:
    virtual void simulationTimeRunningChanged(bool running) = 0;

protected:
    virtual ~VantorSimulationTimeListener() {}
};

class VANTOR_VISIBLE VantorInterface {
public:
    // Takes one finished U64JSON message (its size from its head word); the words are copied or
    // used before the call returns. Every message handed over is delivered at most once.
    virtual void vantorHandleMessage(const uint64_t* message) = 0;
    // Serves messages queued for the calling thread (waiting for one when wait is set);
    // E_current_thread_does_not_have_a_message_queue when the thread has no queue.
    virtual VantorErrorCode vantorProcessMessages(bool wait) = 0;
    // Opens a connection for one instance: messages addressed to the id stored in *connectionId
    // go to receiver until the connection is closed. The connection is a VantorInterface through
    // which the instance sends; null when the transport takes no more connections.
    virtual VantorInterface* vantorConnect(VantorInterface* receiver, uint64_t* connectionId) = 0;
    virtual void vantorDisconnect(VantorInterface* connection) = 0;
    // The global simulation-time event: the listener is told every change of the "RUNNING"
    // state; the current state is returned.
    virtual bool vantorSubscribeSimulationTime(VantorSimulationTimeListener* listener) = 0;
    virtual void vantorUnsubscribeSimulationTime(VantorSimulationTimeListener* listener) = 0;

protected:
    virtual ~VantorInterface() {}
};

}  // namespace r0main
}  // namespace vantor
