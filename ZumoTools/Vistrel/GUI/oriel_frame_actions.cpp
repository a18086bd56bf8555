// The main frame's commands: the File, Control and Debug actions with their menus, the main
// tool bar with the step count field, and the rules that enable them by the target's state.
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include "GUI/utils/action_ext.h"
#include "GUI/utils/busy_state.h"
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/other_settings.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QActionEvent>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

// Selects how CreateActions() builds a row: Toggle gives a checkable QAction, Extended an
// ActionExt, Plain an ordinary QAction, and Separator creates no action but asks the row's group
// for a separator. The Pause/Continue row has to stay Extended, because the code that relabels it
// casts the action to ActionExt and does nothing when the cast fails.
enum Kind { Plain, Toggle, Extended, Separator };

// A separator row gives its kind and group only.
struct Row {
    Kind kind;
    // Name of the group that becomes the action's parent. If no such group can be found or made,
    // the action becomes a child of the frame itself and a separator row is dropped.
    const char* group; // null: the frame
    // Object name of the action, by which Action() finds it. The menus, the tool bar, the
    // connections and the enabling rules all ask with this text, and a name that matches nothing
    // is skipped without a message, so a rename has to be carried through to each of them.
    const char* name = nullptr;
    // Icon text, which a tool button shows. For the format and endian rows it is also the value
    // that FormatSelected() and EndianSelected() compare with, so changing "16" or "Big" here
    // breaks that choice unless the comparison changes too.
    const char* text = nullptr;
    // Text for menus. It is dereferenced for every row that is not a separator, so it must not be
    // null there; an empty string falls back to the icon text, as for the "Dummy" format.
    const char* menuText = nullptr;
    // Shortcut in the text form QKeySequence reads. An empty string means no key; null is allowed
    // in a separator row alone, since the first character is read without a check.
    const char* key = nullptr;
    const char* toolTip = nullptr;
    const char* statusTip = nullptr; // null: the tool tip
    QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
};

// Marks a row without an icon. SP_CustomBase is where Qt's range for custom style pixmaps begins,
// so it is none of the built-in icons and can't collide with a real choice in the table.
constexpr QStyle::StandardPixmap kNoIcon = QStyle::SP_CustomBase;

