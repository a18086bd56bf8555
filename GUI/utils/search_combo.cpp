#include "GUI/utils/search_combo.h"

#include "GUI/utils/user_settings.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>

namespace {
const char* const defaultHistoryKey = "/SearchHistory";
QPointer<SearchComboProxy> relay;
} // namespace

SearchComboProxy::SearchComboProxy(QObject* parent) : QObject(parent)
{
    setObjectName("SearchComboProxy");
}

SearchComboProxy* SearchComboProxy::Instance()
{
    if (!relay)
        relay = new SearchComboProxy(QCoreApplication::instance());
    return relay;
}

SearchCombo::SearchCombo(QWidget* parent, const char* name, const char* key) : QComboBox(parent)
{
    if (name)
        setObjectName(name);
    setEditable(true);
    setDuplicatesEnabled(false);
    setInsertPolicy(QComboBox::NoInsert);
    setAcceptDrops(true);
    lineEdit()->setAcceptDrops(true);
    historyKey = key && *key ? QString(key) : QString(defaultHistoryKey);
    LoadHistory();

    SearchComboProxy* proxy = SearchComboProxy::Instance();
    connect(this, SIGNAL(SignalHistoryChanged(const QString&)), proxy,
            SIGNAL(SignalHistoryChanged(const QString&)));
    connect(proxy, SIGNAL(SignalHistoryChanged(const QString&)), this,
            SLOT(SlotUpdateHistory(const QString&)));
    connect(this, SIGNAL(SignalCurrentChanged(const QString&, const QString&)), proxy,
            SIGNAL(SignalCurrentChanged(const QString&, const QString&)));
    connect(proxy, SIGNAL(SignalCurrentChanged(const QString&, const QString&)), this,
            SLOT(SlotUpdateCurrent(const QString&, const QString&)));

    connect(lineEdit(), SIGNAL(returnPressed()), this, SLOT(SlotFind()));
    connect(this, SIGNAL(editTextChanged(const QString&)), this,
            SLOT(SlotTextChanged(const QString&)));
}

void SearchCombo::SetHistoryKey(const QString& key)
{
    historyKey = key.isEmpty() ? QString(defaultHistoryKey) : key;
    LoadHistory();
}

void SearchCombo::LoadHistory()
{
    const bool blocked = blockSignals(true);
    QStringList list;
    UserSettings::BeginGroup("/Search");
    UserSettings::ReadStringList(historyKey, list, false);
    UserSettings::EndGroup();
    history = list;
    clear();
    addItems(history);
    if (!history.isEmpty()) {
        setEditText(history.first());
        lineEdit()->selectAll();
    }
    blockSignals(blocked);
}

void SearchCombo::AddToHistory(const QString& text)
{
    if (text.isEmpty() || (!history.isEmpty() && history.first() == text))
        return;
    history.removeOne(text);
    history.prepend(text);
    while (history.size() > maxHistory)
        history.removeLast();
    UserSettings::BeginGroup("/Search");
    UserSettings::WriteStringList(historyKey, history);
    UserSettings::EndGroup();
    emit SignalHistoryChanged(historyKey);
}

QSize SearchCombo::sizeHint() const
{
    QSize size = QComboBox::sizeHint();
    size.setWidth(qMax(size.width(), minimumWidth()));
    return size;
}

void SearchCombo::SlotFind()
{
    const QString text = currentText();
    if (text.isEmpty())
        return;
    AddToHistory(text);
    emit SignalSearch(text);
}

void SearchCombo::SlotFindDlg()
{
    const QString text = currentText();
    if (!text.isEmpty())
        AddToHistory(text);
    emit SignalSearchDlg();
}

void SearchCombo::SlotFindNext()
{
    const QString text = currentText();
    if (text.isEmpty())
        return;
    emit SignalSearchNext(text);
    AddToHistory(text);
}

void SearchCombo::SlotFindPrev()
{
    const QString text = currentText();
    if (text.isEmpty())
        return;
    emit SignalSearchPrev(text);
    AddToHistory(text);
}

void SearchCombo::SlotTextChanged(const QString& text)
{
    if (!text.isEmpty())
        emit SignalSearchInc(text);
    emit SignalCurrentChanged(historyKey, text);
}

void SearchCombo::SlotUpdateHistory(const QString& key)
{
    if (key == historyKey)
        LoadHistory();
}

void SearchCombo::SlotUpdateCurrent(const QString& key, const QString& text)
{
    if (key != historyKey || currentText() == text)
        return;
    const bool blocked = blockSignals(true);
    setEditText(text);
    blockSignals(blocked);
}
