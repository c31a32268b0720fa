/*
 * Carries out the platform's dialog interface with Qt widgets: message boxes, text prompts, a
 * list-choice dialog and file dialogs. Each maps the core's enums and strings to Qt's and maps the
 * answer back. Every dialog is parented to the active modal widget, if there is one, so that it
 * opens above it. Filters in the core's "description|patterns" form are converted by qtFileFilter.
 * Cancelling a prompt, choice or file dialog yields nullopt.
 */
#include "gui/qt_ui.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QStringListModel>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace vesk2::gui {

using platform::UiAnswer;
using platform::UiButtons;
using platform::UiIcon;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// One row maps a UiButtons value to the buttons shown, the default button and the Escape button.
struct ButtonSet {
    UiButtons buttons;
    QMessageBox::StandardButtons shown;
    QMessageBox::StandardButton byDefault;
    QMessageBox::StandardButton onEscape; // also what closing the box answers
};

// The Ok row comes first because buttonSet falls back to it for a value that is not listed.
constexpr ButtonSet kButtonSets[] = {
    {UiButtons::Ok, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok},
    {UiButtons::OkCancel, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Cancel},
    {UiButtons::YesNo, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::No},
    {UiButtons::YesNoCancel, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes,
     QMessageBox::Cancel},
    {UiButtons::YesCancel, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::Cancel},
};

constexpr std::pair<UiIcon, QMessageBox::Icon> kIcons[] = {
    {UiIcon::None, QMessageBox::NoIcon},
    {UiIcon::Information, QMessageBox::Information},
    {UiIcon::Warning, QMessageBox::Warning},
    {UiIcon::Error, QMessageBox::Critical},
    {UiIcon::Question, QMessageBox::Question},
};

// Only these four Qt buttons have answers; message maps any other result through the set's Escape
// button.
constexpr std::pair<QMessageBox::StandardButton, UiAnswer> kAnswers[] = {
    {QMessageBox::Ok, UiAnswer::Ok},
    {QMessageBox::Cancel, UiAnswer::Cancel},
    {QMessageBox::Yes, UiAnswer::Yes},
    {QMessageBox::No, UiAnswer::No},
};

const ButtonSet& buttonSet(UiButtons buttons)
{
    const auto* found = std::find_if(std::begin(kButtonSets), std::end(kButtonSets),
                                     [&](const ButtonSet& set) { return set.buttons == buttons; });
    return found != std::end(kButtonSets) ? *found : kButtonSets[0];
}

// An icon that is not listed shows no icon.
QMessageBox::Icon messageIcon(UiIcon icon)
{
    for (const auto& [ui, qt] : kIcons)
        if (ui == icon)
            return qt;
    return QMessageBox::NoIcon;
}

// One pattern list of the core's filter as Qt writes it.
QString qtPatterns(QString patterns)
{
    // Example: "*.txt; *.*" becomes "*.txt; *", is split at ';' into "*.txt" and " *", and after
    // trimming is joined as "*.txt *".
    patterns.replace(QLatin1String("*.*"), QLatin1String("*"));
    const QStringList list = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QStringList trimmed;
    for (const QString& pattern : list)
        trimmed << pattern.trimmed();
    return trimmed.join(QLatin1Char(' '));
}

std::optional<std::string> chosenPath(const QString& path)
{
    // Qt's file dialogs return an empty string on cancel, which becomes nullopt.
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

} // namespace

QString qtFileFilter(const std::string& filter)
{
    // Parts are read in description/patterns pairs. An odd trailing part is dropped, because the
    // loop needs i + 1 < size. Example: "Text files (*.txt)|*.txt;*.log|All files|*.*" becomes
    // "Text files (*.txt *.log);;All files (*)".
    const QStringList parts = qs(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // The patterns decide; the description's own "(...)" is replaced by them.
        QString description = parts[i].trimmed();
        // The description is cut only when '(' comes after its first character and the text ends
        // with ')'; a description that begins with '(' is kept whole.
        if (const qsizetype open = description.lastIndexOf(QLatin1Char('(')); open > 0 && description.endsWith(QLatin1Char(')')))
            description = description.left(open).trimmed();
        filters << description + QLatin1String(" (") + qtPatterns(parts[i + 1]) + QLatin1Char(')');
    }
    // A filter with no '|', such as "*.xml", becomes its patterns alone. An empty filter gives an
    // empty string.
    if (filters.isEmpty() && !filter.empty())
        filters << qtPatterns(qs(filter));
    return filters.join(QLatin1String(";;"));
}

