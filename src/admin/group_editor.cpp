/*
 * Sets up the generic record editor for groups, giving it the group name field and the captions of
 * its new, clone and rename prompts.
 */
#include "admin/group_editor.h"

namespace vesk2::admin {

namespace {

constexpr EditorTexts kGroupTexts = {
    kGroupNameField, "New Group",    "Type in new Group's name", "Clone Group", "Choose a new Groupname",
    "Rename Group",  "Choose a new Groupname",
};

} // namespace

GroupEditor::GroupEditor(GroupStore& groups, platform::Ui& ui)
    : RecordEditor(groups, ui, kGroupTexts)
{
}

} // namespace vesk2::admin
