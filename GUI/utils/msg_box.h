// User-facing messages: a type, a key that is both title and identity, and a printf-formatted
// text. The answer operations show the message dialog only while dialogsEnabled is set (it
// starts cleared); otherwise they answer with the default button at once. Every message is
// re-emitted by theMsgProxy, so that the log (or, without GUI, standard output) shows it.
#pragma once

#include "GUI/utils/msg_box_ui.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <cstdarg>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPixmap;
class QPushButton;
class QShortcut;
class QTextEdit;

class MsgBox : public MsgBoxUI
{
    Q_OBJECT
public:
    enum Type { None = 0, Information = 1, Warning = 2, Error = 3, Question = 4 };

    class Msg
    {
    public:
        Msg() = default;
        Msg(int type, const char* key, const char* format, va_list args);

        static Msg Information(const char* key, const char* format, ...)
            __attribute__((format(printf, 2, 3)));
        static Msg Warning(const char* key, const char* format, ...)
            __attribute__((format(printf, 2, 3)));
        static Msg Error(const char* key, const char* format, ...)
            __attribute__((format(printf, 2, 3)));
        static Msg Question(const char* key, const char* format, ...)
            __attribute__((format(printf, 2, 3)));

        // Buttons "&Ok" (1), "&Yes" (2), "&No" (4), "&Cancel" (8): the bit set plus the
        // default and escape codes. The answer code.
        static int ShowOk(const Msg& message, QWidget* parent);
        int ShowOk(QWidget* parent) const { return ShowOk(*this, parent); }
        static int Exec(Msg message, int buttons, int defaultCode, int escapeCode,
                        int suppressMask, QWidget* parent);
        // An empty or null label hides that button.
        static int ExecWithButtons(Msg message, int defaultCode, int escapeCode, int suppressMask,
                                   QWidget* parent, const char* b1, const char* b2 = nullptr,
                                   const char* b3 = nullptr, const char* b4 = nullptr);
        // Publishes the message without answering it.
        static void Post(const Msg& message);

        QString ToText() const;
        QString ToRichText() const;
        static QString TypeName(int type);
        static void RemoveSuppressed(const QString& key);
        // The remembered answers, ordered by key.
        static QList<Msg> Suppressed();
        // Writes the do-not-show-again answers into the settings and deletes theMsgProxy.
        static void SaveSuppressed();

        int type = 0;
        QString key;
        QString text;
        QString format;
        QString answerStr;
        int answer = 0;
        // The answer came from the user (a dialog, or an answer stored from one); a default
        // taken without asking is no answer and the texts do not show it.
        bool answeredByUser = false;
    };

    static bool dialogsEnabled;

    static int ShowErrorText(QWidget* parent, const QString& key, const QString& text,
                             bool suppressible);
    static int ShowInformationText(QWidget* parent, const QString& key, const QString& text,
                                   bool suppressible);
    // 16 by 16 picture of a type; null while dialogs are off and for other types.
    static const QPixmap* TypePixmap(int type);

    MsgBox(int type, QWidget* parent, int defaultCode, int escapeCode, int suppressMask,
           const QString& key, const QString& text, const QString& b1, const QString& b2,
           const QString& b3, const QString& b4);

    QString answerStr;
    bool suppressChecked = false;

protected slots:
    void SlotButtonClicked(int id) override;
    void SlotMoreInfoClicked() override;
    void accept() override;
    void reject() override;
    void done(int btn) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetButton(int code, const QString& label);
    QPushButton* ButtonOf(int code) const;

    QString key;
    int defaultCode;
    int escapeCode;
    QPushButton* buttons[4];
};
