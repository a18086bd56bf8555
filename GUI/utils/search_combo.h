// The editable search field with a history in the user settings (group "/Search"). All fields
// with one history key stay in step through one process-wide relay.
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

class SearchComboProxy : public QObject
{
    Q_OBJECT
public:
    explicit SearchComboProxy(QObject* parent);
    static SearchComboProxy* Instance();

signals:
    void SignalHistoryChanged(const QString&);
    void SignalCurrentChanged(const QString&, const QString&);
};

class SearchCombo : public QComboBox
{
    Q_OBJECT
public:
    static constexpr int maxHistory = 32;

    explicit SearchCombo(QWidget* parent = nullptr, const char* name = nullptr,
                         const char* historyKey = nullptr);

    void SetHistoryKey(const QString& key);
    const QString& GetHistoryKey() const { return historyKey; }
    const QStringList& GetHistory() const { return history; }
    void LoadHistory();
    void AddToHistory(const QString& text);
    QSize sizeHint() const override;

public slots:
    void SlotFind();
    void SlotFindDlg();
    void SlotFindNext();
    void SlotFindPrev();

protected slots:
    void SlotTextChanged(const QString& text);
    void SlotUpdateHistory(const QString& key);
    void SlotUpdateCurrent(const QString& key, const QString& text);

signals:
    void SignalSearchDlg();
    void SignalSearch(const QString&);
    void SignalSearchInc(const QString&);
    void SignalSearchNext(const QString&);
    void SignalSearchPrev(const QString&);
    void SignalHistoryChanged(const QString&);
    void SignalCurrentChanged(const QString&, const QString&);

private:
    QString historyKey;
    QStringList history;
};
