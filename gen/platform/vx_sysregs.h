// The board's system registers: identification, switches, LEDs, flags, the 100 Hz and 24 MHz
// counters, card detect, the choice of display source for the LCD, and the board configuration
// requests (oscillator, display mode, shutdown, reboot) written through SYS_CFGCTRL.
#pragma once

#include "gen/platform/board_composites.h"

#include <cstdint>

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_Vx_SysRegs : public WiredComposite
{
public:
    Component_Vx_SysRegs(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return Vx_SysRegs_description; }

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;

    uint32_t osc1() const { return osc1_; }
    uint8_t dviMode() const { return dviMode_; }
    uint8_t displaySource() const { return mmbSite_; }

protected:
    void bindPortBehaviours() override;
    void behaviour_reset(int level) override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override
    {
        return new Component_Vx_SysRegs_Zumo(this, engine);
    }
    // The debugger's view: every register through the bus handlers, side effects included.
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override;
    void* registerStorage(uint32_t row) override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kVariant{*this, "sys_id_variant"};
    const ParameterId kRevision{*this, "sys_id_revision"};
    const ParameterId kSwitches{*this, "user_switches_value"};
    const ParameterId kExitOnShutdown{*this, "exit_on_shutdown"};
    const ParameterId kTilePresent{*this, "tilePresent"};
    const ParameterId kMmbSiteDefault{*this, "mmbSiteDefault"};
    const ParameterId kProcId[4]{
        {*this, "sys_proc_id0"}, {*this, "sys_proc_id1"}, {*this, "sys_proc_id2"}, {*this, "sys_proc_id3"}};

    void resetRegisters();
    void configurationRequest(uint32_t value);
    bool configureSite0(bool write);
    uint32_t counterValue(uint32_t reference, uint32_t count, TimerControl_39& timer) const;
    uint32_t tick24() { count24_ += ref24_; return ref24_; }
    uint32_t tick100() { count100_ += ref100_; return ref100_; }
    uint32_t releaseReset();
    void cardPresent(mn::Signal::State state);
    uint32_t switches() { return sysSw_; }
    void setSwitches(uint32_t v) { sysSw_ = v; }
    uint32_t leds() { return sysLed_; }
    const VisRasterLayout* lock(int32_t source);
    void unlock(int32_t source);
    void update(int32_t source, int x, int y, uint32_t w, uint32_t h);
    void setPreferredLayout(int32_t source, uint32_t w, uint32_t h, uint32_t depth);
    LCD_39* selectedLcd(int32_t source) const;
    void selectDisplaySource(uint8_t site);

    TimerCallback_39 *callback24_, *callback100_, *callbackReset_;
    TimerControl_39 *timer24_, *timer100_, *resetTimer_;

    uint32_t sysId_ = 0, sysSw_ = 0, sysLed_ = 0, sysFlags_ = 0, sysNvFlags_ = 0, sysMci_ = 0, sysFlash_ = 0,
             sysCfgSw_ = 0, sysMisc_ = 0, sysDma_ = 0, sysProcId_[4] = {}, sysCfgData_ = 0, sysCfgStat_ = 0;
    uint32_t cfgStart_ = 0, cfgWrite_ = 0, cfgFunction_ = 0, cfgSite_ = 0, cfgPosition_ = 0, cfgDevice_ = 0;
    uint32_t osc1_ = 0;
    uint8_t dviMode_ = 0, mmbSite_ = 0;
    int32_t lockedBy_ = -1; // the source holding the LCD's lock, or -1
    uint32_t ref24_ = 0, ref100_ = 0, count24_ = 0, count100_ = 0;
    uint32_t unheldWords_[3] = {}; // the debug table's words of SYS_FLAGSCLR, SYS_NVFLAGSCLR, SYS_CFGCTRL
};

} // namespace Dorn_Kestr_Plxv8R_NMS
