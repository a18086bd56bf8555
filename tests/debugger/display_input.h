// The window tests' user on a real X display: keys and clicks sent through the X server by
// xdotool, as a user's keyboard and mouse send them, and waits for what the window does with
// them, each within the test program's bound.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class CallStackWindow;
class DebugEngine;
class OrielFrame;
class QWidget;

namespace debugger_test {

// Lets the events come in until done says so; false when the test program's bound ran out first.
bool Spin(const std::function<bool()>& done);
// The window system and the toolkit done with what they were given: a round trip to the X server
// brings every event it sent before it, and those and what they post are handled.
void Drain();
// A window about to be read or typed into, shown by the window system.
void Shown(QWidget* w);
// xdotool with these arguments; returns once it ended and its events are handled.
void Xdotool(const QStringList& arguments);
// Keys (xdotool's names, space-separated) to the window of the widget, given the focus first.
void Keys(QWidget* w, const QString& keys);
void Type(QWidget* w, const QString& text);
// A click (a double click with count 2) at a point of the widget.
void Click(QWidget* w, QPoint at, int count = 1);
// The engine's commands done and its callbacks handled.
void Settle(DebugEngine* engine);
// A view opened as the user opens it: Window, New View, the kind's entry; null when none came.
QWidget* OpenFromMenu(OrielFrame* f, const QString& typeName);
// The levels of the call stack window whose rows show the "you are here" arrow.
std::vector<int> MarkedLevels(CallStackWindow* stack);

} // namespace debugger_test
