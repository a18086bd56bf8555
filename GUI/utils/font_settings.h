// Named font classes with default fonts, stored per display, with change notification.
#pragma once

#include <QFont>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QString>

class FontSettings : public QObject
{
    Q_OBJECT
public:
    static FontSettings* Create();
    static FontSettings* Instance();

    // Registers the class (first default wins), connects receiver's slot (default
    // "SlotFontChanged(const QString&, const QFont&)") and gives the class's current font.
    static QFont& UseFont(QFont& font, const QString& className, const QFont& defaultFont,
                          QObject* receiver, const char* slot);
    static QFont& UseFontClass(QFont& font, const QString& className, bool fixedBase,
                               QObject* receiver, const char* slot);
    static QFont GetFont(const QString& className);
    static QFont GetDefaultFont(const QString& className);
    static QFont GetBaseFixedFont();
    static void SetFont(const QString& className, const QFont& font);
    static bool GetDisplayAware();
    static void SetDisplayAware(bool on);
    // A fixed-pitch font like font: its own family when that is fixed pitch, else a Courier
    // family, else the first fixed-pitch family.
    static QFont MakeFixedPitch(const QFont& font);

    QFont RegisterFontClass(const QString& className, const QFont& defaultFont, QObject* receiver,
                            const char* slot);
    QFont DefaultFont(const QString& className) const;
    // The registered classes in ascending name order.
    QStringList ClassNames() const { return fontDefaults.keys(); }
    QFont CurrentFont(const QString& className) const;
    int PointSize() const { return pointSize; }
    void SetPointSize(int size) { pointSize = size; }
    int DefaultPointSize() const { return defaultPointSize; }

public slots:
    void ChangeFontEntry(const QString& category, const QFont& font);
    void ChangeFontEntry(const QString& category, const QFont& font, bool force);
    void ResetToDefaults();

signals:
    void SignalFontChanged(const QString& category, const QFont& font);

private:
    FontSettings();
    ~FontSettings() override;

    QMap<QString, QFont> fontDefaults;
    int pointSize = 8;
    int defaultPointSize = 8;
    bool displayAware = true;
};
