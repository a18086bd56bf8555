// The main window's parameter dialog: the kernel's request while it opens a model, before the
// model starts, and the user's Set Parameters on the bound target while it runs.
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "GUI/utils/application_ext.h"
#include "GUI/utils/msg_box.h"
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/model_parameters.h"
#include "ZumoTools/Vistrel/GUI/model_parameters_dialog.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/other_settings.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"

#include <memory>
#include <stdexcept>

void OrielFrame::SlotConfigureParameters(TargetList* pTargetList, bool* bCanceled)
{
    // One frame answers: the active one, or the first when no window of ours is active (a
    // model opened before any window got the focus still gets its dialog).
    OrielFrame* active = GetActiveFrame();
    if (!active && !Frames().isEmpty())
        active = Frames().first();
    if (active != this)
        return;
    raise();
    show();
    // Without targets, or without parameters to show, nothing is refused.
    if (bCanceled)
        *bCanceled = false;
    ConfigureModelParameters(pTargetList, false, bCanceled, false);
}

void OrielFrame::SlotDebugModelParameters()
{
    OrielKernel* k = theOrielKernel;
    TargetList* list = k ? k->targetList : nullptr;
    if (!list)
        return;
    bool cancelled = false;
    ConfigureModelParameters(list, true, &cancelled, true);
}

bool OrielFrame::ConfigureModelParameters(TargetList* list, bool runTime, bool* cancelled, bool force)
{
    if (!list || !list->GetTarget(0))
        return false;
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    TargetInfo* target = e ? e->targetInfo : nullptr;
    if (runTime && (!target || !target->modelParameters))
        return false;
    if (runTime)
        e->ReadModelParameters(false);
    std::unique_ptr<QoParameterRoot> tree{runTime ? list->BuildParameterTree(target, true, false)
                                                  : list->BuildParameterTree(nullptr, false, false)};
    if (!tree)
        return false;
    bool accepted = true, modified = false;
    if (force || (OtherSettings::GetShowParameterDialogAtStartup() && vistrel::showParametersDialog)) {
        QPointer<OrielFrame> alive(this);
        ModelParametersDlg dialog(tree.get(), this, true);
        if (!runTime)
            dialog.setWindowTitle("Configure Model Parameters");
        accepted = ExecModalDialog(&dialog) == QDialog::Accepted;
        modified = dialog.IsModified();
        if (!alive)
            return false;
    }
    if (cancelled)
        *cancelled = !accepted;
    if (!accepted || !modified)
        return true;
    bool initTimeChanged = false;
    try {
        // At run time only the bound target takes the values: the tree holds its parameters
        // alone, and other targets' parameters of the same names must keep their own.
        initTimeChanged = runTime ? target->modelParameters->ApplyParameterTree(tree.get())
                                  : list->ApplyParameterTree(tree.get());
    } catch (const std::exception& error) {
        MsgBox::Msg::ShowOk(MsgBox::Msg::Warning("Could not set model parameter", "%s", error.what()), this);
        if (runTime)
            e->ReadModelParameters(false);
        return false;
    }
    tree.reset();
    if (!runTime) {
        if (theOrielKernel)
            theOrielKernel->SetSessionModified(true);
        return true;
    }
    if (initTimeChanged) {
        MsgBox::Msg::ShowOk(MsgBox::Msg::Warning("Non-runtime model parameter", "%s",
                                                 "Non-runtime model parameter value cannot be changed at runtime, "
                                                 "the new values will be discarded "),
                            this);
        // The target keeps its values; so does what the debugger shows of them.
        e->ReadModelParameters(false);
        return false;
    }
    if (e->SetModelParameters()) {
        e->ReadModelParameters(false);
        return true;
    }
    MsgBox::Msg::ShowOk(MsgBox::Msg::Warning("Could not set model parameter", "%s",
                                             "Model parameter value of this target cannot be changed by the "
                                             "debugger at runtime, the new values will be discarded "),
                        this);
    e->ReadModelParameters(false);
    return false;
}
