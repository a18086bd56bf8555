/*
 * Formats user messages, asks for an answer in a modal dialog where dialogs are enabled, and
 * remembers answers the user chose not to be asked again. A factory builds a Msg, Exec turns
 * button bits into labels, and ExecWithButtons takes the default, a remembered answer or the
 * dialog's result before emitting the message through MsgProxy. Inside the dialog, buttons, Enter
 * and Escape all end in done(), which records the label of the chosen button. The table of
 * remembered answers is shared by the whole process until SaveSuppressed writes it out and empties
 * it.
 */
#include "GUI/utils/msg_box.h"

#include "GUI/utils/application_ext.h"
#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/msg_proxy.h"
#include "GUI/utils/user_settings.h"
#include "GUI/utils/xpm_image.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

bool MsgBox::dialogsEnabled = false;

namespace {

// The table holds one answer per message key, so a later answer under the same key replaces the
// earlier one. It is created on first use.
QMap<QString, MsgBox::Msg>& suppressedMessages()
{
    static QMap<QString, MsgBox::Msg> table;
    return table;
}

QString withoutAmpersands(QString s)
{
    return s.remove('&');
}

// A round badge in the type's colour with a light mark in its middle.
const XpmImage& typePicture(int type)
{
    // Both arrays are indexed by type - 1, so the caller must pass 1 to 4; TypePixmap checks this
    // before calling.
    static const char* const colours[] = {"#1f4fd8", "#b8860b", "#d01010", "#1a8a1a"};
    static std::unique_ptr<XpmImage> pictures[4];
    std::unique_ptr<XpmImage>& p = pictures[type - 1];
    if (!p)
        p.reset(new XpmImage(16, 16, {{' ', "None"}, {'o', colours[type - 1]}, {'.', "#ffffff"}},
                             [](int x, int y) {
                                 // The centre of a 16 pixel square lies between pixels 7 and 8,
                                 // hence 7.5. Leaving out row 9 splits the mark into a stroke in
                                 // rows 4 to 8 and a dot in rows 10 and 11.
                                 double dx = x - 7.5, dy = y - 7.5;
                                 double r = std::sqrt(dx * dx + dy * dy);
                                 if (r > 7.5)
                                     return ' ';
                                 return (x == 7 || x == 8) && y >= 4 && y <= 11 && y != 9 ? '.' : 'o';
                             }));
    return *p;
}

// A white speech bubble with a blue question mark (39 by 38, five colours).
const XpmImage& questionPicture()
{
    static XpmImage picture(39, 38,
                            {{' ', "None"}, {'k', "#000000"}, {'w', "#ffffff"}, {'b', "#1f4fd8"},
                             {'g', "#9a9a9a"}},
                            [](int x, int y) {
                                double dx = (x - 19) / 18.0, dy = (y - 16) / 15.0;
                                double r = dx * dx + dy * dy;
                                bool tail = y > 28 && y < 37 && x > 6 && x < 14 && x - 6 > y - 29;
                                if (r > 1.0 && !tail)
                                    return r < 1.12 && y > 16 ? 'g' : ' ';
                                if (r > 0.85 && !tail)
                                    return 'k';
                                double qx = (x - 19) / 7.0, qy = (y - 12) / 6.0;
                                double q = qx * qx + qy * qy;
                                // The hook of the question mark is an elliptical ring whose lower
                                // left quarter is left out; the stem and the dot follow below it.
                                if (q > 0.45 && q < 1.0 && !(y > 12 && x < 19))
                                    return 'b';
                                if (x >= 18 && x <= 20 && ((y >= 17 && y <= 21) || (y >= 24 && y <= 26)))
                                    return 'b';
                                return 'w';
                            });
    return picture;
}

QString formatText(const char* format, va_list args)
{
    char buffer[1024];
    va_list again;
    // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
    // copy.
    va_copy(again, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    QString text;
    if (n < 0) {
        text = "Error formatting message";
    } else if (static_cast<size_t>(n) < sizeof buffer) {
        // The returned length excludes the terminating zero: 1023 characters still fit the buffer,
        // while 1024 take the second pass with 1025 bytes.
        text = QString::fromLocal8Bit(buffer, n);
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        int m = std::vsnprintf(big.data(), big.size(), format, again);
        text = m < 0 ? QString("Error formatting message") : QString::fromLocal8Bit(big.data(), m);
    }
    va_end(again);
    return text;
}

const char* const kButtonLabels[4] = {"&Ok", "&Yes", "&No", "&Cancel"};

} // namespace

MsgBox::Msg::Msg(int t, const char* k, const char* f, va_list args)
{
    // An empty key or format is only reported; construction goes on, with null pointers turned
    // into empty strings.
    if (!k || !*k || !f || !*f)
        qWarning("Empty message: non-empty key and format should be given");
    type = t;
    key = QString::fromLocal8Bit(k ? k : "");
    text = f ? formatText(f, args) : QString();
    format = QString::fromLocal8Bit(f ? f : "");
}

// Each factory is variadic and has to start and end its own va_list, so the four share one body
// that differs only in the type code.
#define KT_MSG_FACTORY(Name, Code)                                                             \
    MsgBox::Msg MsgBox::Msg::Name(const char* key, const char* format, ...)                    \
    {                                                                                          \
        va_list args;                                                                          \
        va_start(args, format);                                                                \
        Msg m(Code, key, format, args);                                                        \
        va_end(args);                                                                          \
        return m;                                                                              \
    }
KT_MSG_FACTORY(Information, 1)
KT_MSG_FACTORY(Warning, 2)
KT_MSG_FACTORY(Error, 3)
KT_MSG_FACTORY(Question, 4)
#undef KT_MSG_FACTORY

int MsgBox::Msg::ShowOk(const Msg& message, QWidget* parent)
{
    return Exec(message, 1, 1, 1, 1, parent);
}

int MsgBox::Msg::Exec(Msg message, int buttons, int defaultCode, int escapeCode, int suppressMask,
                      QWidget* parent)
{
    // The default and escape codes join the set so that their buttons get labels too. Buttons 6
    // with default 2 and escape 8 give 14, which shows Yes, No and Cancel.
    int shown = buttons | defaultCode | escapeCode;
    const char* labels[4];
    for (int i = 0; i < 4; ++i)
        labels[i] = shown & (1 << i) ? kButtonLabels[i] : "";
    return ExecWithButtons(message, defaultCode, escapeCode, suppressMask, parent, labels[0],
                           labels[1], labels[2], labels[3]);
}

int MsgBox::Msg::ExecWithButtons(Msg message, int defaultCode, int escapeCode, int suppressMask,
                                 QWidget* parent, const char* b1, const char* b2, const char* b3,
                                 const char* b4)
{
    const char* labels[4] = {b1, b2, b3, b4};
    message.answer = defaultCode;
    message.answerStr.clear();
    message.answeredByUser = false;
    // The default answer is filled in beforehand and stands if no dialog is shown. Its text comes
    // from the lowest bit set in defaultCode.
    for (int i = 0; i < 4; ++i)
        if (defaultCode & (1 << i)) {
            message.answerStr = withoutAmpersands(QString::fromLocal8Bit(labels[i] ? labels[i] : ""));
            break;
        }
    if (dialogsEnabled) {
        bool show = true;
        auto& table = suppressedMessages();
        auto it = table.find(message.key);
        if (it != table.end()) {
            // A remembered answer counts only if this call lets that answer be suppressed and the
            // format and type are unchanged. The formatted text is not compared, so other
            // arguments to the same format still match. A stale entry is erased and the user is
            // asked again.
            if ((it->answer & suppressMask) && it->format == message.format
                && it->type == message.type) {
                message.answer = it->answer;
                message.answerStr = it->answerStr;
                message.answeredByUser = true;
                show = false;
            } else {
                table.erase(it);
            }
        }
        if (show) {
            auto label = [&labels](int i) { return QString::fromLocal8Bit(labels[i] ? labels[i] : ""); };
            MsgBox box(message.type, parent, defaultCode, escapeCode, suppressMask, message.key,
                       message.text, label(0), label(1), label(2), label(3));
            message.answer = ExecModalDialog(&box);
            message.answerStr = box.answerStr;
            message.answeredByUser = true;
            if (box.suppressChecked && (suppressMask | message.answer))
                table.insert(message.key, message);
        }
    }
    // This runs on every path, so messages answered by default or from the table are emitted as
    // well.
    MsgProxy::Instance()->Emit(message);
    return message.answer;
}

void MsgBox::Msg::Post(const Msg& message)
{
    MsgProxy::Instance()->Emit(message);
}

QString MsgBox::Msg::TypeName(int t)
{
    switch (t) {
    case 1: return "Information";
    case 2: return "Warning";
    case 3: return "Error";
    case 4: return "Question";
    default: return QString();
    }
}

QString MsgBox::Msg::ToText() const
{
    QString s;
    if (type)
        s = TypeName(type) + " ";
    s += "(" + key + ") " + text;
    if (answer && answeredByUser)
        s += " <" + answerStr + ">";
    return s;
}

QString MsgBox::Msg::ToRichText() const
{
    static const char* const colours[] = {"blue", "darkmagenta", "red", "darkgreen"};
    QString s;
    if (type)
        s = QString("<font color=") + (type >= 1 && type <= 4 ? colours[type - 1] : "black")
            + "><b>" + TypeName(type) + "</b></font> ";
    s += "(" + key + ") " + text;
    if (answer && answeredByUser)
        s += " <b>&lt;" + answerStr + "&gt;</b>";
    s.replace('\n', ' ');
    return s;
}

void MsgBox::Msg::RemoveSuppressed(const QString& key)
{
    // An empty key is ignored, so an entry stored under an empty key stays.
    if (!key.isEmpty())
        suppressedMessages().remove(key);
}

QList<MsgBox::Msg> MsgBox::Msg::Suppressed()
{
    return suppressedMessages().values();
}

void MsgBox::Msg::SaveSuppressed()
{
    delete MsgProxy::Existing();
    UserSettings::BeginGroup("/SuppressedMessages");
    // The entries the file holds go, whatever count it gives: the count may be anything.
    for (const QString& group : UserSettings::ChildGroups()) {
        bool numbered = false;
        // The number test spares groups that merely start with the same letters: "Msg12" is
        // removed, while "MsgBox" would stay.
        if (group.startsWith("Msg"))
            group.mid(3).toUInt(&numbered);
        if (numbered)
            UserSettings::RemoveEntry("/" + group);
    }
    auto& table = suppressedMessages();
    UserSettings::WriteInt("/Count", static_cast<int>(table.size()));
    // Entries are numbered afresh from 0 in key order, so three answers give a count of 3 and the
    // groups Msg0 to Msg2.
    int j = 0;
    for (auto it = table.begin(); it != table.end(); ++it, ++j) {
        QString entry = QString("/Msg%1").arg(j);
        UserSettings::WriteString(entry + "/key", it->key);
        UserSettings::WriteString(entry + "/format", it->format);
        UserSettings::WriteInt(entry + "/type", it->type);
        UserSettings::WriteString(entry + "/answerStr", it->answerStr);
        UserSettings::WriteInt(entry + "/answer", it->answer);
    }
    UserSettings::EndGroup();
    // From here on the answers exist only in the settings, and the same messages would be asked
    // again in this process.
    table.clear();
}

int MsgBox::ShowErrorText(QWidget* parent, const QString& key, const QString& text,
                          bool suppressible)
{
    // The byte arrays must stay alive while the factory reads their data. Passing the text through
    // "%s" keeps percent signs in it literal; it also makes the stored format the same for all
    // texts, so a remembered answer covers any text under that key and type.
    QByteArray k = key.toLocal8Bit(), t = text.toLocal8Bit();
    return Msg::Exec(Msg::Error(k.constData(), "%s", t.constData()), 1, 1, 1, suppressible ? 1 : 0,
                     parent);
}

int MsgBox::ShowInformationText(QWidget* parent, const QString& key, const QString& text,
                                bool suppressible)
{
    QByteArray k = key.toLocal8Bit(), t = text.toLocal8Bit();
    return Msg::Exec(Msg::Information(k.constData(), "%s", t.constData()), 1, 1, 1,
                     suppressible ? 1 : 0, parent);
}

const QPixmap* MsgBox::TypePixmap(int type)
{
    if (!dialogsEnabled || type < 1 || type > 4)
        return nullptr;
    // Pictures are built once per type and stay owned by this array, so callers must not delete
    // the returned pointer.
    static std::unique_ptr<QPixmap> pixmaps[4];
    if (!pixmaps[type - 1])
        pixmaps[type - 1].reset(new QPixmap(typePicture(type).Data()));
    return pixmaps[type - 1].get();
}

// A parent that is not visible is replaced by null, so the dialog does not depend on a hidden
// window. The key serves as object name and as part of the title.
MsgBox::MsgBox(int type, QWidget* parent, int def, int esc, int suppressMask, const QString& k,
               const QString& text, const QString& b1, const QString& b2, const QString& b3,
               const QString& b4)
    : MsgBoxUI(parent && parent->isVisible() ? parent : nullptr, nullptr, true), key(k),
      defaultCode(def), escapeCode(esc)
{
    setObjectName(k);
    buttons[0] = button1;
    buttons[1] = button2;
    buttons[2] = button3;
    buttons[3] = button4;
    iconLabel->setAlignment(Qt::AlignTop);
    // The text takes the room beside the icon.
    if (auto* row = findChild<QHBoxLayout*>("layout10"))
        row->setStretchFactor(textEdit, 1);
    suppressCheck->setShortcut(QKeySequence("Alt+D"));

    if (const char* const* icon = GetApplicationIcon())
        setWindowIcon(QIcon(QPixmap(icon)));
    setWindowTitle(UserSettings::GetApplicationName() + " " + Msg::TypeName(type) + ": " + k);
    textEdit->setStyleSheet(QString("background-color: %1").arg(palette().color(QPalette::Window).name()));
    // The text is read as HTML, so markup in it takes effect and plain line breaks collapse into
    // spaces.
    textEdit->setHtml(text);
    QPixmap icon;
    switch (type) {
    case 1: icon = style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32); break;
    case 2: icon = style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32); break;
    case 3: icon = style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32); break;
    case 4: {
        static QPixmap question(questionPicture().Data());
        icon = question;
        break;
    }
    default:
        if (const char* const* appIcon = GetApplicationIcon())
            icon = QPixmap(appIcon);
    }
    iconLabel->setPixmap(icon);
    SetButton(1, b1);
    // Codes are single bits rather than positions, so the third and fourth buttons are 4 and 8.
    SetButton(2, b2);
    SetButton(4, b3);
    SetButton(8, b4);
    if (QPushButton* b = ButtonOf(def)) {
        // The dialog is not shown yet, so isVisible() would be false for every button; isHidden()
        // tells only whether SetButton hid this one.
        if (!b->isHidden()) {
            b->setDefault(true);
            b->setFocus();
        }
    }
    if (suppressMask == 0)
        suppressCheck->hide();
    buttonMoreInfo->hide();
    new GeometrySettingsSaver(this, k, true);
}

