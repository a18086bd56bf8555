#include "gen/platform/ku101_uart.h"

#include "framework/component/simulation_context.h"
#include "framework/host/file_status.h"
#include "gen/platform/port_wiring.h"

#include <systemc>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

const uint16_t kNoCharacter = 0x1000;
const uint16_t kOverrunError = 0x800;
const uint8_t kSignalCts = 0x02;
const uint8_t kSignalRts = 0x20;
const uint8_t kDc4 = 20;
// How often a UART that would interrupt on input looks for it while nothing else comes in.
const int kWatchMs = 10;
// Output written to the file reaches it within this much simulated time, an end of line at once
// when the last write to the file was at least this long ago in host time.
const double kFlushSeconds = 100e-6, kFlushAtOnceSeconds = 1e-3;

const GeneratedComponent::DeviceRegisterRow kRegisters[] = {
    {"UARTDR", 0x000, 32, "Data read or written", 0, -1, false},
    {"UARTRSR", 0x004, 32, "Receive status(RO)/Error clear(WO)", 0, -1, false},
    {"UARTFR", 0x018, 32, "Flag(RO)", 0, -1, false},
    {"UARTIBRD", 0x024, 32, "Integer baud rate divisor", 0, -1, false},
    {"UARTFBRD", 0x028, 32, "Fractional baud rate divisor", 0, -1, false},
    {"UARTLCR_H", 0x02C, 32, "Line control, high byte", 0, -1, false},
    {"UARTCR", 0x030, 32, "Control", 0, -1, false},
    {"UARTIFLS", 0x034, 32, "Interrupt FIFO level select", 0, -1, false},
    {"UARTIMSC", 0x038, 32, "Interrupt mask set/clear", 0, -1, false},
    {"UARTRIS", 0x03C, 32, "Raw interrupt status(RO)", 0, -1, false},
    {"UARTMIS", 0x040, 32, "Masked interrupt status(RO)", 0, -1, false},
    {"UARTICR", 0x044, 32, "Interrupt clear(WO)", 0, -1, false},
    {"UARTPeriphID[0]", 0xFE0, 8, "Peripheral Identification Registers", 0, -1, false},
    {"UARTPeriphID[1]", 0xFE4, 8, "Peripheral Identification Registers", 0, 0, false},
    {"UARTPeriphID[2]", 0xFE8, 8, "Peripheral Identification Registers", 0, 1, false},
    {"UARTPeriphID[3]", 0xFEC, 8, "Peripheral Identification Registers", 0, 2, false},
    {"UARTCellID[0]", 0xFF0, 8, "Taymor Identification Registers", 0, -1, false},
    {"UARTCellID[1]", 0xFF4, 8, "Taymor Identification Registers", 0, 0, false},
    {"UARTCellID[2]", 0xFF8, 8, "Taymor Identification Registers", 0, 1, false},
    {"UARTCellID[3]", 0xFFC, 8, "Taymor Identification Registers", 0, 2, false},
};

} // namespace

double Component_KU101_Uart::wallClock()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec / 1000) / 1000000.0;
}

Component_KU101_Uart::Component_KU101_Uart(const char* instanceName, mn::SimulationContext* context,
                                             const mn::Params& params)
    : GeneratedComponent(KU101_Uart_description, instanceName, context, params)
{
    construct(true);
}

Component_KU101_Uart::~Component_KU101_Uart()
{
    closeFiles();
    if (ownsTraceSources_) {
        delete characterIn_;
        delete characterOut_;
        delete lineOut_;
    }
}

void Component_KU101_Uart::fixSubInstanceParameters(uint32_t k, mn::Params& child)
{
    // The bus slave spans the register block, whatever was given for it.
    if (std::strcmp(description().subInstances[k].name, "busslave") == 0)
        mn::ParameterValue(child, "size").assign(int64_t(4096));
}

void Component_KU101_Uart::bindPortBehaviours()
{
    timerCallback_.signal.bindBehaviour<&Component_KU101_Uart::timerSignal>(this);
    serial_ = static_cast<SerialData_39*>(portObject("serial_out"));
    intr_ = static_cast<Signal_39*>(portObject("intr"));
}

void Component_KU101_Uart::connectSubInstancePorts()
{
    PortWiring w(*this, {{"timer_callback_handler", &timerCallback_},
                         {"device", devicePort()},
                         {"clk_divider_rate", &rateControl_},
                         {"clk_divider_clock", &dividedClock_}});
    w.connect("self.clk_in_ref", "clk_divider.clk_in");
    w.connect("clk_divider.clk_out", "timer.clk_in");
    w.connect("timer.timer_callback", "self.timer_callback_handler");
    w.connect("self.pvbus", "busslave.pvbus_s");
    w.connect("busslave.device", "self.device");
    w.connect("self.clk_divider_rate", "clk_divider.rate");
    w.connect("self.clk_divider_clock", "clk_divider.clk_out");
    w.finish();
    // The UART's own hold on its character timer, to set and cancel it: no row of the wiring.
    if (!timerControl_.connect(subInstance("timer")->findPort("timer_control")))
        throw std::runtime_error(getFullName() + ": could not connect to timer.timer_control");
}