// Built in creation order; a group named here is created before its first row.
const Row kRows[] = {
    {Plain, nullptr, "actionFileOpen", "Open", "&Open...", "Ctrl+O", "", "", QStyle::SP_DialogOpenButton},
    {Plain, "File", "actionFileOpenSource", "Open", "&Open Source...", "", "Open source", "Open source file",
     QStyle::SP_FileIcon},
    {Plain, "File", "actionFileManager", "Sources", "Source &File Manager...", "", "Open source file manager dialog",
     nullptr, QStyle::SP_FileDialogDetailedView},
    {Separator, "File"},
    {Plain, "File", "actionFileLoadAppCode", "Load", "&Load Application Code...", "Ctrl+Shift+O",
     "Load application code (Ctrl+Shift+O)", "Load application code", QStyle::SP_DialogOpenButton},
    {Plain, "File", "actionFileLoadAppCodeOnlyDebug", "Ld Dbg", "Load Application (Deb&ug Info only)...",
     "Ctrl+Shift+D", "Load application (Debug Info only) (Ctrl+Shift+O)", "Load application (Debug Info only)",
     QStyle::SP_FileDialogInfoView},
    {Separator, "File"},
    {Plain, "File", "actionFileOpenModel", "Load", "Load &Model...", "Ctrl+Shift+L", "Load model",
     "Load model dynamic library or executable", QStyle::SP_DriveHDIcon},
    {Plain, "File", "actionFileConnect", "Connect", "&Connect to Model...", "Ctrl+Shift+C", "Connect to model",
     "Connect to remote model instance", QStyle::SP_DriveNetIcon},
    {Plain, "File", "actionFileDebugCorvane", "Start Corvane system and connect", "Debug Corvane System ...", "",
     "Start Corvane system and connect", "Start Corvane system and connect remote to model instance", kNoIcon},
    {Plain, "File", "actionFileDebugSysC", "Start SystemC simulation and connect", "Debug SystemC Simulation ...",
     "", "Start SystemC simulation and connect", "Start SystemC simulation and connect remote to model instance",
     kNoIcon},
    {Plain, "File", "actionFileCloseModel", "Close Model", "Close Mo&del", "Ctrl+W", "Close model",
     "Close model library, connection or executable", kNoIcon},
    {Separator, "File"},
    {Plain, "File", "actionFileOpenSession", "Open Session", "Open S&ession...", "", "Open session file", nullptr,
     kNoIcon},
    {Plain, "File", "actionFileSaveSession", "Save Session", "&Save Session", "Ctrl+S", "Save session file",
     nullptr, QStyle::SP_DialogSaveButton},
    {Plain, "File", "actionFileSaveSessionAs", "Save Session As", "Sa&ve Session As...", "",
     "Save session file as...", "Save session file under different name", kNoIcon},
    {Separator, "File"},
    {Plain, "File", "actionFilePreferences", "Preferences", "&Preferences", "Ctrl+U", "Edit preferences",
     "Show preferences dialog", kNoIcon},
    {Separator, "File"},
    {Plain, "actionGroupControl", "actionControlHardReset", "Hard Reset", "Hard Reset", "Ctrl+R", "Hard Reset only",
     "Do a hard reset of the simulation", QStyle::SP_BrowserReload},
    {Plain, "actionGroupControl", "actionControlReset", "Reset", "R&eset", "Ctrl+Shift+R",
     "Do a reset of the simulation and reload application (Ctrl+Shif+R)",
     "Do a reset of the simulation and reload application", QStyle::SP_MediaSkipBackward},
    {Plain, "actionGroupControl", "actionControlGotoMain", "Main", "Goto Main", "Ctrl+Shift+M",
     "Do a reset of the simulation, reload application and goto function main (Ctrl+Shif+M)",
     "Do a reset of the simulation, reload application and goto function main", QStyle::SP_ArrowUp},
    {Separator, "actionGroupControl"},
    {Plain, "actionGroupControl", "actionControlRun", "Run", "&Run", "F5", "Run (F5)",
     "Run the simulation until stopped by breakpoint or by user", QStyle::SP_MediaPlay},
    {Extended, "actionGroupControl", "actionControlPauseContinue", "Pause", "&Pause/Continue Source Step",
     "Ctrl+Shift+P", "Pause/Continue (Ctrl+Shift+P)", "Pause/continue source step command", QStyle::SP_MediaPause},
    {Plain, "actionGroupControl", "actionControlStop", "Stop", "&Stop", "Shift+F5", "Stop (Shift+F5)",
     "Stop the simulation", QStyle::SP_MediaStop},
    {Separator, "actionGroupControl"},
    {Plain, "actionGroupControl", "actionControlSourceStep", "Step", "Source S&tep", "F11", "Source Step (F11)",
     "Run the simulation until the next source line is reached", QStyle::SP_ArrowDown},
    {Plain, "actionGroupControl", "actionControlSourceStepOver", "Over", "Source Step &Over", "F10",
     "Source Step Over (F10)",
     "Run the simulation until the next source line is reached without stopping in subroutines",
     QStyle::SP_ArrowForward},
    {Plain, "actionGroupControl", "actionControlSourceStepOut", "Out", "Source Step O&ut", "Ctrl+F10",
     "Source Step Out (Ctrl+F10)", "Run the simulation until the current function body is left",
     QStyle::SP_ArrowBack},
    {Separator, "actionGroupControl"},
    {Plain, "actionGroupControl", "actionControlInstStep", "i Step", "&Instruction Step", "Shift+F11",
     "Instruction Step (Shift+F11)", "Step the simulation for one instruction", kNoIcon},
    {Plain, "actionGroupControl", "actionControlInstStepOver", "i Over", "Instruction Step O&ver", "Shift+F10",
     "Instruction Step Over (Shift+F10)",
     "Step the simulation for one instruction without stopping in subroutines", kNoIcon},
    {Plain, "actionGroupControl", "actionControlInstStepOut", "i Out", "&Instruction Step Out", "Ctrl+Shift+F11",
     "Instruction Step Out (Shift+Ctrl+F11)", "Step out of the current function", kNoIcon},
    {Plain, "actionGroupControl", "actionControlInstStepN", "i Step n", "Instruction Step &n", "",
     "Instruction Step n", "Step the simulation for n instructions", kNoIcon},
    {Separator, "actionGroupControl"},
    {Plain, "actionGroupControl", "actionControlCycleStep", "Cycle", "&Cycle Step", "Ctrl+F11",
     "Cycle Step (Ctrl+F11)", "Step the simulation for one cycle", kNoIcon},
    // Its key is Instruction Step Out's as well; a key bound twice fires neither, so the key
    // stays with Instruction Step Out and the tool tip still names it.
    {Plain, "actionGroupControl", "actionControlCycleStepN", "Cycle n", "C&ycle Step n", "",
     "Cycle Step n (Ctrl+Shift+F11)", "Step the simulation for n cycles", kNoIcon},
    {Separator, "actionGroupControl"},
    {Toggle, "actionGroupControlStepBack", "actionControlStepEnable", "Enable/Disable Step Back",
     "Enable/&Disable Step Back", "", "Enable/Disable Step Back", nullptr, kNoIcon},
    {Plain, "actionGroupControlStepBack", "actionControlStep", "Back", "&Back", "Alt+Shift+F11",
     "Step Back (Alt+Shift+F11)", "Step the simulation one cycle back", kNoIcon},
    {Plain, "actionGroupControlStepBack", "actionControlStepBackN", "Back n", "Bac&k n", "", "Step Back n",
     "Step the simulation for n cycles back", kNoIcon},
    {Separator, "actionGroupControlStepBack"},
    {Plain, "actionGroupControl", "actionControlConfigureMPStepping", "MP config",
     "Configure cores for &MP stepping...", "Ctrl+M", "Configure cores for MP stepping (Ctrl+M)", nullptr, kNoIcon},
    {Toggle, "actionGroupDebug", "actionDebugDispayMessages", "Display Msg", "&Display Messages", "",
     "Display Messages", "Turn on/off display messages generated by target", kNoIcon},
    {Plain, "actionGroupDebug", "actionDebugLogClear", "Clear Log", "Clea&r Log", "",
     "Clear log information in all output windows", nullptr, kNoIcon},
    {Plain, "actionGroupDebug", "actionDebugStdIOClear", "Clear StdIO", "Clear Model &Output", "",
     "Clear model output in all output windows", "Clear model output (StdIO) in all output windows", kNoIcon},
    {Plain, "actionGroupDebug", "actionDebugAllClear", "Clear Summary", "Clear Output &Summary", "",
     "Clear output in all output windows", "Clear output summary in all output windows", kNoIcon},
    {Separator, "actionGroupDebug"},
    {Plain, "actionGroupDebug", "actionBreakPointManager", "Bkpts", "&Breakpoint Manager...", "Ctrl+B",
     "Breakpoint Manager(Ctrl+B)", "Open breakpoint manager window", QStyle::SP_FileDialogListView},
    {Plain, "actionGroupDebug", "actionProfilingManager", "Profiling Mgr", "Pro&filing Manager...", "",
     "Profiling Manager", "Open profiling manager dialog", kNoIcon},
    {Plain, "actionGroupDebug", "actionViewProfiling", "Profiling", "&View Profiling...", "",
     "View profiling data", "Open profiling view", kNoIcon},
    {Separator, "actionGroupDebug"},
    {Plain, "actionGroupDebug", "actionDebugSaveState", "Save", "&Save Model State...", "", "Save Model State",
     "Save model state", kNoIcon},
    {Plain, "actionGroupDebug", "actionDebugRestoreState", "Restore", "&Restore Model State...", "",
     "Restore Model State", "Restore model state", kNoIcon},
    {Separator, "actionGroupDebug"},
    {Plain, "actionGroupDebug", "actionContextLoadModule", "Load Module", "&Load Debug Info for Module", "",
     "Load Debug Info for Module", "Load Debug Info for a compilation module", kNoIcon},
    {Separator, "actionGroupDebug"},
    {Plain, "actionGroupDebug", "actionModelParameters", "Set Parameters", "Set &Parameters", "Ctrl+P",
     "Select targets to connect and/or edit their parameters",
     "Open model parameters dialog to select targets to connect and/or edit their parameters", kNoIcon},
    {Plain, "actionGroupDebug", "actionModelTargets", "Select Targets", "Select &Targets", "Ctrl+T",
     "Select targets to connect", "Open model targets dialog to select targets to connect", kNoIcon},
    {Toggle, nullptr, "actionWindowOutput", "Output", "&Output Window", "", "Show/hide output control window",
     "Show/hide output window", kNoIcon},
    {Toggle, "actionGroupFormat", "actionFormatDummy", "Dummy", "", "", "", nullptr, kNoIcon},
    {Toggle, "actionGroupFormat", "actionFormatDefault", "Default", "Defa&ult Format", "", "Default format",
     "Display values in default format", kNoIcon},
    {Toggle, "actionGroupFormat", "actionFormatDec", "10", "Unsigned &Decimal", "", "Decimal format",
     "Display values as decimal unsigned integers", kNoIcon},
    {Toggle, "actionGroupFormat", "actionFormatDecSigned", "-10", "&Signed Decimal", "", "Unsigned Decimal",
     "Display values as decimal signed integers", kNoIcon},
    {Toggle, "actionGroupFormat", "actionFormatHex", "16", "&Hexadecimal", "", "Hexadecimal format",
     "Display values in hexadecimal format", kNoIcon},
    {Toggle, "actionGroupFormat", "actionFormatOct", "8", "&Octal", "", "Octal format",
     "Display values in octal format", kNoIcon},
    {Toggle, "actionGroupFormat", "actionFormatBin", "2", "&Binary", "", "Binary format",
     "Display values in binary format", kNoIcon},
    {Toggle, "actionGroupFormat", "actionFormatFloat", "Float", "&Float", "", "Float format",
     "Display values in float format", kNoIcon},
    {Toggle, "actionGroupFormat", "actionFormatASCII", "ASCII", "&ASCII", "", "ASCII format",
     "Display values in ASCII format", kNoIcon},
    {Toggle, "actionGroupEndian", "actionEndianDefault", "Default", "Defa&ult Endian", "", "Default endian",
     "Display values in target's default endian", kNoIcon},
    {Toggle, "actionGroupEndian", "actionEndianLittle", "Little", "&Little Endian", "", "Little endian",
     "Display values in little endian", kNoIcon},
    {Toggle, "actionGroupEndian", "actionEndianBig", "Big", "&Big Endian", "", "Big endian",
     "Display values in big endian", kNoIcon},
};

// Describes a group that CreateActions() makes on demand, the first time a row names it. The
// "File" group has no entry, so it is used if it already exists and is not created from this
// table.
struct GroupInfo {
    const char* name;
    // The parent is looked up by name at the moment the child group is made, so a row of the
    // parent group has to come earlier in kRows. The step-back group meets this because the
    // Control rows start well before its own.
    const char* parent; // null: the frame
    const char* text;
    const char* menuText;
    // True lets one action at most be checked in the group, which is what makes a format or endian
    // choice uncheck the previous one.
    bool exclusive;
};

