#include "GUI/utils/about_system_dialog.h"

#include "GUI/utils/font_settings.h"
#include "GUI/utils/geometry_settings_saver.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <cstdio>

AboutSystemDlgUI::AboutSystemDlgUI(QWidget* parent, const char* name, bool modal,
                                   Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name ? name : "AboutSystemDlgUI");
    setModal(modal);
    setSizeGripEnabled(true);
    auto* layout = new QGridLayout(this);
    layout->setObjectName("AboutSystemDlgUILayout");
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    infoTextEdit = new QTextEdit(this);
    infoTextEdit->setObjectName("infoTextEdit");
    infoTextEdit->setFocusPolicy(Qt::WheelFocus);
    infoTextEdit->setLineWrapMode(QTextEdit::NoWrap);
    infoTextEdit->setReadOnly(true);
    infoTextEdit->setUndoRedoEnabled(false);
    infoTextEdit->installEventFilter(this);
    layout->addWidget(infoTextEdit, 0, 0, 1, 3);

    buttonCopy = new QPushButton(this);
    buttonCopy->setObjectName("buttonCopy");
    layout->addWidget(buttonCopy, 1, 0);
    layout->addItem(new QSpacerItem(172, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 1);
    buttonOk = new QPushButton(this);
    buttonOk->setObjectName("buttonOk");
    buttonOk->setAutoDefault(true);
    buttonOk->setDefault(true);
    layout->addWidget(buttonOk, 1, 2);

    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(456, 327)));

    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCopy, &QPushButton::clicked, this, &AboutSystemDlgUI::SlotCopyInfo);
    setTabOrder(buttonOk, infoTextEdit);
    setTabOrder(infoTextEdit, buttonCopy);
}

void AboutSystemDlgUI::languageChange()
{
    auto tr = [](const char* text) { return QCoreApplication::translate("AboutSystemDlgUI", text); };
    setWindowTitle(tr("About System"));
    buttonOk->setText(tr("&OK"));
    buttonOk->setShortcut(QKeySequence());
    buttonCopy->setText(tr("&Copy info"));
    buttonCopy->setShortcut(QKeySequence(tr("Alt+C")));
    buttonCopy->setToolTip(tr("Copy info into clipboard"));
    buttonCopy->setWhatsThis(tr("Copy info into clipboard"));
}

void AboutSystemDlgUI::SlotCopyInfo()
{
    std::fprintf(stderr, "AboutSystemDlgUI::SlotCopyInfo(): Not implemented yet\n");
}

bool AboutSystemDlgUI::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == infoTextEdit && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

AboutSystemDlg::AboutSystemDlg(const QString& text, QWidget* parent, const char* name, bool modal,
                               Qt::WindowFlags flags)
    : AboutSystemDlgUI(parent, name, modal, flags)
{
    infoTextEdit->setFont(FontSettings::GetBaseFixedFont());
    infoTextEdit->setPlainText(text);
    new GeometrySettingsSaver(this);
}

void AboutSystemDlg::SlotCopyInfo()
{
    infoTextEdit->selectAll();
    infoTextEdit->copy();
    QTextCursor cursor = infoTextEdit->textCursor();
    cursor.clearSelection();
    infoTextEdit->setTextCursor(cursor);
}