// Only single codes map to a button; 0 or a combination such as 6 gives null, which callers must
// check.
QPushButton* MsgBox::ButtonOf(int code) const
{
    switch (code) {
    case 1: return buttons[0];
    case 2: return buttons[1];
    case 4: return buttons[2];
    case 8: return buttons[3];
    default: return nullptr;
    }
}

void MsgBox::SetButton(int code, const QString& label)
{
    QPushButton* b = ButtonOf(code);
    if (!b)
        return;
    if (label.isEmpty()) {
        b->hide();
        return;
    }
    b->show();
    b->setText(label);
    // The letter after the ampersand becomes a shortcut without a modifier: "&Yes" reacts to Y
    // alone. An ampersand at the end has no letter after it and adds no shortcut.
    int amp = static_cast<int>(label.indexOf('&'));
    if (amp >= 0 && amp + 1 < label.size()) {
        auto* shortcut = new QShortcut(QKeySequence(QString(label[amp + 1])), this);
        shortcut->setObjectName("MsgBoxAccel");
        connect(shortcut, SIGNAL(activated()), b, SLOT(animateClick()));
    }
    b->setSizePolicy(QSizePolicy::Minimum, b->sizePolicy().verticalPolicy());
}

void MsgBox::SlotButtonClicked(int id)
{
    // The form's ids are the buttons' places, 0 to 3; the answer codes are 1, 2, 4 and 8.
    int code = (id >= 0 && id < 4) ? 1 << id : 0;
    // The check box is read before done() ends the dialog, because ExecWithButtons looks at
    // suppressChecked afterwards. An id outside 0 to 3 ends with code 0.
    suppressChecked = suppressCheck->isChecked();
    done(code);
}

