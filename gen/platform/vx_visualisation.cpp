#include "gen/platform/vx_visualisation.h"

#include "framework/host/environment.h"
#include "framework/params/string_to_bool.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

// Names after "self." are this component's own ports; the handler and control ones must match the
// names the constructor gives to addInternal. The timer is fed by the 50 Hz clock, so its
// intervals count ticks of 20 ms.
const WiredComposite::Row rows[] = {
    {"idler.gui_callback", "self.gui_callback_handler"},
    {"self.clock_50Hz", "timer.clk_in"},
    {"timer.timer_callback", "self.timer_callback_handler"},
    {"self.recorder_control", "recorder.control"},
    {"self.cluster0_ticks[0]", "recorder.ticks"},
    {"self.timer_control", "timer.timer_control"},
};

// The left control key: held with the trap key it grabs or releases the mouse.
const int32_t kLeftControl = 48;
// Relative moves reach the PS/2 mouse in steps of at most this much on each axis.
const int32_t kMouseStep = 100;
// The steps of one move, at most. The mouse queues a few dozen packets until the program reads
// them, so the further steps of a longer move are lost there anyway; a position far off (a
// damaged recording's) then costs a few hundred calls instead of tens of millions.
const int64_t kMaxMouseSteps = 256;

// A region of the window when there is none: played events keep their region names, and the
// status panel keeps its places, so that played clicks still flip the switches.
class HeadlessRegion : public kt_vis::VisRenderRegion
{
public:
    void setVisible(bool) override {}
    void setArea(int32_t, int32_t, int32_t, int32_t) override {}
    // Null is never handed to an LCD source from here: without a window, the component's lock()
    // returns the disabled layout and does not ask the region.
    const VisRasterLayout* lock() override { return nullptr; }
    void unlock() override {}
    void update(int32_t, int32_t, int32_t, int32_t) override {}
    int32_t drawString(uint32_t, uint32_t, const char*, int32_t, int32_t) override { return 0; }
    // Text counts 6 pixels a character, the same unit layoutPanel uses for its columns, so
    // "S6LED0..7" measures 54.
    int32_t getStringWidth(const char* text) override { return text ? 6 * static_cast<int32_t>(std::strlen(text)) : 0; }
    void blit(const kt_vis::VisBitmap*, int32_t, int32_t) override {}
    uint32_t mapRGB(uint8_t r, uint8_t g, uint8_t b) override { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }
    void fillRect(uint32_t, int32_t, int32_t, int32_t, int32_t) override {}
};

// False both when the variable cannot be read and when its text does not convert to true.
bool environmentTrue(const char* name)
{
    std::string value;
    return mn::readEnvironmentVariable(name, value, true) && mn::stringToBool(value);
}

// Limits one axis to a single step; pointerMoved calls it repeatedly until the whole distance is
// used up, so 250 goes out as 100, 100 and 50.
int32_t clampStep(int32_t d) { return std::max(-kMouseStep, std::min(kMouseStep, d)); }

} // namespace

Component_VxVisualisation::Component_VxVisualisation(const char* instanceName, mn::SimulationContext* context,
                                                       const mn::Params& params)
    : WiredComposite(VxVisualisation_description, instanceName, context, params, rows, sizeof rows / sizeof rows[0])
{
    timerCallback_ = &addInternal<TimerCallback_39>("timer_callback_handler");
    guiPoll_ = &addInternal<GUIPollCallback_39>("gui_callback_handler");
    recorder_ = &addInternal<VisEventRecorderProtocol_39>("recorder_control");
    timer_ = &addInternal<TimerControl_39>("timer_control");
    construct(true);
}

Component_VxVisualisation::~Component_VxVisualisation() { destroyWindow(); }

// Milliseconds of the monotonic clock cut to 32 bits, which wrap after about 49.7 days. Use only
// differences of two readings: unsigned subtraction stays right across the wrap, as 5 - 4294967291
// gives 10.
uint32_t Component_VxVisualisation::hostTicks()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u);
}

// Binds the calls that come in to this component. Ports it only calls out through, such as
// keyboard, mouse and leds, are tested with isUnbound() where they are used.
void Component_VxVisualisation::bindPortBehaviours()
{
    timerCallback_->signal.bindBehaviour<&Component_VxVisualisation::timerSignal>(this);
    guiPoll_->gui_callback.bindBehaviour<&Component_VxVisualisation::guiCallback>(this);
    auto* lcd = static_cast<LCD_39*>(portObject("lcd"));
    lcd->lock.bindBehaviour<&Component_VxVisualisation::lock>(this);
    lcd->unlock.bindBehaviour<&Component_VxVisualisation::unlock>(this);
    lcd->update.bindBehaviour<&Component_VxVisualisation::update>(this);
    lcd->setPreferredLayout.bindBehaviour<&Component_VxVisualisation::setPreferredLayout>(this);
    auto* dleds = static_cast<ValueState_39*>(portObject("daughter_leds"));
    dleds->setValue.bindBehaviour<&Component_VxVisualisation::setDaughterLeds>(this);
    dleds->getValue.bindBehaviour<&Component_VxVisualisation::daughterLeds>(this);
    auto* dsw = static_cast<ValueState_39*>(portObject("daughter_user_switches"));
    dsw->setValue.bindBehaviour<&Component_VxVisualisation::setDaughterSwitches>(this);
    dsw->getValue.bindBehaviour<&Component_VxVisualisation::daughterSwitches>(this);
    recorder_->processEvents.bindBehaviour<&Component_VxVisualisation::processRecordedEvents>(this);
}

void Component_VxVisualisation::fixSubInstanceParameters(uint32_t k, mn::Params& child)
{
    // The poll thread runs only for a window that may be shown.
    if (std::strcmp(description().subInstances[k].name, "idler") == 0)
        mn::ParameterValue(child, "has_gui").assign(!givenBool("disable_visualisation"));
}

