// The record with which views answer a broadcast request (show a breakpoint, name the view
// that shows a stop position): the sender emits its request twice with the record; in the
// offer round (0) each view that could serve it offers itself with a higher priority than the
// record holds, and in the action round (1) the view that won acts.
#pragma once

class QWidget;

struct BestSignalReceiver {
    explicit BestSignalReceiver(QWidget* r = nullptr, int p = 0) : receiver(r), priority(p) {}
    void Offer(QWidget* widget, int p)
    {
        receiver = widget;
        priority = p;
    }

    QWidget* receiver;
    int priority;
    int round = 0;
};
