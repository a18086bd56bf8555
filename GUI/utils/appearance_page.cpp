/*
 * Builds the preferences page in two layers. The base class creates the widgets and layouts and
 * puts every text on them through languageChange; the derived class fills the widgets from
 * AppearanceSettings when it is constructed and writes them back in SlotApply. Between those two
 * moments edits live only in the widgets, so a page that is dropped without SlotApply changes no
 * setting. The splash-screen and recent-layout boxes take part only if AppearanceSettings offers
 * these options.
 */
#include "GUI/utils/appearance_page.h"

#include "GUI/utils/appearance_settings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstdio>

// Widgets are created without texts here, and languageChange fills them in at the end. Each widget
// has the page or groupBox1 as its Qt parent and is deleted with it, so the class needs no
// destructor.
AppearanceSettingsPageUI::AppearanceSettingsPageUI(QWidget* parent, const char* name,
                                                   Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setObjectName(name ? name : "AppearanceSettingsPageUI");
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("AppearanceSettingsPageUILayout");
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    // Appends each new box to the layout at once, so the order of the calls below is the order on
    // screen.
    auto check = [this, layout](const char* objectName) {
        auto* box = new QCheckBox(this);
        box->setObjectName(objectName);
        layout->addWidget(box);
        return box;
    };
    checkShowToolTips = check("checkShowToolTips");
    checkShowToolBarLabels = check("checkShowToolBarLabels");
    checkWordWrapSource = check("checkWordWrapSource");
    checkShowSplashScreen = check("checkShowSplashScreen");
    checkLoadRecentLayout = check("checkLoadRecentLayout");

    groupBox1 = new QGroupBox(this);
    groupBox1->setObjectName("groupBox1");
    auto* column = new QVBoxLayout(groupBox1);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(6);
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    // The grid is created without a parent and gets its place here, before widgets are put into
    // it. The widgets name groupBox1 as parent themselves.
    column->addLayout(grid);
    column->setAlignment(grid, Qt::AlignTop);
    spinBoxDirHistory = new QSpinBox(groupBox1);
    spinBoxDirHistory->setObjectName("spinBoxDirHistory");
    // The range is set before the value because a spin box forces its value into the current
    // range; 10 lies inside both ranges used here.
    spinBoxDirHistory->setRange(1, 32);
    spinBoxDirHistory->setValue(10);
    lblDirHistory = new QLabel(groupBox1);
    lblDirHistory->setObjectName("lblDirHistory");
    // A label cannot take input, so the buddy receives the focus when the mnemonic in the label's
    // text is pressed: "recent &directories" leads to this spin box.
    lblDirHistory->setBuddy(spinBoxDirHistory);
    spinBoxFileHistory = new QSpinBox(groupBox1);
    spinBoxFileHistory->setObjectName("spinBoxFileHistory");
    spinBoxFileHistory->setRange(1, 16);
    spinBoxFileHistory->setValue(10);
    lblFileHistory = new QLabel(groupBox1);
    lblFileHistory->setObjectName("lblFileHistory");
    lblFileHistory->setBuddy(spinBoxFileHistory);
    checkAutoRemoveMRU = new QCheckBox(groupBox1);
    checkAutoRemoveMRU->setObjectName("checkAutoRemoveMRU");
    grid->addWidget(spinBoxDirHistory, 0, 0);
    grid->addWidget(lblDirHistory, 0, 1);
    // The expanding spacer in column 2 takes up spare width, which keeps the spin box and its
    // label together at the left.
    grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);
    grid->addWidget(spinBoxFileHistory, 1, 0);
    grid->addWidget(lblFileHistory, 1, 1);
    grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    // Spans columns 0 and 1, so the long text does not widen the spin box column alone.
    grid->addWidget(checkAutoRemoveMRU, 2, 0, 1, 2);
    layout->addWidget(groupBox1);
    // Takes up spare height below the group, so the boxes stay at the top when the page grows.
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Must come after the last widget is created, since it dereferences all of them. Although
    // virtual, the call runs this class's version here, because a derived part does not exist yet.
    languageChange();
    // The size hint depends on the texts, so it is asked for after they are set. Width and height
    // are each raised to the given minimum: a hint of 520 x 200 gives 520 x 273.
    resize(minimumSizeHint().expandedTo(QSize(490, 273)));
}

