// The multimedia card: an SD or SDHC card whose contents are a host image file, reached through
// memory-mapped windows and never copied. It answers the commands of a card host on "mmc",
// hands each block over by pointer into the image (Rx to read, Tx to be filled), reports its
// presence on "card_present", and paces its block transfers with a thread-backed timer clocked
// from "clk_in" unless fast access is on.
#pragma once

#include "framework/host/mapped_backing_store.h"
#include "gen/platform/clock_timer_thread.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

// The card's image store: one mapped file, its windows and their bookkeeping.
using MMCBackingStore = MappedBackingStore;
using CardImageFile = MappedBackingStore;
using MappedImageFile = MappedBackingStore;

class Component_MMC : public GeneratedComponent
{
public:
    enum CardState : uint32_t {
        IDLE, READY, ID, STANDBY, TRANSFER, DATA, RECEIVE, PROGRAM, DISABLED, BTEST, SLEEP, INACTIVE, IRQWAIT
    };
    // Card status bits the card sets.
    static constexpr uint32_t OUT_OF_RANGE = 1u << 31, ADDRESS_ERROR = 1u << 30, BLOCK_LEN_ERROR = 1u << 29,
                              WP_VIOLATION = 1u << 26, ILLEGAL_COMMAND = 1u << 22, WP_ERASE_SKIP = 1u << 15,
                              READY_FOR_DATA = 1u << 8;

    Component_MMC(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Component_MMC() override;
    static const ComponentDescription& description() { return MMC_description; }

    Component_ClockTimerThread& timer() const { return *timer_; }

    // "mmc" behaviours.
    mmc_resp_t cmd(mmc_cmd_t index, uint32_t argument, void* response);
    const char* cmd_name(mmc_cmd_t index);
    void Rx_rdy();
    void Tx_done();
    // "card_present": 0 (set) with an image, 1 (clear) without.
    mn::Signal::State getValue();

    static std::string cardStateName(uint32_t state);
    bool isWriteProtected() const;
    std::string missingImageText() const;
    void reportBackingStore();

    // The card's registers, as its register view names them.
    struct Registers
    {
        uint32_t OCR = 0;
        std::array<uint32_t, 4> CID{}, CSD{};
        uint16_t RCA = 0, DSR = 0;
        uint32_t BLOCKLEN = 0, STATUS = 0, BLOCK_COUNT = 0;
    };
    const Registers& cardRegisters() const { return regs_; }
    uint32_t state() const { return state_; }
    bool imageAttached() const { return attached_; }
    uint64_t imageSize() const { return imageSize_; }
    bool sectorAddressing() const { return sectorAddressing_; }
    const MMCBackingStore* image() const { return image_.get(); }

protected:
    void clearRegisterState() override;
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    void behaviour_terminate() override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    // The card's registers as plain values: a debugger reads and writes the members the commands
    // use, without running a command.
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override;
    void* registerStorage(uint32_t row) override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kDiagnosticsId{*this, "diagnostics"};
    const ParameterId kFileId{*this, "p_mmc_file"};
    const ParameterId kProdNameId{*this, "p_prodName"};
    const ParameterId kProdRevId{*this, "p_prodRev"};
    const ParameterId kManIdId{*this, "p_manid"};
    const ParameterId kOemIdId{*this, "p_OEMid"};
    const ParameterId kSerNumId{*this, "p_sernum"};
    const ParameterId kFastAccessId{*this, "p_fast_access"};
    const ParameterId kForceSectorId{*this, "force_sector_addressing"};
    const ParameterId kCardTypeId{*this, "card_type"};
    const ParameterId kMaxBlockCountId{*this, "p_max_block_count"};
    const ParameterId kUnpaddedId{*this, "support_unpadded_images"};

    enum Mode : uint32_t { ModeRead, ModeWrite, ModeIdle };

    int diagnostics() const;
    bool traced(int level) const;
    std::string name() const { return getUnprefixedName(); }
    void warn(const std::string& text) { message(text, 0); }
    void info(const std::string& text) { message(text, 1); }
    void fatal(const std::string& text) { message(text, -2); }
    std::string text(uint32_t id) const;

    void initCard();
    void attachImage();
    bool padImage(uint64_t size);
    void refuseImage(const std::string& why);
    void takeLock();
    void commonReset();
    void computeCsd();
    void resetCard();

    mmc_resp_t r1(uint32_t* words);
    mmc_resp_t illegal();
    void setCardState(uint32_t next);
    bool transitionCardState(uint32_t expected, uint32_t next, uint32_t command);
    bool checkBlockAddress(uint64_t address);
    // The image's bytes of a block; a block to be written only when the host can store it.
    bool accessBlock(uint64_t address, uint32_t length, uint8_t** block, bool write = false);
    void resetTransfer();
    void startTimer(uint32_t ticks);
    void stopTimer();
    mmc_resp_t startReadBlock(uint32_t command, uint32_t argument, uint32_t* words);
    mmc_resp_t startWriteBlock(uint32_t command, uint32_t argument, uint32_t* words);
    mmc_resp_t stopTransmission(uint32_t argument, uint32_t* words);
    mmc_resp_t refuse(mmc_cmd_t command, uint32_t argument);
    void sendBuffer(const uint8_t* buffer, uint32_t length);
    uint32_t timerExpired();
    void advanceReadState();
    void advanceWriteState();
    void abandonTransfer(const std::string& why);
    void dumpBlock(uint64_t offset, uint32_t length, const uint8_t* data);

    TimerCallback_39 timerCallback_; // internal: the timer's expiries
    Component_ClockTimerThread* timer_ = nullptr;
    MMC_Protocol_39* mmc_ = nullptr;
    StateSignal_39* present_ = nullptr;

    Registers regs_;
    uint32_t maxBlockCount_ = 0; // p_max_block_count as construction found it
    uint32_t state_ = IDLE, previous_ = IDLE;
    uint32_t cardType_ = 0; // 0 SD, 1 SDHC
    uint32_t exp_ = 11;
    bool attached_ = false, sectorAddressing_ = false, lockedOut_ = false, appCmd_ = false, noCardTold_ = false;
    uint64_t imageSize_ = 0, usableSize_ = 0;
    uint32_t mode_ = ModeIdle;
    uint32_t multipleBlocks_ = 0;
    uint64_t blockOffset_ = 0;
    uint8_t* dataPointer_ = nullptr;
    bool readFromBuffer_ = false;
    const uint8_t* buffer_ = nullptr;
    uint32_t bufferLength_ = 0;
    std::unique_ptr<MMCBackingStore> image_;
    int lockFd_ = -1;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
