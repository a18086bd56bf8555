#include "gen/platform/board_composites.h"

#include "framework/connect/clock_ports.h"
#include "gen/platform/port_wiring.h"

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

WiredComposite::WiredComposite(const ComponentDescription& description, const char* instanceName,
                               mn::SimulationContext* context, const mn::Params& params, const Row* rows,
                               size_t rowCount)
    : GeneratedComponent(description, instanceName, context, params), rows_(rows), rowCount_(rowCount)
{
}

void WiredComposite::addTimerCallbackHandler(const char* name)
{
    addInternal<TimerCallback_39>(name).signal.bindBehaviour(this, &WiredComposite::timerStopped);
}

void WiredComposite::fixSubInstanceParameters(uint32_t k, mn::Params& child)
{
    const char* name = description().subInstances[k].name;
    if (std::strcmp(name, "busslave") == 0)
        mn::ParameterValue(child, "size").assign(int64_t(4096));
    // The colour LCD shell always holds the controller with the hardware cursor.
    if (std::strcmp(name, "kl50x_clcd") == 0)
        mn::ParameterValue(child, "kl50x_behavior").assign(int64_t(1));
}

void WiredComposite::connectSubInstancePorts()
{
    std::map<std::string, mn::Port*> internal;
    for (auto& p : internal_)
        internal[p.first] = p.second.get();
    if (devicePort())
        internal["device"] = devicePort();
    PortWiring w(*this, std::move(internal));
    for (size_t i = 0; i < rowCount_; ++i)
        w.connect(rows_[i].from, rows_[i].to);
    w.finish();
}

namespace {

#define KT_ROWS(list) list, sizeof list / sizeof list[0]

const WiredComposite::Row clcdShellRows[] = {
    {"self.clk_in", "kl50x_clcd.clk_in"},   {"self.control", "kl50x_clcd.control"},
    {"self.pvbus", "kl50x_clcd.pvbus"},     {"kl50x_clcd.display", "self.display"},
    {"kl50x_clcd.intr", "self.intr"},       {"kl50x_clcd.pvbus_m", "self.pvbus_m"},
};

} // namespace

Component_KL501_CLCD::Component_KL501_CLCD(const char* instanceName, mn::SimulationContext* context,
                                             const mn::Params& params)
    : WiredComposite(KL501_CLCD_description, instanceName, context, params, KT_ROWS(clcdShellRows))
{
    construct(true);
}

#undef KT_ROWS

GeneratedComponent* Component_KL501_CLCD::core()
{
    return dynamic_cast<GeneratedComponent*>(subInstance("kl50x_clcd"));
}

uint32_t Component_KL501_CLCD::registerRead(uint32_t offset)
{
    GeneratedComponent* c = core();
    return c != nullptr ? c->registerRead(offset) : 0;
}

void Component_KL501_CLCD::registerWrite(uint32_t offset, uint32_t value)
{
    if (GeneratedComponent* c = core())
        c->registerWrite(offset, value);
}

