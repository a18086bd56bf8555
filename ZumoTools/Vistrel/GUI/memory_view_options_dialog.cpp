/*
 * Builds the options form in one pass of the constructor: widgets and layouts first, then
 * languageChange() for the visible texts, then the starting size, the signal connections and the
 * tab order. The code applies no setting itself: a choice lives only in the state of the public
 * widgets, which the form's user fills and reads back. The format combo deals in item positions,
 * and two static functions translate between a position and a format code through one table.
 */
#include "ZumoTools/Vistrel/GUI/memory_view_options_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The texts are looked up at run time under this context name, so their translations must be filed
// under the same one.
QString Tr(const char* text) { return QCoreApplication::translate("MemoryViewOptionsDlgUI", text); }

// The index in this table is the combo's item position: "Signed decimal", the third text in
// languageChange(), stands for -10 at index 2. A new format needs an entry here, a text at the
// same position there, and a higher bound than 6 in both functions below.
const int kFormats[] = {0, 10, -10, 16, 2, 1};

} // namespace

// A combo without a selection reports -1, which fails the range check and gives 0, the code of
// "Default".
int MemoryViewOptionsDlgUI::FormatOfItem(int item) { return item >= 0 && item < 6 ? kFormats[item] : 0; }

int MemoryViewOptionsDlgUI::ItemOfFormat(int format)
{
    // Code 16 is found at index 3; code 8 matches no entry, so the loop runs out.
    for (int i = 0; i < 6; ++i)
        if (kFormats[i] == format)
            return i;
    return 0;
}

MemoryViewOptionsDlgUI::MemoryViewOptionsDlgUI(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(QString::fromLatin1(name ? name : "MemoryViewOptionsDlgUI"));
    setModal(modal);
    setSizeGripEnabled(true);
    auto* grid = new QGridLayout(this);
    grid->setObjectName("MemoryViewOptionsDlgUILayout");
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);

    numColsGrp = new QGroupBox(this);
    numColsGrp->setObjectName("numColsGrp");
    auto* columns = new QVBoxLayout(numColsGrp);
    varColNumRb = new QRadioButton(numColsGrp);
    varColNumRb->setObjectName("varColNumRb");
    fixColNumRb = new QRadioButton(numColsGrp);
    fixColNumRb->setObjectName("fixColNumRb");
    auto* layout2 = new QHBoxLayout;
    layout2->setObjectName("layout2");
    textLabel1 = new QLabel(numColsGrp);
    textLabel1->setObjectName("textLabel1");
    colCountSpin = new QSpinBox(numColsGrp);
    colCountSpin->setObjectName("colCountSpin");
    // The spin box clamps a value set from outside: 0 becomes 1, so the form cannot hand back a
    // grid without columns.
    colCountSpin->setRange(1, 8192);
    textLabel1->setBuddy(colCountSpin);
    layout2->addWidget(textLabel1);
    layout2->addWidget(colCountSpin);
    columns->addWidget(varColNumRb);
    columns->addWidget(fixColNumRb);
    columns->addLayout(layout2);
    columnButtons = new QButtonGroup(this);
    columnButtons->addButton(varColNumRb);
    columnButtons->addButton(fixColNumRb);
    grid->addWidget(numColsGrp, 0, 0);

    endianBtnGrp = new QGroupBox(this);
    endianBtnGrp->setObjectName("endianBtnGrp");
    auto* endians = new QVBoxLayout(endianBtnGrp);
    defaultEndianRb = new QRadioButton(endianBtnGrp);
    defaultEndianRb->setObjectName("defaultEndianRb");
    littleEndianRb = new QRadioButton(endianBtnGrp);
    littleEndianRb->setObjectName("littleEndianRb");
    bigEndianRb = new QRadioButton(endianBtnGrp);
    bigEndianRb->setObjectName("bigEndianRb");
    endianButtons = new QButtonGroup(this);
    for (QRadioButton* b : {defaultEndianRb, littleEndianRb, bigEndianRb}) {
        endians->addWidget(b);
        endianButtons->addButton(b);
    }
    grid->addWidget(endianBtnGrp, 0, 1);

    auto* layout5 = new QHBoxLayout;
    layout5->setObjectName("layout5");
    textLabel3 = new QLabel(this);
    textLabel3->setObjectName("textLabel3");
    formatCombo = new QComboBox(this);
    formatCombo->setObjectName("formatCombo");
    formatCombo->setEditable(false);
    textLabel3->setBuddy(formatCombo);
    layout5->addWidget(textLabel3);
    layout5->addWidget(formatCombo);
    grid->addLayout(layout5, 1, 0);

    auto* layout6 = new QHBoxLayout;
    layout6->setObjectName("layout6");
    textLabel2 = new QLabel(this);
    textLabel2->setObjectName("textLabel2");
    mauPerCellSpin = new QSpinBox(this);
    mauPerCellSpin->setObjectName("mauPerCellSpin");
    mauPerCellSpin->setRange(1, 64);
    textLabel2->setBuddy(mauPerCellSpin);
    layout6->addWidget(textLabel2);
    layout6->addWidget(mauPerCellSpin);
    grid->addLayout(layout6, 1, 1);

    auto* layout1 = new QHBoxLayout;
    layout1->setObjectName("Layout1");
    buttonHelp = new QPushButton(this);
    buttonHelp->setObjectName("buttonHelp");
    buttonHelp->setAutoDefault(true);
    buttonOk = new QPushButton(this);
    buttonOk->setObjectName("buttonOk");
    buttonOk->setAutoDefault(true);
    // Return presses OK unless the focus is on another auto-default button, which then takes its
    // place.
    buttonOk->setDefault(true);
    buttonCancel = new QPushButton(this);
    buttonCancel->setObjectName("buttonCancel");
    buttonCancel->setAutoDefault(true);
    layout1->addWidget(buttonHelp);
    layout1->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout1->addWidget(buttonOk);
    layout1->addWidget(buttonCancel);
    grid->addLayout(layout1, 2, 0, 1, 2);

    // The texts must be in place before the size is taken, since minimumSizeHint() depends on
    // them.
    languageChange();
    // Width and height are compared separately: a hint of 400 by 150 gives 400 by 202.
    resize(minimumSizeHint().expandedTo(QSize(384, 202)));

    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Both buttons drive the spin box and agree whichever signal comes first: choosing the fixed
    // count sends true to setEnabled() and false to setDisabled(), and either one enables it.
    connect(fixColNumRb, &QRadioButton::toggled, colCountSpin, &QSpinBox::setEnabled);
    connect(varColNumRb, &QRadioButton::toggled, colCountSpin, &QSpinBox::setDisabled);
    // A call puts its second widget right after its first, so the pairs must keep this order to
    // form one chain.
    setTabOrder(varColNumRb, fixColNumRb);
    setTabOrder(fixColNumRb, colCountSpin);
    setTabOrder(colCountSpin, defaultEndianRb);
    setTabOrder(defaultEndianRb, littleEndianRb);
    setTabOrder(littleEndianRb, bigEndianRb);
    setTabOrder(bigEndianRb, formatCombo);
    setTabOrder(formatCombo, mauPerCellSpin);
    setTabOrder(mauPerCellSpin, buttonHelp);
    setTabOrder(buttonHelp, buttonOk);
    setTabOrder(buttonOk, buttonCancel);
}