const GroupInfo kGroups[] = {
    {"actionGroupControl", nullptr, "Control", "&Control", false},
    {"actionGroupControlStepBack", "actionGroupControl", "", "", false},
    {"actionGroupDebug", nullptr, "Debug", "&Debug", false},
    {"actionGroupFormat", nullptr, "Format", "&Format", true},
    {"actionGroupEndian", nullptr, "Endian", "&Endian", true},
};

// What the enabling rules ask of the bound engine.
bool IsRunning(const DebugEngine* e)
{
    // Either flag counts as running. Rules that look at simIsRunning alone, such as the one for
    // the model parameters, are therefore looser than those built on this function.
    return e && (e->highlevelSimIsRunning || e->simIsRunning);
}

bool HasPendingStep(const DebugEngine* e)
{
    // Only the top run state is asked; without an engine or a top state there is nothing to
    // continue and the answer is false.
    const DebugEngine::RunState* top = e ? e->TopState() : nullptr;
    return top && top->suspended;
}

bool CycleCountValid(DebugEngine* e)
{
    // Accepts a null engine and one without a target, so callers can pass on whatever they hold.
    if (!e || !e->HasTarget())
        return false;
    // Starts as false so that a call which leaves the flag alone counts as no valid cycle count.
    // The count itself is dropped, since the rules need its validity and not its value.
    bool valid = false;
    e->CountAtStop(true, &valid);
    return valid;
}

// The action whose enabling alone the frame is changing now, and the receivers that have had the
// event of that change: the tool bar's filter takes it without reading and comparing the action's
// look. Any later event for the same receiver meanwhile tells of a change that someone made in
// answer, and is compared as any other.
struct EnablingOnly
{
    // Room for the widgets that answer one change. An action on the tool bar uses two places, one
    // for the bar and one for its button; a fifth receiver would not fail but would take the
    // slower comparison of looks.
    static constexpr int kReceivers = 4;
    static inline QAction* action = nullptr;
    // Addresses used for comparison only and never dereferenced, so a receiver deleted during the
    // change does no harm here.
    static inline QObject* served[kReceivers] = {};
    static inline int count = 0;

    static bool FirstFor(QObject* o)
    {
        // Refuses a receiver already served, because its second event means that something else
        // changed in between, and refuses when the table is full. In both cases the filter falls
        // back to comparing the action's look.
        if (std::find(served, served + count, o) != served + count || count == kReceivers)
            return false;
        served[count++] = o;
        return true;
    }
};

// a->setEnabled(on), which changes nothing of the action but its enabling.
void SetEnablingOnly(QAction* a, bool on)
{
    // The running change is put aside and restored afterwards, since setEnabled() emits signals
    // whose slots may change another action through this same function. Without that, the outer
    // change would lose its action and its list of served receivers halfway through its events.
    QAction* const outerAction = EnablingOnly::action;
    QObject* outerServed[EnablingOnly::kReceivers];
    std::copy(EnablingOnly::served, EnablingOnly::served + EnablingOnly::kReceivers, outerServed);
    const int outerCount = EnablingOnly::count;
    EnablingOnly::action = a;
    // Resetting the count is enough to empty the list, as entries beyond it are not looked at.
    EnablingOnly::count = 0;
    // Qt sends the ActionChanged events synchronously from within this call, so the marker set
    // above covers exactly those events. When the state is already as asked, Qt sends nothing.
    a->setEnabled(on);
    EnablingOnly::action = outerAction;
    std::copy(outerServed, outerServed + EnablingOnly::kReceivers, EnablingOnly::served);
    EnablingOnly::count = outerCount;
}

// Changes of one action's look that the frame makes together: the tool bar and the button take
// the action afresh once, after the last of them, rather than once for each.
struct HeldLook
{
    static inline QAction* action = nullptr;
    // Points at a local list of the running ChangeLookAtOnce() call and is valid only while that
    // call's change runs. Guarded pointers let a receiver vanish before it is told.
    static inline std::vector<QPointer<QObject>>* receivers = nullptr;
};

template <class Change>
void ChangeLookAtOnce(QAction* a, Change&& change)
{
    // Saved so that a change made inside another one hands the outer action and list back when it
    // ends.
    QAction* const outerAction = HeldLook::action;
    std::vector<QPointer<QObject>>* const outerReceivers = HeldLook::receivers;
    std::vector<QPointer<QObject>> receivers;
    // Tracks whether the action survives, as a receiver told first could delete it before the next
    // one's turn.
    const QPointer<QAction> alive(a);
    HeldLook::action = a;
    HeldLook::receivers = &receivers;
    change();
    // The hold has to end before the receivers are told. If it were still set, the filter would
    // collect the events sent below again instead of letting them reach the bar and the button.
    HeldLook::action = outerAction;
    HeldLook::receivers = outerReceivers;
    for (const QPointer<QObject>& o : receivers)
        if (o && alive) {
            // Sent again as an ordinary change, so the filter compares the final look with the
            // remembered one. Setting icon and text together thus refreshes the button once
            // instead of twice.
            QActionEvent told(QEvent::ActionChanged, a);
            QCoreApplication::sendEvent(o, &told);
        }
}

