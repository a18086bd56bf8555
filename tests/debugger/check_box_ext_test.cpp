// The check box that answers typed yes/no keys and can look disabled while usable.
#include "GUI/utils/check_box_ext.h"
#include "debugger_test_support.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

using debugger_test::TestApplication;

TEST(CheckBoxExtTest, TypedAnswersAndLook)
{
    TestApplication app{true};
    CheckBoxExt box(QStringLiteral("Wrap"), nullptr, "wrap");
    struct Row {
        Qt::Key key;
        bool checked;
    };
    const Row rows[] = {{Qt::Key_Y, true}, {Qt::Key_N, false}, {Qt::Key_1, true}, {Qt::Key_X, true},
                        {Qt::Key_0, false}, {Qt::Key_T, true}, {Qt::Key_F, false}};
    for (const Row& row : rows) {
        QTest::keyClick(&box, row.key);
        EXPECT_EQ(box.isChecked(), row.checked) << row.key;
    }
    // Looking disabled, it still toggles on a click.
    box.SetIndicateEnabled(false);
    box.resize(box.sizeHint());
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(8, box.height() / 2));
    EXPECT_TRUE(box.isChecked());
    EXPECT_FALSE(box.IndicateEnabled());
    // Enabling it for real brings the look back.
    box.setEnabled(true);
    EXPECT_TRUE(box.IndicateEnabled());
    box.setEnabled(false);
    EXPECT_FALSE(box.IndicateEnabled());
}

} // namespace
