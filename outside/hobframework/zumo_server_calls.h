// The server's half of the remote component debug protocol for one call: the arguments are
// decoded within the frame, the call is made on the target, and the answer is written with
// its full layout whatever the status. A call whose arguments do not fit its layout is not
// made: it is answered with status 3 (zero results). Answers never hold more entries than
// asked for, and every buffer handed to a target is zero-filled first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug/zumo/zumo_interface.h"
#include "debug/zumo/zumo_wire.h"

namespace hob {

// What a call needs of the connection it arrived on.
class zumo_call_context
{
public:
    virtual ~zumo_call_context() {}
    // Registers the connection's callback forwarder with the target (call 4), or removes it (5).
    virtual rezoza::ZumoReturn_t add_callback(rezoza::Zumo* target, const char* flags) = 0;
    virtual rezoza::ZumoReturn_t remove_callback(rezoza::Zumo* target) = 0;
    // The client has console input for a waiting input callback (call 107).
    virtual void console_input_notified() = 0;
    // Calls 161 and 165: with endSimulation the simulation ends, else the client detaches.
    virtual void shutdown(bool endSimulation) = 0;
    // The interface reference count after adding delta (calls 0 and 1).
    virtual uint16_t reference(int delta) = 0;
    // The broker channel's calls.
    virtual uint64_t select_simulation(uint32_t simulationId, uint64_t errorHandle, uint64_t simulationHandle,
                                       const uint8_t* enable) = 0;
    virtual bool simulation_handle(uint64_t handle) = 0;
    virtual std::vector<rezoza::ZumoTargetInfo_t> target_infos() = 0;
};

enum class zumo_call_outcome { answered, not_answered };

// Serves the call of type with the arguments in args on target (null: the connection has no
// target, every call answers status 7). The answer's results and status are appended to answer,
// after the header the caller wrote. broker: the connection is a broker channel.
zumo_call_outcome serve_zumo_call(ZumoWire& codec, uint32_t type, rezoza::WireIn& args, rezoza::Zumo* target,
                                  bool broker, zumo_call_context& context, rezoza::WireOut& answer);

// The version in a "QODI_VERSION major.minor" bypass call's arguments, 0 when they hold no
// such command or name a version the codec does not know.
uint32_t announced_version(const uint8_t* args, size_t size);

} // namespace hob