// Only overwrites texts, titles and shortcuts and leaves check states and numbers alone, so it can
// be run again on a page in use.
void AppearanceSettingsPageUI::languageChange()
{
    // Looks texts up under the fixed context of the base class, also when the object is an
    // AppearanceSettingsPage. Translations must be filed under that name.
    auto tr = [](const char* text) {
        return QCoreApplication::translate("AppearanceSettingsPageUI", text);
    };
    setWindowTitle(tr("Appearance: Tool tips, Toolbar settings, Word wrapping"));
    struct Texts {
        QCheckBox* box;
        const char *text, *key, *tip, *whatsThis;
    } texts[] = {
        {checkShowToolTips, "Show &tool tips", "Alt+T", "Show tool tips for all windows and controls",
         "Enable/disable tool tips for all windows and controls"},
        {checkShowToolBarLabels, "Display toolbar text &labels", "Alt+L",
         "Display labels for toolbar buttons", "Display labels for toolbar buttons"},
        {checkWordWrapSource, "&Word wrap in source windows", "Alt+W",
         "Enable/disable word wrapping in all source windows",
         "Enable/disable word wrapping in all source windows"},
        {checkShowSplashScreen, "&Show splash screen on startup", "Alt+S",
         "Enable/disable showing splash screen on startup",
         "Enable/disable showing splash screen on startup"},
        {checkLoadRecentLayout, "&Reload recent layout on startup", "Alt+R",
         "Reload recent layout on startup", "Reload recent layout on startup"},
        {checkAutoRemoveMRU, "&Automatically remove all recent entries that do not exist any more",
         "Alt+A", "", ""},
    };
    for (const Texts& t : texts) {
        // setText derives a shortcut from the "&" in the text and replaces the one set before, so
        // the explicit shortcut has to follow it.
        t.box->setText(tr(t.text));
        t.box->setShortcut(QKeySequence(tr(t.key)));
        t.box->setToolTip(tr(t.tip));
        t.box->setWhatsThis(tr(t.whatsThis));
    }
    groupBox1->setTitle(tr("Recent files and directories"));
    spinBoxDirHistory->setToolTip(tr("Define how many items file dialog uses for directory history"));
    spinBoxDirHistory->setWhatsThis(tr("Define how many entries file dialog uses for directory history"));
    lblDirHistory->setText(tr("recent &directories shown in file dialogs"));
    const QString fileTip =
        tr("Define how many items shown in recent file menus in main window and in file dialogs");
    spinBoxFileHistory->setToolTip(fileTip);
    spinBoxFileHistory->setWhatsThis(fileTip);
    lblFileHistory->setText(tr("items shown in recent &file menus in main window and in file dialogs"));
}

// Saves nothing; a page that is to store its values overrides this slot.
void AppearanceSettingsPageUI::SlotApply()
{
    std::fprintf(stderr, "AppearanceSettingsPageUI::SlotApply(): Not implemented yet\n");
}

// The base constructor has already put 10 into both spin boxes; the cached settings replace that
// here. The first getter creates the settings object if there is none yet.
AppearanceSettingsPage::AppearanceSettingsPage(QWidget* parent, const char* name)
    : AppearanceSettingsPageUI(parent, name)
{
    checkShowToolTips->setChecked(AppearanceSettings::GetShowToolTips());
    checkShowToolBarLabels->setChecked(AppearanceSettings::GetShowToolBarLabels());
    checkWordWrapSource->setChecked(AppearanceSettings::GetWordWrapSource());
    // An option that is not offered has its box hidden rather than disabled, and the layout closes
    // the gap.
    if (AppearanceSettings::HasSplashScreenOption())
        checkShowSplashScreen->setChecked(AppearanceSettings::GetShowSplashScreen());
    else
        checkShowSplashScreen->hide();
    if (AppearanceSettings::HasLoadRecentLayoutOption())
        checkLoadRecentLayout->setChecked(AppearanceSettings::GetLoadRecentLayout());
    else
        checkLoadRecentLayout->hide();
    spinBoxFileHistory->setValue(AppearanceSettings::GetNumberRecentFiles());
    spinBoxDirHistory->setValue(AppearanceSettings::GetNumberRecentDirs());
    checkAutoRemoveMRU->setChecked(AppearanceSettings::GetAutoRemoveMRU());
}

// Writes every offered setting, changed or not. The setters for tool-bar labels and word wrap also
// emit their signals, so connected receivers hear of each apply.
void AppearanceSettingsPage::SlotApply()
{
    AppearanceSettings::SetShowToolTips(checkShowToolTips->isChecked());
    AppearanceSettings::SetShowToolBarLabels(checkShowToolBarLabels->isChecked());
    AppearanceSettings::SetWordWrapSource(checkWordWrapSource->isChecked());
    // Same condition as in the constructor, so the state of a hidden box is not passed on.
    if (AppearanceSettings::HasSplashScreenOption())
        AppearanceSettings::SetShowSplashScreen(checkShowSplashScreen->isChecked());
    if (AppearanceSettings::HasLoadRecentLayoutOption())
        AppearanceSettings::SetLoadRecentLayout(checkLoadRecentLayout->isChecked());
    AppearanceSettings::SetNumberRecentFiles(spinBoxFileHistory->value());
    AppearanceSettings::SetNumberRecentDirs(spinBoxDirHistory->value());
    AppearanceSettings::SetAutoRemoveMRU(checkAutoRemoveMRU->isChecked());
}
