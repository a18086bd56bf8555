#include "GUI/utils/font_settings.h"

#include "GUI/utils/user_settings.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

namespace {

FontSettings* instance = nullptr;

const char* const kApplicationClass = "Application";
const char* const kBaseFixedClass = "Base fixed font";

bool guiApplicationExists()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

QFont copyOf(const QFont& font)
{
    QFont f;
    f.fromString(font.toString());
    return f;
}

} // namespace

FontSettings::FontSettings()
    : QObject(UserSettings::Instance() ? UserSettings::Instance() : QCoreApplication::instance())
{
    setObjectName("FontSettings");
    instance = this;
    displayAware = UserSettings::ReadBool("/Fonts/DisplayAware", true);
    if (guiApplicationExists()) {
        QFont app = QApplication::font();
        app.setWeight(QFont::Normal);
        app.setItalic(false);
        app.setUnderline(false);
        app.setStrikeOut(false);
        QApplication::setFont(RegisterFontClass(kApplicationClass, app, nullptr, nullptr));
        defaultPointSize = app.pointSize();
        QFont fixed = app;
        fixed.setWeight(QFont::Normal);
        fixed.setItalic(false);
        fixed.setUnderline(false);
        fixed.setFixedPitch(true);
        fixed.setFamily("Courier");
        fixed.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
        RegisterFontClass(kBaseFixedClass, MakeFixedPitch(fixed), nullptr, nullptr);
    }
    pointSize = defaultPointSize;
}

FontSettings::~FontSettings()
{
    if (instance == this)
        instance = nullptr;
}

FontSettings* FontSettings::Create()
{
    if (!instance)
        new FontSettings;
    return instance;
}

FontSettings* FontSettings::Instance()
{
    return Create();
}

QFont& FontSettings::UseFont(QFont& font, const QString& className, const QFont& defaultFont,
                             QObject* receiver, const char* slot)
{
    font = Instance()->RegisterFontClass(className, defaultFont, receiver, slot);
    return font;
}

QFont& FontSettings::UseFontClass(QFont& font, const QString& className, bool fixedBase,
                                  QObject* receiver, const char* slot)
{
    QFont base = fixedBase ? GetBaseFixedFont() : guiApplicationExists() ? QApplication::font() : QFont();
    return UseFont(font, className, base, receiver, slot);
}

QFont FontSettings::GetFont(const QString& className) { return Instance()->CurrentFont(className); }
QFont FontSettings::GetDefaultFont(const QString& className)
{
    return Instance()->DefaultFont(className);
}
QFont FontSettings::GetBaseFixedFont() { return Instance()->CurrentFont(kBaseFixedClass); }
void FontSettings::SetFont(const QString& className, const QFont& font)
{
    Instance()->ChangeFontEntry(className, font, false);
}
bool FontSettings::GetDisplayAware() { return Instance()->displayAware; }
void FontSettings::SetDisplayAware(bool on)
{
    Instance()->displayAware = on;
    UserSettings::WriteBool("Fonts/DisplayAware", on);
}

QFont FontSettings::RegisterFontClass(const QString& className, const QFont& defaultFont,
                                      QObject* receiver, const char* slot)
{
    if (!className.isEmpty() && !fontDefaults.contains(className)) {
        QFont f = copyOf(defaultFont);
        if (f.fixedPitch())
            f = MakeFixedPitch(f);
        fontDefaults.insert(className, f);
    }
    if (receiver)
        connect(this, SIGNAL(SignalFontChanged(const QString&, const QFont&)), receiver,
                slot && *slot ? slot : SLOT(SlotFontChanged(const QString&, const QFont&)));
    return CurrentFont(className);
}

QFont FontSettings::DefaultFont(const QString& className) const
{
    auto it = fontDefaults.find(className);
    if (it != fontDefaults.end())
        return *it;
    return guiApplicationExists() ? QApplication::font() : QFont();
}

QFont FontSettings::CurrentFont(const QString& className) const
{
    QFont f = DefaultFont(className);
    if (!className.isEmpty()) {
        UserSettings::BeginGroup("/Fonts");
        UserSettings::ReadFont(className, f, displayAware);
        UserSettings::EndGroup();
    }
    return f;
}

void FontSettings::ChangeFontEntry(const QString& category, const QFont& font)
{
    ChangeFontEntry(category, font, false);
}

void FontSettings::ChangeFontEntry(const QString& category, const QFont& font, bool force)
{
    if (!fontDefaults.contains(category))
        return;
    if (!force && font.toString() == CurrentFont(category).toString())
        return;
    UserSettings::BeginGroup("/Fonts");
    UserSettings::WriteFont(category, font, displayAware);
    UserSettings::EndGroup();
    if (category == kApplicationClass && guiApplicationExists())
        QApplication::setFont(font);
    emit SignalFontChanged(category, font);
}

void FontSettings::ResetToDefaults()
{
    const QMap<QString, QFont> defaults = fontDefaults;
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        ChangeFontEntry(it.key(), it.value(), false);
}

QFont FontSettings::MakeFixedPitch(const QFont& font)
{
    QFont f = copyOf(font);
    f.setFixedPitch(true);
    f.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    if (!guiApplicationExists() || QFontInfo(f).fixedPitch())
        return f;
    const QStringList families = QFontDatabase::families();
    auto find = [&families](auto accept) -> QString {
        for (const QString& family : families)
            if (accept(family) && QFontDatabase::isFixedPitch(family))
                return family;
        return QString();
    };
    const QString own = f.family();
    QString found = find([&own](const QString& fam) { return fam.contains(own, Qt::CaseInsensitive); });
    if (found.isEmpty()) {
        f.setFamily("Courier");
        found = find([](const QString& fam) {
            return fam.contains("Courier", Qt::CaseInsensitive) && fam.size() == 7;
        });
    }
    if (found.isEmpty())
        found = find([](const QString& fam) { return fam.contains("Courier", Qt::CaseInsensitive); });
    if (found.isEmpty())
        found = find([](const QString&) { return true; });
    if (!found.isEmpty())
        f.setFamily(found);
    return f;
}