void Component_KU101_Uart::clearRegisterState()
{
    rx_.clear();
    tx_.clear();
    lastData_ = lastErrors_ = 0;
    overrunFlag_ = 0;
    pendingError_ = 0;
    flags_ = 0;
    ibrd_ = fbrd_ = 0;
    lcrH_ = 0;
    cr_ = ifls_ = imsc_ = ris_ = 0;
}

mn::ZumoBase* Component_KU101_Uart::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_KU101_Uart_Zumo(this, engine);
}

// ---------------------------------------------------------------- parameters

bool Component_KU101_Uart::flag(uint32_t id) const { return parameterBits(id) != 0; }

uint32_t Component_KU101_Uart::afterParameterWrite(uint32_t id, uint64_t written)
{
    const bool on = written != 0;
    if (id == kUntimedFifos) {
        untimed_ = on;
        if (ibrd_ == 0 && uartEnabled_)
            startCharacterClock();
    } else if (id == kUnbufferedOutput)
        unbuffered_ = on;
    else if (id == kShutdownOnEot)
        shutdownOnEot_ = on;
    return 0;
}

void Component_KU101_Uart::afterTextParameterWrite(uint32_t id, const std::string& stored)
{
    // The tag may change while the simulation runs; matching starts over with the new one.
    if (id == kShutdownTag && stored != tag_.text())
        tag_.setText(stored);
}

std::string Component_KU101_Uart::text(const char* name) const
{
    std::string v;
    const_cast<Component_KU101_Uart*>(this)->parameter_read_string_func(parameterId(name), v);
    return v;
}

uint32_t Component_KU101_Uart::clockRate() const { return static_cast<uint32_t>(parameterBits(kClockRate)); }
uint32_t Component_KU101_Uart::baudRate() const { return static_cast<uint32_t>(parameterBits(kBaudRate)); }

// ---------------------------------------------------------------- lifecycle

void Component_KU101_Uart::notePeers()
{
    peer_.dataTransmit = serial_ && !serial_->dataTransmit.isUnbound();
    peer_.dataReceive = serial_ && !serial_->dataReceive.isUnbound();
    peer_.signalsGet = serial_ && !serial_->signalsGet.isUnbound();
    peer_.signalsSet = serial_ && !serial_->signalsSet.isUnbound();
    peer_.intr = intr_ && !intr_->setValue.isUnbound();
}

void Component_KU101_Uart::behaviour_init()
{
    notePeers();
    closeFiles();
    inputState_ = 1;
    dc4Mode_ = 9;
    const std::string revision = text("revision");
    if (revision != "r1p3" && revision != "r1p4" && revision != "r1p5" && revision != "sbsa")
        messagef(-2, "%s: revision '%s' not supported. Revision must be one of %s\n", getUnprefixedName().c_str(),
                 revision.c_str(), "r1p3, r1p4, r1p5 or sbsa");
    declareTraceSources();
    sbsaMode_ = revision == "sbsa";
    fifoDepth_ = (revision == "r1p3" || revision == "r1p4") ? 16 : 32;
    if (revision == "r1p3" || revision == "r1p4")
        periphId2_ = 0x24;
    else if (revision == "r1p5")
        periphId2_ = 0x34;
    rx_.clear();
    tx_.clear();
    rx_.capacity = tx_.capacity = fifoDepth_;
    if (!flushTimer_) {
        mn::SchedulerInterface* scheduler = mn::findSchedulerInterface(getSimulationContext());
        flushCallback_.owner = this;
        flushCallback_.name = getFullName() + ".output_flush";
        if (scheduler)
            flushTimer_.reset(scheduler->createTimer(flushCallback_.name.c_str(), &flushCallback_));
        flushTicks_ = std::max<uint64_t>(1, mn::secondsToSchedulerTicks(scheduler, kFlushSeconds));
    }
    GeneratedComponent::behaviour_init();
}

void Component_KU101_Uart::declareTraceSources()
{
    if (characterIn_)
        return;
    characterIn_ = new mn::EventSource<uint64_t, uint8_t, bool>();
    characterOut_ = new mn::EventSource<uint64_t, uint8_t, bool>();
    lineOut_ = new mn::EventSource<uint64_t, const char*>();
    const char* tickText = "The count of ticks from simulation start that the UART has received.";
    const char* lostText = "If true, then the character was lost as the fifo was full.";
    characterIn_->setName("ku101_character_in");
    characterIn_->setDescription("A character was received.");
    characterIn_->addField("tick", tickText, Xolt::v1::Unsigned, 8, 8);
    characterIn_->addField("char", "The character received.", Xolt::v1::Unsigned, 1, 1);
    characterIn_->addField("fifo_overflow", lostText, Xolt::v1::Bool, 1, 1);
    characterOut_->setName("ku101_character_out");
    characterOut_->setDescription("A character was written to the UART to output.");
    characterOut_->addField("tick", tickText, Xolt::v1::Unsigned, 8, 8);
    characterOut_->addField("char", "The output character.", Xolt::v1::Unsigned, 1, 1);
    characterOut_->addField("fifo_overflow", lostText, Xolt::v1::Bool, 1, 1);
    lineOut_->setName("ku101_line_buffered_out");
    lineOut_->setDescription("The buffered output of character_out.  The buffer is flushed when any control "
                             "character is received.  The control characters do not form part of the buffer.  The "
                             "buffer's size is limited to 255 characters and truncation is indicated by an appended "
                             "'...'  ");
    lineOut_->addField("tick",
                       "The count of ticks from simulation start that the UART has received at the point at which "
                       "it receives the control character that flushes the buffer.",
                       Xolt::v1::Unsigned, 8, 8);
    lineOut_->addField("buffer", "The line buffer.", Xolt::v1::String, 0, 260);
    ownsTraceSources_ = getDebugObject() == nullptr;
    if (!ownsTraceSources_) {
        addTraceSource(characterIn_);
        addTraceSource(characterOut_);
        addTraceSource(lineOut_);
    }
}