void Component_VxVisualisation::readParameters()
{
    trapKey_ = static_cast<uint32_t>(parameterBits(kTrapKey));
    rateLimitParameter_ = parameterBits(kRateLimit) != 0;
    disabled_ = parameterBits(kDisable) != 0;
    parameter_read_string_func(kTitle, windowTitle_);
    parameter_read_string_func(kCpuName, cpuName_);
    for (int i = 0; i < kClusters; ++i)
        parameter_read_string_func(kClusterName[i], clusterNames_[i]);
    // The cast comes before the limit, so a negative parameter turns into a huge count and ends up
    // as 32, just as 40 does.
    daughterLedCount_ = std::min<uint32_t>(32, static_cast<uint32_t>(parameterBits(kDaughterLeds)));
    daughterSwitchCount_ = std::min<uint32_t>(32, static_cast<uint32_t>(parameterBits(kDaughterSwitches)));
    diagnostics_ = parameterBits(kDiagnostics) != 0;
    shutdownEnabled_ = parameterBits(kShutdownEnable) != 0;
    shutdownX_ = static_cast<uint32_t>(parameterBits(kShutdownX));
    shutdownY_ = static_cast<uint32_t>(parameterBits(kShutdownY));
    shutdownRgb_ = static_cast<uint32_t>(parameterBits(kShutdownRgb));
}

void Component_VxVisualisation::shutdownPixelReport(const char* what, uint32_t colour)
{
    messagef(1, "%s: shutdown pixel: position = (%u,%u) %s 0x%06X\n", getFullName().c_str(), shutdownX_, shutdownY_,
             what, colour);
}

// Parameters are read first because the rest depends on them, starting with whether there is a
// window at all. The panel is not built here: its rows depend on the clusters that behaviour_reset
// finds.
void Component_VxVisualisation::behaviour_init()
{
    WiredComposite::behaviour_init();
    readParameters();
    if (!disabled_ && environmentTrue("KELTRA_DETERMINISM_CHECKS"))
        message("Non-deterministic option (" + getFullName() + ".disable_visualisation=0)\n", 0);
    // Forgets the sample of an earlier run, so that the report in behaviour_terminate speaks only
    // of this one.
    sample_ = 0;
    sampled_ = false;
    pixelAt_ = nullptr;
    if (shutdownEnabled_)
        shutdownPixelReport("ENABLED with RGB =", shutdownRgb_);
    clusterCount_ = 0;
    widgets_.clear();
    // This path leaves before the window's state is set up; makeHeadlessRegions sets the sizes
    // that the panel's layout needs.
    if (disabled_) {
        makeDisabledLayout();
        makeHeadlessRegions();
        return;
    }
    // A working copy: the panel's button flips rateLimit_ and leaves the parameter's value alone,
    // so the next init starts from the parameter again.
    rateLimit_ = rateLimitParameter_;
    limiter_.reset();
    ratesMode_ = false;
    // With this variable true, live and played input stays away from the platform until the Inputs
    // button is clicked or the mouse is grabbed.
    inputsOff_ = environmentTrue("KELTRA_DETERMINISM");
    hostMs_ = simMs_ = 0;
    perfIndex_ = 0;
    lastTimerTick_ = elapsedStart_ = lastStatsTick_ = hostTicks();
    updateCount_ = 0;
    daughterLedValue_ = daughterSwitchValue_ = 0;
    // This size differs from the 640 x 40 tested in createWindow, and that difference is what
    // makes createWindow compute statusHeight_ before its first relayout.
    lcdWidth_ = 320;
    lcdHeight_ = 240;
    createWindow();
}

// Built once and then reused, because lock() hands out its address; it lives until
// behaviour_terminate.
void Component_VxVisualisation::makeDisabledLayout()
{
    if (!disabledLayout_) {
        disabledLayout_.reset(new VisRasterLayout());
        disabledLayout_->visualisationDisabled = true;
    }
}

void Component_VxVisualisation::makeHeadlessRegions()
{
    // Played recordings keep their regions: mouse input still reaches the platform.
    headlessRegions_[0].reset(new HeadlessRegion());
    headlessRegions_[1].reset(new HeadlessRegion());
    // The names must equal those createWindow registers, or events recorded with a window would
    // not find their regions when played without one.
    if (!recorder_->registerVisRegion.isUnbound()) {
        recorder_->registerVisRegion(headlessRegions_[0].get(), "render_lcd");
        recorder_->registerVisRegion(headlessRegions_[1].get(), "render_status");
    }
    // Only borrowed from headlessRegions_, so destroyWindow must not delete it. lcdRegion_ stays
    // null, and handleEvent falls back on headlessRegions_[0].
    statusRegion_ = headlessRegions_[1].get();
    // The panel's places are those a window would show, so that played clicks find its switches.
    lcdWidth_ = 640;
    lcdHeight_ = 40;
    computeStatusHeight();
}

void Component_VxVisualisation::computeStatusHeight()
{
    // Rows are 15 pixels high: two fixed ones and one for each cluster, but at least three, since
    // the time display needs the third even without clusters. None or one cluster gives 15 * 3 + 4
    // = 49, two give 64.
    statusHeight_ = 15 * std::max<int32_t>(3, static_cast<int32_t>(clusterCount_) + 2) + 4;
}