void MemoryViewOptionsDlgUI::languageChange()
{
    setWindowTitle(Tr("Memory Display Options"));
    numColsGrp->setTitle(Tr("Column co&unt"));
    varColNumRb->setText(Tr("&Variable (depending on window width)"));
    fixColNumRb->setText(Tr("Fi&xed"));
    textLabel1->setText(Tr("&Number:"));
    colCountSpin->setToolTip(Tr("Select desired number of columns"));
    endianBtnGrp->setTitle(Tr("&Endian"));
    defaultEndianRb->setText(Tr("&Default to model"));
    littleEndianRb->setText(Tr("&Little endian"));
    bigEndianRb->setText(Tr("&Big endian"));
    textLabel3->setText(Tr("View &Format:"));
    // Emptying the combo keeps a repeated call from doubling the items. It also drops the
    // selection, so the combo then stands at its first item.
    formatCombo->clear();
    for (const char* item : {"Default", "Unsigned desimal", "Signed decimal", "Hexadecimal", "Binary", "ASCII"})
        formatCombo->addItem(Tr(item));
    textLabel2->setText(Tr("&MAU per cell:"));
    buttonHelp->setText(Tr("&Help"));
    // setText() has just taken a shortcut from the "&" in the text, so F1 must be set after it to
    // win. The empty sequences below remove the shortcuts of OK and Cancel in the same way.
    buttonHelp->setShortcut(QKeySequence(Tr("F1")));
    buttonOk->setText(Tr("&OK"));
    buttonOk->setShortcut(QKeySequence());
    buttonCancel->setText(Tr("&Cancel"));
    buttonCancel->setShortcut(QKeySequence());
}