void Component_KU101_Uart::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    notePeers();
    const uint32_t d = fifoDepth_;
    const uint32_t levels[8] = {d / 8, d / 4, d / 2, 3 * d / 4, 7 * d / 8, 7 * d / 8, 7 * d / 8, 7 * d / 8};
    std::memcpy(levels_, levels, sizeof levels_);
    ris_ = imsc_ = 0;
    lcrH_ = 0;
    flags_ = 0x91;
    ifls_ = 0x12;
    lastErrors_ = lastData_ = 0;
    overrunFlag_ = 0;
    pendingError_ = 0;
    wordLength_ = 8;
    stopBits_ = 1;
    rxLevel_ = txLevel_ = d / 2;
    rx_.clear();
    tx_.clear();
    rx_.capacity = tx_.capacity = 1;
    fifosEnabled_ = false;
    receiveAllowed_ = true;
    // RTS reads as asserted only after software writes the control register; a reset takes it
    // back, as the line is at construction.
    if (rtsAsserted_) {
        rtsAsserted_ = false;
        writeSignals(false);
    }
    line_.clear();
    ending_ = false;
    inputMayWait_ = true;
    timerUse_ = ClockUse::None;
    if (flag(kUartEnable) || sbsaMode_) {
        const uint64_t c = clockRate();
        const uint64_t b = baudRate();
        if (b == 0) {
            messagef(-1, "%s: baud_rate 0 is not a baud rate\n", getUnprefixedName().c_str());
            ibrd_ = fbrd_ = 0;
            shutdownSimulation();
        } else {
            ibrd_ = static_cast<uint16_t>(c / (16 * b));
            const uint64_t f = ((c % (16 * b)) * 8) / b;
            fbrd_ = static_cast<uint16_t>((f >> 1) + (f & 1));
            // A rate the clock cannot reach leaves no divisor, and with timed FIFOs no character
            // would ever be sent: the program would wait for ever on a full transmit FIFO.
            if (ibrd_ == 0 && !untimed_) {
                messagef(-1,
                         "%s: baud_rate %llu is above what clock_rate %llu gives with timed FIFOs "
                         "(at most clock_rate / 16 = %llu)\n",
                         getUnprefixedName().c_str(), static_cast<unsigned long long>(b),
                         static_cast<unsigned long long>(c), static_cast<unsigned long long>(c / 16));
                fbrd_ = 0;
                shutdownSimulation();
            }
        }
        cr_ = 0x301;
        if (sbsaMode_) {
            rx_.capacity = tx_.capacity = d;
            fifosEnabled_ = true;
            lcrH_ = 0x70;
        }
    } else {
        cr_ = 0x300;
        ibrd_ = fbrd_ = 0;
    }
    uartEnabled_ = (cr_ & 0x001) != 0;
    txEnabled_ = (cr_ & 0x100) != 0;
    rxEnabled_ = (cr_ & 0x200) != 0;
    timerRunning_ = false;
    if (ibrd_ != 0 && !rateControl_.set.isUnbound())
        rateControl_.set(64, ((uint32_t(ibrd_) << 6) + (fbrd_ & 0x2F)) << 4);
    startCharacterClock();
    openFiles();
}

void Component_KU101_Uart::behaviour_terminate()
{
    sendTransmitFifo();
    closeFiles();
    GeneratedComponent::behaviour_terminate();
    // The component trace goes with the adapter, and the sources with it.
    if (!ownsTraceSources_)
        characterIn_ = characterOut_ = nullptr, lineOut_ = nullptr;
}

// At the end of the run the characters still in the transmit FIFO go out, as the line would send
// them if the run went on: a program that ends right after printing keeps its last line. Only a
// transmitter that sends at all (enabled, with a character clock) sends them, and only while its
// peer is clear to send.
void Component_KU101_Uart::sendTransmitFifo()
{
    if (!txEnabled_ || !clockExists())
        return;
    while (!tx_.empty() && (readSignals() & kSignalCts)) {
        const uint8_t c = static_cast<uint8_t>(tx_.front());
        if (peer_.dataTransmit)
            serial_->dataTransmit(c);
        tx_.pop();
        writeOutputByte(c);
    }
}

void Component_KU101_Uart::behaviour_disconnect()
{
    // The character timer stops first.
    cancelTimer();
    if (flushTimer_)
        flushTimer_->cancel();
    flushDue_ = false;
    GeneratedComponent::behaviour_disconnect();
}

// ---------------------------------------------------------------- files