namespace {

// SDL2 would fall back on a window nobody can see when the host has no display.
bool hostHasDisplay()
{
    // One variable with a non-empty value is enough. SDL_VIDEODRIVER counts too, so a driver
    // chosen by hand still gets its window without a display server.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

}

void Component_VxVisualisation::createWindow()
{
    if (hostHasDisplay())
        window_.reset(kt_vis::createVisualisation(cpuName_.c_str(), windowTitle_.c_str()));
    // A window object that exists but is not enabled is dropped as well, since the other methods
    // take a non-null window_ to mean a working window.
    if (!window_ || !window_->isEnabled()) {
        window_.reset();
        // The flag outlives the window, so repeated initialisations report this once.
        if (!noWindowReported_)
            message(getFullName() + ": no display or no SDL2 library: running without the board window\n", 0);
        noWindowReported_ = true;
        makeDisabledLayout();
        makeHeadlessRegions();
        return;
    }
    if (diagnostics_)
        message(getFullName() + ": board window opened\n", 1);
    lcdRegion_ = window_->createRenderRegion();
    statusRegion_ = window_->createRenderRegion();
    if (!recorder_->registerVisRegion.isUnbound()) {
        recorder_->registerVisRegion(lcdRegion_, "render_lcd");
        recorder_->registerVisRegion(statusRegion_, "render_status");
    }
    if (lcdWidth_ != 640 || lcdHeight_ != 40) {
        lcdWidth_ = 640;
        lcdHeight_ = 40;
        computeStatusHeight();
    }
    // Places the regions only. The panel's widgets need the icon images made below and the cluster
    // rows, so behaviour_reset builds them later with relayout(true).
    relayout(false);
    for (int i = 0; i < kt_vis::kRunStateCount; ++i) {
        const kt_vis::RunStateIcon& icon = kt_vis::kRunStateIcons[i];
        const uint32_t colour = uint32_t(icon.r) << 16 | uint32_t(icon.g) << 8 | icon.b;
        // icons_ owns the pattern images; iconImages_ holds plain pointers for the cluster
        // displays. The images are made from the window, so destroyWindow releases them before it.
        icons_[i].reset(new kt_vis::VisPatternImage(window_.get(), 6, 6, colour, 0, icon.rows));
        iconImages_[i] = icons_[i]->image();
    }
}

// Takes things down in order of dependence: widgets, icons, the LCD lock, the regions and last the
// window. It runs from both behaviour_terminate and the destructor.
void Component_VxVisualisation::destroyWindow()
{
    // Everything deleted is forgotten at once: a second teardown deletes nothing twice.
    widgets_.clear();
    userSwitches_ = daughterSwitches_ = bootSwitches_ = nullptr;
    leds_ = daughterLeds_ = nullptr;
    timeCaption_ = timeValue_ = rateCaption_ = inputCaption_ = mouseCaption_ = nullptr;
    std::fill(std::begin(fixedLabels_), std::end(fixedLabels_), nullptr);
    rateButton_ = inputButton_ = nullptr;
    separator_ = nullptr;
    for (Cluster& c : clusters_)
        c.nameLabel = c.caption = c.count = nullptr, c.display = nullptr;
    for (auto& icon : icons_)
        icon.reset();
    std::fill(std::begin(iconImages_), std::end(iconImages_), nullptr);
    // An LCD source may still hold the lock when the run ends; it is released while its region
    // exists.
    if (locked_ && lcdRegion_)
        lcdRegion_->unlock();
    locked_ = nullptr;
    pixelAt_ = nullptr;
    delete lcdRegion_;
    // window_ tells who owns the status region, so this test has to come before window_ is reset.
    if (window_)
        delete statusRegion_; // else it is the headless stand-in, owned apart
    lcdRegion_ = statusRegion_ = nullptr;
    window_.reset();
}

// Applies the current sizes: the panel lies on top from y 0 and the LCD starts right under it. A
// 640 x 480 LCD with a 49 pixel panel gives a window 529 high. Without a window only the panel's
// places are worked out again.
void Component_VxVisualisation::relayout(bool redrawStatus)
{
    layoutPending_ = false;
    if (window_) {
        const int32_t width = statusWidth();
        window_->configureWindow(width, lcdHeight_ + statusHeight_, 24);
        lcdRegion_->setArea(0, statusHeight_, lcdWidth_, lcdHeight_);
        statusRegion_->setArea(0, 0, width, statusHeight_);
        lcdRegion_->setVisible(true);
        statusRegion_->setVisible(true);
    }
    if (redrawStatus && statusRegion_)
        layoutPanel();
}

void Component_VxVisualisation::behaviour_reset(int level)
{
    WiredComposite::behaviour_reset(level);
    if (!window_ && !statusRegion_)
        return;
    // The clusters whose cores are connected get a row each.
    clusterCount_ = 0;
    for (int i = 0; i < kClusters; ++i) {
        Cluster& c = clusters_[i];
        // Starts the cluster afresh, totals and widget pointers included. The old widgets stay in
        // widgets_ until layoutPanel clears it.
        c = Cluster();
        const std::string port = "cluster" + std::to_string(i) + "_ticks";
        for (uint32_t k = 0; k < kCores; ++k) {
            auto* ticks = static_cast<InstructionCount_39*>(portObject(port, k));
            // Either getter being connected is enough to count the core. present keeps the
            // positions and cores the number: with only cores 0 and 2 connected, cores is 2 and
            // present[1] stays 0.
            if (ticks && (!ticks->getValue.isUnbound() || !ticks->getRunState.isUnbound())) {
                c.present[k] = 1;
                ++c.cores;
            }
        }
        if (c.cores == 0)
            continue;
        c.name = clusterNames_[i];
        ++clusterCount_;
    }
    computeStatusHeight();
    if (!window_) {
        layoutPanel(); // the panel's places only: played clicks find the switches there
        return;
    }
    // The window is made anew at each reset; if that fails, the simulation is torn down here
    // instead of going on without a window.
    window_->recreateWindow();
    if (!window_->isEnabled()) {
        message("Vis backend reset failed. Terminating simulation\n", -1);
        behaviour_terminate();
        return;
    }
    // Has to follow the counting of clusters above, as the panel's height and rows come from it.
    relayout(true);
    // A timer still running from before the reset is cancelled first. 5 ticks of the 50 Hz clock
    // are the 100 ms that timerSignal adds for each call. Without a window this line is not
    // reached, so no rate limiting takes place.
    timer_->cancel();
    timer_->set(5);
    // The host times start again here, so that the time spent in the reset counts neither as
    // elapsed time nor in the performance index.
    lastTimerTick_ = elapsedStart_ = lastStatsTick_ = hostTicks();
    hostMs_ = simMs_ = 0;
}

void Component_VxVisualisation::behaviour_terminate()
{
    // Reports the last colour sampled, or the configured one if no unlock ever took a sample.
    if (shutdownEnabled_) {
        if (sampled_)
            shutdownPixelReport("TERMINATE with RGB =", sample_);
        else
            shutdownPixelReport("TERMINATE no sample :", shutdownRgb_);
    }
    destroyWindow();
    for (auto& r : headlessRegions_)
        r.reset();
    disabledLayout_.reset();
    WiredComposite::behaviour_terminate();
}

// ---- the LCD ----

const VisRasterLayout* Component_VxVisualisation::lock()
{
    // A caller gets a layout marked as disabled instead of null, and lcdRegion_, which is null in
    // this case, is not touched.
    if (disabled_ || !window_) {
        makeDisabledLayout();
        return disabledLayout_.get();
    }
    const VisRasterLayout* layout = lcdRegion_->lock();
    // May be null when the region could not be locked; unlock() then neither samples nor releases
    // anything.
    locked_ = layout;
    pixelAt_ = nullptr;
    // Only the address is found here. The colour is read in unlock(), after the source has drawn
    // its picture.
    if (layout && shutdownEnabled_)
        pixelAt_ = kt_vis::rasterPixelAddress(*layout, shutdownX_, shutdownY_);
    return layout;
}

void Component_VxVisualisation::unlock()
{
    // Sampling comes before the region's unlock, since the address points into the raster that the
    // lock gave out.
    if (pixelAt_ && locked_) {
        sample_ = kt_vis::rasterPixelRGB(*locked_, pixelAt_);
        sampled_ = true;
        pixelAt_ = nullptr;
        // On a match the shutdown is requested, but the method carries on so that the region's
        // lock is still released.
        if (sample_ == shutdownRgb_) {
            shutdownPixelReport("SHUTDOWN with RGB =", sample_);
            shutdownSimulation();
        }
    }
    if (disabled_ || !window_)
        return;
    if (locked_)
        lcdRegion_->unlock();
    locked_ = nullptr;
}

void Component_VxVisualisation::update(int x, int y, uint32_t width, uint32_t height)
{
    if (disabled_ || !window_)
        return;
    auto* info = static_cast<LCDLayoutInfo_39*>(portObject("lcd_layout"));
    if (!info->setLayoutInfo.isUnbound())
        info->setLayoutInfo(x, y, width, height);
    // The region takes signed sizes: 0xFFFFFFFF is passed as 0x7FFFFFFF, where a plain cast would
    // give -1.
    lcdRegion_->update(x, y, static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX)),
                       static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX)));
}

