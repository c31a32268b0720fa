#pragma once
// The group selector: draws dialogs::TGroupSelector (a multi-selection list
// of names with icons, "&OK" and "&Cancel") and hands the person's selection
// and buttons to it. Whichever way it closes, the model keeps the selection
// the person left; its chosenName() is set by "&OK" alone.
//
// Created once at start and kept; the caller fills the model and calls runModal().

#include "dialogs/group_selector.h"

#include <QDialog>

class QListView;
class QPushButton;

namespace vesk2::gui {

class GroupListModel;

class GroupSelectorDialog : public QDialog {
    Q_OBJECT
public:
    // Takes the model's OnChanged for as long as it lives.
    explicit GroupSelectorDialog(dialogs::TGroupSelector& selector, QWidget* parent = nullptr);
    ~GroupSelectorDialog() override;

    // Shows the box (the model's show(): the chosen name emptied) and returns
    // when it has closed.
    void runModal();

    QListView* list() const { return m_list; }

    // Draws the model again (OnChanged).
    void refresh();

public slots:
    // Esc and the window's close are "&Cancel".
    void reject() override;

private:
    void selectionChanged();

    dialogs::TGroupSelector& m_selector;
    GroupListModel* m_rows;
    QListView* m_list;
    bool m_refreshing = false;
};

} // namespace vesk2::gui
