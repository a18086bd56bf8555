#include "ZumoTools/Vistrel/GUI/connection_dialog.h"

#include "GUI/utils/destruction_guard.h"
#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/msg_box.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <cstring>
#include <stdexcept>
#include <unistd.h>

ConnectionDialogUI::ConnectionDialogUI(QWidget* parent, const char* name, bool modal) : QDialog(parent)
{
    setObjectName(name);
    setModal(modal);
    setSizeGripEnabled(true);
    auto* grid = new QGridLayout(this);
    grid->setObjectName("ConnectionDialogUILayout");
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);
    connectionList = new ListViewExt(this, "connectionList");
    connectionList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    grid->addWidget(connectionList, 0, 0);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName("statusLabel");
    statusLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusLabel->setMargin(2);
    statusLabel->setTextFormat(Qt::PlainText);
    grid->addWidget(statusLabel, 1, 0);
    auto* row = new QHBoxLayout;
    row->setObjectName("layout4");
    row->setSpacing(6);
    connectButton = new QPushButton(this);
    connectButton->setObjectName("connectButton");
    connectButton->setDefault(true);
    updateListButton = new QPushButton(this);
    updateListButton->setObjectName("updateListButton");
    updateListButton->setAutoDefault(false);
    cancelButton = new QPushButton(this);
    cancelButton->setObjectName("cancelButton");
    row->addWidget(connectButton);
    row->addStretch();
    row->addWidget(updateListButton);
    row->addStretch();
    row->addWidget(cancelButton);
    grid->addLayout(row, 2, 0);
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(516, 361)));
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    setTabOrder(cancelButton, connectButton);
    setTabOrder(connectButton, updateListButton);
}

void ConnectionDialogUI::languageChange()
{
    setWindowTitle(tr("Vistrel - Connect remote"));
    connectButton->setText(tr("C&onnect"));
    connectButton->setShortcut(QKeySequence(tr("Alt+O")));
    updateListButton->setText(tr("&Update List"));
    updateListButton->setShortcut(QKeySequence(tr("Alt+U")));
    cancelButton->setText(tr("&Cancel"));
    cancelButton->setShortcut(QKeySequence(tr("Alt+C")));
}

ConnectionDialog::ConnectionDialog(QWidget* parent, const char* name, bool modal)
    : ConnectionDialogUI(parent, name, modal)
{
    connectionList->setHeaderLabels({"ID", "Name", "Description"});
    connectionList->header()->setStretchLastSection(true);
    connectionList->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    connectionList->header()->setSectionResizeMode(1, QHeaderView::Interactive);
    connectionList->setSortingEnabled(true);
    connectionList->sortByColumn(0, Qt::AscendingOrder);
    connectionList->header()->setSortIndicatorShown(true);
    connectionList->setSelectionMode(QAbstractItemView::SingleSelection);
    connectionList->setRootIsDecorated(false);
    connect(connectButton, &QPushButton::clicked, this, &ConnectionDialog::SlotConnect);
    connect(updateListButton, &QPushButton::clicked, this, &ConnectionDialog::SlotUpdateList);
    connect(connectionList, &QTreeWidget::itemDoubleClicked, this, &ConnectionDialog::SlotDoubleClicked);
    connect(connectionList, &QTreeWidget::itemSelectionChanged, this, &ConnectionDialog::SlotSelectionChanged);
    new GeometrySettingsSaver(this);
    char host[100];
    if (gethostname(host, sizeof host) == 0) {
        host[sizeof host - 1] = 0;
        hostSuffix = " on " + QString::fromLocal8Bit(host);
    }
    SlotSelectionChanged();
}

void ConnectionDialog::SlotConnect()
{
    const QList<QTreeWidgetItem*> selected = connectionList->selectedItems();
    if (selected.isEmpty()) {
        QMessageBox::information(this, "Connect remote", "Please select a connection first.");
        return;
    }
    const QString id = selected.first()->text(0);
    hide();
    emit SignalConnect(id);
}

void ConnectionDialog::SlotUpdateList()
{
    connectionList->clear();
    if (!theOrielKernel) {
        statusLabel->setText("OrielKernel not available");
        return;
    }
    statusLabel->setText("checking for qodiclient ...");
    DestructionGuard::ProcessEvents(this);
    statusLabel->setText("searching for connections" + hostSuffix + " ...");
    DestructionGuard::ProcessEvents(this);
    std::vector<rezoza::ZumoSimulationInfo_t> infos;
    try {
        infos = theOrielKernel->GetSimulationInfos();
    } catch (const std::runtime_error& e) {
        MsgBox::Msg::Error("9010", "%s", e.what()).ShowOk(this);
        reject();
        return;
    }
    if (infos.empty()) {
        statusLabel->setText("No connections found" + hostSuffix + ". Is a simulator really running?");
        SlotSelectionChanged();
        return;
    }
    statusLabel->setText(QString::asprintf("%zd connection%s found: Please select the simulation instance you want "
                                           "to connect to and press Connect.",
                                           infos.size(), infos.size() == 1 ? "" : "s"));
    QTreeWidgetItem* last = nullptr;
    for (const rezoza::ZumoSimulationInfo_t& info : infos) {
        auto* row = new ConnectionListItem(connectionList, last);
        // The texts come from the simulations; a missing terminator ends at the field's end.
        row->setText(0, QString::number(info.id));
        row->setText(1, QString::fromLocal8Bit(info.name, int(strnlen(info.name, sizeof info.name))));
        row->setText(2,
                     QString::fromLocal8Bit(info.description, int(strnlen(info.description, sizeof info.description))));
        last = row;
    }
    connectionList->sortItems(0, Qt::AscendingOrder);
    SlotSelectionChanged();
}

void ConnectionDialog::SlotSelectionChanged()
{
    connectButton->setEnabled(!connectionList->selectedItems().isEmpty());
}

void ConnectionDialog::SlotDoubleClicked(QTreeWidgetItem* item, int)
{
    if (!item)
        return;
    hide();
    emit SignalConnect(item->text(0));
}