void MsgBox::SlotMoreInfoClicked() {}

// Accepting the dialog without a particular button counts as the default answer, and the check box
// is honoured as for a click.
void MsgBox::accept()
{
    suppressChecked = suppressCheck->isChecked();
    done(defaultCode);
}

// Escape or closing the window gives the escape code. The check box is not read here, so an answer
// given this way is not remembered.
void MsgBox::reject()
{
    done(escapeCode);
}

// All ways of closing meet here, so the label is recorded in one place. If the code has no visible
// button, answerStr keeps its earlier value, which is empty in a new box.
void MsgBox::done(int btn)
{
    QPushButton* b = ButtonOf(btn);
    if (b && !b->isHidden())
        answerStr = withoutAmpersands(b->text());
    QDialog::done(btn);
}

void MsgBox::keyPressEvent(QKeyEvent* event)
{
    // The modifiers must be exactly Ctrl; with Shift added, the key goes to the base class, as do
    // Enter and Escape.
    if (event->modifiers() == Qt::ControlModifier) {
        if (event->key() == Qt::Key_A) {
            textEdit->selectAll();
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_C || event->key() == Qt::Key_Insert) {
            // Without a selection the whole message is copied; an existing selection is copied as
            // it is.
            if (!textEdit->textCursor().hasSelection())
                textEdit->selectAll();
            textEdit->copy();
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}
