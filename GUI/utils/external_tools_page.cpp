/*
 * Builds the page with its three viewer fields, fills it from the settings and passes the user's
 * choices back on apply. The base class makes the widgets and their texts; the derived class links
 * them to the settings through a table that both its constructor and SlotApply walk. Checking the
 * file association box disables the frame that holds the viewer fields.
 */
#include "GUI/utils/external_tools_page.h"

#include "GUI/utils/file_dir_control.h"
#include "GUI/utils/launch_application.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

ExternalToolsPreferencePageUI::ExternalToolsPreferencePageUI(QWidget* parent, const char* name,
                                                             Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setObjectName(name ? name : "ExternalToolsPreferencePageUI");
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("ExternalToolsPreferencePageUILayout");
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);
    groupViewers = new QGroupBox(this);
    groupViewers->setObjectName("groupViewers");
    auto* column = new QVBoxLayout(groupViewers);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(6);
    auto* inner = new QVBoxLayout;
    column->addLayout(inner);
    column->setAlignment(inner, Qt::AlignTop);
    layout->addWidget(groupViewers);

    checkBoxUseFileAssosiations = new QCheckBox(groupViewers);
    checkBoxUseFileAssosiations->setObjectName("checkBoxUseFileAssosiations");
    inner->addWidget(checkBoxUseFileAssosiations);
    frameManualVewers = new QFrame(groupViewers);
    frameManualVewers->setObjectName("frameManualVewers");
    frameManualVewers->setFrameShape(QFrame::NoFrame);
    frameManualVewers->setFrameShadow(QFrame::Raised);
    auto* grid = new QGridLayout(frameManualVewers);
    grid->setObjectName("frameManualVewersLayout");
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    inner->addWidget(frameManualVewers);
    // Makes the label and field of one grid row. The label goes out through the reference and the
    // field through the return value, so each call sets two members. As the field is the label's
    // buddy, the '&' letter in the label's text moves the focus to the field.
    auto row = [this, grid](int r, const char* labelName, const char* fieldName, QLabel*& label) {
        label = new QLabel(frameManualVewers);
        label->setObjectName(labelName);
        auto* field = new FileDirCombo(frameManualVewers, fieldName);
        field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        field->setFocusPolicy(Qt::WheelFocus);
        label->setBuddy(field);
        grid->addWidget(label, r, 0);
        grid->addWidget(field, r, 1);
        return field;
    };
    htmlBrowser = row(0, "labelHtmlBrowser", "htmlBrowser", labelHtmlBrowser);
    pdfViewer = row(1, "labelPdfViewer", "pdfViewer", labelPdfViewer);
    txtViewer = row(2, "labelTxtViewer", "txtViewer", labelTxtViewer);

    // Comes after all widgets are made, since it sets texts on them, and before the resize, whose
    // size hint depends on those texts.
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(500, 134)));
    connect(checkBoxUseFileAssosiations, &QCheckBox::toggled, frameManualVewers,
            &QWidget::setDisabled);
}

// Can be repeated after a change of language, as it only sets texts anew. The constructor's call
// runs this version even for a derived class, because virtual calls made in a constructor do not
// reach overrides further down.
void ExternalToolsPreferencePageUI::languageChange()
{
    auto tr = [](const char* text) {
        return QCoreApplication::translate("ExternalToolsPreferencePageUI", text);
    };
    setWindowTitle(tr("External Tools Preferences"));
    groupViewers->setTitle(tr("File viewers:"));
    checkBoxUseFileAssosiations->setText(tr("use operating system file &associations to open files"));
    // Has to follow setText, which replaces the shortcut with the one given by the '&' in the
    // text.
    checkBoxUseFileAssosiations->setShortcut(QKeySequence(tr("Alt+A")));
    labelHtmlBrowser->setText(tr("&HTML browser:"));
    labelPdfViewer->setText(tr("&PDF file viewer:"));
    labelTxtViewer->setText(tr("&Text file viewer:"));
}

namespace {

// Ties a field of the page, by pointer to member, to the key of its history and the file type its
// program is for.
struct ViewerField {
    FileDirCombo* ExternalToolsPreferencePageUI::*field;
    const char* historyKey;
    const char* type;
};

const ViewerField kFields[] = {
    {&ExternalToolsPreferencePageUI::htmlBrowser, "HTMLBrowserHistory", "html"},
    {&ExternalToolsPreferencePageUI::pdfViewer, "PdfViewerHistory", "pdf"},
    {&ExternalToolsPreferencePageUI::txtViewer, "TxtViewerHistory", "txt"},
};

}  // namespace

ExternalToolsPreferencePage::ExternalToolsPreferencePage(QWidget* parent, const char* name)
    : ExternalToolsPreferencePageUI(parent, name)
{
    checkBoxUseFileAssosiations->setChecked(UseSystemFileAssociations());
    // The toggled connection does not fire when the box keeps its initial state.
    frameManualVewers->setDisabled(checkBoxUseFileAssosiations->isChecked());
    for (const ViewerField& f : kFields) {
        FileDirCombo* field = this->*f.field;
        field->SetMode(1);
        field->SetHistoryKey(f.historyKey);
        field->okButtonText = "&Select";
        field->SetText(ViewerForFileType(f.type, false));
        field->SetFileFilters("Executable files(*.exe;*.bat);;AllFiles (*)");
    }
}

void ExternalToolsPreferencePage::SlotApply()
{
    SetUseSystemFileAssociations(checkBoxUseFileAssosiations->isChecked());
    // The fields are passed on even while the checked box has them disabled, so edits made before
    // it was checked are applied as well.
    for (const ViewerField& f : kFields)
        SetViewerForFileType(f.type, (this->*f.field)->GetText().trimmed());
}
