#include "ZumoTools/Vistrel/GUI/load_store_memory_dialog.h"

#include "GUI/utils/file_dir_control.h"
#include "GUI/utils/geometry_settings_saver.h"
#include "ZumoTools/Vistrel/GUI/core/bit_value.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "framework/host/replacement_file.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cctype>
#include <cstdio>
#include <vector>

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("LoadStoreMemoryDlgUI", text); }

QString Hex(uint64_t value) { return QString::asprintf("0x%08llX", static_cast<unsigned long long>(value)); }

} // namespace

// --- the form ---------------------------------------------------------------------------------

LoadStoreMemoryDlgUI::LoadStoreMemoryDlgUI(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(QString::fromLatin1(name ? name : "LoadStoreMemoryDlgUI"));
    setModal(modal);
    setSizeGripEnabled(true);
    auto* column = new QVBoxLayout(this);
    column->setObjectName("LoadStoreMemoryDlgUILayout");
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(6);

    loadFielBox = new QGroupBox(this);
    loadFielBox->setObjectName("loadFielBox");
    auto* fileGrid = new QGridLayout(loadFielBox);
    fileLabel = new QLabel(loadFielBox);
    fileLabel->setObjectName("fileLabel");
    fileEdit = new FileDirEdit(loadFielBox, "fileEdit");
    fileEdit->setFocusPolicy(Qt::WheelFocus);
    binaryButton = new QRadioButton(loadFielBox);
    binaryButton->setObjectName("binaryButton");
    binaryButton->setChecked(true);
    asciiButton = new QRadioButton(loadFielBox);
    asciiButton->setObjectName("asciiButton");
    fileGrid->addWidget(fileLabel, 0, 0);
    fileGrid->addWidget(fileEdit, 0, 1);
    fileGrid->addWidget(binaryButton, 1, 0, 1, 2);
    fileGrid->addWidget(asciiButton, 2, 0, 1, 2);
    column->addWidget(loadFielBox);

    addressBox = new QGroupBox(this);
    addressBox->setObjectName("addressBox");
    auto* grid = new QGridLayout(addressBox);
    memSpaceLabel = new QLabel(addressBox);
    memSpaceLabel->setObjectName("memSpaceLabel");
    memSpaceEdit = new QLineEdit(addressBox);
    memSpaceEdit->setObjectName("memSpaceEdit");
    startLabel = new QLabel(addressBox);
    startLabel->setObjectName("startLabel");
    startEdit = new QLineEdit(addressBox);
    startEdit->setObjectName("startEdit");
    endLabel = new QLabel(addressBox);
    endLabel->setObjectName("endLabel");
    endEdit = new QLineEdit(addressBox);
    endEdit->setObjectName("endEdit");
    checkBoxHex = new QCheckBox(addressBox);
    checkBoxHex->setObjectName("checkBoxHex");
    checkBoxHex->setChecked(true);
    grid->addWidget(memSpaceLabel, 0, 0);
    grid->addWidget(memSpaceEdit, 0, 1);
    grid->addWidget(startLabel, 1, 0);
    grid->addWidget(startEdit, 1, 1);
    grid->addWidget(endLabel, 2, 0);
    grid->addWidget(endEdit, 2, 1);
    grid->addWidget(checkBoxHex, 3, 0, 1, 2);
    column->addWidget(addressBox);

    auto* layout4 = new QGridLayout;
    layout4->setObjectName("layout4");
    textLabel = new QLabel(this);
    textLabel->setObjectName("textLabel");
    textLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    messageLabel = new QLabel(this);
    messageLabel->setObjectName("messageLabel");
    QFont bold = messageLabel->font();
    bold.setWeight(QFont::Bold);
    messageLabel->setFont(bold);
    messageLabel->setFrameShape(QFrame::StyledPanel);
    messageLabel->setFrameShadow(QFrame::Sunken);
    messageLabel->setWordWrap(true);
    layout4->addWidget(textLabel, 0, 0);
    layout4->addWidget(messageLabel, 0, 1);
    column->addLayout(layout4);
    column->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* layout1 = new QHBoxLayout;
    layout1->setObjectName("layout1");
    layout1->addItem(new QSpacerItem(261, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    okButton = new QPushButton(this);
    okButton->setObjectName("okButton");
    cancelButton = new QPushButton(this);
    cancelButton->setObjectName("cancelButton");
    layout1->addWidget(okButton);
    layout1->addWidget(cancelButton);
    column->addLayout(layout1);

    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(436, 350)));
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    setTabOrder(fileEdit, binaryButton);
    setTabOrder(binaryButton, startEdit);
    setTabOrder(startEdit, endEdit);
    setTabOrder(endEdit, checkBoxHex);
    setTabOrder(checkBoxHex, okButton);
    setTabOrder(okButton, cancelButton);
    setTabOrder(cancelButton, asciiButton);
}