void Component_VxVisualisation::setPreferredLayout(uint32_t width, uint32_t height, uint32_t)
{
    // Without a window the panel still takes the places the window would give it.
    if (!window_ && !statusRegion_)
        return;
    // A size no window can have is refused rather than wrapped into a negative one.
    if (width == 0 || height == 0 || width > 16384 || height > 16384) {
        messagef(-1, "%s: setPreferredLayout(): %ux%u is no window size, layout kept\n", getFullName().c_str(), width,
                 height);
        return;
    }
    // A source that asks for the present size again causes no new layout.
    if (static_cast<int32_t>(width) == lcdWidth_ && static_cast<int32_t>(height) == lcdHeight_)
        return;
    lcdWidth_ = static_cast<int32_t>(width);
    lcdHeight_ = static_cast<int32_t>(height);
    // The size is only noted here; the next guiCallback or processRecordedEvents applies it
    // through relayout(true) before it handles events.
    layoutPending_ = true;
    computeStatusHeight();
}

// ---- the status panel ----

void Component_VxVisualisation::layoutPanel()
{
    // Rebuilds the whole panel from the current sizes, clusters and values. The positions are
    // repeated as plain numbers in panelWidth, so a change on one side needs the same change on
    // the other.
    if (!statusRegion_)
        return;
    const int32_t W = statusWidth(), H = statusHeight_;
    statusRegion_->fillRect(statusRegion_->mapRGB(0, 0, 0), 0, 0, W, H);
    widgets_.clear();
    // These widgets and the cluster rows are added only under conditions. Without the nulls, those
    // not added again would still point at widgets just cleared.
    daughterSwitches_ = nullptr;
    daughterLeds_ = nullptr;
    std::fill(std::begin(fixedLabels_), std::end(fixedLabels_), nullptr);
    for (Cluster& c : clusters_)
        c.nameLabel = c.caption = c.count = nullptr, c.display = nullptr;

    auto right = [](const kt_vis::Cui* w) { return w->x + w->width; };
    fixedLabels_[0] = add<kt_vis::Clabel>("^ON USERSW 1..8", 6, 2);
    userSwitches_ = add<kt_vis::Cdipswitch>(right(fixedLabels_[0]) + 12, 1, 8u, valueOf("user_switches"), 4u);
    fixedLabels_[1] = add<kt_vis::Clabel>("S6LED0..7", right(userSwitches_) + 24, 2);
    // Either kind of daughter widget is placed relative to this label, so it must exist as soon as
    // one of the counts is not 0.
    if (daughterLedCount_ != 0 || daughterSwitchCount_ != 0)
        fixedLabels_[2] = add<kt_vis::Clabel>("Daughter", right(fixedLabels_[1]) + 24, 2);
    if (daughterSwitchCount_ != 0)
        daughterSwitches_ =
            add<kt_vis::Cdipswitch>(right(fixedLabels_[2]) + 6, 1, daughterSwitchCount_, daughterSwitchValue_, 4u);
    fixedLabels_[3] = add<kt_vis::Clabel>("^ON BOOTSW 1..8", 6, 16);
    bootSwitches_ = add<kt_vis::Cdipswitch>(userSwitches_->x, 16, 8u, 0u, 4u);
    leds_ = add<kt_vis::Cled>(fixedLabels_[1]->x, 17, 8u, 0u, 6u);
    if (daughterLedCount_ != 0)
        daughterLeds_ = add<kt_vis::Cled>(right(fixedLabels_[2]) + 6, 17, daughterLedCount_, daughterLedValue_, 6u);

    int32_t lastEnd = -2; // so that g is 1 without clusters
    uint32_t row = 0;
    for (int i = 0; i < kClusters; ++i) {
        Cluster& c = clusters_[i];
        if (c.cores == 0)
            continue;
        // The first cluster row is at y 31, the line that the time display uses too; the second is
        // at 46.
        const int32_t y = 15 * (static_cast<int32_t>(row) + 2) + 1;
        ++row;
        // Columns count characters of 6 pixels. The cluster's name, if shown, moves the rest of
        // the row right by its length and one blank.
        int32_t col = 1;
        const std::string name = clusterLabel(i);
        if (!name.empty()) {
            c.nameLabel = add<kt_vis::Clabel>(name.c_str(), 6 * col, y);
            c.nameLabel->width = 6 * static_cast<int32_t>(name.size()) + 6;
            col += static_cast<int32_t>(name.size()) + 1;
        }
        c.display = add<kt_vis::ClusterStateDisplay>(6 * col, y - 2, c.cores, iconImages_, c.present);
        const int32_t cores = coreColumns(c.cores);
        c.caption = add<kt_vis::Clabel>(12, 6 * (col + cores) + 12, y);
        c.caption->width = 78;
        c.count = add<kt_vis::Cicount>(6 * (col + cores) + 90, y, kCountDigits);
        // The row's end in columns: the count starts 90 pixels, or 15 columns, after col + cores,
        // and 2 more columns are left free behind it.
        const int32_t end = static_cast<int32_t>(c.count->getLength()) + col + cores + 17;
        // The time shares the first row's line: it starts past the longest row, not the last.
        lastEnd = std::max(lastEnd, end);
        // The area in which statusClick switches between totals and rates. Its bounds are
        // inclusive, and y + 14 ends just above the next row, which starts 15 further down.
        c.x0 = 6;
        c.y0 = y;
        c.x1 = 6 * end + 6;
        c.y1 = y + 14;
        c.display->redraw();
    }
    const int32_t g = lastEnd + 3;
    timeCaption_ = add<kt_vis::Clabel>(12, 6 * g, 31);
    timeValue_ = add<kt_vis::Clabel>(10, 6 * g + 78, 31);
    timeValue_->setLeftJustify();
    // From here on places are counted back from the right edge W; panelWidth makes sure they do
    // not run into the parts laid out from the left.
    rateCaption_ = add<kt_vis::Clabel>(14, W - 90, 2);
    // The buttons start under their captions' last row (a caption is 14 rows from y 2).
    rateButton_ = add<kt_vis::Cbutton>(W - 21, 16, 15, 11, rateLimit_, 3u);
    inputCaption_ = add<kt_vis::Clabel>(14, W - 180, 2);
    inputButton_ = add<kt_vis::Cbutton>(W - 180, 16, 15, 11, !inputsOff_, 3u);
    mouseCaption_ = add<kt_vis::Clabel>(31, W - 192, 30);
    mouseCaption_->setRightJustify();
    separator_ = add<kt_vis::Cseparateline>(0, H - 2, W, 1);

    // The captions were added with a length only and get their texts here.
    refreshCaptions();
    leds_->setState(valueOf("leds"));
    leds_->redraw();
    if (daughterLeds_)
        daughterLeds_->redraw();
    // refreshSwitches does nothing unless this flag is set, and the new switch widgets do not show
    // the ports' states yet.
    switchesChanged_ = true;
    refreshSwitches();
    rateButton_->redraw();
    inputButton_->redraw();
    separator_->redraw();
    statisticsRefresh();
    statusRegion_->update(0, 0, W, H);
}

