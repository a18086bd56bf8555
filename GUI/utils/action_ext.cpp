#include "GUI/utils/action_ext.h"

#include "GUI/utils/appearance_settings.h"
#include "GUI/utils/user_settings.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QStandardItemModel>
#include <QToolButton>

ActionExt::ActionExt(QObject* parent, const char* name) : QAction(parent)
{
    if (name)
        setObjectName(name);
    connect(this, SIGNAL(triggered()), this, SLOT(SlotActivated()));
    if (AppearanceSettings* appearance = AppearanceSettings::Instance())
        connect(appearance, SIGNAL(SignalShowToolBarLabels(bool)), this, SLOT(SetShowLabel(bool)));
    if (auto* group = qobject_cast<ActionGroupExt*>(parent)) {
        group->AddEntry(this);
        connect(this, SIGNAL(Activated(QAction*)), group, SLOT(SetDefaultAction(QAction*)));
    }
}

void ActionExt::SetButton(QToolButton* b)
{
    if (!b || b == button)
        return;
    if (button)
        disconnect(button, nullptr, this, nullptr);
    disconnect(b, SIGNAL(clicked()), nullptr, nullptr);
    disconnect(b, SIGNAL(toggled(bool)), nullptr, nullptr);
    button = b;
    connect(b, SIGNAL(clicked()), this, SLOT(trigger()));
    if (isCheckable()) {
        b->setCheckable(true);
        connect(b, SIGNAL(toggled(bool)), this, SLOT(setChecked(bool)));
    }
    connect(b, SIGNAL(destroyed()), this, SLOT(ButtonDestroyed()));
    if (!icon().isNull())
        b->setIcon(icon());
    if (!toolTip().isEmpty())
        b->setToolTip(toolTip());
    if (!statusTip().isEmpty())
        b->setStatusTip(statusTip());
    if (!whatsThis().isEmpty())
        b->setWhatsThis(whatsThis());
    b->installEventFilter(this);
    ResetMinWidth();
    AdjustMinWidth();
}

void ActionExt::setText(const QString& t)
{
    QAction::setText(t);
    if (useMinWidth)
        AdjustMinWidth();
}

void ActionExt::SetShowLabel(bool on)
{
    if (on == showLabel)
        return;
    showLabel = on;
    if (useMinWidth)
        AdjustMinWidth();
}

void ActionExt::SetUseMinWidth(bool on)
{
    if (on == useMinWidth)
        return;
    useMinWidth = on;
    AdjustMinWidth();
}

void ActionExt::ResetMinWidth()
{
    maxWidth = 0;
    if (button)
        button->setMinimumWidth(0);
}

void ActionExt::AdjustMinWidth()
{
    if (!button || !button->isVisible())
        return;
    maxWidth = qMax(maxWidth, button->width());
    if (showLabel && useMinWidth) {
        button->setMinimumWidth(maxWidth);
        if (button->width() != maxWidth)
            button->resize(maxWidth, button->height());
    } else {
        button->setMinimumWidth(0);
    }
}

void ActionExt::SlotActivated()
{
    emit Activated(text());
    emit Activated(static_cast<QAction*>(this));
}

void ActionExt::ButtonDestroyed()
{
    button = nullptr;
}

bool ActionExt::eventFilter(QObject* watched, QEvent* event)
{
    // A new font may make the label narrower: forget the widest width.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) &&
        watched == button) {
        maxWidth = 0;
        button->setMinimumWidth(0);
    }
    return QAction::eventFilter(watched, event);
}

ActionGroupExt::ActionGroupExt(QObject* parent, const char* name, bool exclusive)
    : QActionGroup(parent)
{
    if (name)
        setObjectName(name);
    setExclusionPolicy(exclusive ? QActionGroup::ExclusionPolicy::Exclusive
                                 : QActionGroup::ExclusionPolicy::None);
}

void ActionGroupExt::AddEntry(QAction* action)
{
    if (!action || entries.contains(action))
        return;
    addAction(action);
    entries.append(action);
    connect(action, SIGNAL(destroyed(QObject*)), this, SLOT(EntryDestroyed(QObject*)));
    // A group that is not exclusive has nothing to do when an entry changes: Qt's group still
    // hears each change (each turn on or off of a run command, twice per step) only to find
    // that out.
    if (exclusionPolicy() == QActionGroup::ExclusionPolicy::None)
        disconnect(action, &QAction::changed, this, nullptr);
}

QAction* ActionGroupExt::AddSeparator()
{
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    entries.append(nullptr);
    return separator;
}

void ActionGroupExt::EntryDestroyed(QObject* object)
{
    // The object is no QAction any more: compare addresses only.
    entries.removeIf([object](QAction* a) { return a && static_cast<QObject*>(a) == object; });
    if (defaultAction && static_cast<QObject*>(defaultAction) == object)
        defaultAction = nullptr;
}