void LoadStoreMemoryDlgUI::languageChange()
{
    setWindowTitle(Tr("Load/Store Memory"));
    loadFielBox->setTitle(Tr("File"));
    fileLabel->setText(Tr("File:"));
    binaryButton->setText(Tr("Binary file"));
    asciiButton->setText(Tr("Ascii file"));
    addressBox->setTitle(Tr("Memory"));
    memSpaceLabel->setText(Tr("Memory space"));
    startLabel->setText(Tr("Start address  "));
    endLabel->setText(Tr("End address  "));
    checkBoxHex->setText(Tr("Hexadecimal display for numeric values"));
    textLabel->setText(Tr("Message: "));
    okButton->setText(Tr("OK"));
    cancelButton->setText(Tr("Cancel"));
}

LoadStoreMemoryDlg::LoadStoreMemoryDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : LoadStoreMemoryDlgUI(parent, name, modal, flags)
{
    new GeometrySettingsSaver(this, QStringLiteral("LoadStoreMemoryDlg"));
    checkBoxHex->setEnabled(false);
}

QString LoadStoreMemoryDlg::GetFileName() const { return fileEdit->GetText().trimmed(); }
void LoadStoreMemoryDlg::SetFileName(const QString& name) { fileEdit->SetText(name.trimmed()); }
bool LoadStoreMemoryDlg::IsAsciiFile() const { return asciiButton->isChecked(); }
void LoadStoreMemoryDlg::SetAsciiFile(bool ascii) { (ascii ? asciiButton : binaryButton)->setChecked(true); }
QString LoadStoreMemoryDlg::GetMemorySpace() const { return memSpaceEdit->text(); }
void LoadStoreMemoryDlg::SetMemorySpace(const QString& name) { memSpaceEdit->setText(name); }
QString LoadStoreMemoryDlg::GetStartAddress() const { return startEdit->text(); }
void LoadStoreMemoryDlg::SetStartAddress(const QString& text) { startEdit->setText(text); }
QString LoadStoreMemoryDlg::GetEndAddress() const { return endEdit->text(); }
void LoadStoreMemoryDlg::SetEndAddress(const QString& text) { endEdit->setText(text); }
QString LoadStoreMemoryDlg::GetMessage() const { return messageLabel->text(); }
void LoadStoreMemoryDlg::SetMessage(const QString& text) { messageLabel->setText(text); }
void LoadStoreMemoryDlg::SlotHexDisplayToggled(bool) {}

// --- checks and transfer ----------------------------------------------------------------------

namespace memory_file {

namespace {

enum class Parsed { Empty, Negative, Bad, Number };

// An address text: empty, negative, not a number, or a number in *value.
Parsed ParseAddress(const QString& text, uint64_t* value)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return Parsed::Empty;
    if (t.startsWith('-'))
        return Parsed::Negative;
    BitValue v(64);
    const int code = t.startsWith("0x") ? BitValue::Hex : BitValue::Decimal;
    if (!v.Parse(t.toStdString(), code, 0, true))
        return Parsed::Bad;
    *value = v.ToU64();
    return Parsed::Number;
}

} // namespace

QString Check(const LoadStoreMemoryDlg& dialog, bool store, DebugEngine* engine, MemoryFileRequest* request)
{
    QString message;
    request->file = dialog.GetFileName();
    request->ascii = dialog.IsAsciiFile();
    if (!store && !QFileInfo(request->file).isFile())
        message += "Cannot open file " + request->file + "\n";
    if (store && request->file.isEmpty())
        message += "Enter a file name";

    const QString name = dialog.GetMemorySpace();
    MemorySpaceInfo* space = nullptr;
    for (size_t i = 0; engine && i < engine->GetNumMemorySpaces() && !space; ++i) {
        MemorySpaceInfo* s = engine->GetMemorySpace(i);
        if (s && QString::fromUtf8(s->GetName()) == name)
            space = s;
    }
    if (!space)
        return message + "No memory space with name " + name + "\n";
    request->spaceId = space->GetMemSpaceId();
    const uint64_t lowest = space->GetStartAddress();
    const uint64_t highest = space->GetEndAddress();
    auto outside = [&](uint64_t a) { return a < lowest || a > highest; };

    bool startKnown = false;
    switch (ParseAddress(dialog.GetStartAddress(), &request->first)) {
    case Parsed::Empty:
        request->first = lowest;
        startKnown = true;
        break;
    case Parsed::Negative: message += "Start address should not be negative\n"; break;
    case Parsed::Bad: message += "Start address is not a number\n"; break;
    case Parsed::Number:
        if (outside(request->first))
            message += "Start address is out of memory's address range\n";
        else
            startKnown = true;
        break;
    }
    bool endKnown = false;
    switch (ParseAddress(dialog.GetEndAddress(), &request->last)) {
    case Parsed::Empty:
        if (store) {
            message += "End address must not be empty\n";
        } else {
            request->last = highest > lowest ? highest - 1 : highest;
            endKnown = true;
        }
        break;
    case Parsed::Negative:
        message += store ? "End address must not be negative\n" : "End address should not be negative\n";
        break;
    case Parsed::Bad: message += "End address is not a number\n"; break;
    case Parsed::Number:
        if (outside(request->last))
            message += "End address is out of memory's address range\n";
        else
            endKnown = true;
        break;
    }
    if (startKnown && endKnown && request->last < request->first)
        message += "End address should not be smaller than start address\n";
    return message;
}

