#pragma once
// The group half of the administration page: the shared record fields
// (name, home directory, access list, "Group Enabled").

#include "admin/group_editor.h"
#include "gui/record_editor_panel.h"

namespace vesk2::gui {

class GroupEditorPanel : public RecordEditorPanel {
    Q_OBJECT
public:
    explicit GroupEditorPanel(admin::GroupEditor& groups, QWidget* parent = nullptr);
};

} // namespace vesk2::gui