void Component_KU101_Uart::openFiles()
{
    closeFiles();
    outputFailed_ = false;
    const std::string out = text("out_file");
    if (out == "-") {
        outputFile_ = stdout;
        outputIsStdout_ = true;
    } else if (!out.empty()) {
        outputFile_ = std::fopen(out.c_str(), "wb");
        if (!outputFile_)
            messagef(-1, "%s: could not open output file <%s> for writing\n", getName().c_str(), out.c_str());
    }
    const std::string in = text("in_file");
    if (!in.empty()) {
        inputFile_ = std::fopen(in.c_str(), "rb");
        // A directory opens here but gives nothing to read: it is no input file.
        mn::host::FileStatus status;
        if (inputFile_ && mn::host::fileStatus(fileno(inputFile_), status) == 0 && status.directory) {
            std::fclose(inputFile_);
            inputFile_ = nullptr;
        }
        if (!inputFile_)
            messagef(-1, "%s: could not open input file <%s> for reading\n", getName().c_str(), in.c_str());
    }
    inputState_ = 1;
    inputAhead_.clear();
    inputAheadAt_ = 0;
    prompt_.setText(std::string());
    configureTraceToggle();
    tag_.setText(text("shutdown_tag"));
    rateBase_ = lastTimeCommand_ = wallClock();
    lastInstructions_ = 0;
}

void Component_KU101_Uart::closeFiles()
{
    if (outputFile_ && !outputIsStdout_) {
        if (std::fclose(outputFile_) != 0)
            noteOutputFailure(errno);
    } else if (outputFile_) {
        std::fflush(outputFile_);
    }
    outputFile_ = nullptr;
    outputIsStdout_ = false;
    if (inputFile_)
        std::fclose(inputFile_);
    inputFile_ = nullptr;
}

void Component_KU101_Uart::configureTraceToggle()
{
    toggleEnabled_ = false;
    const std::string value = text("toggle_xolt");
    if (value.empty())
        return;
    const std::string f = getFullName();
    if (value == "help") {
        messagef(1, "%s\n%s\n\nShutting simulation down as parameter %s.toggle_xolt == help\n\n", f.c_str(),
                 ToggleXoltControl::helpText(), f.c_str());
        shutdownSimulation();
        return;
    }
    mn::SimulationContext* context = getSimulationContext();
    rezoza::CAInterface* global = context ? context->getGlobalInterface() : nullptr;
    auto* registry = global ? static_cast<mn::ComponentRegistry*>(global->ObtainInterface(
                                  mn::ComponentRegistry::IFNAME(), mn::ComponentRegistry::IFREVISION(), nullptr))
                            : nullptr;
    toggle_.configure(value, registry);
    const std::string warnings = toggle_.warnings();
    const std::string errors = toggle_.errors();
    if (!warnings.empty())
        message(f + ".toggle_xolt:\n" + warnings, 0);
    if (!errors.empty())
        message(f + ".toggle_xolt:\n" + errors + "\n\nWhile errors exist the parameter " + f +
                    ".toggle_xolt will be ignored.",
                -1);
    toggleEnabled_ = errors.empty() && !toggle_.profiles().empty();
}

void Component_KU101_Uart::writeOutputByte(uint8_t c)
{
    if (!outputFile_)
        return;
    const int put = c == 0 ? std::fputs("<NUL>", outputFile_) : std::fputc(c, outputFile_);
    if (put == EOF)
        noteOutputFailure(errno);
    // An end of line goes out at once unless one went out a moment ago: a line printed before a
    // pause or a stop is there, and a program printing fast still has many lines to a write.
    if (unbuffered_ || !flushTimer_ || (c == '\n' && wallClock() - lastFlush_ >= kFlushAtOnceSeconds)) {
        flushOutput();
    } else if (!flushDue_) {
        flushDue_ = true;
        flushTimer_->set(flushTicks_);
    }
}

void Component_KU101_Uart::flushOutput()
{
    if (flushDue_ && flushTimer_)
        flushTimer_->cancel();
    flushDue_ = false;
    lastFlush_ = wallClock();
    if (outputFile_ && std::fflush(outputFile_) != 0)
        noteOutputFailure(errno);
}

uint64_t Component_KU101_Uart::FlushTimer::timerExpired()
{
    owner->flushDue_ = false;
    owner->flushOutput();
    return 0;
}

void Component_KU101_Uart::noteOutputFailure(int error)
{
    if (outputFailed_ || outputIsStdout_)
        return;
    outputFailed_ = true;
    messagef(-1, "%s: writing output file <%s> failed: %s\n", getName().c_str(), text("out_file").c_str(),
             std::strerror(error));
}

uint16_t Component_KU101_Uart::readInputCharacter()
{
    if (inputState_ == 2)
        return kNoCharacter;
    if (inputState_ == 1) {
        // The line is read ahead; unless it is an escape line its bytes are delivered from the
        // look-ahead, so an input that cannot seek back (a pipe) loses nothing.
        std::string line;
        int c = 0;
        while (line.size() < 498 && (c = std::fgetc(inputFile_)) != EOF && c != '\n' && c != '\r')
            line += static_cast<char>(c);
        std::string ending;
        if (c == '\n' || c == '\r')
            ending += static_cast<char>(c);
        if (c == '\r') {
            const int next = std::fgetc(inputFile_);
            if (next != EOF)
                ending += static_cast<char>(next);
        }
        const bool ended = ending == "\n" || ending == "\r\n";
        std::string prompt;
        if (ended && parsePromptLine(line, text("in_file_escape_sequence"), prompt)) {
            prompt_.setText(prompt);
            inputState_ = 2;
            return kNoCharacter;
        }
        inputAhead_ = line + ending;
        inputAheadAt_ = 0;
        inputState_ = 0;
    }
    int c;
    if (inputAheadAt_ < inputAhead_.size()) {
        c = static_cast<unsigned char>(inputAhead_[inputAheadAt_++]);
    } else {
        c = std::fgetc(inputFile_);
        if (c == EOF)
            return kNoCharacter;
    }
    if (c == '\n')
        inputState_ = 1;
    return static_cast<uint16_t>(c);
}