int32_t Component_VxVisualisation::coreColumns(uint32_t cores)
{
    // The icons are 8 pixels apart, the text after them counts 6 a core: beyond 6 cores the text
    // moves on so that the last icon (ending 8 x cores into the row) stays clear of it.
    const int32_t n = static_cast<int32_t>(cores);
    // With 8 cores the last icon ends at 64; 9 columns put the caption at 6 * 9 + 12 = 66, where 8
    // would put it at 60. With 4 cores the icons end at 32 and the plain 4 columns give 36.
    return std::max(n, (4 * n - 6 + 2) / 3);
}

std::string Component_VxVisualisation::clusterLabel(int i) const
{
    // A single cluster needs no name to tell it apart, so its row starts with the icons. Otherwise
    // a cluster without a name is shown by its index, such as "Cluster1".
    if (clusterCount_ <= 1)
        return std::string();
    return clusters_[i].name.empty() ? "Cluster" + std::to_string(i) : clusters_[i].name;
}

int32_t Component_VxVisualisation::panelWidth() const
{
    // The right-hand captions and buttons sit at fixed distances from the panel's right edge;
    // the panel is wide enough that they keep clear of everything laid out from the left.
    const int32_t gap = 6;
    int32_t left = 230; // the LED bank's right edge, beyond the switches and their labels
    if (daughterLedCount_ != 0 || daughterSwitchCount_ != 0)
        left = 299; // "Daughter"
    // 305 is where the daughter widgets start, 6 pixels after their label's end at 299. Four
    // switches end at 305 + 5 * 4 + 1 = 326.
    if (daughterSwitchCount_ != 0)
        left = std::max<int32_t>(left, 305 + 5 * static_cast<int32_t>(daughterSwitchCount_) + 1);
    if (daughterLedCount_ != 0)
        left = std::max<int32_t>(left, 305 + 7 * static_cast<int32_t>(daughterLedCount_) + 1);
    // The time value ends 138 pixels after column g, beyond the end of every cluster row.
    int32_t lastEnd = -2;
    for (int i = 0; i < kClusters; ++i) {
        const Cluster& c = clusters_[i];
        if (c.cores == 0)
            continue;
        const std::string name = clusterLabel(i);
        const int32_t col = 1 + (name.empty() ? 0 : static_cast<int32_t>(name.size()) + 1);
        lastEnd = std::max<int32_t>(lastEnd, kCountLabelLength + col + coreColumns(c.cores) + 17);
    }
    // Matches the time display in layoutPanel: the value starts 78 pixels after column g and holds
    // 10 characters of 6 pixels, together 138.
    const int32_t timeRight = 6 * (lastEnd + 3) + 138;
    // The top lines must clear the captions at W - 180, the time line the mouse caption at W -
    // 192. Without clusters or daughter board the two sums are 230 + 6 + 180 = 416 and 144 + 6 +
    // 192 = 342, so the result is 416.
    return std::max(left + gap + 180, timeRight + gap + 192);
}

