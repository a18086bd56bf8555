/*
 * Lets the user edit a parameter tree in place and either commit or undo the edits when the dialog
 * closes. The base class builds the form, and the derived class puts a tab widget for the tree on
 * it and reacts to its change signal. The constructor notes each node's set mark before any
 * editing; accept() commits the pending values, and reject() resets them and puts the marks back.
 * The number format and the layout are kept in the user settings from one dialog to the next,
 * whichever way it was closed.
 */
#include "ZumoTools/Vistrel/GUI/model_parameters_dialog.h"

#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/parameter_tab_widget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cstdio>

// Builds the controls without any parameter data. The widget stack starts with an empty page,
// which the derived class covers with its tab widget.
ModelParametersDlgUI::ModelParametersDlgUI(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name ? name : "ModelParametersDlgUI");
    setModal(modal);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("ModelParametersDlgUILayout");
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);

    verticalSplitter = new QSplitter(Qt::Vertical, this);
    verticalSplitter->setObjectName("verticalSplitter");
    layout->addWidget(verticalSplitter);

    groupBoxParams = new QGroupBox(verticalSplitter);
    groupBoxParams->setObjectName("groupBoxParams");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    policy.setHorizontalStretch(2);
    groupBoxParams->setSizePolicy(policy);
    auto* inner = new QVBoxLayout(groupBoxParams);
    inner->setContentsMargins(11, 11, 11, 11);
    inner->setSpacing(6);
    inner->setAlignment(Qt::AlignTop);

    widgetStack = new QStackedWidget(groupBoxParams);
    widgetStack->setObjectName("widgetStack");
    widgetStack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    WStackPage = new QWidget(widgetStack);
    WStackPage->setObjectName("WStackPage");
    widgetStack->addWidget(WStackPage);
    inner->addWidget(widgetStack);

    auto* layout3 = new QHBoxLayout;
    layout3->setObjectName("layout3");
    layout3->setContentsMargins(0, 0, 0, 0);
    layout3->setSpacing(6);
    textLabel2 = new QLabel(this);
    textLabel2->setObjectName("textLabel2");
    layout3->addWidget(textLabel2);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName("statusLabel");
    statusLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    statusLabel->setFrameShape(QFrame::StyledPanel);
    statusLabel->setFrameShadow(QFrame::Sunken);
    layout3->addWidget(statusLabel);
    layout->addLayout(layout3);

    auto* layout2 = new QHBoxLayout;
    layout2->setObjectName("layout2");
    layout2->setContentsMargins(0, 0, 0, 0);
    layout2->setSpacing(6);
    checkBoxHex = new QCheckBox(this);
    checkBoxHex->setObjectName("checkBoxHex");
    layout2->addWidget(checkBoxHex);
    layout2->addItem(new QSpacerItem(230, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonOk = new QPushButton(this);
    buttonOk->setObjectName("buttonOk");
    buttonOk->setAutoDefault(true);
    buttonOk->setDefault(true);
    layout2->addWidget(buttonOk);
    buttonCancel = new QPushButton(this);
    buttonCancel->setObjectName("buttonCancel");
    buttonCancel->setAutoDefault(true);
    layout2->addWidget(buttonCancel);
    layout->addLayout(layout2);

    // The texts have to be in place before the resize below, since minimumSizeHint() depends on
    // them. The dialog opens at 764 by 504 or larger if the texts need more room.
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(764, 504)));

    // accept() and reject() are virtual in QDialog, so these connections reach the overrides of
    // the derived dialog; the Escape key goes through reject() as well.
    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(checkBoxHex, &QCheckBox::toggled, this, &ModelParametersDlgUI::SlotHexDisplayToggled);
    setTabOrder(checkBoxHex, buttonOk);
    setTabOrder(buttonOk, buttonCancel);
}

// Can be called again to put the texts in another language; doing so also empties the status line.
void ModelParametersDlgUI::languageChange()
{
    auto tr = [](const char* text) { return QCoreApplication::translate("ModelParametersDlgUI", text); };
    setWindowTitle(tr("Model Parameters"));
    groupBoxParams->setTitle(tr("Configure &Parameters"));
    textLabel2->setText(tr("Status:"));
    statusLabel->clear();
    checkBoxHex->setText(tr("&Hexadecimal display for numeric values"));
    // setText() derives a shortcut from the ampersand in the text, so setShortcut() has to come
    // after it to have the last word. The empty sequences below leave OK and Cancel without a
    // shortcut of their own.
    checkBoxHex->setShortcut(QKeySequence(tr("Alt+H")));
    buttonOk->setText(tr("&OK"));
    buttonOk->setShortcut(QKeySequence());
    buttonCancel->setText(tr("&Cancel"));
    buttonCancel->setShortcut(QKeySequence());
}

void ModelParametersDlgUI::SlotEdit() { std::fprintf(stderr, "ModelParametersDlgUI::SlotEdit(): Not implemented yet\n"); }

