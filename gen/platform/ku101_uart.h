// The platform's serial port: a register block with receive and transmit FIFOs, a character
// engine that moves one character each way per character time (or at once with untimed FIFOs),
// host files for its input and output, shutdown on EOT or a tag, and in-band commands that the
// target software ends with DC4.
#pragma once

#include "framework/component/scheduler_access.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"
#include "gen/platform/serial_commands.h"
#include "gen/platform/serial_text_matchers.h"
#include "trace/event_source.h"
#include "trace/toggle_xolt.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_KU101_Uart : public GeneratedComponent
{
public:
    Component_KU101_Uart(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Component_KU101_Uart() override;
    static const ComponentDescription& description() { return KU101_Uart_description; }

    // Register offsets.
    enum : uint32_t
    {
        UARTDR = 0x00,
        UARTRSR = 0x04,
        UARTFR = 0x18,
        UARTIBRD = 0x24,
        UARTFBRD = 0x28,
        UARTLCR_H = 0x2C,
        UARTCR = 0x30,
        UARTIFLS = 0x34,
        UARTIMSC = 0x38,
        UARTRIS = 0x3C,
        UARTMIS = 0x40,
        UARTICR = 0x44,
    };
    // UARTFR bits.
    enum : uint16_t
    {
        FR_CTS = 0x01,
        FR_DSR = 0x02,
        FR_DCD = 0x04,
        FR_BUSY = 0x08,
        FR_RXFE = 0x10,
        FR_TXFF = 0x20,
        FR_RXFF = 0x40,
        FR_TXFE = 0x80,
    };
    // UARTRIS bits.
    enum : uint32_t
    {
        RIS_CTS = 0x002,
        RIS_RX = 0x010,
        RIS_TX = 0x020,
        RIS_RT = 0x040,
        RIS_OE = 0x400,
    };

    uint32_t registerRead(uint32_t offset) override;
    void takeInputWithoutClock();
    void receiveCharacter();
    void registerWrite(uint32_t offset, uint32_t value) override;
    void registerWriteSized(uint32_t offset, uint32_t value, uint32_t widthLog2) override;

    // Data bits + stop bits + 1 start bit: the bit times of one character.
    uint32_t characterFrameBits() const { return wordLength_ + stopBits_ + 1u; }
    // Moves at most one character each way; the bit times until the next tick (0: stop).
    uint32_t characterTick();
    // The tick untimed FIFOs run at a register access (see the definition).
    void untimedTick();
    // The timer sub-instance's callback.
    uint32_t timerSignal();
    // Starts the character timer afresh for what there is to do, or stops it.
    void startCharacterClock();
    uint32_t inputPollTicks() const;

    // The matchers of the in-band listings.
    static bool matchPattern(const std::string& pattern, const std::string& text)
    {
        return matchSerialPattern(pattern, text);
    }
    static bool matchWildcard(const std::string& pattern, const std::string& text)
    {
        return matchSerialWildcard(pattern, text);
    }

    // Where in-band command output goes (bits: 1 information message, 2 standard output,
    // 4 standard error, 8 the serial line).
    uint32_t commandOutputMode() const { return dc4Mode_; }
    void commandOutput(const std::string& text);

    // Whether what it transmits goes to an output file (or standard output) besides the terminal.
    bool writesOutputFile() const { return !text("out_file").empty(); }
    // Whether a file is still open: the terminate closes them, or the destructor does.
    bool holdsFiles() const { return outputFile_ != nullptr || inputFile_ != nullptr; }

    // Counts for tests and tools.
    size_t receiveFifoLevel() const { return rx_.size(); }
    size_t transmitFifoLevel() const { return tx_.size(); }
    uint32_t fifoDepth() const { return fifoDepth_; }
    uint64_t tickCount() const { return tickCount_; }

protected:
    void fixSubInstanceParameters(uint32_t k, mn::Params& child) override;
    void clearRegisterState() override;
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    void behaviour_terminate() override;
    void behaviour_disconnect() override;
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override;
    uint32_t debugRegisterValue(uint32_t offset) override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    uint32_t afterParameterWrite(uint32_t id, uint64_t written) override;
    void afterTextParameterWrite(uint32_t id, const std::string& stored) override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kClockRate{*this, "clock_rate"};
    const ParameterId kBaudRate{*this, "baud_rate"};
    const ParameterId kUartEnable{*this, "uart_enable"};
    const ParameterId kUntimedFifos{*this, "untimed_fifos"};
    const ParameterId kUnbufferedOutput{*this, "unbuffered_output"};
    const ParameterId kShutdownOnEot{*this, "shutdown_on_eot"};
    const ParameterId kShutdownTag{*this, "shutdown_tag"};
    const ParameterId kHalt{*this, "halt"};
    const ParameterId kEnableDc4{*this, "enable_dc4"};
    const ParameterId kFlowControlMask{*this, "flow_ctrl_mask_en"};

    // A ring of at most 32 entries; capacity is the working depth (1 while FIFOs are off).
    struct Fifo
    {
        uint16_t slots[32] = {};
        uint32_t head = 0, count = 0;
        uint32_t capacity = 1;
        bool full() const { return count >= capacity; }
        bool empty() const { return count == 0; }
        size_t size() const { return count; }
        uint16_t front() const { return slots[head]; }
        void push(uint16_t v)
        {
            slots[(head + count) & 31] = v;
            ++count;
        }
        void pop()
        {
            head = (head + 1) & 31;
            --count;
        }
        void clear() { head = count = 0; }
    };

    // Parameters.
    uint32_t clockRate() const;
    uint32_t baudRate() const;
    bool flag(uint32_t id) const;
    // The switches the character paths look at, kept as parameter writes store them.
    bool untimed_ = true, unbuffered_ = false, shutdownOnEot_ = false;
    bool noCharacterTime_ = false; // set while untimedTick runs
    std::string text(const char* name) const;

    // Register bodies.
    uint32_t readData();
    void writeData(uint32_t value);
    void writeLineControl(uint32_t value);
    void writeControl(uint32_t value);
    void updateBaud();
    void updateInterrupt();
    void setFifosEnabled(bool enabled);
    void flushFifos();
    void setReceiveReady(bool ready);
    void writeSignals(bool rts);
    uint8_t readSignals();
    void setTimer(uint32_t ticks);
    void cancelTimer();

    // What the character timer is for: moving characters (one each way per character time; the
    // input poll, untimed without a divisor), watching for input that would raise a receive
    // interrupt (every kWatchMs, resting the host while the rest of the simulation waits), or
    // nothing: an idle UART's timer runs its longest interval, and ends no slice early.
    enum class ClockUse : uint8_t { None, Characters, Watch };
    ClockUse clockUse() const;
    // An enabled UART with a divisor, or untimed: the timer runs (slowly while idle).
    bool clockExists() const { return uartEnabled_ && (ibrd_ != 0 || untimed_); }
    bool fileInputWaiting() const;
    uint32_t ticksFor(ClockUse use) const;
    // Starts the timer when there is something to do and it is not already doing it.
    void wakeCharacterClock();
    void watchTick();
    // A program's look at the flag or data register, with a character clock: a character waiting
    // at the peer comes in at the next tick.
    void lookForInput();
    ClockUse timerUse_ = ClockUse::None;
    uint32_t armedTicks_ = 0; // the interval the timer was set to
    uint32_t armedPhase_ = 0; // and how far past a character clock beat it was set
    // The peer or the input file may hold a character: until a receive finds none.
    bool inputMayWait_ = true;
    uint64_t charactersIn_ = 0; // received since construction

    // Output to the file reaches it within a short time of being written (kFlushSeconds of
    // simulated time: at once where nothing else is due), each end of line and partial line alike.
    struct FlushTimer : mn::v1_scheduler::TimerCallback
    {
        Component_KU101_Uart* owner = nullptr;
        std::string name;
        const char* getName() override { return name.c_str(); }
        uint64_t timerExpired() override;
    };
    FlushTimer flushCallback_;
    std::unique_ptr<mn::v1_scheduler::Timer> flushTimer_;
    uint64_t flushTicks_ = 1;
    bool flushDue_ = false;
    double lastFlush_ = 0; // host seconds

    // Character paths.
    uint16_t readInputCharacter();
    void transmitted(uint8_t c);
    void sendTransmitFifo();
    void characterOutput(uint8_t c, bool lost);
    void endSimulation();
    // The in-band command shell (serial_command_shell.cpp).
    void executeCommand(const std::string& line);
    void listInstances(const std::string& pattern);
    void dumpRegisters(const SerialCommand& command);
    // Seconds since 1970 with microsecond resolution.
    static double wallClock();

    // Files.
    void openFiles();
    void closeFiles();
    void configureTraceToggle();
    void writeOutputByte(uint8_t c);
    void flushOutput();
    // A write to the output file failed (a full disk, the file size limit): said once per opening.
    void noteOutputFailure(int error);

    void declareTraceSources();

    // Internal ports: the timer's callback and control, the divider's rate and output.
    TimerCallback_39 timerCallback_;
    TimerControl_39 timerControl_;
    ClockRateControl_39 rateControl_;
    ClockSignal_39 dividedClock_;
    SerialData_39* serial_ = nullptr;
    Signal_39* intr_ = nullptr;
    // Which peer behaviours are there, noted at init and reset: the ports are wired by then, and
    // the character paths ask at every character.
    struct Peers
    {
        bool dataTransmit = false, dataReceive = false, signalsGet = false, signalsSet = false, intr = false;
    } peer_;
    void notePeers();

    // Registers and engine state.
    Fifo rx_, tx_;
    uint32_t fifoDepth_ = 16;
    uint32_t levels_[8] = {};
    uint32_t rxLevel_ = 8, txLevel_ = 8;
    uint16_t lastData_ = 0;
    uint16_t lastErrors_ = 0;
    uint8_t overrunFlag_ = 0;
    uint16_t pendingError_ = 0;
    uint16_t flags_ = 0x91;
    uint16_t ibrd_ = 0, fbrd_ = 0;
    uint8_t lcrH_ = 0;
    uint32_t cr_ = 0x300, ifls_ = 0x12, imsc_ = 0, ris_ = 0;
    bool fifosEnabled_ = false;
    bool uartEnabled_ = false, rxEnabled_ = false, txEnabled_ = false;
    bool rtsAsserted_ = false;
    bool receiveAllowed_ = true;
    uint8_t wordLength_ = 8, stopBits_ = 1;
    bool interruptState_ = false;
    bool sbsaMode_ = false;
    uint8_t periphId2_ = 0x24;
    uint64_t tickCount_ = 0;
    bool timerRunning_ = false;
    bool debugRead_ = false; // a debugger reads the registers: no input is taken
    bool ending_ = false; // a shutdown was asked for: no second request

    // Files and matchers.
    FILE* outputFile_ = nullptr;
    bool outputIsStdout_ = false;
    bool outputFailed_ = false;
    FILE* inputFile_ = nullptr;
    int inputState_ = 1; // 0 inside a line, 1 at the start of a line, 2 waiting for a prompt
    std::string inputAhead_; // a line read ahead that was no escape line, still to deliver
    size_t inputAheadAt_ = 0;
    StreamTextMatcher prompt_;
    StreamTextMatcher tag_;
    ToggleInterface toggle_;
    bool toggleEnabled_ = false;

    // Line buffer and in-band commands.
    std::string line_;
    uint32_t dc4Mode_ = 9;
    double rateBase_ = 0, lastTimeCommand_ = 0;
    uint64_t lastInstructions_ = 0;
    std::map<std::string, std::pair<uint64_t, double>> lastRegisterValues_;

    // Trace sources; owned by the component trace once registered there.
    mn::EventSource<uint64_t, uint8_t, bool>* characterIn_ = nullptr;
    mn::EventSource<uint64_t, uint8_t, bool>* characterOut_ = nullptr;
    mn::EventSource<uint64_t, const char*>* lineOut_ = nullptr;
    bool ownsTraceSources_ = false;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
