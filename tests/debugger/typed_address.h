// What a user types into an address field that holds "0x" and an address: the field's text
// selected whole (the field keeps its own "0x" out of the selection), or cleared after that, then
// the address with or without its prefix. Each case names what the field reads after the keys.
#pragma once

#include <QLineEdit>
#include <QTest>

#include <string>
#include <vector>

struct TypedAddress
{
    const char* name;
    bool clear;
    std::string typed;
    std::string shown;
};

// The cases for an address of these hexadecimal digits.
inline std::vector<TypedAddress> TypedAddresses(const std::string& digits)
{
    return {
        {"over the selection, with 0x", false, "0x" + digits, "0x" + digits},
        {"over the selection, with 0X", false, "0X" + digits, "0X" + digits},
        {"over the selection, with x alone", false, "x" + digits, "0x" + digits},
        {"over the selection, digits only", false, digits, "0x" + digits},
        {"after clearing, with 0x", true, "0x" + digits, "0x" + digits},
        {"after clearing, digits only", true, digits, "0x" + digits},
    };
}

// The keys of a case, into the field: focus, Ctrl+A, Backspace when it clears, the address.
inline void TypeAddress(QLineEdit* entry, const TypedAddress& c)
{
    entry->setFocus();
    QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
    if (c.clear)
        QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClicks(entry, QString::fromStdString(c.typed));
}