// ---------------------------------------------------------------- character engine

uint32_t Component_KU101_Uart::timerSignal()
{
    ++tickCount_;
    const ClockUse use = clockUse();
    if (use == ClockUse::Watch)
        watchTick();
    else if (use == ClockUse::Characters && ibrd_ != 0)
        characterTick();
    else if (use == ClockUse::Characters)
        takeInputWithoutClock();
    if (!clockExists()) {
        timerRunning_ = false;
        return 0;
    }
    timerUse_ = clockUse();
    armedTicks_ = ticksFor(timerUse_);
    armedPhase_ = 0; // the timer expires on the character clock's beat
    timerRunning_ = true;
    return armedTicks_;
}

Component_KU101_Uart::ClockUse Component_KU101_Uart::clockUse() const
{
    if (!clockExists())
        return ClockUse::None;
    const bool receiving = rxEnabled_ && receiveAllowed_;
    const bool input = receiving && (inputMayWait_ || fileInputWaiting());
    if (ibrd_ != 0) {
        if ((txEnabled_ && !tx_.empty()) || input)
            return ClockUse::Characters;
    } else if (input && rx_.empty()) {
        return ClockUse::Characters; // the input poll takes a character into an empty FIFO
    }
    if (receiving && (imsc_ & (RIS_RX | RIS_RT)) != 0)
        return ClockUse::Watch;
    return ClockUse::None;
}

bool Component_KU101_Uart::fileInputWaiting() const
{
    return fifosEnabled_ && inputFile_ && inputState_ != 2 && !rx_.full() &&
           (inputAheadAt_ < inputAhead_.size() || !std::feof(inputFile_));
}

// Every interval is a whole number of character times, so that ticks keep the beat of a clock
// that never stopped: the character time (the input poll's, untimed without a divisor), about
// kWatchMs while watching, and about 2^30 ticks while there is nothing to do.
uint32_t Component_KU101_Uart::ticksFor(ClockUse use) const
{
    const uint32_t beat = ibrd_ != 0 ? characterFrameBits() : inputPollTicks();
    if (use == ClockUse::Characters)
        return beat;
    uint64_t wanted = uint64_t(1) << 30;
    if (use == ClockUse::Watch) {
        // Bit times with a divisor (the divided clock runs at the baud rate), else reference ticks.
        const uint64_t perSecond =
            ibrd_ != 0 ? uint64_t(clockRate()) * 4 / ((uint64_t(ibrd_) << 6) + (fbrd_ & 0x2F)) : clockRate();
        wanted = perSecond * kWatchMs / 1000;
    }
    return static_cast<uint32_t>(std::max<uint64_t>(1, wanted / beat) * beat);
}

// Work came while the timer watched or idled: the next tick comes on the character clock's next
// beat, as it would have had the clock ticked all along.
void Component_KU101_Uart::wakeCharacterClock()
{
    const ClockUse use = clockUse();
    if (use == ClockUse::None || use == timerUse_ || timerUse_ == ClockUse::Characters)
        return;
    if (!timerRunning_ || timerControl_.remaining.isUnbound()) {
        startCharacterClock();
        return;
    }
    const uint32_t beat = ticksFor(ClockUse::Characters);
    const uint64_t elapsed = armedTicks_ - std::min<uint64_t>(armedTicks_, timerControl_.remaining());
    const uint32_t phase = static_cast<uint32_t>((armedPhase_ + elapsed) % beat);
    timerUse_ = use;
    armedTicks_ = beat - phase;
    armedPhase_ = phase;
    setTimer(armedTicks_);
}

// Input that would raise an interrupt is looked for; while none comes and nothing else in the
// simulation is due before the next look, the host rests for that long instead of running
// simulated time on: a program waiting for a character typed at its terminal waits asleep.
void Component_KU101_Uart::watchTick()
{
    const uint64_t before = charactersIn_;
    if (ibrd_ != 0)
        characterTick();
    else
        takeInputWithoutClock();
    if (charactersIn_ != before || sc_core::sc_pending_activity_at_current_time())
        return;
    const sc_core::sc_time look(kWatchMs, sc_core::SC_MS);
    if (sc_core::sc_pending_activity_at_future_time() && sc_core::sc_time_to_pending_activity() < look)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMs));
}

void Component_KU101_Uart::lookForInput()
{
    if (debugRead_ || ibrd_ == 0)
        return;
    inputMayWait_ = true;
    wakeCharacterClock();
}

uint8_t Component_KU101_Uart::readSignals()
{
    // Without a peer the line is open: clear to send, nothing arrives.
    if (!peer_.signalsGet)
        return kSignalCts;
    return serial_->signalsGet();
}

