// The board window as the platform sees it: the LCD picture in a host window under a status
// panel (switches, LEDs, one row of core icons and instruction counts per processor cluster,
// the time or speed, rate-limit and input buttons), host keys and mouse forwarded to the PS/2
// devices and the touch screen, input recorded or replayed through the recorder, rate limiting
// to host time, and a shutdown pixel that ends the run when it takes a chosen colour. Without a
// display, without SDL2 or with disable_visualisation the run goes on windowless.
#pragma once

#include "gen/platform/board_composites.h"
#include "peripherals/visualisation/board_widgets.h"
#include "peripherals/visualisation/visualisation.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_VxVisualisation : public WiredComposite
{
public:
    static constexpr int kClusters = 4;
    static constexpr int kCores = 36;
    // A cluster's instruction count: 15 digits, with a comma between groups of three.
    static constexpr int kCountDigits = 15;
    static constexpr int kCountLabelLength = kCountDigits + (kCountDigits - 1) / 3;

    Component_VxVisualisation(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Component_VxVisualisation() override;
    static const ComponentDescription& description() { return VxVisualisation_description; }

    // The "lcd" behaviours.
    const VisRasterLayout* lock();
    void unlock();
    void update(int x, int y, uint32_t width, uint32_t height);
    void setPreferredLayout(uint32_t width, uint32_t height, uint32_t depth);
    // The poll's call, on the simulation thread.
    void guiCallback();
    // The recorder hands over the events due now.
    void processRecordedEvents();
    // The refresh timer's expiry every 5 ticks of the 50 Hz clock.
    uint32_t timerSignal();

    bool hasWindow() const { return window_ != nullptr; }
    kt_vis::Visualisation* window() const { return window_.get(); }
    kt_vis::VisRenderRegion* lcdRegion() const { return lcdRegion_; }
    kt_vis::VisRenderRegion* statusRegion() const { return statusRegion_; }
    int32_t statusHeight() const { return statusHeight_; }
    int32_t lcdWidth() const { return lcdWidth_; }
    int32_t lcdHeight() const { return lcdHeight_; }
    bool inputsOff() const { return inputsOff_; }
    bool mouseGrabbed() const { return mouseGrabbed_; }
    bool rateLimited() const { return rateLimit_; }
    int32_t slack() const { return limiter_.slack(); }
    bool ratesShown() const { return ratesMode_; }
    uint32_t clustersInUse() const { return clusterCount_; }
    // Quit events taken (window closes, played quits).
    uint32_t quitRequests() const { return quitRequests_; }
    // Panel pieces, for those who look at the window.
    const kt_vis::Cdipswitch* userSwitchBank() const { return userSwitches_; }
    const kt_vis::Cdipswitch* bootSwitchBank() const { return bootSwitches_; }
    const kt_vis::Cled* ledBank() const { return leds_; }
    const kt_vis::Cbutton* rateButton() const { return rateButton_; }
    const kt_vis::Cbutton* inputButton() const { return inputButton_; }
    const kt_vis::Clabel* timeValue() const { return timeValue_; }
    const kt_vis::Cicount* clusterCount(int i) const { return clusters_[i].count; }
    const kt_vis::ClusterStateDisplay* clusterDisplay(int i) const { return clusters_[i].display; }
    const std::vector<std::unique_ptr<kt_vis::Cui>>& panelWidgets() const { return widgets_; }
    // The status panel's width: the LCD's, or more when the panel needs more.
    int32_t statusWidth() const { return std::max(lcdWidth_, panelWidth()); }
    // Host milliseconds, as the rate limiter and the statistics count them.
    static uint32_t hostTicks();

protected:
    void bindPortBehaviours() override;
    void fixSubInstanceParameters(uint32_t k, mn::Params& child) override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    void behaviour_terminate() override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override
    {
        return new Component_VxVisualisation_Zumo(this, engine);
    }

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kTrapKey{*this, "trap_key"};
    const ParameterId kRateLimit{*this, "rate_limit-enable"};
    const ParameterId kDisable{*this, "disable_visualisation"};
    const ParameterId kTitle{*this, "window_title"};
    const ParameterId kCpuName{*this, "cpu_name"};
    const ParameterId kDaughterLeds{*this, "daughter_led_count"};
    const ParameterId kDaughterSwitches{*this, "daughter_user_switch_count"};
    const ParameterId kDiagnostics{*this, "diagnostics"};
    const ParameterId kShutdownEnable{*this, "shutdown_pixel_enable"};
    const ParameterId kShutdownX{*this, "shutdown_pixel_x"};
    const ParameterId kShutdownY{*this, "shutdown_pixel_y"};
    const ParameterId kShutdownRgb{*this, "shutdown_pixel_rgb"};
    const ParameterId kClusterName[kClusters]{
        {*this, "cluster0_name"}, {*this, "cluster1_name"}, {*this, "cluster2_name"}, {*this, "cluster3_name"}};

    struct Cluster
    {
        std::string name;
        uint32_t cores = 0;
        uint8_t present[kCores] = {};
        kt_vis::Clabel* nameLabel = nullptr;
        kt_vis::Clabel* caption = nullptr;
        kt_vis::Cicount* count = nullptr;
        kt_vis::ClusterStateDisplay* display = nullptr;
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        uint64_t total = 0, delta = 0, perSecond = 0;
        bool active = false;
    };

    void setDaughterLeds(uint32_t v) { daughterLedValue_ = v; }
    uint32_t daughterLeds() { return daughterLedValue_; }
    void setDaughterSwitches(uint32_t v)
    {
        daughterSwitchValue_ = v;
        switchesChanged_ = true;
    }
    uint32_t daughterSwitches() { return daughterSwitchValue_; }
    void readParameters();
    void createWindow();
    void makeDisabledLayout();
    void makeHeadlessRegions();
    void destroyWindow();
    void computeStatusHeight();
    // The width the status panel needs so that nothing in it overlaps; the window is at least as
    // wide, whatever the LCD's width.
    int32_t panelWidth() const;
    // Text columns a row of core icons takes.
    static int32_t coreColumns(uint32_t cores);
    // The name shown before a cluster's row; empty with one cluster in use.
    std::string clusterLabel(int cluster) const;
    void relayout(bool redrawStatus);
    void layoutPanel();
    void refreshCaptions();
    void refreshSwitches();
    void displayUpdate(bool force);
    void statisticsRefresh();
    void handleEvent(const VisEvent& event);
    void keyDown(int32_t code);
    void keyUp(int32_t code);
    void statusClick(int32_t x, int32_t y);
    // The mouse moves by the position's change, or by the given amounts when relative.
    void pointerMoved(int32_t x, int32_t y, bool relative = false, int32_t relX = 0, int32_t relY = 0);
    void buttonToPlatform(int32_t button, bool down);
    void shutdownPixelReport(const char* what, uint32_t colour);
    uint32_t valueOf(const char* port);
    template <typename W, typename... A>
    W* add(A... args)
    {
        W* w = new W(statusRegion_, args...);
        widgets_.emplace_back(w);
        return w;
    }

    TimerCallback_39* timerCallback_;
    GUIPollCallback_39* guiPoll_;
    VisEventRecorderProtocol_39* recorder_;
    TimerControl_39* timer_;

    // Parameters.
    uint32_t trapKey_ = 74;
    bool rateLimitParameter_ = false, disabled_ = false, diagnostics_ = false;
    std::string windowTitle_, cpuName_, clusterNames_[kClusters];
    uint32_t daughterLedCount_ = 0, daughterSwitchCount_ = 0;
    bool shutdownEnabled_ = false;
    uint32_t shutdownX_ = 0, shutdownY_ = 0, shutdownRgb_ = 0xFFFFFF;

    // Window.
    std::unique_ptr<kt_vis::Visualisation> window_;
    kt_vis::VisRenderRegion* lcdRegion_ = nullptr;
    kt_vis::VisRenderRegion* statusRegion_ = nullptr;
    // Stand in for the two regions when there is no window.
    std::unique_ptr<kt_vis::VisRenderRegion> headlessRegions_[2];
    std::unique_ptr<kt_vis::VisPatternImage> icons_[kt_vis::kRunStateCount];
    const kt_vis::VisBitmap* iconImages_[kt_vis::kRunStateCount] = {};
    std::vector<std::unique_ptr<kt_vis::Cui>> widgets_;
    std::unique_ptr<VisRasterLayout> disabledLayout_;
    bool noWindowReported_ = false;

    // Panel widgets (owned by widgets_).
    kt_vis::Cdipswitch *userSwitches_ = nullptr, *daughterSwitches_ = nullptr, *bootSwitches_ = nullptr;
    kt_vis::Cled *leds_ = nullptr, *daughterLeds_ = nullptr;
    kt_vis::Clabel *timeCaption_ = nullptr, *timeValue_ = nullptr, *rateCaption_ = nullptr, *inputCaption_ = nullptr,
                   *mouseCaption_ = nullptr;
    kt_vis::Clabel* fixedLabels_[5] = {};
    kt_vis::Cbutton *rateButton_ = nullptr, *inputButton_ = nullptr;
    kt_vis::Cseparateline* separator_ = nullptr;

    // Layout.
    int32_t lcdWidth_ = 640, lcdHeight_ = 40, statusHeight_ = 49;
    bool layoutPending_ = false;

    // Board state kept here.
    uint32_t daughterLedValue_ = 0, daughterSwitchValue_ = 0;
    bool switchesChanged_ = true;

    Cluster clusters_[kClusters];
    uint32_t clusterCount_ = 0;

    // Rate limiting and statistics.
    bool rateLimit_ = false;
    kt_vis::RateLimiter limiter_;
    uint32_t lastTimerTick_ = 0;
    uint64_t hostMs_ = 0, simMs_ = 0;
    float perfIndex_ = 0;
    uint32_t elapsedStart_ = 0, lastStatsTick_ = 0;
    uint32_t updateCount_ = 0;
    bool ratesMode_ = false;

    // Input.
    bool inputsOff_ = false, leftControl_ = false, mouseGrabbed_ = false;
    int32_t lastX_ = 0, lastY_ = 0;
    uint32_t quitRequests_ = 0;

    // Shutdown pixel.
    const uint8_t* pixelAt_ = nullptr;
    const VisRasterLayout* locked_ = nullptr;
    uint32_t sample_ = 0;
    bool sampled_ = false;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
