// The form through which the memory grid's layout and format are chosen: a variable or fixed
// column count, the number format, the byte order and the MAUs shown in one cell.
#pragma once

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

class MemoryViewOptionsDlgUI : public QDialog
{
    Q_OBJECT
public:
    explicit MemoryViewOptionsDlgUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                    Qt::WindowFlags flags = {});

    QGroupBox* numColsGrp;
    QRadioButton* varColNumRb;
    QRadioButton* fixColNumRb;
    QLabel* textLabel1;
    QSpinBox* colCountSpin;
    QGroupBox* endianBtnGrp;
    QRadioButton* defaultEndianRb;
    QRadioButton* littleEndianRb;
    QRadioButton* bigEndianRb;
    QLabel* textLabel3;
    QComboBox* formatCombo;
    QLabel* textLabel2;
    QSpinBox* mauPerCellSpin;
    QPushButton* buttonHelp;
    QPushButton* buttonOk;
    QPushButton* buttonCancel;

    // Format codes of the combo's items, in item order.
    static int FormatOfItem(int item);
    // The item of a format code ("Default" for a code not in the list).
    static int ItemOfFormat(int format);

protected slots:
    virtual void languageChange();

private:
    QButtonGroup* columnButtons;
    QButtonGroup* endianButtons;
};