uint32_t Component_KU101_Uart::characterTick()
{
    if (!uartEnabled_)
        return 0;
    const uint8_t signals = readSignals();
    flags_ = static_cast<uint16_t>((flags_ & ~(FR_DSR | FR_DCD)) | ((signals & 0x04) ? FR_DSR : 0) |
                                   ((signals & 0x08) ? FR_DCD : 0));
    receiveCharacter();
    const bool untimed = untimed_;
    if (txEnabled_ && !tx_.empty()) {
        const uint8_t c = static_cast<uint8_t>(tx_.front());
        if (signals & kSignalCts) {
            if (peer_.dataTransmit)
                serial_->dataTransmit(c);
            tx_.pop();
            flags_ &= ~FR_TXFF;
            if (!(flags_ & FR_CTS)) {
                flags_ |= FR_CTS;
                ris_ |= RIS_CTS;
                updateInterrupt();
            }
            if (tx_.empty()) {
                flags_ &= ~FR_BUSY;
                flags_ |= FR_TXFE;
            }
            if (!fifosEnabled_ || tx_.size() == txLevel_ || untimed) {
                ris_ |= RIS_TX;
                updateInterrupt();
            }
            // Last: a shutdown asked for here finds the register state settled.
            transmitted(c);
        } else if (flags_ & FR_CTS) {
            flags_ &= ~FR_CTS;
            ris_ |= RIS_CTS;
            updateInterrupt();
        }
    }
    return characterFrameBits();
}

// One character from in_file or the peer into the receive FIFO, when one is there.
void Component_KU101_Uart::receiveCharacter()
{
    const bool untimed = untimed_;
    if (rxEnabled_ && receiveAllowed_) {
        uint16_t c = kNoCharacter;
        if (fifosEnabled_ && !rx_.full() && inputFile_ && (inputAheadAt_ < inputAhead_.size() || !std::feof(inputFile_))) {
            c = readInputCharacter();
            if (c != kNoCharacter) {
                // The modem lines read as a connected peer; the FIFO flags keep the FIFOs' state.
                flags_ = static_cast<uint16_t>(FR_CTS | FR_DSR | FR_DCD | (rx_.empty() ? FR_RXFE : 0) |
                                               (rx_.full() ? FR_RXFF : 0) | (tx_.empty() ? FR_TXFE : FR_BUSY) |
                                               (tx_.full() ? FR_TXFF : 0));
            }
        } else if (peer_.dataReceive) {
            // A tick that stands for no character time leaves the peer's character with the peer
            // while the FIFO is full: it comes in when the program has read, rather than being
            // lost to an overrun no line could have caused (a program echoing a paste would lose
            // every other character).
            if (noCharacterTime_ && rx_.full())
                return;
            c = serial_->dataReceive();
        }
        inputMayWait_ = !(c & kNoCharacter);
        if (c & kNoCharacter) {
            if (!rx_.empty()) {
                ris_ |= RIS_RT;
                updateInterrupt();
            }
        } else {
            const uint8_t ch = static_cast<uint8_t>(c);
            ++charactersIn_;
            if (!rx_.full()) {
                if (characterIn_)
                    characterIn_->fire(tickCount_, ch, false);
                rx_.push(static_cast<uint16_t>(pendingError_ | ch));
                flags_ &= ~FR_RXFE;
                pendingError_ = 0;
                if (!fifosEnabled_ || rx_.size() == rxLevel_) {
                    ris_ |= RIS_RX;
                    updateInterrupt();
                    if (cr_ & 0x4000)
                        setReceiveReady(false);
                }
                if (rx_.full())
                    flags_ |= FR_RXFF;
            } else {
                if (characterIn_)
                    characterIn_->fire(tickCount_, ch, true);
                pendingError_ = kOverrunError;
                if (registerRead(UARTRSR) == 0) {
                    ris_ |= RIS_OE;
                    overrunFlag_ = 0x08;
                    updateInterrupt();
                }
            }
            if (untimed) {
                ris_ |= RIS_RT;
                updateInterrupt();
            }
        }
    }
}

void Component_KU101_Uart::transmitted(uint8_t c)
{
    writeOutputByte(c);
    bool end = shutdownOnEot_ && c == 4;
    if (tag_.feed(static_cast<char>(c)))
        end = true;
    if (inputState_ == 2 && prompt_.feed(static_cast<char>(c))) {
        inputState_ = 1;
        wakeCharacterClock();
    }
    if (end)
        endSimulation();
}

void Component_KU101_Uart::endSimulation()
{
    flushOutput();
    if (flag(kHalt)) {
        haltSimulation();
        return;
    }
    if (ending_)
        return;
    ending_ = true;
    shutdownSimulation();
}

void Component_KU101_Uart::characterOutput(uint8_t c, bool lost)
{
    if (characterOut_)
        characterOut_->fire(tickCount_, c, lost);
    if (c >= 32 || c == 9) {
        if (toggleEnabled_) {
            if (line_.empty())
                toggle_.beginLine();
            const char ch = static_cast<char>(c);
            toggle_.feedLine(&ch, 1);
        }
        // More than 256 characters are cut to 256 and "..." anyway: the rest need not be kept.
        if (line_.size() <= 256)
            line_ += static_cast<char>(c);
        return;
    }
    if (line_.empty())
        return;
    if (toggleEnabled_)
        toggle_.endLine();
    if (line_.size() > 255) {
        line_.resize(256);
        line_ += "...";
    }
    std::string line;
    line.swap(line_);
    if (lineOut_)
        lineOut_->fire(tickCount_, line.c_str());
    if (c == kDc4 && flag(kEnableDc4))
        executeCommand(line);
}

