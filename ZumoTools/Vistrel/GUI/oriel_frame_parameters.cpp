// The main window's answer to the kernel while it opens a model: the model's parameters in the
// parameter dialog before the model starts.
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/model_parameters_dialog.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/other_settings.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"

#include <memory>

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
    bool accepted = true;
    if (pTargetList && pTargetList->GetTarget(0)) {
        std::unique_ptr<QoParameterRoot> tree{pTargetList->BuildParameterTree(nullptr, false, false)};
        if (tree && OtherSettings::GetShowParameterDialogAtStartup() && vistrel::showParametersDialog) {
            ModelParametersDlg dialog(tree.get(), this, true);
            dialog.setWindowTitle("Configure Model Parameters");
            accepted = dialog.exec() == QDialog::Accepted;
            if (accepted && dialog.IsModified()) {
                pTargetList->ApplyParameterTree(tree.get());
                if (theOrielKernel)
                    theOrielKernel->SetSessionModified(true);
            }
        }
    }
    if (bCanceled)
        *bCanceled = !accepted;
}