void ActionGroupExt::SetButton(QToolButton* b)
{
    button = b;
    if (b)
        connect(b, SIGNAL(destroyed()), this, SLOT(ButtonDestroyed()));
}

void ActionGroupExt::SetComboBox(QComboBox* combo)
{
    comboBox = combo;
    if (combo) {
        combo->setDuplicatesEnabled(false);
        combo->setInsertPolicy(QComboBox::NoInsert);
    }
}

void ActionGroupExt::Clear()
{
    const QList<QAction*> all = actions();
    entries.clear();
    defaultAction = nullptr;
    for (QAction* a : all) {
        removeAction(a);
        delete a;
    }
    if (comboBox)
        comboBox->clear();
}

void ActionGroupExt::ClearAfterLastSeparator()
{
    const int last = entries.lastIndexOf(nullptr);
    if (last < 0)
        return;
    const QList<QAction*> doomed = entries.mid(last + 1);
    entries = entries.mid(0, last + 1);
    for (QAction* a : doomed) {
        if (a == defaultAction)
            defaultAction = nullptr;
        removeAction(a);
        delete a;
    }
}

void ActionGroupExt::SlotRefreshCombo()
{
    auto* model = comboBox ? qobject_cast<QStandardItemModel*>(comboBox->model()) : nullptr;
    if (!model)
        return;
    for (int i = 0; i < entries.size() && i < model->rowCount(); ++i)
        if (QAction* a = entries[i])
            if (QStandardItem* item = model->item(i))
                item->setEnabled(a->isEnabled());
}

void ActionGroupExt::setEnabled(bool on)
{
    QActionGroup::setEnabled(on);
    AdjustToolTips();
}

void ActionGroupExt::SetDefaultAction(const QString& t)
{
    for (QAction* a : entries)
        if (a && a->text() == t) {
            SetDefaultAction(a);
            return;
        }
}

void ActionGroupExt::SetDefaultAction(QAction* action)
{
    if (popupButton || !button || !action || action == defaultAction || action->parent() != this)
        return;
    defaultAction = action;
    disconnect(button, SIGNAL(clicked()), nullptr, nullptr);
    disconnect(button, SIGNAL(toggled(bool)), nullptr, nullptr);
    connect(button, SIGNAL(clicked()), action, SLOT(trigger()));
    if (action->isCheckable())
        connect(button, SIGNAL(toggled(bool)), action, SLOT(setChecked(bool)));
    if (!action->icon().isNull())
        button->setIcon(action->icon());
    AdjustToolTips();
}

void ActionGroupExt::ButtonDestroyed()
{
    button = nullptr;
    popupButton = nullptr;
}

void ActionGroupExt::AdjustToolTips()
{
    if (!defaultAction || !button)
        return;
    button->setToolTip(defaultAction->toolTip());
    button->setStatusTip(defaultAction->statusTip());
    button->setWhatsThis(defaultAction->whatsThis());
}

void ActionGroupExt::SetPopupButton(QToolButton* b)
{
    if (!b || b == popupButton)
        return;
    popupButton = b;
    auto* menu = new QMenu(b);
    menu->setObjectName("ActionGroupExt_menu");
    for (QAction* a : entries) {
        if (a)
            menu->addAction(a);
        else
            menu->addSeparator();
    }
    b->setMenu(menu);
    b->setPopupMode(QToolButton::InstantPopup);
    connect(b, SIGNAL(destroyed()), this, SLOT(ButtonDestroyed()));
    if (!text.isEmpty())
        b->setToolTip(text);
}

void SetActionIcon(QAction* action, const char* const* xpm, const char* const* disabledXpm,
                   const char*)
{
    if (!action || !xpm)
        return;
    QIcon icon{QPixmap(xpm)};
    if (disabledXpm)
        icon.addPixmap(QPixmap(disabledXpm), QIcon::Disabled, QIcon::Off);
    action->setIcon(icon);
}

namespace {

QString CleanPath(const QString& path)
{
    const QString stripped = path.trimmed();
    return stripped.isEmpty() ? QString() : QDir::cleanPath(stripped);
}

QStringList ReadRecent(const QString& key)
{
    QStringList list;
    UserSettings::ReadStringList(key, list, false);
    return list;
}

void TrimAndWrite(const QString& key, QStringList& list)
{
    const int max = qMax(0, AppearanceSettings::GetNumberRecentFiles());
    while (list.size() > max)
        list.removeLast();
    UserSettings::WriteStringList(key, list);
}

} // namespace

void AddToRecentList(const QString& key, const QString& path)
{
    const QString clean = CleanPath(path);
    if (clean.isEmpty())
        return;
    QStringList list = ReadRecent(key);
    list.removeOne(clean);
    list.prepend(clean);
    TrimAndWrite(key, list);
}

void RemoveFromRecentList(const QString& key, const QString& path)
{
    const QString clean = CleanPath(path);
    if (clean.isEmpty())
        return;
    QStringList list = ReadRecent(key);
    list.removeOne(clean);
    TrimAndWrite(key, list);
}
