// Actions with extras for the debugger's menus and tool bars: a tool button that keeps the
// widest width it had while its label changes, signals carrying the action's text or the
// action, and groups whose tool button stands for the action used last.
#pragma once

#include <QAction>
#include <QActionGroup>
#include <QList>
#include <QPointer>
#include <QComboBox>
#include <QToolButton>

class QComboBox;
class QMenu;


class ActionExt : public QAction
{
    Q_OBJECT
public:
    explicit ActionExt(QObject* parent = nullptr, const char* name = nullptr);

    // Binds a tool button made elsewhere: its click triggers the action, and it takes the
    // action's icon, tips and what's-this text.
    void SetButton(QToolButton* button);
    QToolButton* GetButton() const { return button; }
    void setText(const QString& text);
    int GetMaxWidth() const { return maxWidth; }

public slots:
    void SetShowLabel(bool on);
    void SetUseMinWidth(bool on);
    void ResetMinWidth();
    void AdjustMinWidth();
    void SlotActivated();
    void ButtonDestroyed();

signals:
    void Activated(const QString&);
    void Activated(QAction*);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QToolButton> button;
    int maxWidth = 0;
    bool useMinWidth = false;
    bool showLabel = false;
};

class ActionGroupExt : public QActionGroup
{
    Q_OBJECT
public:
    explicit ActionGroupExt(QObject* parent = nullptr, const char* name = nullptr,
                            bool exclusive = true);

    // The group's own text and menu text (a Qt 6 group is no action and has none).
    void SetText(const QString& t) { text = t; }
    void SetMenuText(const QString& t) { menuText = t; }
    const QString& GetText() const { return text; }
    const QString& GetMenuText() const { return menuText; }

    // The group's entries in order; null marks a separator.
    const QList<QAction*>& Entries() const { return entries; }
    void AddEntry(QAction* action);
    QAction* AddSeparator();
    void SetButton(QToolButton* button);
    void SetComboBox(QComboBox* combo);
    void SetPopupButton(QToolButton* button);
    QAction* GetDefaultAction() const { return defaultAction; }

public slots:
    void Clear();
    void ClearAfterLastSeparator();
    void SlotRefreshCombo();
    void setEnabled(bool on);
    void SetDefaultAction(const QString& text);
    void SetDefaultAction(QAction* action);
    void ButtonDestroyed();
    void AdjustToolTips();

private slots:
    void EntryDestroyed(QObject* object);

private:
    QPointer<QToolButton> button;
    QPointer<QToolButton> popupButton;
    QAction* defaultAction = nullptr;
    QPointer<QComboBox> comboBox;
    QList<QAction*> entries;
    QString text;
    QString menuText;
};

// Sets the action's icon from an embedded image; disabledXpm gives the disabled look.
void SetActionIcon(QAction* action, const char* const* xpm, const char* const* disabledXpm,
                   const char* name);

// Puts a path first in the recent list stored under the key (cleaned, without duplicates,
// cut to the configured number of recent entries).
void AddToRecentList(const QString& key, const QString& path);
void RemoveFromRecentList(const QString& key, const QString& path);
