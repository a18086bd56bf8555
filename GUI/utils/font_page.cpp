/*
 * Shows a table of named fonts and lets the user change them one by one, all to one size, or back
 * to the defaults. The page reads FontSettings when it is built and then works on copies held in
 * the entries and in baseSize. Choosing a font in a row emits SignalFontChanged, through which the
 * page may carry the change to other rows. The settings are written only in SlotApply(), so
 * changes that are not applied are lost with the page.
 */
#include "GUI/utils/font_page.h"

#include "GUI/utils/font_settings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFontDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstdio>

FontSettingsEntry::FontSettingsEntry(QWidget* table, FontSettingsPage* p, const QString& className,
                                     const QFont& initial)
    : QObject(table), page(p)
{
    // The name doubles as the entry's key: SlotSelectFont() sends objectName() as the category, so
    // it must stay equal to the key in the page's map.
    setObjectName(className);
    nameLabel = new QLabel(className, table);
    nameLabel->setObjectName("fontLabel");
    sampleLabel = new QLabel(table);
    sampleLabel->setObjectName(className);
    sampleLabel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    sampleLabel->setLineWidth(2);
    sampleLabel->setIndent(10);
    fontButton = new QPushButton(QCoreApplication::translate("FontSettingsPage", "Select font ..."),
                                 table);
    fontButton->setObjectName("fontButton");
    connect(fontButton, &QPushButton::clicked, this, &FontSettingsEntry::SlotSelectFont);
    connect(this, &FontSettingsEntry::SignalFontChanged, page, &FontSettingsPage::SlotFontChanged);
    SetFont(initial);
}

// Emits no signal, so the page can call it from SlotFontChanged() without setting off further
// changes. The sample is drawn in the font itself and reads like "Helvetica, 12".
void FontSettingsEntry::SetFont(const QFont& f)
{
    font = f;
    sampleLabel->setFont(f);
    sampleLabel->setText(QString::asprintf("%s, %d", f.family().toLocal8Bit().constData(),
                                           f.pointSize()));
}

void FontSettingsEntry::SlotSelectFont()
{
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, font, page->fontTable);
    if (!ok)
        return;
    // The signal has to go out before SetFont(): the page compares other rows with the old font,
    // which this member still holds. The page skips the row that sent it, so this row is updated
    // afterwards.
    emit SignalFontChanged(objectName(), font, chosen);
    SetFont(chosen);
}

FontSettingsPageUI::FontSettingsPageUI(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setObjectName(name ? name : "FontSettingsPageUI");
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("FontSettingsPageUILayout");
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    scrollView = new QScrollArea(this);
    scrollView->setObjectName("scrollView");
    layout->addWidget(scrollView);

    auto* layout3 = new QHBoxLayout;
    layout3->setObjectName("layout3");
    layout3->setSpacing(6);
    setSizeButton = new QPushButton(this);
    setSizeButton->setObjectName("setSizeButton");
    sizeSpin = new QSpinBox(this);
    sizeSpin->setObjectName("sizeSpin");
    // Values set from code are held to this range too: setValue(6) shows 8.
    sizeSpin->setRange(8, 72);
    sizeSpin->setValue(8);
    buttonDefault = new QPushButton(this);
    buttonDefault->setObjectName("buttonDefault");
    layout3->addWidget(setSizeButton);
    layout3->addWidget(sizeSpin);
    layout3->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout3->addWidget(buttonDefault);
    layout->addLayout(layout3);

    auto* layout4 = new QHBoxLayout;
    layout4->setObjectName("layout4");
    layout4->setSpacing(6);
    checkDisplayAware = new QCheckBox(this);
    checkDisplayAware->setObjectName("checkDisplayAware");
    layout4->addWidget(checkDisplayAware);
    layout4->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(layout4);

    // The texts come first because minimumSizeHint() in the next line depends on them.
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(510, 278)));
    connect(setSizeButton, &QPushButton::clicked, this, &FontSettingsPageUI::SlotSetBaseSizeToAll);
    connect(buttonDefault, &QPushButton::clicked, this, &FontSettingsPageUI::SlotResetFontsToDefault);
    // Tab visits the size before the button that uses it, although the button stands to its left.
    setTabOrder(sizeSpin, setSizeButton);
    setTabOrder(setSizeButton, checkDisplayAware);
    setTabOrder(checkDisplayAware, buttonDefault);
}

