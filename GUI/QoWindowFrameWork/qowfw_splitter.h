// The trees in which the debugger's views sit: every view alone in a leaf splitter, every tree
// rooted in the main window's central area or in a dock window. Views are placed by calls and
// by dragging them (F9 or the layout control window) onto another view, where a place
// rectangle shows where the drop will put them.
#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QSplitter>

class ActiveWidgetIndicator;
class QLabel;
class QTextStream;
class QoWfwDragObject;
struct cfg_block;

class QoWfwSplitter : public QSplitter
{
    Q_OBJECT
public:
    // Deepest nesting a layout file may ask for; deeper trees are refused.
    static constexpr int maxLayoutDepth = 64;

    explicit QoWfwSplitter(QWidget* parent = nullptr, const char* name = nullptr);
    ~QoWfwSplitter() override;

    void setMinimumSize(const QSize&);
    void setMinimumSize(int, int);
    QSize minimumSizeHint() const override;
    void setOrientation(Qt::Orientation orientation);
    virtual bool IsCentral() const { return false; }
    virtual bool IsDock() const { return false; }
    bool IsTopLevel() const { return IsCentral() || IsDock(); }

    static QoWfwSplitter* SplitterOf(QObject* object);
    QWidget* GetWidget() const { return view; }
    QoWfwSplitter* GetParentSplitter() const { return parentSplitter; }
    const QList<QoWfwSplitter*>& Children() const { return children; }
    int ChildCount() const { return children.size(); }
    bool IsEmpty() const { return !view && children.isEmpty(); }
    bool IsEmptyTree() const;
    bool IsDestroying() const { return destroying; }
    void RemoveChild(QoWfwSplitter* child);
    QWidget* FindWidgetByClass(const QString& className) const;
    void CollectWidgetsByClass(QList<QWidget*>& list, const QString& className) const;
    QoWfwSplitter* ArrangeTarget();

    bool SaveLayout(QTextStream& out, int indent, bool flag);
    bool RestoreLayout(const cfg_block* block, int depth = 0);
    // The pane sizes as our own text: sizes separated by ",", a hidden pane marked with "h".
    QString SizesText() const;
    bool ApplySizesText(const QString& text);

    static void PruneEmpty(QoWfwSplitter* s);
    static void Collapse(QoWfwSplitter* s);
    static QoWfwSplitter* FirstLeaf(QoWfwSplitter* s);
    int DropPosition(const QPoint& point) const;
    QRect PlaceRect(int position) const;
    static QoWfwSplitter* ChooseInsertTarget(QoWfwSplitter* s, int position, QWidget* w);
    static void InsertNear(QoWfwSplitter* t, QWidget* w, QoWfwSplitter* r, int position);
    void DropWidget(QWidget* w, int position);
    QLabel* GetPlaceLabel() const { return placeLabel; }
    int GetDropPosition() const { return dropPosition; }
    ActiveWidgetIndicator* GetIndicator() const { return indicator; }

    // Drag handling on behalf of the view and the place label; the point is in splitter
    // coordinates.
    void HandleDragEnter(QDragEnterEvent* event);
    void HandleDragMove(QDragMoveEvent* event, const QPoint& point);
    void HandleDragLeave(const QPoint& globalCursor);
    void HandleDrop(QDropEvent* event, const QPoint& point);

public slots:
    void setFocus();
    void show();
    void Show();
    virtual void Show(bool on);
    void SetWidget(QWidget* w);
    void AddWidget(QWidget* w);
    void AddWidget(QWidget* w, bool atEnd);
    void InsertWidget(QWidget* w);
    void InsertWidget(QWidget* w, bool after);
    void RemoveWidget(QWidget* w);
    void ShowPlaceRect(bool on);
    void ShowPlaceRect();
    void HidePlaceRect();
    void StartDrag();

protected slots:
    void WidgetDestroyed(QObject* object);

signals:
    void SignalStructureModified();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ReleaseView();
    bool AcceptsDrags() const { return view || children.isEmpty(); }
    static QoWfwSplitter* LeafOf(QWidget* w);
    void MoveToPlace(QWidget* w, bool last);

    QList<QoWfwSplitter*> children;
    QWidget* view = nullptr;
    QoWfwSplitter* parentSplitter = nullptr;
    ActiveWidgetIndicator* indicator;
    int dropPosition = 0;
    QRect placeRect;
    QString restoredSizes;
    bool destroying = false;
    QLabel* placeLabel;
};

class QoWfwDockSplitter : public QoWfwSplitter
{
    Q_OBJECT
public:
    using QoWfwSplitter::QoWfwSplitter;
    bool IsDock() const override { return true; }
    void Show(bool on) override;
};

class QoWfwCentralSplitter : public QoWfwSplitter
{
    Q_OBJECT
public:
    using QoWfwSplitter::QoWfwSplitter;
    bool IsCentral() const override { return true; }
};