// Keeps the main tool bar from laying itself and the window out again when an action only turns
// on or off. Qt answers every change of an action with its button taking the whole action afresh,
// icon included, which asks the tool bar and then the main window for a new layout; the frame turns
// its run commands off and on at every start and stop of the target, so a held step key paid for
// two layouts of the window per step. A change that leaves everything but the enabling as it was
// only sets the button's enabling here; any other change goes through as before.
class ToolBarEnablingFilter : public QObject
{
public:
    explicit ToolBarEnablingFilter(QToolBar* bar) : QObject(bar), bar(bar)
    {
        // The bar is watched for its own action events and for buttons added later; buttons that
        // exist already are picked up by the loop below. The filter is a child of the bar and so
        // ends with it.
        bar->installEventFilter(this);
        for (QToolButton* b : bar->findChildren<QToolButton*>())
            Watch(b);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // ChildPolished is used and not ChildAdded because the child is fully constructed by then;
        // at ChildAdded it may still be a bare QObject and the cast to QToolButton would fail.
        if (o == bar && e->type() == QEvent::ChildPolished) {
            if (auto* b = qobject_cast<QToolButton*>(static_cast<QChildEvent*>(e)->child()))
                Watch(b);
            return false;
        }
        if (e->type() != QEvent::ActionChanged)
            return false;
        QAction* a = static_cast<QActionEvent*>(e)->action();
        auto* button = qobject_cast<QToolButton*>(o);
        // Lets through events that don't concern the filter: those for a button whose default
        // action is a different one, and those for watched objects that are neither a button nor
        // the bar.
        if (!a || (button ? button->defaultAction() != a : o != bar))
            return false;
        // Tested before the enabling case, so an enabling change made during a hold is covered
        // too: the event sent when the hold ends brings the button up to date. A receiver is noted
        // once however many changes reach it.
        if (a == HeldLook::action) {
            if (std::find(HeldLook::receivers->begin(), HeldLook::receivers->end(), o) == HeldLook::receivers->end())
                HeldLook::receivers->emplace_back(o);
            return true;
        }
        // The quick path for SetEnablingOnly(): nothing but the enabling can differ, so the look
        // is not read. The button is set directly because swallowing the event keeps it from
        // copying the action's state; the bar has nothing to update.
        if (a == EnablingOnly::action && EnablingOnly::FirstFor(o)) {
            if (button)
                button->setEnabled(a->isEnabled());
            return true;
        }
        const Look now = LookOf(a);
        const auto key = std::make_pair(o, static_cast<QObject*>(a));
        // Looks are kept per receiver and action, not per action, since the bar and the button get
        // separate events for one change. A shared entry would make the second of them seem up to
        // date and it would miss the change.
        const auto seen = looks.find(key);
        // An equal look means that the enabling is the one thing that can have changed. The first
        // event of a pair has no look to compare with and so goes through to the receiver.
        if (seen != looks.end() && seen->second == now) {
            if (button)
                button->setEnabled(a->isEnabled());
            return true;
        }
        // The bar lays itself out anew at any change of an action; a button of fixed size shows
        // a new text or icon within its own bounds, and only showing or hiding it moves others.
        const bool inPlace = !button && seen != looks.end() && seen->second.visible == now.visible
                          && seen->second.priority == now.priority && seen->second.menu == now.menu
                          && FixedSize(bar->widgetForAction(a));
        // Stored even when the event goes on to the receiver, so that the next event is measured
        // against what the receiver has just been given.
        looks[key] = now;
        // One destroyed connection per action is enough, although the action appears under two
        // receivers; the set keeps later events from adding more.
        if (actions.insert(a).second)
            connect(a, &QObject::destroyed, this, [this](QObject* gone) { Forget(gone); });
        // True for the bar alone, in the case where the button keeps its place. The button's own
        // event is still delivered, so a switch from "Pause" to "Cont" is drawn without the bar
        // laying itself out.
        return inPlace;
    }

private:
    // Everything of an action that its button or the tool bar shows or lays out, but its enabling.
    struct Look
    {
        QString text, iconText, toolTip, statusTip, whatsThis;
        // The icon's cache key, which is cheap to compare but identifies an icon object's content
        // and not its picture: two icons made separately from the same style usually count as
        // different.
        qint64 icon = 0;
        QFont font;
        QKeySequence shortcut;
        QMenu* menu = nullptr;
        bool visible = false, checkable = false, checked = false;
        int priority = 0;
        // Has to cover each field of the look. A field added to the struct but left out here would
        // let a real change pass as mere enabling, and the button would go on showing the old
        // state.
        bool operator==(const Look& o) const
        {
            return text == o.text && iconText == o.iconText && toolTip == o.toolTip && statusTip == o.statusTip
                && whatsThis == o.whatsThis && icon == o.icon && font == o.font && shortcut == o.shortcut
                && menu == o.menu && visible == o.visible && checkable == o.checkable && checked == o.checked
                && priority == o.priority;
        }
    };
    // Leaves out isEnabled() on purpose: with it, the frame's frequent enabling changes would look
    // like new looks and the filter would save nothing.
    static Look LookOf(QAction* a)
    {
        Look l;
        l.text = a->text();
        l.iconText = a->iconText();
        l.toolTip = a->toolTip();
        l.statusTip = a->statusTip();
        l.whatsThis = a->whatsThis();
        l.icon = a->icon().cacheKey();
        l.font = a->font();
        l.shortcut = a->shortcut();
        l.menu = a->menu();
        l.visible = a->isVisible();
        l.checkable = a->isCheckable();
        l.checked = a->isChecked();
        l.priority = int(a->priority());
        return l;
    }
    // Equal minimum and maximum sizes are what setFixedSize() leaves behind, as
    // FixPauseButtonSize() does for Pause/Continue. An action without a widget on the bar counts
    // as not fixed.
    static bool FixedSize(const QWidget* w) { return w && w->minimumSize() == w->maximumSize(); }
    void Watch(QToolButton* b)
    {
        // Makes a repeated call harmless: a button found in the constructor may be reported again
        // when it is polished, and a second connection to its destroyed signal is avoided.
        if (!watched.insert(b).second)
            return;
        b->installEventFilter(this);
        connect(b, &QObject::destroyed, this, [this](QObject* gone) { Forget(gone); });
    }
    // A button or an action gone: a new one at its address starts without a look.
    void Forget(QObject* gone)
    {
        // The pointer comes from destroyed(), when the object is no longer a button or an action,
        // so it serves as an address to compare and nothing more.
        watched.erase(gone);
        actions.erase(gone);
        // The map is ordered by receiver first, so the entries of an action are scattered through
        // it. The whole map is walked to drop the entries where the gone object is either half of
        // the key.
        for (auto it = looks.begin(); it != looks.end();)
            it = it->first.first == gone || it->first.second == gone ? looks.erase(it) : std::next(it);
    }

    QToolBar* bar;
    std::set<QObject*> watched;
    std::set<QObject*> actions;
    std::map<std::pair<QObject*, QObject*>, Look> looks; // (tool bar or button, action)
};

} // namespace

uint64_t ParseStepCount(const QString& text, int* badStart, int* badLength)
{
    const QByteArray latin = text.toLatin1();
    const char* begin = latin.constData();
    char* end = nullptr;
    bool overflow = false;
    // The end pointer tells how much of the text was read as a number. For "12x" two characters
    // are used, so the caller is told start 2 and length 1; for "abc" none are, and the whole text
    // is named.
    const int64_t value = QoStrToS64(begin, &end, 0, &overflow);
    const int used = end ? int(end - begin) : 0;
    // Characters outside Latin-1 become '?', so they are left-over text as well.
    if (used < text.size() || used == 0) {
        *badStart = used;
        *badLength = text.size() - used;
        if (used == 0)
            *badLength = text.size();
        return 0;
    }
    // The text was read to its end but is no usable count, for example "0", "-5" or a number too
    // large for a signed 64-bit value. No single part is at fault, so the whole text is named.
    if (overflow || value < 1) {
        *badStart = 0;
        *badLength = text.size();
        return 0;
    }
    *badStart = *badLength = -1;
    return uint64_t(value);
}

// Reads the field afresh at each call. Zero doubles as the failure value, which works because the
// parser accepts no count below 1; the three step-n commands rely on it to do nothing.
uint64_t OrielFrame::StepCount()
{
    int start = -1, length = -1;
    const uint64_t n = ParseStepCount(editNSteps->text(), &start, &length);
    // Selecting the left-over part shows the user what to correct, and typing replaces it. With
    // "12x" only the "x" is selected.
    if (n == 0)
        editNSteps->setSelection(start, length);
    return n;
}

namespace {

// A child of the frame by name, kept in the table until it is deleted or renamed: the enabling
// looks up some forty names at every start and stop of the target. It asks with the same literal
// names each time, so a second table keyed by the name's address (its text checked) answers first.
template <class T>
T* RememberedChild(const QObject* frame, QHash<QByteArray, QPointer<T>>& table,
                   QHash<const char*, std::pair<QByteArray, QPointer<T>>>& byAddress, const char* name)
{
    // The hash goes by the pointer and not by the characters, which spares hashing the name. The
    // text is compared as well because a buffer may hold another name at the same address later,
    // and the guarded pointer rules out an object deleted meanwhile.
    const auto asked = byAddress.constFind(name);
    if (asked != byAddress.cend() && asked->second && std::strcmp(asked->first.constData(), name) == 0)
        return asked->second.data();
    // Wraps the caller's characters without copying them, so this key is good for lookups during
    // the call but must not be stored.
    const QByteArray key = QByteArray::fromRawData(name, qsizetype(std::strlen(name)));
    T* found = nullptr;
    const auto known = table.constFind(key);
    // An entry whose object was deleted has a null pointer and counts as unknown, which leads to a
    // new search. This lets a replacement of the same name be found.
    if (known != table.cend() && known.value()) {
        found = known.value().data();
    } else {
        // Searches the whole tree below the frame, which matters because most actions are children
        // of a group and not of the frame.
        found = frame->findChild<T*>(QString::fromLatin1(key));
        // A miss is not remembered, so a name asked for before its action exists is found once it
        // has been created. Stale entries go at the same time.
        if (!found) {
            table.remove(key);
            byAddress.remove(name);
            return nullptr;
        }
        // A copy with its own storage, since the table and the handler below outlive the caller's
        // name.
        const QByteArray stored(name);
        table.insert(stored, found);
        // Deletion needs no handler, as the guarded pointers turn null by themselves; a rename
        // leaves them valid and would go on answering to the old name. The frame as context ends
        // the connection before its tables could be used after it.
        QObject::connect(found, &QObject::objectNameChanged, frame, [&table, &byAddress, stored, found] {
            const auto it = table.find(stored);
            if (it != table.end() && it.value() == found)
                table.erase(it);
            // The same name may have been asked for from several addresses, so each entry that
            // leads to this object is removed.
            for (auto at = byAddress.begin(); at != byAddress.end();)
                at = at->second == found ? byAddress.erase(at) : std::next(at);
        });
    }
    // Done after a table hit as well as after a search, so the next request with this pointer is
    // answered by the first test.
    byAddress.insert(name, {QByteArray(name), found});
    return found;
}

} // namespace

