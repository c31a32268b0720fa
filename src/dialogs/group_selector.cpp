/*
 * Holds the group selector's state. The caller fills the names, the person toggles rows, and OK or
 * Cancel hides the box. OK takes a name only when exactly one row is selected. Every change of the
 * rows, the selection or the visibility calls OnChanged.
 */
#include "dialogs/group_selector.h"

namespace vesk2::dialogs {

void TGroupSelector::fill(std::vector<std::string> names)
{
    m_names = std::move(names);
    // One flag per name, all cleared, so a row index always means the same row in both vectors.
    m_selected.assign(m_names.size(), false);
    changed();
}

void TGroupSelector::show()
{
    m_chosen.clear();
    m_visible = true;
    changed();
}

void TGroupSelector::ok()
{
    if (!m_visible)
        return;
    const std::vector<std::size_t> rows = selectedRows();
    if (rows.size() == 1)
        m_chosen = m_names[rows.front()];
    close();
}

void TGroupSelector::cancel()
{
    if (m_visible)
        close();
}

void TGroupSelector::setSelected(std::size_t row, bool selected)
{
    if (row >= m_selected.size())
        return;
    m_selected[row] = selected;
    changed();
}

std::vector<std::size_t> TGroupSelector::selectedRows() const
{
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < m_selected.size(); ++row)
        if (m_selected[row])
            rows.push_back(row);
    return rows;
}

void TGroupSelector::close()
{
    m_visible = false;
    changed();
}

void TGroupSelector::changed()
{
    if (OnChanged)
        OnChanged();
}

} // namespace vesk2::dialogs
