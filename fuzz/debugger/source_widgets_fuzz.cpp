// Text a user types or a source file holds: the number validator and its conversion, and the
// C and C++ colouring over arbitrary text.
#include "GUI/utils/qo_u64_validator.h"
#include "GUI/utils/syntax_highlighter.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QGuiApplication* Application()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    return app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Application();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    QoU64Validator unsignedField(nullptr);
    QoU64Validator signedField(nullptr, nullptr, true);
    QString copy = text;
    int pos = static_cast<int>(copy.size());
    const QValidator::State state = unsignedField.validate(copy, pos);
    bool ok = false;
    (void)StringToU64(copy, &ok);
    // What the field accepts converts whole, unless it is a two's complement of a negative.
    if (state == QValidator::Acceptable && !ok)
        abort();
    copy = text;
    (void)signedField.validate(copy, pos);

    QTextDocument document;
    SyntaxHighlighter highlighter(&document);
    document.setPlainText(text);
    // The first colouring is otherwise left to the event loop.
    highlighter.rehighlight();
    for (QTextBlock b = document.firstBlock(); b.isValid(); b = b.next()) {
        const int state = b.userState();
        if (state != 0 && state != 4 && state != 11)
            abort();
        for (const QTextLayout::FormatRange& range : b.layout()->formats()) {
            if (range.start < 0 || range.length < 0 || range.start + range.length > b.length())
                abort();
        }
    }
    return 0;
}
