// The end of a window test: its targets closed, every frame deleted at once (not on a close event
// no loop will handle), the kernel and the message proxy gone.
#pragma once

#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

namespace debugger_test {

inline void CloseTheWindows(OrielKernel* kernel)
{
    kernel->CloseAllTargets();
    for (OrielFrame* f : OrielFrame::Frames()) {
        f->setAttribute(Qt::WA_DeleteOnClose, false);
        delete f;
    }
    OrielKernel::Destroy();
    delete MsgProxy::Existing();
}

} // namespace debugger_test