uint32_t Component_VxVisualisation::valueOf(const char* port)
{
    auto* p = static_cast<ValueState_39*>(portObject(port));
    // A missing or unconnected port reads as 0, so the panel can be drawn without it.
    return p && !p->getValue.isUnbound() ? p->getValue() : 0;
}

void Component_VxVisualisation::refreshCaptions()
{
    // The time caption is null until layoutPanel has run, and keyDown can call this earlier.
    if (!timeCaption_)
        return;
    for (Cluster& c : clusters_) {
        if (c.caption)
            c.caption->setLabel(ratesMode_ ? "Instr / sec:" : "Total Instr:");
        if (c.nameLabel)
            c.nameLabel->redraw();
    }
    timeCaption_->setLabel(ratesMode_ ? "Perf Index:" : "Total Time: ");
    for (kt_vis::Clabel* l : fixedLabels_)
        if (l)
            l->redraw();
    rateCaption_->setLabel(rateLimit_ ? "Rate Limit  ON" : "Rate Limit OFF");
    inputCaption_->setLabel(inputsOff_ ? "Inputs OFF" : "Inputs ON");
    mouseCaption_->setLabel(mouseGrabbed_ ? "Release mouse: LeftCtrl+LeftAlt" : "Grab mouse: LeftCtrl+LeftAlt");
}

void Component_VxVisualisation::refreshSwitches()
{
    // Does nothing until a change is flagged, so the frequent calls from displayUpdate and
    // statisticsRefresh do not read the ports each time.
    if (!switchesChanged_ || !userSwitches_)
        return;
    auto* user = static_cast<ValueState_39*>(portObject("user_switches"));
    if (!user->getValue.isUnbound())
        userSwitches_->setState(user->getValue());
    if (daughterSwitches_)
        daughterSwitches_->setState(daughterSwitchValue_);
    auto* boot = static_cast<ValueState_39*>(portObject("boot_switch"));
    if (!boot->getValue.isUnbound())
        bootSwitches_->setState(boot->getValue());
    switchesChanged_ = false;
}

void Component_VxVisualisation::displayUpdate(bool force)
{
    if (!statusRegion_ || !leds_)
        return;
    ++updateCount_;
    // Unforced, only every fourth call looks at the LEDs and switches, and the statistics wait
    // until 500 ms have passed since the last ones.
    if (!force && updateCount_ < 4)
        return;
    updateCount_ = 0;
    bool ledsChanged = false;
    auto* ledPort = static_cast<ValueState_39*>(portObject("leds"));
    if (!ledPort->getValue.isUnbound())
        ledsChanged = leds_->setState(ledPort->getValue());
    // setState stands on the left so that it is called even when the board's LEDs have already
    // changed.
    if (daughterLeds_)
        ledsChanged = daughterLeds_->setState(daughterLedValue_) || ledsChanged;
    // Shows a changed LED at once instead of after the 500 ms. The inner call is forced and so
    // cannot recurse again; it also sets lastStatsTick_ anew.
    if (ledsChanged && !force)
        displayUpdate(true);
    refreshSwitches();
    const uint32_t now = hostTicks();
    const uint32_t interval = now - lastStatsTick_;
    if (!force && interval < 500)
        return;
    bool anyActive = false;
    for (int i = 0; i < kClusters; ++i) {
        Cluster& c = clusters_[i];
        if (c.cores == 0)
            continue;
        const std::string port = "cluster" + std::to_string(i) + "_ticks";
        uint64_t sum = 0;
        for (uint32_t k = 0; k < kCores; ++k) {
            if (!c.present[k])
                continue;
            auto* ticks = static_cast<InstructionCount_39*>(portObject(port, k));
            if (!ticks->getValue.isUnbound())
                sum += ticks->getValue();
            if (c.display)
                c.display->coreState[k] = ticks->getRunState.isUnbound() ? 0 : static_cast<int32_t>(ticks->getRunState());
        }
        // Instructions since the last refresh: the ports give running totals, so the previous sum
        // is subtracted before it is replaced.
        c.delta = sum - c.total;
        c.total = sum;
        // 5,000,000 instructions in 500 ms give 10,000,000 a second. Two forced refreshes within
        // one millisecond make the interval 0, and the old rate is kept.
        if (interval != 0)
            c.perSecond = c.delta * 1000u / interval;
        const bool active = c.delta != 0;
        anyActive = anyActive || active;
        // Repaints only when a cluster starts or stops: white while it runs, grey while idle. A
        // lone cluster keeps its colours.
        if (active != c.active && clusterCount_ > 1) {
            const uint32_t fg = active ? statusRegion_->mapRGB(255, 255, 255) : statusRegion_->mapRGB(144, 144, 144);
            const uint32_t bg = statusRegion_->mapRGB(0, 0, 0);
            for (kt_vis::Cui* w : {static_cast<kt_vis::Cui*>(c.nameLabel), static_cast<kt_vis::Cui*>(c.caption),
                                   static_cast<kt_vis::Cui*>(c.count)}) {
                if (!w)
                    continue;
                w->foreground = fg;
                w->background = bg;
                w->redraw();
            }
        }
        c.active = active;
    }
    // Simulated over host time since the last refresh: 500 ms simulated in 250 ms of host time
    // show as 2.00. Without a timer call in between, hostMs_ is 0 and the last index stays.
    if (hostMs_ != 0) {
        perfIndex_ = static_cast<float>(simMs_) / static_cast<float>(hostMs_);
        hostMs_ = simMs_ = 0;
    }
    if (!anyActive) {
        // Moving the start forward by the idle interval holds the shown total time still.
        elapsedStart_ += interval; // idle time does not count
        perfIndex_ = 0;
    }
    lastStatsTick_ = now;
    statisticsRefresh();
}

