// The preferences dialog: named pages in a list, the current one under its one-line
// description, and Apply, OK and Cancel. A page is any widget with a public slot SlotApply()
// whose window title is its description.
#pragma once

#include "GUI/utils/list_view_ext.h"

#include <QDialog>

class AppearanceSettingsPage;
class ExternalToolsPreferencePage;
class SuppressedMessagesPage;
class FontSettingsPage;
class VerboseMessagesPage;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidgetItem;

class PageItem : public QTreeWidgetItem
{
public:
    PageItem(QTreeWidget* list, QWidget* page, const QString& name, const QString& description);
    PageItem(QTreeWidgetItem* parent, QWidget* page, const QString& name, const QString& description);
    QWidget* page;
    QString description;
};

class PrefDlgUI : public QDialog
{
    Q_OBJECT
public:
    PrefDlgUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
              Qt::WindowFlags flags = {});

    ListViewExt* listView;
    QLabel* pageLabel;
    QStackedWidget* widgetStack;
    QWidget* WStackPage;
    QPushButton* buttonHelp;
    QPushButton* buttonApply;
    QPushButton* buttonOk;
    QPushButton* buttonCancel;

protected slots:
    virtual void languageChange();
    virtual void SlotCurrentChanged(QTreeWidgetItem*);
    virtual void SlotHelp();
    virtual void SlotApply();
};

class PrefDlg : public PrefDlgUI
{
    Q_OBJECT
public:
    PrefDlg(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
            Qt::WindowFlags flags = {});
    ~PrefDlg() override;

    // false for a null page or a name listed already (at any level); a parent name that is not
    // listed puts the page at the top level.
    bool AddPage(QWidget* page, const QString& name, const QString& parentName = QString());
    // Creates the page once and adds it as "Appearance".
    void AddAppearancePage(const QString& parentName = QString());

    // Creates the page once and adds it as "External Tools".
    void AddExternalToolsPage(const QString& parentName = QString());

    // Creates the page once and adds it as "Verbose Messages".
    void AddVerboseMessagesPage(const QString& parentName = QString());

    // Creates the page once and adds it as "Fonts".
    void AddFontsPage(const QString& parentName = QString());

    // Creates the page once and adds it as "Suppressed Messages".
    void AddSuppressedMessagesPage(const QString& parentName = QString());

    SuppressedMessagesPage* suppressedMessagesPage = nullptr;
    AppearanceSettingsPage* appearancePage = nullptr;
    FontSettingsPage* fontsPage = nullptr;
    VerboseMessagesPage* verboseMessagesPage = nullptr;
    ExternalToolsPreferencePage* externalToolsPage = nullptr;

    void setVisible(bool visible) override;

signals:
    void SignalApply();
    void SignalReject();

protected slots:
    void SlotCurrentChanged(QTreeWidgetItem* item) override;
    void SlotHelp() override {}
    void SlotApply() override;
    void accept() override;
    void reject() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    QTreeWidgetItem* FindRow(const QString& name) const;
    QString LastPageKey() const;
};