ChoiceDialog::ChoiceDialog(const QString& caption, const QString& label, const std::vector<std::string>& choices,
                           bool many, QWidget* parent)
    : QDialog(parent), m_list(new QListView(this)), m_choices(new QStringListModel(this))
{
    setWindowTitle(caption);
    QStringList rows;
    for (const std::string& choice : choices)
        rows << qs(choice);
    m_choices->setStringList(rows);
    m_list->setModel(m_choices);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // In single mode the first row is preselected and a double click accepts. In multiple mode
    // nothing is preselected, and a double click does not close the dialog.
    m_list->setSelectionMode(many ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    if (!rows.isEmpty() && !many)
        m_list->setCurrentIndex(m_choices->index(0));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (!many)
        connect(m_list, &QListView::doubleClicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    if (!label.isEmpty()) {
        auto* text = new QLabel(label, this);
        text->setWordWrap(true);
        // The label is the list's buddy, so an accelerator letter in it moves focus to the list.
        text->setBuddy(m_list);
        layout->addWidget(text);
    }
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    m_list->setFocus();
}

std::vector<std::size_t> ChoiceDialog::selectedRows() const
{
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(index.row()));
    // Rows are returned in ascending order, whatever order they were clicked in.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QWidget* QtUi::dialogParent() const
{
    // The active modal dialog is preferred, so a box raised from within another dialog stays above
    // it; otherwise m_parent is used.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return m_parent;
}

UiAnswer QtUi::message(const std::string& caption, const std::string& text, UiButtons buttons, UiIcon icon)
{
    const ButtonSet& set = buttonSet(buttons);
    QMessageBox box(messageIcon(icon), qs(caption), qs(text), set.shown, dialogParent());
    box.setDefaultButton(set.byDefault);
    box.setEscapeButton(set.onEscape);
    // exec() returns the clicked standard button. Closing the box gives the Escape button set
    // above, and an unmapped result falls back to Ok only for the Ok-only set.
    const auto clicked = static_cast<QMessageBox::StandardButton>(box.exec());
    for (const auto& [qt, answer] : kAnswers)
        if (qt == clicked)
            return answer;
    return set.onEscape == QMessageBox::Ok ? UiAnswer::Ok : UiAnswer::Cancel;
}

std::optional<std::string> QtUi::prompt(const std::string& caption, const std::string& label,
                                        const std::string& initial, bool secret)
{
    QInputDialog dialog(dialogParent());
    dialog.setWindowTitle(qs(caption));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(qs(label));
    dialog.setTextEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
    dialog.setTextValue(qs(initial));
    // Room for a path or a host name: the dialog sizes itself around its
    // line edit, so the width goes there.
    if (auto* edit = dialog.findChild<QLineEdit*>())
        edit->setMinimumWidth(dialog.fontMetrics().averageCharWidth() * 48);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue().toStdString();
}

std::optional<std::size_t> QtUi::choose(const std::string& caption, const std::string& label,
                                        const std::vector<std::string>& choices)
{
    ChoiceDialog dialog(qs(caption), qs(label), choices, false, dialogParent());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const std::vector<std::size_t> rows = dialog.selectedRows();
    // Accepting with nothing selected, which is possible with an empty list, also gives nullopt.
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

std::optional<std::vector<std::size_t>> QtUi::chooseMany(const std::string& caption, const std::string& label,
                                                         const std::vector<std::string>& choices)
{
    ChoiceDialog dialog(qs(caption), qs(label), choices, true, dialogParent());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Accepting with no row selected returns an empty vector, which differs from the nullopt that
    // Cancel gives.
    return dialog.selectedRows();
}

std::optional<std::string> QtUi::openFile(const std::string& caption, const std::string& filter)
{
    // The empty directory argument leaves the start folder to Qt's default.
    return chosenPath(QFileDialog::getOpenFileName(dialogParent(), qs(caption), QString(), qtFileFilter(filter)));
}

std::optional<std::string> QtUi::saveFile(const std::string& caption, const std::string& filter,
                                          const std::string& initialName)
{
    return chosenPath(
        QFileDialog::getSaveFileName(dialogParent(), qs(caption), qs(initialName), qtFileFilter(filter)));
}

std::optional<std::string> QtUi::chooseFolder(const std::string& caption, const std::string& initial)
{
    return chosenPath(QFileDialog::getExistingDirectory(dialogParent(), qs(caption), qs(initial)));
}

} // namespace vesk2::gui