QAction* OrielFrame::Action(const char* name) const
{
    return RememberedChild(this, actionsByName, actionsByAddress, name);
}

QActionGroup* OrielFrame::Group(const char* name) const
{
    return RememberedChild(this, groupsByName, groupsByAddress, name);
}

void OrielFrame::SetEnabled(const char* name, bool on) const
{
    // An unknown name is ignored. Going through SetEnablingOnly() lets the tool bar's filter take
    // the quick path, which a plain setEnabled() would miss.
    if (QAction* a = Action(name))
        SetEnablingOnly(a, on);
}

// Uses the ordinary Qt call and not the enabling shortcut, since showing or hiding a button moves
// its neighbours and the bar has to be laid out again.
void OrielFrame::SetVisible(const char* name, bool on) const
{
    if (QAction* a = Action(name))
        a->setVisible(on);
}

void OrielFrame::CreateActions()
{
    // Comes first because the actions adjusted here, such as Exit and About, have to exist before
    // they can be given this program's texts.
    QoWfwMainWindow::CreateActions();
    if (QAction* exit = Action("actionFileExit")) {
        exit->setIconText("Exit");
        exit->setText("E&xit");
        exit->setShortcut(QKeySequence("Ctrl+Q"));
        exit->setToolTip("Exit debugger (Ctrl+Q)");
        exit->setStatusTip("Stop simulation, close windows and exit debugger");
        exit->setWhatsThis("Stop simulation, close windows and exit debugger");
        connect(exit, SIGNAL(triggered()), this, SLOT(SlotFileExit()));
    }
    // The Run action stands for the whole table: if it exists, the rows have been built, and
    // building them again would give duplicate names and shortcuts.
    if (Action("actionControlRun"))
        return;
    // Returns the group for a row, making it from kGroups at its first use, and null for a row of
    // the frame or for a name that neither exists nor is listed.
    auto groupOf = [this](const char* name) -> ActionGroupExt* {
        if (!name)
            return nullptr;
        if (auto* g = findChild<ActionGroupExt*>(name))
            return g;
        for (const GroupInfo& info : kGroups)
            if (QString(info.name) == name) {
                QObject* parent = this;
                // For the step-back group this finds the Control group, already made by earlier
                // rows. The nesting matters to name lookups, which search the tree recursively.
                if (info.parent)
                    parent = findChild<ActionGroupExt*>(info.parent);
                auto* g = new ActionGroupExt(parent, info.name, info.exclusive);
                g->SetText(info.text);
                g->SetMenuText(info.menuText);
                return g;
            }
        return nullptr;
    };
    // The table order becomes the order of entries and separators within each group, and
    // CreateMenus() copies it into the menus.
    for (const Row& row : kRows) {
        ActionGroupExt* group = groupOf(row.group);
        if (row.kind == Separator) {
            if (group)
                group->AddSeparator();
            continue;
        }
        QAction* a = row.kind == Extended ? new ActionExt(group ? static_cast<QObject*>(group) : this, row.name)
                                          : new QAction(group ? static_cast<QObject*>(group) : this);
        // Has to be set before the action can be found by Action(); the constructor of a plain
        // QAction gets no name.
        a->setObjectName(row.name);
        a->setIconText(row.text);
        // Set after the icon text: the menu text carries the mnemonic, while tool buttons keep the
        // short icon text.
        a->setText(*row.menuText ? row.menuText : row.text);
        if (*row.key)
            a->setShortcut(QKeySequence(row.key));
        a->setToolTip(row.toolTip);
        a->setStatusTip(row.statusTip ? row.statusTip : row.toolTip);
        a->setWhatsThis(row.statusTip ? row.statusTip : row.toolTip);
        a->setCheckable(row.kind == Toggle);
        if (row.icon != kNoIcon)
            a->setIcon(style()->standardIcon(row.icon));
        if (group)
            group->AddEntry(a);
        // Each group owns its actions in the tree, and a non-exclusive group keeps them apart.
    }
    // Connecting is turned off for that edition of the kernel alone; without a kernel object the
    // command stays on.
    SetEnabled("actionFileConnect", !(theOrielKernel && theOrielKernel->pellanEdition));
    if (QAction* about = Action("actionHelpAboutSystem")) {
        about->setIconText("AboutModel");
        about->setText("About &Model...");
        about->setToolTip("About Model");
        about->setStatusTip("Show extended tool and model information");
        about->setWhatsThis("Show extended tool and model information");
    }
    // Deleting null does nothing, so it makes no difference whether the base class made these
    // actions. The lookup tables hold guarded pointers and don't keep the deleted ones.
    delete Action("actionHelpTipOfTheDay");
    delete Action("actionHelpWhatsThis");
    CreateContextActions();
}

