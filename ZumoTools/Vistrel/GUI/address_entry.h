// Address fields that keep their own "0x" out of the selection, so that digits typed over a
// selected address replace the digits alone.
#pragma once

class QLineEdit;
class QString;

// A prefix the user types over the selection lands behind the field's own "0x": the typed one
// stays and the field's goes ("0x" + "0x1ca" and "0x" + "x1ca" read "0x1ca").
void KeepTypedHexPrefix(QLineEdit* edit);

// The text with such a doubled prefix collapsed, and the number of characters taken out.
QString WithOneHexPrefix(const QString& text, int* removed);
