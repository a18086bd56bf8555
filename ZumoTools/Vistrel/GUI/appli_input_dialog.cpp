#include "ZumoTools/Vistrel/GUI/appli_input_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

AppliInputDlgUI::AppliInputDlgUI(QWidget* parent, const char* name, bool modal) : QDialog(parent)
{
    setObjectName(name);
    setModal(modal);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("AppliInputDlgUILayout");
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    textLabel1 = new QLabel(this);
    textLabel1->setObjectName("textLabel1");
    layout->addWidget(textLabel1);
    appOutput = new QPlainTextEdit(this);
    appOutput->setObjectName("appOutput");
    appOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
    appOutput->setReadOnly(true);
    appOutput->setUndoRedoEnabled(false);
    layout->addWidget(appOutput);
    textLabel2 = new QLabel(this);
    textLabel2->setObjectName("textLabel2");
    layout->addWidget(textLabel2);
    appInput = new QLineEdit(this);
    appInput->setObjectName("appInput");
    textLabel2->setBuddy(appInput);
    layout->addWidget(appInput);
    auto* row = new QHBoxLayout;
    row->setObjectName("layout7");
    row->setSpacing(6);
    row->addStretch();
    buttonOk = new QPushButton(this);
    buttonOk->setObjectName("buttonOk");
    buttonOk->setAutoDefault(true);
    buttonOk->setDefault(true);
    cancelButton = new QPushButton(this);
    cancelButton->setObjectName("cancelButton");
    row->addWidget(buttonOk);
    row->addWidget(cancelButton);
    layout->addLayout(row);
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(496, 312)));
    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    setTabOrder(appInput, buttonOk);
    setTabOrder(buttonOk, cancelButton);
    setTabOrder(cancelButton, appOutput);
    appInput->setFocus();
}

void AppliInputDlgUI::languageChange()
{
    setWindowTitle(tr("Application Input"));
    textLabel1->setText(tr("Recent simulation output:"));
    textLabel2->setText(tr("&Application input:"));
    buttonOk->setText(tr("&OK"));
    cancelButton->setText(tr("&Cancel"));
    cancelButton->setShortcut(QKeySequence(tr("Alt+C")));
}