void OrielFrame::CreateToolBars()
{
    // CreateMenus() calls this too, so whichever call comes first builds the bar and later ones
    // leave it alone.
    if (mainToolBar)
        return;
    mainToolBar = new QToolBar("Main Toolbar", this);
    mainToolBar->setObjectName("Main toolbar");
    addToolBar(Qt::TopToolBarArea, mainToolBar);
    // A null name stands for a separator, and a name without an action is left out, so the list
    // below need not match the existing actions exactly.
    auto add = [this](const char* name) {
        if (!name)
            mainToolBar->addSeparator();
        else if (QAction* a = Action(name))
            mainToolBar->addAction(a);
    };
    for (const char* name :
         {"actionFileOpen", (const char*)nullptr, "actionBreakPointManager", (const char*)nullptr, "actionControlRun",
          "actionControlPauseContinue", "actionControlStop", (const char*)nullptr, "actionControlSourceStep",
          "actionControlSourceStepOver", "actionControlSourceStepOut", (const char*)nullptr, "actionControlInstStep",
          "actionControlInstStepOver", "actionControlInstStepOut", "actionControlInstStepN", (const char*)nullptr,
          "actionControlCycleStep", "actionControlCycleStepN", "actionControlStep", "actionControlStepBackN"})
        add(name);
    // Field and label share one widget, so the enabling rules can switch and show them together
    // and the bar sees a single item.
    spinNStepsBox = new QWidget(mainToolBar);
    spinNStepsBox->setObjectName("spinNStepsBox");
    auto* column = new QVBoxLayout(spinNStepsBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    editNSteps = new QLineEdit("1000", spinNStepsBox);
    editNSteps->setObjectName("editNSteps");
    editNSteps->setToolTip("Number of steps forward/backward\n");
    editNSteps->setStatusTip(
        "Number for 'Cycle Step n', 'Back n' or 'Instruction Step n' as decimal or hexadecimal values");
    // Ignored makes the layout disregard the field's own preferred width, so the minimum of 50
    // pixels set next decides how narrow it may get and the bar stays compact.
    editNSteps->setSizePolicy(QSizePolicy::Ignored, editNSteps->sizePolicy().verticalPolicy());
    editNSteps->setMinimumWidth(50);
    editNSteps->setAlignment(Qt::AlignRight);
    editNSteps->setEnabled(false);
    column->addWidget(editNSteps);
    auto* label = new QLabel("<- n ->", spinNStepsBox);
    label->setObjectName("spinLabel");
    label->setAlignment(Qt::AlignCenter);
    // Follows the buttons: with icons only there is no text under them, so the caption goes as
    // well. The connection below keeps it in step when the style changes later.
    label->setVisible(toolButtonStyle() != Qt::ToolButtonIconOnly);
    connect(this, &QMainWindow::toolButtonStyleChanged, label,
            [label](Qt::ToolButtonStyle s) { label->setVisible(s != Qt::ToolButtonIconOnly); });
    column->addWidget(label);
    mainToolBar->addWidget(spinNStepsBox);
    for (const char* name : {(const char*)nullptr, "actionControlReset", "actionControlGotoMain"})
        add(name);
    spinNStepsBox->setEnabled(false);
    // Made after the buttons so that its constructor finds them. The bar owns it as its parent,
    // which is why the pointer is not kept.
    new ToolBarEnablingFilter(mainToolBar);
    // The tool bar has updated its buttons when it tells of a new look.
    connect(mainToolBar, &QToolBar::toolButtonStyleChanged, this, &OrielFrame::FixPauseButtonSize);
    connect(mainToolBar, &QToolBar::iconSizeChanged, this, &OrielFrame::FixPauseButtonSize);
    // The first sizing; later ones follow from the two signals above, as text and icon size both
    // alter the width the button needs.
    FixPauseButtonSize();
}

// Pause/Continue reads "Pause" while the target runs, "Cont" at a stop: sized to its text, it had
// the tool bar and the window laid out anew, every button after it moved, at each start and stop.
void OrielFrame::FixPauseButtonSize()
{
    QAction* pause = Action("actionControlPauseContinue");
    auto* button = mainToolBar && pause ? qobject_cast<QToolButton*>(mainToolBar->widgetForAction(pause)) : nullptr;
    if (!button)
        return;
    // The button's text is changed directly and not through the action, so no action event reaches
    // the menus or the filter while measuring.
    const QString shown = button->text();
    const bool blocked = button->blockSignals(true);
    // Releases the fixed size of an earlier call, so that the button can be measured and sized
    // anew after a change of style or icon size.
    button->setMinimumSize(0, 0);
    button->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QSize size;
    // These have to be the same two texts that ShowPauseAs() sets. The larger value is kept for
    // width and height separately: hints of 44x30 and 38x30, say, give 44x30. The empty starting
    // size is -1 by -1, so the first hint is taken whole.
    for (const char* text : {"Pause", "Cont"}) {
        button->setText(text);
        size = size.expandedTo(button->sizeHint());
    }
    button->setText(shown);
    button->blockSignals(blocked);
    // Makes minimum and maximum equal, which is the condition under which the tool bar's filter
    // treats a new label as a change in place.
    button->setFixedSize(size);
}

void OrielFrame::CreateMenus()
{
    CreateToolBars();
    // Copies a group's entries into a menu in order, with a null entry standing for a separator. A
    // missing group leaves the menu empty.
    auto fill = [this](QMenu* menu, const char* group) {
        auto* g = findChild<ActionGroupExt*>(group);
        if (!g)
            return;
        for (QAction* a : g->Entries()) {
            if (!a)
                menu->addSeparator();
            else
                menu->addAction(a);
        }
    };
    auto make = [this](QPointer<QMenu>& menu, const char* name, const char* title) {
        menu = new QMenu(title, this);
        menu->setObjectName(name);
        menuBar()->addMenu(menu);
    };
    // The File menu stands for all three: once it exists, a further call adds no second set to the
    // menu bar.
    if (!menuFile) {
        make(menuFile, "menuFile", "&File");
        // The Open action stands in the tool bar only; the menu holds the File group.
        fill(menuFile, "File");
        if (QAction* exit = Action("actionFileExit"))
            menuFile->addAction(exit);
        CreateRecentMenus();
        make(menuControl, "menuControl", "&Control");
        fill(menuControl, "actionGroupControl");
        if (auto* back = findChild<ActionGroupExt*>("actionGroupControlStepBack"))
            for (QAction* a : back->Entries())
                a ? menuControl->insertAction(Action("actionControlConfigureMPStepping"), a)
                  : static_cast<void>(menuControl->insertSeparator(Action("actionControlConfigureMPStepping")));
        make(menuDebug, "menuDebug", "&Debug");
        fill(menuDebug, "actionGroupDebug");
    }
    QoWfwMainWindow::CreateMenus();
}

void OrielFrame::ConnectActions()
{
    // The signals and slots are strings resolved at run time, so a misspelt one compiles and shows
    // up merely as a warning from connect() and a command that does nothing.
    const struct {
        const char* action;
        const char* signal;
        const char* slot;
    } links[] = {
        {"actionControlInstStepN", SIGNAL(triggered()), SLOT(SlotControlInstStepN())},
        {"actionControlCycleStepN", SIGNAL(triggered()), SLOT(SlotControlCycleStepN())},
        {"actionControlStepEnable", SIGNAL(toggled(bool)), SLOT(SlotControlStepBackEnable(bool))},
        {"actionControlStepBackN", SIGNAL(triggered()), SLOT(SlotControlStepBackN())},
        {"actionFileOpen", SIGNAL(triggered()), SLOT(SlotFileOpen())},
        {"actionFileOpenModel", SIGNAL(triggered()), SLOT(SlotFileOpenModel())},
        {"actionFileConnect", SIGNAL(triggered()), SLOT(SlotFileConnect())},
        {"actionModelTargets", SIGNAL(triggered()), SLOT(SlotDebugModelTargets())},
        {"actionModelParameters", SIGNAL(triggered()), SLOT(SlotDebugModelParameters())},
        {"actionFileDebugCorvane", SIGNAL(triggered()), SLOT(SlotFileDebugCorvane())},
        {"actionFileDebugSysC", SIGNAL(triggered()), SLOT(SlotFileDebugSysC())},
        {"actionFileCloseModel", SIGNAL(triggered()), SLOT(SlotFileCloseModel())},
        {"actionFileLoadAppCode", SIGNAL(triggered()), SLOT(SlotFileLoadAppCode())},
        {"actionFileLoadAppCodeOnlyDebug", SIGNAL(triggered()), SLOT(SlotFileLoadAppCodeOnlyDebug())},
        {"actionFileOpenSession", SIGNAL(triggered()), SLOT(SlotFileOpenSession())},
        {"actionFileSaveSession", SIGNAL(triggered()), SLOT(SlotFileSaveSession())},
        {"actionFileSaveSessionAs", SIGNAL(triggered()), SLOT(SlotFileSaveSessionAs())},
        {"actionDebugLogClear", SIGNAL(triggered()), SLOT(SlotDebugLogClear())},
        {"actionDebugStdIOClear", SIGNAL(triggered()), SLOT(SlotDebugStdIOClear())},
        {"actionDebugAllClear", SIGNAL(triggered()), SLOT(SlotDebugAllClear())},
        {"actionDebugSaveState", SIGNAL(triggered()), SLOT(SlotDebugSaveState())},
        {"actionDebugRestoreState", SIGNAL(triggered()), SLOT(SlotDebugRestoreState())},
    };
    for (const auto& link : links)
        if (QAction* a = Action(link.action))
            connect(a, link.signal, this, link.slot);
    // Listens for triggered and not for toggled, so that SlotSetFormat() can check an action from
    // code without the choice being reported back as if the user had made it.
    if (auto* g = findChild<QActionGroup*>("actionGroupFormat"))
        connect(g, &QActionGroup::triggered, this, &OrielFrame::FormatSelected);
    if (auto* g = findChild<QActionGroup*>("actionGroupEndian"))
        connect(g, &QActionGroup::triggered, this, &OrielFrame::EndianSelected);
    if (QAction* a = Action("actionDebugDispayMessages"))
        a->setChecked(true);
    if (QAction* a = Action("actionWindowOutput"))
        connect(a, &QAction::triggered, this, [this] { OpenWindow("OutputWindow"); });
    // The Debug group goes off but for its three clear commands. A disabled group would keep
    // them off whatever they are told, so its entries are switched one by one.
    if (auto* g = findChild<ActionGroupExt*>("actionGroupDebug"))
        for (QAction* a : g->actions())
            if (!a->isSeparator())
                a->setEnabled(false);
    // Runs after the loop above has switched the group's entries off; in the other order these
    // three would go off with the rest.
    for (const char* name : {"actionDebugLogClear", "actionDebugStdIOClear", "actionDebugAllClear"})
        SetEnabled(name, true);
    ConnectToolActions();
    QoWfwMainWindow::ConnectActions();
}

// Brings the frame's commands in line with the bound engine. An interface may be present without a
// target, so the rules distinguish the two: closing and saving need the interface, run control
// needs the target.
void OrielFrame::SlotUpdateActions()
{
    DebugEngineInterface* i = engineInterface.data();
    DebugEngine* e = i ? i->Engine() : nullptr;
    const bool t = e && e->HasTarget();
    // The Open command changes its meaning with the state: a source file once an application is
    // loaded, application code with an engine but no application, and a model library with no
    // engine.
    if (QAction* open = Action("actionFileOpen")) {
        QString tip, status;
        if (i && e && e->applicationLoaded) {
            tip = "Open Source (Ctrl+O)";
            status = "Open source file";
        } else if (i) {
            tip = "Load Application Code (Ctrl+O)";
            status = "Load application code";
        } else {
            tip = "Load Model Library (Ctrl+O)";
            status = "Load model library";
        }
        open->setToolTip(tip);
        open->setStatusTip(status);
        open->setWhatsThis(status);
    }
    for (const char* name : {"actionFileCloseModel", "actionFileSaveSession", "actionFileSaveSessionAs"})
        SetEnabled(name, i != nullptr);
    // A group told what it is already goes through each of its commands again for nothing.
    for (const char* group : {"actionGroupControl", "actionGroupControlStepBack"})
        if (QActionGroup* control = Group(group); control && control->isEnabled() != t)
            control->setEnabled(t);
    SetEnabled("actionBreakPointManager", t);
    // Tests for a target first, so the engine is not asked when there is none.
    const bool profiling = t && e->IsProfilingSupported();
    SetEnabled("actionProfilingManager", profiling);
    SetEnabled("actionViewProfiling", profiling);
    SetEnabled("actionContextLoadModule", i != nullptr);
    SetEnabled("actionContextBreakpoint", i != nullptr);
    // With a target, the control commands' enabling gives the model commands and the cycle steps
    // the state this enabling leaves them in, so each is set once: set here as well, they would go
    // off and on again at each start and stop of a connected target or of one that counts cycles.
    if (!t || IsRunning(e)) {
        // Needed for the case without a target, where EnableControlCommands() is not called and
        // nothing else would turn the box off.
        spinNStepsBox->setEnabled(false);
        if (t) {
            // Passing false while the target runs makes the run active: Stop and Pause go on while
            // Run and the source and instruction steps go off.
            EnableControlCommands(false, true);
        } else {
            // Without a target the disabled Control groups already hold the run commands off. The
            // commands listed here belong to other groups and have to be switched off by name.
            for (const char* name : {"actionFileLoadAppCode", "actionFileLoadAppCodeOnlyDebug",
                                     "actionDebugSaveState", "actionDebugRestoreState",
                                     "actionModelParameters", "actionModelTargets"})
                SetEnabled(name, false);
            if (recentAppItem)
                recentAppItem->setEnabled(false);
        }
    } else {
        EnableControlCommands(true, true); // which turns the step count box on or off as well
    }
    // With a target this repeats the state EnableControlCommands() has just set, so nothing
    // changes. With an interface but no target the count is not valid and both cycle steps go off.
    if (i) {
        const bool cycles = CycleCountValid(e);
        SetEnabled("actionControlCycleStep", cycles);
        SetEnabled("actionControlCycleStepN", cycles);
    }
    QoWfwMainWindow::SlotUpdateActions();
}

// Called alone, outside the whole enabling, so the cycle steps need a steppable target as well as
// a valid count: passing false turns them off.
void OrielFrame::SlotEnableControlCommands(bool enable) { EnableControlCommands(enable, false); }

void OrielFrame::ShowPauseCommandAs(bool active)
{
    // Changes the label and icon but not whether the command is enabled. Nothing happens before
    // the action has been created.
    if (auto* pause = qobject_cast<ActionExt*>(Action("actionControlPauseContinue")))
        ShowPauseAs(pause, active);
}

void OrielFrame::ShowPauseAs(QAction* pause, bool active)
{
    // Read again when the style object is replaced or deleted. Keeping the same icon objects also
    // keeps their cache keys the same, on which the comparison further down and the filter's look
    // depend.
    if (pauseIconStyle != style()) {
        pauseIconStyle = style();
        pauseIcon = style()->standardIcon(QStyle::SP_MediaPause);
        continueIcon = style()->standardIcon(QStyle::SP_MediaPlay);
    }
    // A new icon is sent to the button and the menus even when it is the same one.
    const QString text = active ? "Pause" : "Cont";
    // The label alone decides whether there is anything to do, so a repeated start or stop sends
    // no events. Icon and label are set together to keep this test sound.
    if (pause->iconText() == text)
        return;
    const QIcon& icon = active ? pauseIcon : continueIcon;
    // Both setters would each send a change; held together, the tool bar and the button take one.
    ChangeLookAtOnce(pause, [&] {
        if (pause->icon().cacheKey() != icon.cacheKey())
            pause->setIcon(icon);
        // Sets the icon text only, so the menu entry keeps its full "Pause/Continue" wording while
        // the button switches between the short labels.
        pause->setIconText(text);
    });
}

void OrielFrame::EnableControlCommands(bool enable, bool cyclesByCount)
{
    DebugEngineInterface* i = engineInterface.data();
    DebugEngine* e = i ? i->Engine() : nullptr;
    const bool t = e && e->HasTarget();
    const bool busy = GlobalBusyState::IsBusy();
    const bool running = IsRunning(e);
    // Ready for a new command: a target, permission from the caller, no busy state and no run.
    // Most commands below follow from this value.
    const bool idle = t && enable && !busy && !running;
    // Not the opposite of idle. With enable true while the frame is busy, both are false, so Run
    // and Stop are off together; with enable false and the target running, active is true and Stop
    // goes on.
    const bool active = t && !enable && (busy || running);
    // Narrows idle to targets that can be stepped. A halted core blocks stepping only under custom
    // MP stepping; otherwise its state makes no difference. It also guarantees an engine, so later
    // terms may use e after testing stepping.
    const bool stepping =
        idle && e->ExecutesSoftware() && !(OtherSettings::IsMPSteppingCustom() && e->IsCoreHalted());
    // Whether stepping back works now, as opposed to whether its commands are shown. The next
    // value depends on support and connection and not on running, so the commands don't appear and
    // vanish at each start and stop.
    const bool backAllowed = stepping && e->stepBackEnabled && e->stepBackPossible;
    const bool backShown = i && e && !e->connected && e->stepBackSupported;
    const bool cycleValid = i && CycleCountValid(e);

    SetEnabled("actionControlConfigureMPStepping", t && enable);
    if (auto* pause = qobject_cast<ActionExt*>(Action("actionControlPauseContinue"))) {
        ShowPauseAs(pause, active);
        // On during a run so that it can be paused, and on at a stop only if a suspended step is
        // left to continue. At a stop without one the button reads "Cont" but is disabled.
        SetEnablingOnly(pause, active || (idle && !e->simIsRunning && HasPendingStep(e)));
    }
    SetEnabled("actionFileLoadAppCode", idle);
    SetEnabled("actionFileLoadAppCodeOnlyDebug", idle && e->pcRegisterKnown);
    if (recentAppItem)
        recentAppItem->setEnabled(idle);
    spinNStepsBox->setEnabled(stepping);
    editNSteps->setEnabled(stepping);
    SetEnabled("actionControlStop", active);
    SetEnabled("actionControlRun", idle);
    SetEnabled("actionControlGotoMain", i && e && e->hasMain && idle);
    SetEnabled("actionControlReset", idle);
    SetEnabled("actionControlSourceStepOver", stepping && e->CanSourceStep());
    SetEnabled("actionControlSourceStep", stepping && e->CanSourceStep());
    SetEnabled("actionControlSourceStepOut", stepping && e->CanStepOutToSource(i));
    for (const char* name : {"actionControlInstStepOver", "actionControlInstStep", "actionControlInstStepN",
                             "actionControlInstStepOut", "actionControlStepEnable"})
        SetEnabled(name, stepping);
    // From SlotUpdateActions() a valid count is enough, which matches what that function sets
    // afterwards; from SlotEnableControlCommands() the target has to be steppable too.
    const bool cycleStep = cycleValid && (stepping || cyclesByCount);
    SetEnabled("actionControlCycleStep", cycleStep);
    SetEnabled("actionControlCycleStepN", cycleStep);
    SetEnabled("actionControlStep", backAllowed);
    SetEnabled("actionControlStepBackN", backAllowed);
    SetEnabled("actionControlHardReset", idle);
    // Hidden, not just disabled, for an engine without a link register. Since this changes the
    // bar's layout, it depends on a property of the engine and not on whether it runs.
    SetVisible("actionControlInstStepOver", i && e && e->linkRegister);
    for (const char* name : {"actionControlInstStepOut", "actionControlReset", "actionControlHardReset",
                             "actionControlGotoMain", "actionControlCycleStep", "actionControlCycleStepN"})
        SetVisible(name, true);
    // Hides or shows the step-back commands through their group, separately from the enabling of
    // each one above.
    if (QActionGroup* back = Group("actionGroupControlStepBack"))
        back->setVisible(backShown);
    spinNStepsBox->setVisible(true);
    const bool state = stepping && e->CanSaveRestoreState();
    SetEnabled("actionDebugSaveState", state);
    SetEnabled("actionDebugRestoreState", state);
    // Depends on simIsRunning and the target alone, so neither the caller's flag nor a busy state
    // turns these two off.
    SetEnabled("actionModelParameters", t && !e->simIsRunning);
    SetEnabled("actionModelTargets", t && !e->simIsRunning);
}

void OrielFrame::SlotControlInstStepN()
{
    DebugEngineInterface* i = engineInterface.data();
    if (!i || !i->Engine())
        return;
    // A count of 0 means the field was not usable; no step is started and the bad part is left
    // selected.
    if (const uint64_t n = StepCount())
        i->Engine()->StepNInstructions(n);
}

void OrielFrame::SlotControlCycleStepN()
{
    DebugEngineInterface* i = engineInterface.data();
    if (!i || !i->Engine())
        return;
    // Unlike the other two step-n commands, this goes through the interface and not the engine,
    // though the engine still has to exist.
    if (const uint64_t n = StepCount())
        i->StepNCycles(n, false);
}

void OrielFrame::SlotControlStepBackN()
{
    DebugEngineInterface* i = engineInterface.data();
    if (!i || !i->Engine())
        return;
    if (const uint64_t n = StepCount())
        i->Engine()->StepBackN(n);
}

void OrielFrame::SlotControlStepBackEnable(bool on)
{
    DebugEngineInterface* i = engineInterface.data();
    if (i) {
        i->StepBackEnable(on);
        // Enabling may be refused: when stepping back is not possible after the request, the two
        // commands keep the state they had. Turning it off goes on to disable both, and without an
        // interface they simply follow the switch.
        if (on && !(i->Engine() && i->Engine()->stepBackPossible))
            return;
    }
    SetEnabled("actionControlStep", on);
    SetEnabled("actionControlStepBackN", on);
}

void OrielFrame::FormatSelected(QAction* action)
{
    const QString t = action ? action->iconText() : QString();
    // Stays -1 when no text matches, as for a null action or the dummy format.
    int format = -1;
    const struct {
        const char* text;
        int value;
    } map[] = {{"Default", 0}, {"10", 10}, {"-10", -10}, {"16", 16}, {"2", 2},
               {"8", 8},       {"Float", 14}, {"ASCII", 1}};
    // The texts are the icon texts from kRows and the values are those SlotSetFormat() switches
    // on, so the three places have to agree. "16" gives 16, which leads back to actionFormatHex.
    for (const auto& m : map)
        if (t == m.text)
            format = m.value;
    emit SignalFormatSelected(format);
}

void OrielFrame::EndianSelected(QAction* action)
{
    const QString t = action ? action->iconText() : QString();
    // Big is 1, Little is 0 and anything else, including "Default" and a null action, is -1.
    // SlotSetEndian() reads the values the same way.
    emit SignalEndianSelected(t == "Big" ? 1 : t == "Little" ? 0 : -1);
}

// Shows a format in the menu without announcing it: checking an action from code doesn't trigger
// it, so FormatSelected() is not called and no signal goes round in a circle.
void OrielFrame::SlotSetFormat(int format, bool enable)
{
    if (auto* g = findChild<QActionGroup*>("actionGroupFormat"))
        g->setEnabled(enable && engineInterface);
    // An unlisted value, such as -1, checks the dummy. The group is exclusive, so this is how the
    // former choice gets unchecked when none of the real formats applies.
    const char* name = "actionFormatDummy";
    switch (format) {
    case 0: name = "actionFormatDefault"; break;
    case 1: name = "actionFormatASCII"; break;
    case 2: name = "actionFormatBin"; break;
    case 8: name = "actionFormatOct"; break;
    case 10: name = "actionFormatDec"; break;
    case 14: name = "actionFormatFloat"; break;
    case 16: name = "actionFormatHex"; break;
    case -10: name = "actionFormatDecSigned"; break;
    default: break;
    }
    if (QAction* a = Action(name))
        a->setChecked(true);
}

void OrielFrame::SlotSetEndian(int endian, bool enable)
{
    if (auto* g = findChild<QActionGroup*>("actionGroupEndian"))
        g->setEnabled(enable && engineInterface);
    // Any value other than 0 and 1 selects the default entry, so this group needs no dummy. As
    // with the formats, checking it here emits no selection signal.
    const char* name = endian == 0 ? "actionEndianLittle" : endian == 1 ? "actionEndianBig" : "actionEndianDefault";
    if (QAction* a = Action(name))
        a->setChecked(true);
}
