/*
 * Builds the group panel by handing RecordEditorPanel an adapter over the group editor and its
 * three captions, then draws it once.
 */
#include "gui/group_editor_panel.h"

namespace vesk2::gui {

GroupEditorPanel::GroupEditorPanel(admin::GroupEditor& groups, QWidget* parent)
    : RecordEditorPanel(std::make_unique<RecordEditorAdapter<admin::GroupRecord>>(groups),
                        {QStringLiteral("Group Name"), QStringLiteral("Group Name:"),
                         QStringLiteral("Group &Enabled")},
                        parent)
{
    refresh();
}

} // namespace vesk2::gui
