#pragma once
// The group selector, without any toolkit: a multi-selection list of names
// that the caller fills, "&OK" and "&Cancel", and the chosen name. The window
// draws the rows (with their icons) and their selection, forwards the person's
// selection changes and the two buttons, and runs the box modally while
// visible() is true.
//
// Whichever button closes the box, the selection stays as the person left it:
// a caller that reads the selected rows gets them after "&Cancel" as well.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vesk2::dialogs {

inline constexpr const char* kGroupSelectorCaption = "Group Selector";
inline constexpr const char* kGroupSelectorOk = "&OK";
inline constexpr const char* kGroupSelectorCancel = "&Cancel";
inline constexpr int kGroupSelectorMinWidth = 200;
inline constexpr int kGroupSelectorMinHeight = 250;

class TGroupSelector {
public:
    // Replaces the rows with `names`, none selected.
    void fill(std::vector<std::string> names);

    // Shows the box; the chosen name becomes empty.
    void show();
    // "&OK": with exactly one row selected, its name becomes the chosen name; closes.
    void ok();
    // "&Cancel": closes.
    void cancel();

    // The person's selection of row `row` (rows out of range are ignored).
    void setSelected(std::size_t row, bool selected);

    bool visible() const { return m_visible; }
    const std::vector<std::string>& names() const { return m_names; }
    bool selected(std::size_t row) const { return row < m_selected.size() && m_selected[row]; }
    // The selected rows, in list order.
    std::vector<std::size_t> selectedRows() const;
    const std::string& chosenName() const { return m_chosen; }

    // Called after every change of the rows, the selection or the visibility.
    std::function<void()> OnChanged;

private:
    void close();
    void changed();

    std::vector<std::string> m_names;
    std::vector<bool> m_selected;
    std::string m_chosen;
    bool m_visible = false;
};

} // namespace vesk2::dialogs
