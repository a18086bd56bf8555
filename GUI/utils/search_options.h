// The search options of one main window: shared by reference with its find dialog and handed
// to the views' find operations. The first three flags live in the user settings group
// "/Search"; the other two are per run.
#pragma once

#include <QString>

struct SearchOptions {
    bool caseSensitive = true;
    bool wholeWordMatch = false;
    bool forward = true;
    // Report a miss in a message box; cleared while the find dialog is shown, where the
    // dialog's status line says it instead.
    bool reportNotFound = true;
    // A note a view's find operation leaves for the user (the search wrapped, and the like).
    QString message;

    // Reads the stored flags, each defaulting to its present value.
    void Load();
    void Save() const;
};

// The find dialog's name for the same record.
using FindOptions = SearchOptions;

// A view that can search its own text; the main window hands it the window's options.
class FindableView
{
public:
    virtual ~FindableView() = default;
    // Whether a match was found and made current; may leave a note in options->message.
    virtual bool Find(const QString& expression, SearchOptions* options, bool incremental) = 0;
};