// ---------------------------------------------------------------- registers

void Component_KU101_Uart::updateInterrupt()
{
    const bool level = (ris_ & imsc_) != 0;
    if (level == interruptState_)
        return;
    interruptState_ = level;
    if (peer_.intr)
        intr_->setValue(level ? mn::Signal::Set : mn::Signal::Clear);
}

void Component_KU101_Uart::writeSignals(bool rts)
{
    uint8_t s = readSignals();
    s = rts ? static_cast<uint8_t>(s | kSignalRts) : static_cast<uint8_t>(s & ~kSignalRts);
    if (peer_.signalsSet)
        serial_->signalsSet(s);
}

void Component_KU101_Uart::setReceiveReady(bool ready)
{
    receiveAllowed_ = ready;
    rtsAsserted_ = ready;
    writeSignals(ready);
}

void Component_KU101_Uart::setTimer(uint32_t ticks)
{
    timerRunning_ = true;
    if (!timerControl_.set.isUnbound())
        timerControl_.set(ticks);
}

void Component_KU101_Uart::cancelTimer()
{
    timerRunning_ = false;
    if (!timerControl_.cancel.isUnbound())
        timerControl_.cancel();
}

uint32_t Component_KU101_Uart::registerRead(uint32_t offset)
{
    switch (offset) {
    case UARTDR:
        takeInputWithoutClock();
        lookForInput();
        return readData();
    case UARTRSR: return (lastErrors_ & ~0x8u) | overrunFlag_;
    case UARTFR:
        takeInputWithoutClock();
        lookForInput();
        return flags_;
    case UARTIBRD: return sbsaMode_ ? 0 : ibrd_;
    case UARTFBRD: return sbsaMode_ ? 0 : fbrd_;
    case UARTLCR_H: return sbsaMode_ ? 0 : lcrH_;
    case UARTCR: return sbsaMode_ ? 0 : (cr_ | (rtsAsserted_ ? 0x800u : 0u));
    case UARTIFLS: return sbsaMode_ ? 0 : ifls_;
    case UARTIMSC: return imsc_;
    case UARTRIS: return ris_;
    case UARTMIS: return sbsaMode_ ? 0 : (ris_ & imsc_);
    case UARTICR: return 0;
    case 0xFE0: return 0x11;
    case 0xFE4: return 0x10;
    case 0xFE8: return periphId2_;
    case 0xFEC: return 0x00;
    case 0xFF0: return 0x0D;
    case 0xFF4: return 0xF0;
    case 0xFF8: return 0x05;
    case 0xFFC: return 0xB1;
    default: return 0;
    }
}

void Component_KU101_Uart::registerWriteSized(uint32_t offset, uint32_t value, uint32_t)
{
    // Any width: the value of the access at its unrounded address (a byte at 0x01 is no register).
    registerWrite(offset, value);
}

void Component_KU101_Uart::registerWrite(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case UARTDR: writeData(value); return;
    case UARTRSR:
        lastErrors_ = 0;
        overrunFlag_ = 0;
        return;
    case UARTIBRD:
        if (!sbsaMode_) {
            ibrd_ = static_cast<uint16_t>(value);
            updateBaud();
        }
        return;
    case UARTFBRD:
        if (!sbsaMode_) {
            fbrd_ = static_cast<uint16_t>(value & 0x3F);
            updateBaud();
        }
        return;
    case UARTLCR_H:
        if (!sbsaMode_)
            writeLineControl(value);
        return;
    case UARTCR:
        if (!sbsaMode_)
            writeControl(value);
        return;
    case UARTIFLS:
        if (!sbsaMode_) {
            ifls_ = value;
            rxLevel_ = levels_[(value >> 3) & 7];
            txLevel_ = levels_[value & 7];
        }
        return;
    case UARTIMSC:
        imsc_ = value;
        updateInterrupt();
        wakeCharacterClock();
        return;
    case UARTICR:
        ris_ &= ~value;
        updateInterrupt();
        return;
    default: return;
    }
}

uint32_t Component_KU101_Uart::readData()
{
    uint32_t result = 0;
    if (!rx_.empty()) {
        const uint16_t e = rx_.front();
        rx_.pop();
        result = e;
        lastErrors_ = static_cast<uint16_t>((e >> 8) & 0xF);
        flags_ &= ~FR_RXFF;
        if (rx_.empty()) {
            ris_ &= ~RIS_RT;
            flags_ |= FR_RXFE;
            updateInterrupt();
        }
        if (!fifosEnabled_ || rx_.size() < rxLevel_) {
            ris_ &= ~RIS_RX;
            updateInterrupt();
            if (cr_ & 0x4000)
                setReceiveReady(true);
        }
    }
    lastData_ = static_cast<uint16_t>(result);
    if (untimed_)
        untimedTick();
    // Room in the receive FIFO for the input file or the peer.
    wakeCharacterClock();
    return result;
}