void ModelParametersDlgUI::SlotResetToDefaults()
{
    std::fprintf(stderr, "ModelParametersDlgUI::SlotResetToDefaults(): Not implemented yet\n");
}

void ModelParametersDlgUI::SlotHexDisplayToggled(bool)
{
    std::fprintf(stderr, "ModelParametersDlgUI::SlotHexDisplayToggled(bool): Not implemented yet\n");
}

// ---- dialog

namespace {
// The constructor reads and the destructor writes under this same group; the two must agree or the
// saved settings are not found again.
const QString group = QStringLiteral("ModelParametersDlg");
}

ModelParametersDlg::ModelParametersDlg(QoParameterRoot* root, QWidget* parent, bool modal, Qt::WindowFlags flags)
    : ModelParametersDlgUI(parent, "ModelParametersDlg", modal, flags), root(root)
{
    new GeometrySettingsSaver(this);
    // Notes the marks before the tab widget gets hold of the tree. The list keeps plain pointers,
    // so the nodes must not be deleted while the dialog can still be rejected. Without a root it
    // stays empty.
    if (root) {
        setFlags.emplace_back(root, root->changed);
        for (const auto& entry : root->registry)
            setFlags.emplace_back(entry.second, entry.second->changed);
    }
    UserSettings::BeginGroup(group);
    // Hexadecimal is the choice when nothing has been saved yet. The member is set before the
    // check box, so that the toggle caused by setChecked() finds no difference.
    hexDisplay = UserSettings::ReadBool(QStringLiteral("/HexDisplay"), true);
    checkBoxHex->setChecked(hexDisplay);
    tabWidget = new QoParameterTabWidget(root, widgetStack, "ModelParametersDlgTab", false, true, true,
                                         hexDisplay ? 16 : 10);
    widgetStack->addWidget(tabWidget);
    // The empty page was added first and is the current one, so the tab widget has to be brought
    // to the front.
    widgetStack->setCurrentWidget(tabWidget);
    widgetStack->setFocusProxy(tabWidget);
    tabWidget->ExpandCategoryTree();
    tabWidget->ExpandTreeView();
    // Connected only after the tab widget is set up and expanded, so signals sent during that work
    // do not count as edits by the user.
    connect(tabWidget, &QoParameterTabWidget::SignalParameterChanged, this, &ModelParametersDlg::SlotParameterChanged);
    const QString sizes = UserSettings::ReadString(QStringLiteral("/SplitterSizes"), "");
    UserSettings::EndGroup();
    // The text is empty when no sizes were saved, and the splitter then keeps its own division.
    if (!sizes.isEmpty())
        ApplySplitterSizesText(verticalSplitter, sizes);
}

// Saves after OK and Cancel alike. The splitter and the tab widget can still be used here, because
// QWidget deletes its children only after this body has finished.
ModelParametersDlg::~ModelParametersDlg()
{
    // Nothing here reads the tree: the caller may have deleted it already.
    UserSettings::BeginGroup(group);
    UserSettings::WriteBool(QStringLiteral("/HexDisplay"), hexDisplay);
    UserSettings::WriteString(QStringLiteral("/SplitterSizes"), SplitterSizesText(verticalSplitter));
    tabWidget->SaveSettings();
    UserSettings::EndGroup();
}

void ModelParametersDlg::accept()
{
    // Commits before QDialog::accept() closes the dialog, so that whoever waits for the result
    // finds the tree up to date. Without an edit the tree is not touched.
    if (modified && root)
        root->Accept(true);
    QDialog::accept();
}

void ModelParametersDlg::reject()
{
    // Back to the values and to the set marks the tree had: a reset to the default clears a
    // parameter's mark, and a parameter left unmarked is not passed on as set by the user.
    if (root) {
        root->ResetPending(true);
        // The marks are written after ResetPending(), so they end up as noted whatever the reset
        // did to them.
        for (const auto& entry : setFlags)
            entry.first->changed = entry.second;
    }
    modified = false;
    QDialog::reject();
}

void ModelParametersDlg::SlotHexDisplayToggled(bool on)
{
    // Stops the toggle made by the constructor, which comes before the tab widget is created.
    if (on == hexDisplay)
        return;
    hexDisplay = on;
    if (tabWidget)
        tabWidget->SetHexFormat(on);
}

// The status line speaks of the parameter changed last: its error if it has one, otherwise
// nothing.
void ModelParametersDlg::SlotParameterChanged(QoParameter* parameter)
{
    if (!parameter)
        return;
    const std::string error = parameter->GetValidationError();
    if (error.empty()) {
        statusLabel->clear();
    } else {
        QString label = QString::fromLatin1(parameter->label.c_str());
        // The ampersand marks a shortcut letter in a label and would only disturb the message:
        // "Memory &Size" is shown as "Memory Size".
        label.remove(QLatin1Char('&'));
        statusLabel->setText("Parameter '" + label + "': " + QString::fromLatin1(error.c_str()));
    }
    // Set for invalid values too, and it stays set when the user types the old value back in.
    modified = true;
}