int64_t FileBytes(const QString& file, bool ascii)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    if (!ascii)
        return in.size();
    // The loader's reading: two hexadecimal digits make a byte, anything else separates, and a
    // single digit before a separator or at the end is a byte of its own.
    int64_t count = 0;
    bool held = false;
    char block[4096];
    for (qint64 got; (got = in.read(block, sizeof block)) > 0;) {
        for (qint64 k = 0; k < got; ++k) {
            if (std::isxdigit(static_cast<unsigned char>(block[k]))) {
                if (held)
                    ++count;
                held = !held;
            } else if (held) {
                ++count;
                held = false;
            }
        }
    }
    return count + (held ? 1 : 0);
}

QString Transfer(DebugEngine* engine, const MemoryFileRequest& r, bool store)
{
    MemorySpaceInfo* space = engine ? engine->FindMemorySpace(r.spaceId) : nullptr;
    if (!space)
        return "No memory space with id " + QString::number(r.spaceId) + "\n";
    const uint32_t unit = std::max<uint32_t>(1, space->GetBytesPerMau());
    const unsigned __int128 needed = (static_cast<unsigned __int128>(r.last - r.first) + 1) * unit;
    if (!store) {
        const int64_t have = FileBytes(r.file, r.ascii);
        if (have < 0)
            return "Cannot open file " + r.file + "\n";
        if (static_cast<unsigned __int128>(have) < needed)
            return QString("File %1 holds %2 bytes, the range %3 - %4 needs %5: nothing loaded\n")
                .arg(r.file)
                .arg(have)
                .arg(Hex(r.first), Hex(r.last))
                .arg(static_cast<qulonglong>(needed > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(needed)));
        const int code = engine->LoadMemoryFromFile(r.file, r.ascii, r.spaceId, r.first, r.last);
        switch (code) {
        case DebugEngine::MemoryFileLoaded: return QString();
        case DebugEngine::MemoryFileTooShort: return "File " + r.file + " ended before the range was full\n";
        case DebugEngine::MemoryFileCannotOpen: return "Cannot open file " + r.file + "\n";
        case DebugEngine::MemoryFileWriteFailed: return "Writing to memory failed\n";
        default: return "Loading failed (" + QString::number(code) + ")\n";
        }
    }
    // Every MAU of the range must read, before anything goes to the file.
    std::vector<uint8_t> buffer(1024 * static_cast<size_t>(unit));
    std::vector<int32_t> status(buffer.size());
    for (uint64_t address = r.first;;) {
        const uint64_t left = r.last - address; // MAUs after this one
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(1024, left) + (left < 1024 ? 1 : 0));
        std::fill(status.begin(), status.end(), -1);
        space->Read(address, n, buffer.data(), unit, status.data());
        for (size_t b = 0; b < static_cast<size_t>(n) * unit; ++b)
            if (status[b] != 0)
                return "Memory cannot be read at " + Hex(address + b / unit) + " ("
                       + QString::fromLatin1(GetZumoStatusName(status[b])) + "): nothing stored\n";
        if (left < 1024)
            break;
        address += n;
    }
    // Written beside the target and put in its place only when whole. A pipe or a device is
    // never replaced: it takes the bytes itself (a pipe nobody reads is refused, not waited on).
    mn::host::ReplacementFile part;
    const std::string target = QFile::encodeName(r.file).toStdString();
    if (part.open(target) < 0)
        return "Cannot write file " + r.file + "\n";
    const std::string written = part.temporaryPath().empty() ? target : part.temporaryPath();
    const int code = engine->StoreMemoryToFile(QFile::decodeName(written.c_str()), r.ascii, r.spaceId, r.first, r.last);
    if (code != DebugEngine::MemoryFileStored) {
        part.discard();
        return "Cannot write file " + r.file + "\n";
    }
    if (!part.commit())
        return "Cannot write file " + r.file + ": " + QString::fromLocal8Bit(part.error().c_str()) + "\n";
    return QString();
}

bool Run(QWidget* parent, DebugEngine* engine, const QString& spaceName, const QString& startText, bool store)
{
    if (!engine)
        return false;
    LoadStoreMemoryDlg dialog(parent, "LoadStoreMemoryDlg", true);
    dialog.SetMemorySpace(spaceName);
    dialog.SetStartAddress(startText);
    dialog.setWindowTitle(store ? Tr("Store Memory to File") : Tr("Load File to Memory"));
    dialog.okButton->setText(store ? Tr("Store") : Tr("Load"));
    dialog.fileEdit->okButtonText = Tr("OK");
    for (;;) {
        if (dialog.exec() != QDialog::Accepted)
            return false;
        dialog.SetMessage(QString());
        MemoryFileRequest request;
        QString message = Check(dialog, store, engine, &request);
        if (message.isEmpty())
            message = Transfer(engine, request, store);
        if (message.isEmpty())
            return true;
        dialog.SetMessage(message);
    }
}

} // namespace memory_file