void FontSettingsPageUI::languageChange()
{
    auto tr = [](const char* text) { return QCoreApplication::translate("FontSettingsPageUI", text); };
    setWindowTitle(tr("Font Settings"));
    setSizeButton->setText(tr("Reset to &base size:"));
    // setText() installs the mnemonic as the shortcut, so an explicit shortcut must come after it.
    // This applies to each button here.
    setSizeButton->setShortcut(QKeySequence(tr("Alt+B")));
    sizeSpin->setToolTip(tr("Base size for all fonts"));
    sizeSpin->setWhatsThis(tr("Base size for all fonts"));
    buttonDefault->setText(tr("&Reset to defaults"));
    buttonDefault->setShortcut(QKeySequence(tr("Alt+R")));
    checkDisplayAware->setText(tr("Fonts depend on $&DISPLAY variable"));
    checkDisplayAware->setShortcut(QKeySequence(tr("Alt+D")));
}

void FontSettingsPageUI::SlotApply()
{
    std::fprintf(stderr, "FontSettingsPageUI::SlotApply(): Not implemented yet\n");
}

void FontSettingsPageUI::SlotResetFontsToDefault()
{
    std::fprintf(stderr, "FontSettingsPageUI::SlotResetFontsToDefault(): Not implemented yet\n");
}

void FontSettingsPageUI::SlotSetBaseSizeToAll()
{
    std::fprintf(stderr, "FontSettingsPageUI::SlotSetBaseSizeToAll(): Not implemented yet\n");
}

FontSettingsPage::FontSettingsPage(QWidget* parent, const char* name)
    : FontSettingsPageUI(parent, name)
{
    FontSettings* settings = FontSettings::Instance();
    checkDisplayAware->setChecked(FontSettings::GetDisplayAware());
    baseSize = settings->PointSize();
    // The spin box may limit the number it shows, while baseSize keeps the stored one. Applying
    // without touching the size therefore writes back the same value.
    sizeSpin->setValue(baseSize);
    fontTable = new QWidget;
    fontTable->setObjectName("fontTable");
    grid = new QGridLayout(fontTable);
    grid->setObjectName("grid");
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setSpacing(4);
    grid->setColumnStretch(0, 0);
    // Only the sample column stretches, so the names and buttons keep their natural width.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 0);
    int row = 0;
    for (const QString& name : settings->ClassNames()) {
        // The table is the parent of the entry and of its three widgets, so it must exist before
        // the loop, and deleting it deletes them all.
        auto* entry = new FontSettingsEntry(fontTable, this, name, settings->CurrentFont(name));
        entries.insert(name, entry);
        grid->addWidget(entry->nameLabel, row, 0);
        grid->addWidget(entry->sampleLabel, row, 1);
        grid->addWidget(entry->fontButton, row, 2);
        ++row;
    }
    // The table takes the viewport's width but never less than its own hint, and scrolls.
    scrollView->setWidgetResizable(true);
    // The scroll area takes ownership of the table, which was created without a parent.
    scrollView->setWidget(fontTable);
}

// Only the pointers are dropped here. The entries are children of fontTable and are deleted with
// it.
FontSettingsPage::~FontSettingsPage() { entries.clear(); }

void FontSettingsPage::SlotFontChanged(const QString& category, const QFont& oldFont,
                                       const QFont& newFont)
{
    // Only these two categories act as a base for others; a change in any other row stays in that
    // row.
    if (category != "Application" && category != "Base fixed font")
        return;
    // Rows that had exactly the old font follow the change, others are taken as set on purpose. If
    // the category goes from Sans 10 to Sans 12, a row with Sans 10 becomes Sans 12 and one with
    // Sans 9 stays.
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it.key() != category && it.value()->font == oldFont)
            it.value()->SetFont(newFont);
}

void FontSettingsPage::SlotSetBaseSizeToAll()
{
    baseSize = sizeSpin->value();
    for (FontSettingsEntry* entry : entries) {
        QFont f = entry->font;
        // Only the size changes; family, weight and style of each row are kept.
        f.setPointSize(baseSize);
        entry->SetFont(f);
    }
}

void FontSettingsPage::SlotResetFontsToDefault()
{
    FontSettings* settings = FontSettings::Instance();
    baseSize = settings->DefaultPointSize();
    sizeSpin->setValue(baseSize);
    // Each row gets its own default font, so choices of family and style are undone as well as
    // sizes.
    for (auto it = entries.begin(); it != entries.end(); ++it)
        it.value()->SetFont(settings->DefaultFont(it.key()));
}

void FontSettingsPage::SlotApply()
{
    FontSettings* settings = FontSettings::Instance();
    FontSettings::SetDisplayAware(checkDisplayAware->isChecked());
    settings->SetPointSize(baseSize);
    // The flag and the base size are written every time, but a font only if it differs from the
    // current one. The comparison comes after both are set, so it is made against the settings as
    // they then stand.
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it.value()->font != settings->CurrentFont(it.key()))
            settings->ChangeFontEntry(it.key(), it.value()->font);
}
