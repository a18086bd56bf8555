#include "peripherals/terminals/telnet_io.h"

#include "peripherals/terminals/raw_terminal.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

TelnetIO::~TelnetIO()
{
    if (socketIO)
        socketIO->setEventHandler(nullptr);
}

void TelnetIO::onConnect(int clientSocket)
{
    socket_ = clientSocket;
    state_ = State::Data;
    if (negotiate) {
        // The five requests go out together and nothing waits for the answers: they arrive with
        // the input, where the parser takes them out, so a client that never answers holds
        // neither the terminal nor the end of the run.
        const uint8_t requests[] = {IAC, DO, OPT_SGA,    IAC, WILL, OPT_SGA, IAC, DO, OPT_BINARY,
                                    IAC, WILL, OPT_BINARY, IAC, WILL, OPT_ECHO};
        (void)!::send(clientSocket, requests, sizeof requests, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    flowControlBefore_ = terminal_->ctsFlowControlEnabled();
    terminal_->setCTSFlowControl(true);
}

// A client that leaves (a port scan, a telnet closed at once) leaves the output as it found it:
// without a client to come, flow control left on would hold the UART for ever.
void TelnetIO::onDisconnect()
{
    socket_ = -1;
    terminal_->setCTSFlowControl(flowControlBefore_);
}

// Requests for options this side did not offer are refused; answers to its own are taken as
// they come and need no reply.
void TelnetIO::answerRequest(uint8_t command, uint8_t option)
{
    uint8_t reply = 0;
    if (command == DO && option != OPT_SGA && option != OPT_BINARY && option != OPT_ECHO)
        reply = WONT;
    else if (command == WILL && option != OPT_SGA && option != OPT_BINARY)
        reply = DONT;
    if (reply && socket_ >= 0) {
        const uint8_t answer[3] = {IAC, reply, option};
        if (socketIO)
            socketIO->queueReply(answer, 3);
        else
            (void)!::send(socket_, answer, 3, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

uint32_t TelnetIO::onReceive(uint8_t* buffer, uint32_t length)
{
    if (!negotiate)
        return length;
    uint32_t out = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t b = buffer[i];
        switch (state_) {
        case State::Data:
            if (b == IAC)
                state_ = State::Command;
            else
                buffer[out++] = b;
            break;
        case State::Command:
            if (b == IAC) {
                buffer[out++] = IAC;
                state_ = State::Data;
            } else if (b >= WILL && b <= DONT) {
                command_ = b;
                state_ = State::Option;
            } else if (b == SB) {
                state_ = State::Sub;
            } else {
                state_ = State::Data;  // a two-byte command (NOP, AYT, GA ...): dropped
            }
            break;
        case State::Option:
            answerRequest(command_, b);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == IAC)
                state_ = State::SubCommand;
            break;
        case State::SubCommand:
            state_ = b == SE ? State::Data : State::Sub;
            break;
        }
    }
    return out;
}

uint32_t TelnetIO::onSend(uint8_t* buffer, uint32_t length, uint32_t capacity)
{
    if (!negotiate)
        return length;
    uint32_t extra = 0;
    for (uint32_t i = 0; i < length; ++i)
        extra += buffer[i] == IAC;
    if (extra == 0)
        return length;
    // Doubled from the end backwards, in place; the caller leaves room for every byte twice.
    uint32_t total = length + extra;
    if (total > capacity)
        return length;
    uint32_t w = total;
    for (uint32_t i = length; i-- > 0;) {
        buffer[--w] = buffer[i];
        if (buffer[i] == IAC)
            buffer[--w] = IAC;
    }
    return total;
}

// Every 0xFF of the output went out doubled, so an odd count before offset splits a pair.
bool TelnetIO::insideCharacter(const uint8_t* wire, size_t offset)
{
    if (!negotiate)
        return false;
    size_t doubled = 0;
    for (size_t i = 0; i < offset; ++i)
        doubled += wire[i] == IAC;
    return doubled % 2 != 0;
}