void Component_VxVisualisation::statisticsRefresh()
{
    // Null before the panel is laid out and after destroyWindow.
    if (!timeValue_)
        return;
    for (Cluster& c : clusters_) {
        if (c.count)
            c.count->setCount(ratesMode_ ? c.perSecond : c.total);
        if (c.display)
            c.display->redraw();
    }
    char text[32];
    if (ratesMode_)
        std::snprintf(text, sizeof text, "%01.2f", static_cast<double>(perfIndex_));
    else
        std::snprintf(text, sizeof text, "%s", kt_vis::formatElapsed((hostTicks() - elapsedStart_) / 1000u).c_str());
    timeValue_->setLabel(text);
    refreshSwitches();
    if (statusRegion_)
        statusRegion_->update(0, 0, statusWidth(), statusHeight_);
}

// ---- time ----

uint32_t Component_VxVisualisation::timerSignal()
{
    // Called by the timer every 100 ms of simulated time. The reading is taken before the sleep
    // below, so the next call's elapsed time includes that sleep.
    const uint32_t now = hostTicks();
    const uint32_t elapsed = now - lastTimerTick_;
    lastTimerTick_ = now;
    simMs_ += 100;
    hostMs_ += elapsed;
    if (rateLimit_) {
        const uint32_t sleepMs = limiter_.tick(elapsed);
        if (sleepMs != 0) {
            // 1500 ms become 1 s and 500,000,000 ns. nanosleep writes the time left back into t,
            // so a sleep broken off by a signal goes on for the rest only.
            timespec t{static_cast<time_t>(sleepMs / 1000), static_cast<long>(sleepMs % 1000) * 1000000L};
            while (nanosleep(&t, &t) != 0 && errno == EINTR) {
            }
        }
    }
    // The same interval as in behaviour_reset; simMs_ += 100 is right only for 5 ticks at 50 Hz,
    // so these values change together.
    return 5;
}

// ---- input ----

void Component_VxVisualisation::guiCallback()
{
    if (disabled_ || !window_ || window_->hasQuit())
        return;
    // Comes before the events, so that clicks are tested against the places of the new layout.
    if (layoutPending_)
        relayout(true);
    VisEvent e;
    // window_ is tested on every round because handling an event, such as Quit, can end the run.
    while (window_ && window_->poll(&e)) {
        // A motion without movement is the pointer found over a window that appeared under it:
        // nothing the user did, so nothing to record, and nothing to move the mouse by either, as
        // a replay of the recording could not move it so.
        if (e.eventType == VisEvent::MouseMotion && e.rel_x == 0 && e.rel_y == 0)
            continue;
        // Recorded before it is handled, so that the event is kept even if handling it ends the
        // run.
        if (!recorder_->putEvent.isUnbound())
            recorder_->putEvent(&e);
        handleEvent(e);
    }
    displayUpdate(false);
}

void Component_VxVisualisation::processRecordedEvents()
{
    if (recorder_->getEvent.isUnbound())
        return;
    if (layoutPending_)
        relayout(true);
    VisEvent e;
    while (recorder_->getEvent(&e)) {
        // Played events are offered for recording again, so a recording made during a replay
        // contains them too.
        if (!recorder_->putEvent.isUnbound())
            recorder_->putEvent(&e);
        handleEvent(e);
    }
}

void Component_VxVisualisation::handleEvent(const VisEvent& e)
{
    const VisRegion* lcd = lcdRegion_ ? static_cast<VisRegion*>(lcdRegion_) : headlessRegions_[0].get();
    const VisRegion* status = statusRegion_ ? static_cast<VisRegion*>(statusRegion_) : headlessRegions_[1].get();
    switch (e.eventType) {
    case VisEvent::KeyDown:
        keyDown(e.keysym);
        break;
    case VisEvent::KeyUp:
        keyUp(e.keysym);
        break;
    case VisEvent::MouseButtonDown:
    case VisEvent::MouseButtonUp: {
        const bool down = e.eventType == VisEvent::MouseButtonDown;
        // The panel reacts to presses only; acting on the release as well would flip a switch
        // twice for one click.
        if (down && e.region && e.region == status) {
            statusClick(e.abs_x, e.abs_y);
        } else if (e.region && e.region == lcd) {
            // The pointer is brought to the place of the click first, so that the platform sees
            // the button change there.
            pointerMoved(e.abs_x, e.abs_y);
            buttonToPlatform(e.button, down);
        }
        break;
    }
    case VisEvent::MouseMotion:
        // A grabbed pointer stays inside the window, where its position stops at the edges:
        // the mouse then follows the host's own moves.
        if (e.region && e.region == lcd)
            pointerMoved(e.abs_x, e.abs_y, mouseGrabbed_, e.rel_x, e.rel_y);
        break;
    case VisEvent::Quit:
        // The window was closed: the run ends, as after a shutdown request of the target.
        ++quitRequests_;
        // The control port hears of the quit before the shutdown is requested.
        if (!controlPort().quit.isUnbound())
            controlPort().quit();
        shutdownSimulation();
        break;
    default:
        break;
    }
}

