// The "Suppressed Messages" page of the preferences: the questions the user told not to ask
// again, with the answer now given silently; selected ones are asked again after Apply.
#pragma once

#include <QStringList>
#include <QWidget>

class ListViewExt;
class QPushButton;

class SuppressedMessagesPageUI : public QWidget
{
    Q_OBJECT
public:
    explicit SuppressedMessagesPageUI(QWidget* parent = nullptr, const char* name = nullptr,
                                      Qt::WindowFlags flags = {});

    ListViewExt* listView;
    QPushButton* buttonSelectAll;
    QPushButton* buttonEnable;

public slots:
    virtual void init() {}
    virtual void destroy() {}
    virtual void SlotApply();
    virtual void SlotSelectAll();
    virtual void SlotEnableSelected();
    virtual void SlotSelectionChanged();

protected slots:
    virtual void languageChange();
};

class SuppressedMessagesPage : public SuppressedMessagesPageUI
{
    Q_OBJECT
public:
    explicit SuppressedMessagesPage(QWidget* parent = nullptr, const char* name = nullptr,
                                    Qt::WindowFlags flags = {});

    // Keys of the rows enabled since the page was built; Apply takes them out of the table.
    QStringList pendingKeys;

public slots:
    void SlotApply() override;
    void SlotSelectAll() override;
    void SlotEnableSelected() override;
    void SlotSelectionChanged() override;
};