// Control and timing registers, the palette (128 words), the cursor image (256 words), the cursor
// registers and the identification bytes, in offset order.
const GeneratedComponent::DeviceRegisterRow* Component_KL501_CLCD::deviceRegisters(uint32_t& count) const
{
    struct Table
    {
        std::vector<std::string> names;
        std::vector<DeviceRegisterRow> rows;
        Table()
        {
            const DeviceRegisterRow head[] = {
                {"LCDTiming0", 0x000, 32, "Horizontal control(RW)", 0, -1, false},
                {"LCDTiming1", 0x004, 32, "Vertical control(RW)", 0, -1, false},
                {"LCDTiming2", 0x008, 32, "Clock and polarity control(RW)", 0, -1, false},
                {"LCDTiming3", 0x00C, 32, "Line end control(RW)", 0, -1, false},
                {"LCDUPBASE", 0x010, 32, "Upper panel frame base address(RW)", 0, -1, false},
                {"LCDLPBASE", 0x014, 32, "Lower panel frame base address(RW)", 0, -1, false},
                {"LCDControl", 0x018, 16, "Control(RW)", 0, -1, false},
                {"LCDIMSC", 0x01C, 8, "Interrupt mask(RW)", 0, -1, false},
                {"LCDRIS", 0x020, 8, "Raw interrupt status(RO)", 0, -1, false},
                {"LCDMIS", 0x024, 8, "Masked interrupt status(RO)", 0, -1, false},
                {"LCDICR", 0x028, 8, "Interrupt clear(WO)", 0, -1, false},
                {"LCDUPCURR", 0x02C, 32, "Upper panel current address(RO)", 0, -1, false},
                {"LCDLPCURR", 0x030, 32, "Lower panel current address(RO)", 0, -1, false},
            };
            const DeviceRegisterRow tail[] = {
                {"ClcdCrsrCtrl", 0xC00, 32, "Cursor Control(RW)", 0, -1, false},
                {"ClcdCrsrConfig", 0xC04, 32, "Cursor Configuration(RW)", 0, -1, false},
                {"ClcdCrsrPalette0", 0xC08, 32, "Cursor Palette(RW)", 0, -1, false},
                {"ClcdCrsrPalette1", 0xC0C, 32, "Cursor Palette(RW)", 0, -1, false},
                {"ClcdCrsrXY", 0xC10, 32, "Cursor XY Position(RW)", 0, -1, false},
                {"ClcdCrsrClip", 0xC14, 32, "Cursor Clip Position(RW)", 0, -1, false},
                {"ClcdCrsrIMSC", 0xC20, 32, "Cursor Interrupt Mask Set/Clear(RW)", 0, -1, false},
                {"ClcdCrsrICR", 0xC24, 32, "Cursor Interrupt Clear(WO)", 0, -1, false},
                {"ClcdCrsrRIS", 0xC28, 32, "Cursor Raw Interrupt Status(RO)", 0, -1, false},
                {"ClcdCrsrMIS", 0xC2C, 32, "Cursor Masked Interrupt Status(RO)", 0, -1, false},
                {"CLCDPERIPHID0", 0xFE0, 8, "Peripheral identification register bits [7:0](RO)", 0, -1, false},
                {"CLCDPERIPHID1", 0xFE4, 8, "Peripheral identification register bits [15:8](RO)", 0, -1, false},
                {"CLCDPERIPHID2", 0xFE8, 8, "Peripheral identification register bits [23:16](RO)", 0, -1, false},
                {"CLCDPERIPHID3", 0xFEC, 8, "Peripheral identification register bits [31:23](RO)", 0, -1, false},
                {"CLCDTAYMID0", 0xFF0, 8, "Taymor identification register bits [7:0](RO)", 0, -1, false},
                {"CLCDTAYMID1", 0xFF4, 8, "Taymor identification register bits [15:8](RO)", 0, -1, false},
                {"CLCDTAYMID2", 0xFF8, 8, "Taymor identification register bits [23:16](RO)", 0, -1, false},
                {"CLCDTAYMID3", 0xFFC, 8, "Taymor identification register bits [31:23](RO)", 0, -1, false},
            };
            names.reserve(384);
            for (uint32_t i = 0; i < 128; ++i)
                names.push_back("LCDPalette[" + std::to_string(i) + "]");
            for (uint32_t j = 0; j < 256; ++j)
                names.push_back("CursorImage[" + std::to_string(j) + "]");
            rows.assign(std::begin(head), std::end(head));
            for (uint32_t i = 0; i < 128; ++i)
                rows.push_back({names[i].c_str(), 0x200 + 4 * i, 32, "LCD Palette(RW)", 0, i == 0 ? -1 : int32_t(i) - 1,
                                false});
            for (uint32_t j = 0; j < 256; ++j)
                rows.push_back({names[128 + j].c_str(), 0x800 + 4 * j, 32, "Cursor Image RAM(RW)", 0,
                                j == 0 ? -1 : int32_t(j) - 1, false});
            rows.insert(rows.end(), std::begin(tail), std::end(tail));
        }
    };
    static const Table table;
    count = static_cast<uint32_t>(table.rows.size());
    return table.rows.data();
}

} // namespace Dorn_Kestr_Plxv8R_NMS
