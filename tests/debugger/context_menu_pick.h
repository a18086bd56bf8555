// A right click as the user gives it: the widget gets its context-menu event at a point, the
// popup that opens is read and one of its entries is chosen with the keyboard.
#pragma once

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <string>
#include <utility>

namespace debugger_test {

// Each entry the menu showed, by action name: its text and whether it was enabled. Empty when
// no menu opened.
using MenuShown = std::map<std::string, std::pair<std::string, bool>>;

// Opens the context menu of target at a point (target's coordinates) and picks the entry of the
// named action when it is enabled; otherwise (or with no name) leaves the menu with Escape.
inline MenuShown PickFromContextMenu(QWidget* target, const QPoint& at, const char* pick)
{
    MenuShown shown;
    bool done = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || done)
            return;
        done = true;
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            shown[a->objectName().toStdString()] = {a->text().toStdString(), a->isEnabled()};
            if (pick && a->objectName() == pick)
                chosen = a;
        }
        if (chosen && chosen->isEnabled()) {
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });
    poll.start();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &event);
    poll.stop();
    return shown;
}

// The entries of a popup in order: each action's object name, "-" for a separator, and a submenu
// as its title followed by its entries in brackets.
inline std::string MenuEntries(const QMenu* menu)
{
    std::string entries;
    for (QAction* a : menu ? menu->actions() : QList<QAction*>()) {
        if (!entries.empty())
            entries += " ";
        if (a->isSeparator())
            entries += "-";
        else if (a->menu())
            entries += a->text().toStdString() + "[" + MenuEntries(a->menu()) + "]";
        else
            entries += a->objectName().toStdString();
    }
    return entries;
}

// While it lives, the first modal dialog of the type that comes up is handed to answer, which
// closes it (a dialog asked for by a menu entry runs its own event loop); Answered() says whether
// one came.
template <class Dialog>
class AnswerModal
{
public:
    explicit AnswerModal(std::function<void(Dialog*)> answer)
    {
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [this, answer] {
            if (auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget()); d && !answered) {
                answered = true;
                answer(d);
            }
        });
        poll.start();
    }
    bool Answered() const { return answered; }

private:
    bool answered = false;
    QTimer poll;
};

} // namespace debugger_test