void Component_KU101_Uart::writeData(uint32_t value)
{
    lastData_ = static_cast<uint16_t>(value);
    const bool lost = tx_.full();
    if (!lost) {
        tx_.push(static_cast<uint16_t>(value & 0xFF));
        flags_ &= ~FR_TXFE;
        flags_ |= FR_BUSY;
        if (!fifosEnabled_ || txLevel_ < tx_.size()) {
            ris_ &= ~RIS_TX;
            updateInterrupt();
        }
        if (tx_.full())
            flags_ |= FR_TXFF;
    }
    characterOutput(static_cast<uint8_t>(value), lost);
    if (untimed_)
        untimedTick();
    wakeCharacterClock();
}

void Component_KU101_Uart::writeLineControl(uint32_t value)
{
    lcrH_ = static_cast<uint8_t>(value);
    wordLength_ = static_cast<uint8_t>(((value >> 5) & 3) + 5);
    stopBits_ = (value & 0x08) ? 2 : 1;
    updateBaud();
    setFifosEnabled((value & 0x10) != 0);
    // The input file comes in only through the FIFOs.
    wakeCharacterClock();
}

void Component_KU101_Uart::writeControl(uint32_t value)
{
    if (flag(kFlowControlMask))
        value &= ~0xC000u;
    cr_ = value;
    rxEnabled_ = (value & 0x200) != 0;
    txEnabled_ = (value & 0x100) != 0;
    const bool enable = (value & 1) != 0;
    const bool wasEnabled = uartEnabled_;
    uartEnabled_ = enable;
    if (wasEnabled && !enable)
        cancelTimer();
    if (!wasEnabled && enable) {
        inputMayWait_ = true;
        startCharacterClock();
    }
    if (cr_ & 0x4000) {
        rtsAsserted_ = false;
        writeSignals(false);
    } else {
        rtsAsserted_ = true;
        writeSignals(true);
    }
    // The transmitter or receiver switched on may have work.
    wakeCharacterClock();
}

void Component_KU101_Uart::updateBaud()
{
    if (ibrd_ != 0 && !rateControl_.set.isUnbound())
        rateControl_.set(64, ((uint32_t(ibrd_) << 6) + (fbrd_ & 0x2F)) << 4);
    startCharacterClock();
}

// The character timer of an enabled UART, for what there is to do (clockUse): one character
// time at the divisors' baud rate; without a divisor there is no character clock and the timer
// waits for one; untimed, it polls the input instead, so that a character typed while the program
// waits for its receive interrupt arrives.
void Component_KU101_Uart::startCharacterClock()
{
    if (!clockExists()) {
        cancelTimer();
        timerUse_ = ClockUse::None;
        return;
    }
    if (ibrd_ == 0 && !rateControl_.set.isUnbound())
        rateControl_.set(1, 1);
    timerUse_ = clockUse();
    armedTicks_ = ticksFor(timerUse_);
    armedPhase_ = 0;
    setTimer(armedTicks_);
}

// The input poll runs on the undivided reference clock, once per character time at the
// parameters' clock and baud rate (those uart_enable programs the divisors for).
uint32_t Component_KU101_Uart::inputPollTicks() const
{
    const uint32_t baud = baudRate();
    const uint32_t perBit = baud != 0 ? clockRate() / baud : 0;
    return std::max<uint32_t>(perBit, 1) * characterFrameBits();
}

void Component_KU101_Uart::setFifosEnabled(bool enabled)
{
    if (enabled != fifosEnabled_) {
        flushFifos();
        rx_.capacity = tx_.capacity = enabled ? fifoDepth_ : 1;
    }
    fifosEnabled_ = enabled;
}

void Component_KU101_Uart::flushFifos()
{
    rx_.clear();
    tx_.clear();
    flags_ &= ~(FR_RXFF | FR_TXFF | FR_BUSY);
    flags_ |= FR_TXFE | FR_RXFE;
    const uint8_t s = readSignals();
    if (peer_.signalsSet)
        serial_->signalsSet(static_cast<uint8_t>(s | kSignalRts));
    receiveAllowed_ = true;
    rtsAsserted_ = true;
    ris_ &= ~(RIS_RX | RIS_RT);
    updateInterrupt();
}

const GeneratedComponent::DeviceRegisterRow* Component_KU101_Uart::deviceRegisters(uint32_t& count) const
{
    count = sizeof kRegisters / sizeof kRegisters[0];
    return kRegisters;
}

uint32_t Component_KU101_Uart::debugRegisterValue(uint32_t offset)
{
    // A debugger sees the last data value; the receive FIFO stays as it is.
    if (offset == UARTDR)
        return lastData_;
    debugRead_ = true;
    const uint32_t v = registerRead(offset);
    debugRead_ = false;
    return v;
}

// Untimed and without a divisor there is no character clock to bring input in: a program's read
// of the data or flag register looks for a waiting character instead. Nor would anything send
// again a character the peer held back (not clear to send, a terminal's client that came and
// went): the same reads, and the input poll, try it once more.
void Component_KU101_Uart::takeInputWithoutClock()
{
    if (!untimed_ || ibrd_ != 0 || !uartEnabled_ || debugRead_)
        return;
    if (txEnabled_ && !tx_.empty())
        untimedTick();
    else if (rx_.empty())
        receiveCharacter();
}

// The character tick that untimed FIFOs run at a register access: no character time passes in it.
void Component_KU101_Uart::untimedTick()
{
    noCharacterTime_ = true;
    characterTick();
    noCharacterTime_ = false;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