void Component_VxVisualisation::keyDown(int32_t code)
{
    auto* keyboard = static_cast<KeyboardStatus_39*>(portObject("keyboard"));
    // The range is checked before the cast, so codes outside the key table never reach the
    // platform.
    if (!keyboard->keyDown.isUnbound() && !inputsOff_ && code >= 0 && code < kt_vis::kATKeyCodeCount)
        keyboard->keyDown(static_cast<ATKeyCode>(code));
    // Tracked even while inputs are off, as the grab keys must work then too: grabbing is one way
    // to turn inputs on again.
    if (code == kLeftControl)
        leftControl_ = true;
    if (static_cast<uint32_t>(code) == trapKey_ && leftControl_) {
        mouseGrabbed_ = !mouseGrabbed_;
        // Without a window only the flag changes, but it still matters: in a replay it decides
        // whether motions are taken as relative.
        if (window_) {
            if (mouseGrabbed_)
                window_->lockMouse(lcdRegion_);
            else
                window_->unlockMouse();
        }
        // A grabbed mouse would move nothing with inputs off. Releasing it leaves the inputs as
        // they are.
        if (mouseGrabbed_)
            inputsOff_ = false;
        refreshCaptions();
        if (rateButton_)
            rateButton_->setState(rateLimit_);
        if (inputButton_)
            inputButton_->setState(!inputsOff_);
    }
}

void Component_VxVisualisation::keyUp(int32_t code)
{
    auto* keyboard = static_cast<KeyboardStatus_39*>(portObject("keyboard"));
    if (!keyboard->keyUp.isUnbound() && !inputsOff_ && code >= 0 && code < kt_vis::kATKeyCodeCount)
        keyboard->keyUp(static_cast<ATKeyCode>(code));
    if (code == kLeftControl)
        leftControl_ = false;
}

void Component_VxVisualisation::statusClick(int32_t x, int32_t y)
{
    // The right and bottom edges lie outside, so neighbouring widgets do not share a pixel; a null
    // widget is never hit.
    auto inside = [x, y](const kt_vis::Cui* w) {
        return w && x >= w->x && x < w->x + w->width && y >= w->y && y < w->y + w->height;
    };
    if (userSwitches_ && userSwitches_->isHit(x, y)) {
        auto* p = static_cast<ValueState_39*>(portObject("user_switches"));
        if (!p->setValue.isUnbound())
            p->setValue(userSwitches_->getState());
    } else if (daughterSwitches_ && daughterSwitches_->isHit(x, y)) {
        // There is no outside port to write to: the value is kept here, and the platform reads it
        // through daughter_user_switches.
        daughterSwitchValue_ = daughterSwitches_->getState();
    } else if (bootSwitches_ && bootSwitches_->isHit(x, y)) {
        auto* p = static_cast<ValueState_39*>(portObject("boot_switch"));
        if (!p->setValue.isUnbound())
            p->setValue(bootSwitches_->getState());
    } else if (inside(rateButton_)) {
        rateLimit_ = !rateLimit_;
        // The limiter starts afresh at each switch, so that what it gathered before does not lead
        // to sleeps afterwards.
        limiter_.reset();
        rateButton_->setState(rateLimit_);
        refreshCaptions();
    } else if (inside(inputButton_)) {
        inputsOff_ = !inputsOff_;
        rateButton_->setState(rateLimit_);
        inputButton_->setState(!inputsOff_);
        refreshCaptions();
    } else {
        for (Cluster& c : clusters_) {
            if (c.cores != 0 && x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1) {
                ratesMode_ = !ratesMode_;
                refreshCaptions();
                displayUpdate(true);
                // ratesMode_ holds for all clusters, so the search ends here; a second hit would
                // switch it back.
                break;
            }
        }
    }
    if (statusRegion_)
        statusRegion_->update(0, 0, statusWidth(), statusHeight_);
}

void Component_VxVisualisation::pointerMoved(int32_t x, int32_t y, bool relative, int32_t relX, int32_t relY)
{
    // 100 * 256 = 25600 pixels on each axis, the farthest a single move is passed on.
    const int64_t reach = kMouseStep * kMaxMouseSteps;
    // Absolute moves are subtracted in 64 bits, as two far-apart 32-bit positions could overflow.
    // Grabbed moves use the host's own distance instead.
    int64_t dx = std::clamp<int64_t>(relative ? relX : int64_t(x) - lastX_, -reach, reach);
    int64_t dy = std::clamp<int64_t>(relative ? relY : int64_t(y) - lastY_, -reach, reach);
    // Remembered even while inputs are off, so that turning them on does not replay the whole
    // distance moved meanwhile as a jump.
    lastX_ = x;
    lastY_ = y;
    if (inputsOff_)
        return;
    auto* mouse = static_cast<MouseStatus_39*>(portObject("mouse"));
    if (!mouse->mouseMove.isUnbound()) {
        // Each axis is cut separately: a move of (250, 30) goes out as (100, 30), (100, 0) and
        // (50, 0).
        while (dx != 0 || dy != 0) {
            const int32_t sx = clampStep(static_cast<int32_t>(dx));
            const int32_t sy = clampStep(static_cast<int32_t>(dy));
            mouse->mouseMove(sx, sy);
            dx -= sx;
            dy -= sy;
        }
    }
    auto* touch = static_cast<MouseStatus_39*>(portObject("touch_screen"));
    // The touch screen gets the position itself, once for each motion and without steps.
    if (!touch->mouseMove.isUnbound())
        touch->mouseMove(x, y);
}

void Component_VxVisualisation::buttonToPlatform(int32_t button, bool down)
{
    if (inputsOff_)
        return;
    auto* mouse = static_cast<MouseStatus_39*>(portObject("mouse"));
    // Mouse and touch screen both get each button change; whichever is not connected is passed
    // over.
    if (!mouse->mouseButton.isUnbound())
        mouse->mouseButton(static_cast<uint8_t>(button), down);
    auto* touch = static_cast<MouseStatus_39*>(portObject("touch_screen"));
    if (!touch->mouseButton.isUnbound())
        touch->mouseButton(static_cast<uint8_t>(button), down);
}

} // namespace Dorn_Kestr_Plxv8R_NMS
