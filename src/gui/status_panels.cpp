/*
 * Lays out one horizontal row in which each caption label is followed by a sunken value label that
 * can be selected with the mouse and takes a share of the spare width. A pair is addressed by its
 * position in the caption list. Setters ignore indices out of range, and getters return an empty
 * string for them.
 */
#include "gui/status_panels.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vesk2::gui {

StatusPanels::StatusPanels(const QStringList& captions, int minimumChars, QWidget* parent) : QFrame(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 1, 4, 1);
    layout->setSpacing(6);
    for (const QString& text : captions) {
        auto* caption = new QLabel(text, this);
        auto* value = new QLabel(this);
        value->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // The minimum width is the font's average character width times minimumChars, so an
        // average width of 7 px and 10 characters keeps the panel at least 70 px wide.
        value->setMinimumWidth(value->fontMetrics().averageCharWidth() * minimumChars);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(caption);
        layout->addWidget(value, 1);
        m_captions << caption;
        m_values << value;
    }
}

void StatusPanels::setValue(int panel, const QString& text)
{
    // QList::value gives a null pointer for an index out of range, so a bad panel number does
    // nothing. The text is only set when it differs from the current one.
    if (m_values.value(panel) && m_values[panel]->text() != text)
        m_values[panel]->setText(text);
}

QString StatusPanels::value(int panel) const { return m_values.value(panel) ? m_values[panel]->text() : QString(); }

void StatusPanels::setCaption(int panel, const QString& caption)
{
    if (m_captions.value(panel) && m_captions[panel]->text() != caption)
        m_captions[panel]->setText(caption);
}

QString StatusPanels::caption(int panel) const
{
    return m_captions.value(panel) ? m_captions[panel]->text() : QString();
}

} // namespace vesk2::gui
