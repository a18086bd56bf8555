// The debugger's main window, in its least form: a main window of the window framework with its
// status bar, the kernel's signals connected, and the window bookkeeping the kernel needs. Its
// views come later; its arrangement is kept in layout files.
#pragma once

#include "GUI/QoWindowFrameWork/qowfw_main_window.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

class DebugEngineInterface;
class TargetList;

class OrielFrame : public QoWfwMainWindow
{
    Q_OBJECT
public:
    // name "DO_NOT_SETUP_VIEWS": no default views; another non-empty name: the layout file to
    // load; empty: the stored layout.
    explicit OrielFrame(const char* name = nullptr, QWidget* parent = nullptr,
                        void* reserved = nullptr, int flag = 1);
    ~OrielFrame() override;

    DebugEngineInterface* GetDebugEngineInterface() const;
    void SetDebugEngineInterface(DebugEngineInterface* engineInterface);
    // Detaches the shown target and has the kernel close it.
    void DetachTarget();
    // false only for an empty name.
    bool OpenSession(const QString& file, int flag);
    void UpdateCaption();
    const QString& LayoutFile() const { return layoutFile; }

    static OrielFrame* GetActiveFrame();
    static OrielFrame* FindFrameForInterface(DebugEngineInterface* engineInterface);
    static void CloseOtherFrames(QWidget* keep);
    static QList<OrielFrame*> Frames();

public slots:
    void SlotFileLoadAppCode();
    void SlotStatusBarMessage(const QString& message);
    void SlotStatusBarMessage(const QString& message, int ms);
    void SlotStatusBarClear();
    void SlotCriticalMessage(const QString& severity, const QString& messageId,
                             const QString& messageFormat, const QString& messageParam);
    void SlotConfigureParameters(TargetList* pTargetList, bool* bCanceled);
    void SlotSelectTargets(TargetList* pTargetList);
    void SlotCoresChanged();
    void SlotMPSteppingConfigurationChanged();

signals:
    void SignalWindowClosing(QWidget*);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<DebugEngineInterface> engineInterface;
    QString layoutFile;
    bool setUpViews;
};
