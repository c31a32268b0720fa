/*
 * Implements the user-specific parts of the record editor: it confirms an ANONYMOUS name, gives a
 * clone no password, no key and a disabled state, checks typed password and key edits, keeps group
 * memberships and guards the SuperUser box with a warning. Memberships live in a fixed array of
 * name slots. membershipNames reads them by collecting the non-empty slots in order, and
 * storeMemberships writes them back by clearing every slot and filling from the front, so the used
 * slots stay packed after each add or remove. The typed edits, membership changes and SuperUser
 * changes call markChanged so that Save takes them.
 */
#include "admin/user_editor.h"

#include <algorithm>

namespace vesk2::admin {

namespace {

constexpr EditorTexts kUserTexts = {
    kUserNameField, "New User",    "Type in new user's name", "Clone User", "Choose a new username",
    "Rename User",  "Choose a new username",
};

// Uppercases only the ASCII letters a to z and leaves every other byte as it is, so the ANONYMOUS
// test ignores letter case without depending on a locale.
std::string upperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

UserEditor::UserEditor(UserStore& users, const GroupStore& groups, platform::Ui& ui)
    : RecordEditor(users, ui, kUserTexts)
    , m_groups(groups)
{
}

// Only a name equal to ANONYMOUS in any letter case raises the question. For example "anonymous"
// becomes "ANONYMOUS" and needs a Yes, while "anon" passes at once. Any answer other than Yes
// refuses the name.
bool UserEditor::confirmNewName(const std::string& name)
{
    if (upperAscii(name) != "ANONYMOUS")
        return true;
    const std::string question = kAnonymousQuestionStart + name + kAnonymousQuestionEnd;
    return m_ui.message("Confirm", question, platform::UiButtons::YesNo, platform::UiIcon::Question) ==
           platform::UiAnswer::Yes;
}

// The copy starts without the original's password and key and is disabled, so it cannot log in
// until those are set and it is enabled again.
void UserEditor::prepareClone(UserRecord& clone)
{
    clone.Password.assign("");
    clone.EncryptionKey.assign("");
    clone.Enabled = false;
}

// When acceptText turns the text down, the buffer and the changed mark stay as they were.
bool UserEditor::setPassword(const std::string& text)
{
    if (!acceptText(kPasswordField, text))
        return false;
    m_buffer.Password.assign(text);
    markChanged();
    return true;
}

bool UserEditor::setEncryptionKey(const std::string& text)
{
    if (!acceptText(kEncryptionKeyField, text))
        return false;
    m_buffer.EncryptionKey.assign(text);
    markChanged();
    return true;
}

std::vector<NameString> UserEditor::membershipNames() const
{
    std::vector<NameString> names;
    for (const NameString& slot : m_buffer.Groups)
        if (!slot.empty())
            names.push_back(slot);
    return names;
}

// Clears every slot first so that a removed name leaves no stale entry behind, then fills from
// slot 0. Names past kMaxMemberships are dropped without notice; addMemberships counts first so
// that it never passes more.
void UserEditor::storeMemberships(const std::vector<NameString>& names)
{
    for (NameString& slot : m_buffer.Groups)
        slot.clear();
    for (std::size_t i = 0; i < names.size() && i < kMaxMemberships; ++i)
        m_buffer.Groups[i].assign(names[i].text());
}

std::vector<std::string> UserEditor::memberships() const
{
    std::vector<std::string> texts;
    for (const NameString& name : membershipNames())
        texts.push_back(name.text());
    return texts;
}

// A failed read of the working group file, once reported, offers nothing. Chosen indices outside
// the list and names already held are skipped, and so are names past the limit. For example, with
// one slot free and three new choices, the first is added, the other two are refused and the limit
// message appears once.
void UserEditor::addMemberships()
{
    RecordRead<GroupRecord> groups = m_groups.readWorking();
    if (!report(groups.error))
        return;
    std::vector<std::string> choices;
    for (const GroupRecord& group : groups.records)
        choices.push_back(group.GroupName.text());
    std::optional<std::vector<std::size_t>> chosen = m_ui.chooseMany(kGroupSelectorCaption, "", choices);
    if (!chosen)
        return;
    std::vector<NameString> names = membershipNames();
    bool added = false;
    bool refused = false;
    for (std::size_t index : *chosen) {
        if (index >= groups.records.size())
            continue;
        const NameString& name = groups.records[index].GroupName;
        if (std::find(names.begin(), names.end(), name) != names.end())
            continue;
        if (names.size() >= kMaxMemberships) {
            refused = true;
            continue;
        }
        names.push_back(name);
        added = true;
    }
    storeMemberships(names);
    if (added)
        markChanged();
    if (refused)
        m_ui.message(kMessageCaption, kMembershipLimitText, platform::UiButtons::Ok, platform::UiIcon::Warning);
}

// The positions refer to memberships(), which lists the used slots in the same order as
// membershipNames, so position i names the same group in both. When no position matches, nothing
// is stored or marked.
void UserEditor::removeMemberships(const std::vector<std::size_t>& shownIndices)
{
    std::vector<NameString> names = membershipNames();
    std::vector<NameString> kept;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (std::find(shownIndices.begin(), shownIndices.end(), i) == shownIndices.end())
            kept.push_back(names[i]);
    if (kept.size() == names.size())
        return;
    storeMemberships(kept);
    // A removal marks the editor changed, so that Save (and shut-down) take it.
    markChanged();
}

// The buffer takes the new state before the question, and a No answer puts it back to false. With
// the warnings turned off, checking the box is accepted without a question.
void UserEditor::setSuperUser(bool checked)
{
    const bool before = m_buffer.SuperUser;
    m_buffer.SuperUser = checked;
    if (checked && m_showSuperUserWarnings &&
        m_ui.message("Warning", kSuperUserWarningText, platform::UiButtons::YesNo, platform::UiIcon::Warning) ==
            platform::UiAnswer::No)
        m_buffer.SuperUser = false; // the box is unchecked again
    // Every change that stays marks the editor changed, so that taking
    // SuperUser away is saved too.
    if (m_buffer.SuperUser != before)
        markChanged();
}

} // namespace vesk2::admin
