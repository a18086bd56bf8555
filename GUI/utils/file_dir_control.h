// An entry field for a file or directory name with a browse button (Ctrl+B) that opens the
// extended file dialog: a single-line edit, an editable combo box that remembers the last 32
// entries in the user settings, or a multi-line edit for lists of paths.
#pragma once

#include <QStringList>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QToolButton;
class TextEditExt;

class FileDirControl : public QWidget
{
    Q_OBJECT
public:
    enum { HistorySize = 32 };

    // kind 1: combo box with history; 2: multi-line edit; otherwise a line edit.
    FileDirControl(int kind, QWidget* parent = nullptr, const char* name = nullptr,
                   const char* historyKey = nullptr);
    ~FileDirControl() override;

    QString GetText() const;
    // 0 any file, 1 an existing file, 2 a directory, 3 existing files, 4 a directory only.
    void SetMode(int mode);
    int Mode() const { return mode; }
    void SetHistoryKey(const QString& key);
    void AddToHistory(const QString& text);
    const QStringList& History() const { return history; }
    QToolButton* BrowseButton() const { return browseButton; }
    QComboBox* ComboBox() const { return comboBox; }
    QLineEdit* LineEdit() const { return lineEdit; }
    TextEditExt* TextEdit() const { return textEdit; }

    QString okButtonText;
    QString dialogCaption;
    bool appendMode = false;

public slots:
    void SetText(const QString& text);
    void InsertText(const QString& text);
    void SetFileFilters(const QString& filters);
    void SetDirHistoryKey(const QString& key);
    void setReadOnly(bool on);
    void SlotBrowse();
    void SlotReturnPressed();
    void SlotTextChanged();

signals:
    void SignalTextChanged(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The path or paths chosen in the dialog, "/"-separated; empty when cancelled.
    virtual QStringList RunDialog(const QString& caption, const QString& start);

private:
    void ReadHistory();
    void FillCombo();
    bool IsReadOnly() const;

    int mode = 0;
    QString historyKey;
    QString dirHistoryKey;
    QString fileFilters = QStringLiteral("*");
    QString separator = QStringLiteral(" ");
    QStringList history;
    QWidget* editWidget = nullptr;
    QComboBox* comboBox = nullptr;
    QLineEdit* lineEdit = nullptr;
    TextEditExt* textEdit = nullptr;
    QToolButton* browseButton = nullptr;
};

// The same control with a line edit and with a combo box.
class FileDirEdit : public FileDirControl
{
    Q_OBJECT
public:
    explicit FileDirEdit(QWidget* parent = nullptr, const char* name = nullptr)
        : FileDirControl(0, parent, name)
    {
    }
};

class FileDirCombo : public FileDirControl
{
    Q_OBJECT
public:
    explicit FileDirCombo(QWidget* parent = nullptr, const char* name = nullptr, const char* historyKey = nullptr)
        : FileDirControl(1, parent, name, historyKey)
    {
    }
};
