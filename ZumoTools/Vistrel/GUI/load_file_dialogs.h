// The main window's file dialogs for a model library and for an application: the latter with
// its two options, debug information only and loading into every core of a multi-core target.
#pragma once

#include "GUI/utils/file_dialog_ex.h"

class QCheckBox;

// The application filter: the target's own extensions (";"-separated) first, then every
// standard extension the text does not name yet, then the per-format filters.
QString ApplicationFileFilter(const QString& extensions = QString());

class LoadModelFileDialog : public FileDialogEx
{
    Q_OBJECT
public:
    explicit LoadModelFileDialog(const QString& startFile, QWidget* parent = nullptr, bool modal = true);

public slots:
    void RecentFileActivated(const QString& file) override;
};

class LoadAppFileDialog : public FileDialogEx
{
    Q_OBJECT
public:
    LoadAppFileDialog(const QString& startFile, const QString& extensions, const char* instanceName,
                      bool debugInfoOnly, bool smpLoading, QWidget* parent = nullptr, bool modal = true);

    void SetSMPAvailable(bool available);
    // A disabled option reads as off.
    bool IsDebugInfoOnly() const;
    bool IsSMPLoading() const;

    QCheckBox* debugInfoOnlyCheckBox;
    QCheckBox* enableSMPAppLoadingCheckBox;

public slots:
    void RecentFileActivated(const QString& file) override;

protected slots:
    void SlotDebugInfoOnlyCheckBoxToggled(bool on);
    void SlotEnableSMPAppLoadingCheckBoxToggled(bool on);

private:
    bool debugInfoOnly;
    bool smpLoading;
    bool smpAvailable = false;
};
