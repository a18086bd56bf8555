// One parameter tree in three tabs: the categories beside the property page of the selected
// node, every value parameter in a flat list, and the whole tree. The tab widget relays every
// change and selection between the views and the page's controls, so an edit made in one place
// shows everywhere.
#pragma once

#include <QGroupBox>
#include <QTabWidget>
#include <QWidget>

#include <map>
#include <string>

class QFrame;
class QGridLayout;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QoParameter;
class QoParameterControl;
class QoParameterListView;
class QoParameterPage;
class QoParameterRoot;

class QoParameterTabWidget : public QTabWidget
{
    Q_OBJECT
public:
    // `format` is the radix the views and pages show numbers in from the start (0: each value's own).
    QoParameterTabWidget(QoParameterRoot* root, QWidget* parent, const char* name, bool showId, bool showMode,
                         bool showValues, int format = 0);

    void ConnectView(QoParameterListView* view);
    void ConnectControl(QoParameterControl* control);
    void ShowPage(QoParameter* parameter, QWidget* sender);
    // Stores the tab, the page's node, the splitter and the column widths in the settings group
    // the caller has opened.
    void SaveSettings();

    QoParameterRoot* Root() const { return root; }
    int Format() const { return format; }
    const std::string& CurrentPageName() const { return currentPageName; }
    QSplitter* CategorySplitter() const { return categorySplitter; }
    QoParameterListView* CategoryView() const { return categoryView; }
    QoParameterListView* ListView() const { return listView; }
    QoParameterListView* TreeView() const { return treeView; }
    QoParameterPage* CurrentPage() const;

public slots:
    void SetRoot(QoParameterRoot* root);
    void SlotRefresh();
    void SetFormat(int radix);
    void SetHexFormat(bool on) { SetFormat(on ? 16 : 10); }
    void SlotHighlightParameterControl(QoParameter* parameter);
    void ExpandCategoryTree();
    void ExpandTreeView();

protected slots:
    void SlotParameterSelected(QoParameter* parameter, QWidget* sender);
    void SlotShowParameterPage(QoParameter* parameter);

signals:
    void SignalRootChanged(QoParameterRoot* root);
    void SignalParameterChanged(QoParameter* parameter);
    void SignalParameterSelected(QoParameter* parameter, QWidget* sender);
    void SignalHighlightParameterControl(QoParameter* parameter);
    void SignalRefresh();
    void SignalSetFormat(int radix);

private:
    QoParameterRoot* root;
    std::string currentPageName;
    QSplitter* categorySplitter = nullptr;
    QoParameterListView* categoryView = nullptr;
    QStackedWidget* categoryStack = nullptr;
    QoParameterListView* listView = nullptr;
    QoParameterListView* treeView = nullptr;
    int format = 0;
};

class QoParameterGroupWidget;

// One node's property page: a bold header with the node's own control over a scrolling form of
// its children.
class QoParameterPage : public QWidget
{
    Q_OBJECT
public:
    QoParameterPage(QoParameter* parameter, QWidget* parent, QoParameterTabWidget* tabWidget);
    int Format() const;

    void AddControl(QoParameterControl* control);
    QoParameter* Parameter() const { return parameter; }
    QoParameterGroupWidget* GroupWidget() const { return groupWidget; }
    QoParameterControl* ControlOf(QoParameter* p) const;
    const std::map<QoParameter*, QoParameterControl*>& Controls() const { return controls; }

public slots:
    void SlotHighlightParameterControl(QoParameter* parameter);

private:
    QoParameter* parameter;
    QoParameterTabWidget* tabWidget;
    QoParameterGroupWidget* groupWidget = nullptr;
    std::map<QoParameter*, QoParameterControl*> controls;
};

// The rows of one node's children: page button, label, value control and reset button per
// parameter, a titled frame per group.
class QoParameterGroupWidget : public QGroupBox
{
    Q_OBJECT
public:
    QoParameterGroupWidget(QoParameter* parameter, QWidget* parent, QoParameterPage* page);

    QoParameter* Parameter() const { return parameter; }
    QGridLayout* Grid() const { return grid; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QoParameter* parameter;
    QoParameterPage* page;
    QGridLayout* grid;
};

// A splitter's pane sizes as the text the settings keep ("s1,s2,..." with "h" after a hidden
// pane), and back; false (and nothing changed) for a text that does not fit the splitter.
QString SplitterSizesText(const QSplitter* splitter);
bool ApplySplitterSizesText(QSplitter* splitter, const QString& text);
