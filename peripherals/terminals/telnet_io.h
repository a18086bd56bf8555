// The connection handler of a telnet terminal. On connection it asks the client for suppressed
// go-ahead and binary transmission both ways and offers to echo, then switches the terminal's
// CTS flow control on, as long as the client stays. In telnet mode the data stream is telnet's: commands from the client are
// taken out of the input (IAC IAC gives one 0xFF byte), options nobody asked for are refused,
// and 0xFF bytes of the output are doubled. Other modes pass bytes unchanged.
#pragma once

#include "peripherals/terminals/socket_io.h"

#include <cstdint>

class RawTerminal;

class TelnetIO : public SocketIO::EventHandler
{
public:
    enum : uint8_t
    {
        IAC = 0xFF,
        DONT = 0xFE,
        DO = 0xFD,
        WONT = 0xFC,
        WILL = 0xFB,
        SB = 0xFA,
        SE = 0xF0,
        OPT_BINARY = 0,
        OPT_ECHO = 1,
        OPT_SGA = 3,
    };

    explicit TelnetIO(RawTerminal* terminal) : terminal_(terminal) {}
    ~TelnetIO() override;

    void onConnect(int clientSocket) override;
    void onDisconnect() override;
    uint32_t onReceive(uint8_t* buffer, uint32_t length) override;
    uint32_t onSend(uint8_t* buffer, uint32_t length, uint32_t capacity) override;
    bool insideCharacter(const uint8_t* wire, size_t offset) override;

    SocketIO* socketIO = nullptr;
    bool negotiate = true;  // the terminal's mode is "telnet"

private:
    void answerRequest(uint8_t command, uint8_t option);

    RawTerminal* terminal_;
    int socket_ = -1;
    bool flowControlBefore_ = false;  // the terminal's flow control when the client came
    // Where the input parser stands in a command that may span receives.
    enum class State : uint8_t { Data, Command, Option, Sub, SubCommand } state_ = State::Data;
    uint8_t command_ = 0;
};
