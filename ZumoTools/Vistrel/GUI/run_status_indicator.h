// The status-bar light of a main frame: a green double arrow that moves on every repaint while
// the target runs, a red square while a target is attached and stopped, a grey one without.
#pragma once

#include <QFrame>
#include <QPointer>

class DebugEngineInterface;

class RunStatusIndicator : public QFrame
{
    Q_OBJECT
public:
    explicit RunStatusIndicator(QWidget* parent = nullptr, const char* name = "RunStatusIndicator");

    void SetDebugEngineInterface(QObject* engineInterface);
    // The arrow's left edge; -1000 until it was first placed.
    int ArrowPosition() const { return arrowPosition; }
    // "running", "stopped" or "no model loaded".
    QString StatusText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool Running() const;
    QPointer<DebugEngineInterface> engineInterface;
    int arrowPosition = -1000;
};
