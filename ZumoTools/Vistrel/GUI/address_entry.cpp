#include "ZumoTools/Vistrel/GUI/address_entry.h"

#include <QLineEdit>
#include <QSignalBlocker>
#include <QString>

QString WithOneHexPrefix(const QString& text, int* removed)
{
    *removed = 0;
    if (!text.startsWith("0x"))
        return text;
    if (text.size() >= 4 && text[2] == '0' && (text[3] == 'x' || text[3] == 'X'))
        *removed = 2;
    else if (text.size() >= 3 && (text[2] == 'x' || text[2] == 'X'))
        *removed = 1;
    if (*removed == 2)
        return text.mid(2);
    if (*removed == 1)
        return text.left(2) + text.mid(3);
    return text;
}

void KeepTypedHexPrefix(QLineEdit* edit)
{
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        int removed = 0;
        const QString kept = WithOneHexPrefix(text, &removed);
        if (removed == 0)
            return;
        const int cursor = edit->cursorPosition();
        const QSignalBlocker quiet(edit);
        edit->setText(kept);
        edit->setCursorPosition(cursor > removed ? cursor - removed : 0);
    });
}
