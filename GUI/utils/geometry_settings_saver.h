// Keeps a top-level widget's size, position and minimised/maximised state in the user
// settings: restored when the widget is made, stored when it is destroyed.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class GeometrySettingsSaver : public QObject
{
    Q_OBJECT
public:
    // settingsName empty: the widget's object name. With restore the stored geometry is
    // applied at once.
    GeometrySettingsSaver(QWidget* widget, const QString& settingsName = QString(),
                          bool restore = true);
    ~GeometrySettingsSaver() override;

protected slots:
    virtual void LoadGeometry();
    virtual void ApplyGeometry();
    virtual void SaveGeometry();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Track();
    void Store();

    QPointer<QWidget> widget;
    QString settingsName;
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    bool minimized = false;
    bool valid = false;
    bool saved = false;
};
