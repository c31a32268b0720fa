/*
 * Mirrors a LogWindowModel in a read-only text view. The constructor writes the model's existing
 * lines and then registers the view as the model's sink. From then on, each new line arrives
 * through lineAdded(). The destructor unregisters it.
 */
#include "gui/log_view.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace vesk2::gui {

LogView::LogView(settings::LogWindowModel& model, QWidget* parent) : QPlainTextEdit(parent), m_model(model)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // The view discards its own oldest blocks past the model's maxLines.
    setMaximumBlockCount(static_cast<int>(model.maxLines()));
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    for (const auto& line : model.lines())
        appendLine(line);
    m_model.setSink(this);
}

LogView::~LogView() { m_model.setSink(nullptr); }

QColor LogView::shownColour(const settings::Colour& colour) const
{
    QColor shown(colour.red, colour.green, colour.blue);
    // A base colour lightness under 128 counts as a dark palette.
    const bool darkPalette = palette().color(QPalette::Base).lightness() < 128;
    if (darkPalette) {
        if (colour == settings::clBlack)
            return palette().color(QPalette::Text);
        // Colours darker than lightness 110 are lightened to 220 percent.
        if (shown.lightness() < 110)
            shown = shown.lighter(220);
    }
    return shown;
}

void LogView::appendLine(const settings::LogLine& line)
{
    QTextCharFormat format;
    format.setForeground(shownColour(line.colour));
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // A new block is started only when text already exists, so the view never begins with an empty
    // line.
    if (!document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(QString::fromStdString(line.text), format);
}

void LogView::lineAdded(const settings::LogLine& line)
{
    QScrollBar* bar = verticalScrollBar();
    // Being within two steps of the bottom counts as following the end; a reader who has scrolled
    // up is left in place.
    const bool atEnd = bar->value() >= bar->maximum() - 2;
    appendLine(line);
    if (atEnd)
        bar->setValue(bar->maximum());
}

void LogView::visibilityChanged(bool visible) { setVisible(visible); }

void LogView::linesDropped(std::size_t) {}

} // namespace vesk2::gui
