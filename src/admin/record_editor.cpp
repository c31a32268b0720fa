/*
 * Implements the generic editor behind the user and group pages, working over a RecordStore. It
 * keeps the working name list, a buffer holding a copy of the selected record, the shown index of
 * the selected access entry and a changed flag. Field edits change only the buffer. flush writes
 * the buffer to the working file and runs before any action that replaces the buffer or reads
 * records back, while save flushes and then saves the store. The explicit instantiations at the
 * end make the templates available for UserRecord and GroupRecord only.
 */
#include "admin/record_editor.h"

#include <algorithm>

namespace vesk2::admin {

template <class Record>
RecordEditor<Record>::RecordEditor(RecordStore<Record>& store, platform::Ui& ui, const EditorTexts& texts)
    : m_ui(ui)
    , m_store(store)
    , m_texts(texts)
{
}

template <class Record>
bool RecordEditor<Record>::report(const std::string& error)
{
    // Empty error text means success; any other text is shown as an error dialog and gives false.
    if (error.empty())
        return true;
    m_ui.message(kMessageCaption, error, platform::UiButtons::Ok, platform::UiIcon::Error);
    return false;
}

template <class Record>
bool RecordEditor<Record>::acceptText(const TextField& field, const std::string& text)
{
    const std::string refusal = fieldRefusal(field, text);
    if (refusal.empty())
        return true;
    m_ui.message(kMessageCaption, refusal, platform::UiButtons::Ok, platform::UiIcon::Warning);
    return false;
}

template <class Record>
void RecordEditor<Record>::clearBuffer()
{
    m_buffer = Record{};
    m_selectedAccess.reset();
}

template <class Record>
void RecordEditor<Record>::reloadList()
{
    // A load error is shown, yet the names the load returned still replace the list.
    NameList list = m_store.loadList();
    report(list.error);
    m_names = std::move(list.names);
}

template <class Record>
std::vector<std::string> RecordEditor<Record>::names() const
{
    std::vector<std::string> texts;
    for (const NameString& name : m_names)
        texts.push_back(name.text());
    return texts;
}

template <class Record>
std::optional<std::size_t> RecordEditor<Record>::selectedIndex() const
{
    // An empty key means no record is selected.
    if (m_buffer.key().empty())
        return std::nullopt;
    auto it = std::find(m_names.begin(), m_names.end(), m_buffer.key());
    // A buffered record missing from the reloaded list, for example one removed from the file,
    // also counts as no selection.
    if (it == m_names.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - m_names.begin());
}

template <class Record>
bool RecordEditor<Record>::flush()
{
    return report(m_store.flush(m_buffer));
}

template <class Record>
void RecordEditor<Record>::reloadFromFiles()
{
    reloadList();
    // While m_changed is set the buffer is kept as it is, so unsaved edits are not overwritten
    // from the file.
    if (m_changed || m_buffer.key().empty())
        return;
    std::optional<Record> record = m_store.find(m_buffer.key());
    if (!record) {
        clearBuffer();
        return;
    }
    m_buffer = *record;
    // A shown access index beyond the reloaded entries is dropped.
    if (m_selectedAccess && *m_selectedAccess >= usedSlots().size())
        m_selectedAccess.reset();
}

template <class Record>
bool RecordEditor<Record>::select(std::size_t index)
{
    // A failed flush keeps the current record in the buffer and refuses the switch.
    if (!flush())
        return false;
    m_selectedAccess.reset();
    // An index past the list keeps the buffer but drops the access selection.
    if (index >= m_names.size())
        return true;
    std::optional<Record> record = m_store.find(m_names[index]);
    if (!record) {
        clearBuffer();
        return true;
    }
    m_buffer = *record;
    // The first entry's rights are shown when it is used.
    if (!usedSlots().empty())
        m_selectedAccess = 0;
    return true;
}

template <class Record>
bool RecordEditor<Record>::nameTaken(const NameString& name, bool& failed)
{
    // Reads the working file rather than m_names, so names added since the list was loaded count
    // too; on a read error `failed` is set once the error has been shown.
    RecordRead<Record> read = m_store.readWorking();
    failed = !report(read.error);
    return std::any_of(read.records.begin(), read.records.end(),
                       [&](const Record& r) { return r.key() == name; });
}

template <class Record>
void RecordEditor<Record>::createNew()
{
    // The new record would take the buffer's place: edits that did not reach
    // the working file stay where they are.
    if (!flush())
        return;
    std::optional<std::string> answer = m_ui.prompt(m_texts.newCaption, m_texts.newLabel, "");
    if (!answer || answer->empty() || !acceptText(m_texts.name, *answer))
        return;
    Record record{};
    record.key().assign(*answer);
    bool failed = false;
    if (nameTaken(record.key(), failed)) {
        m_ui.message(kMessageCaption, kNameMustBeUniqueText);
        return;
    }
    // A read failure stops here after its dialog, and confirmNewName can still decline.
    if (failed || !confirmNewName(*answer))
        return;
    if (!report(m_store.append(record)))
        return;
    // The new record becomes the buffer, unlike a clone, which leaves the buffer on the original.
    m_buffer = record;
    m_selectedAccess.reset();
    reloadList();
    markChanged();
}

template <class Record>
void RecordEditor<Record>::cloneSelected()
{
    flush();
    std::optional<std::size_t> selected = selectedIndex();
    if (!selected)
        return;
    std::optional<std::string> answer = m_ui.prompt(m_texts.cloneCaption, m_texts.cloneLabel, "");
    if (!answer || answer->empty() || !acceptText(m_texts.name, *answer))
        return;
    // The clone is fetched from the store by the selected name after the flush has run, not copied
    // from the buffer.
    std::optional<Record> clone = m_store.find(m_names[*selected]);
    if (!clone)
        return;
    clone->key().assign(*answer);
    bool failed = false;
    if (nameTaken(clone->key(), failed)) {
        m_ui.message(kMessageCaption, kNameExistsText);
        return;
    }
    if (failed)
        return;
    prepareClone(*clone);
    if (!report(m_store.append(*clone)))
        return;
    reloadList();
    markChanged();
}

template <class Record>
void RecordEditor<Record>::renameSelected()
{
    flush();
    std::optional<std::size_t> selected = selectedIndex();
    if (!selected)
        return;
    std::optional<std::string> answer = m_ui.prompt(m_texts.renameCaption, m_texts.renameLabel, "");
    if (!answer || answer->empty() || !acceptText(m_texts.name, *answer))
        return;
    const NameString oldName = m_names[*selected];
    if (!report(m_store.renameFirst(oldName, *answer)))
        return;
    // The buffer is the renamed record: it keeps following it, so that later
    // edits are flushed to the record under its new name.
    if (m_buffer.key() == oldName)
        m_buffer.key().assign(*answer);
    reloadList();
    markChanged();
}

template <class Record>
void RecordEditor<Record>::deleteSelected()
{
    flush();
    std::optional<std::size_t> selected = selectedIndex();
    if (m_names.empty() || !selected)
        return;
    const NameString victim = m_names[*selected];
    // A store error is shown, but the buffer and the list are still updated.
    report(m_store.removeAll(victim));
    if (m_buffer.key() == victim)
        clearBuffer();
    reloadList();
    markChanged();
}

template <class Record>
bool RecordEditor<Record>::save()
{
    // A Save that failed stays to be done (and is tried again at shut-down);
    // without the flush the saved file would miss the edit buffer.
    m_changed = true;
    if (!flush() || !report(m_store.save()))
        return false;
    m_changed = false;
    return true;
}

template <class Record>
void RecordEditor<Record>::discard()
{
    // Pending buffer edits are thrown away along with the store's working changes; the buffer is
    // emptied last.
    m_changed = false;
    report(m_store.discard());
    reloadList();
    clearBuffer();
}

template <class Record>
std::string RecordEditor<Record>::nameField() const
{
    if (m_buffer.key().empty())
        return kSelectFromListText;
    return m_buffer.key().text();
}

template <class Record>
bool RecordEditor<Record>::setHomeDirectory(const std::string& text)
{
    // A refused text leaves the buffer unchanged and unmarked.
    if (!acceptText(kHomeDirectoryField, text))
        return false;
    m_buffer.HomeDirectory.assign(text);
    markChanged();
    return true;
}

template <class Record>
void RecordEditor<Record>::browseHomeDirectory()
{
    // The folder dialog opens at the current home, and the chosen folder still has to pass the
    // home directory field check.
    if (std::optional<std::string> folder = m_ui.chooseFolder(kBrowseFolderCaption, homeDirectory()))
        setHomeDirectory(*folder);
}

template <class Record>
void RecordEditor<Record>::setEnabled(bool on)
{
    m_buffer.Enabled = on;
    markChanged();
}

template <class Record>
std::vector<std::size_t> RecordEditor<Record>::usedSlots() const
{
    // Maps shown positions to slots: with slots 0 and 3 used this gives {0, 3}, so shown entry 1
    // is slot 3.
    std::vector<std::size_t> slots;
    for (std::size_t i = 0; i < m_buffer.Access.size(); ++i)
        if (m_buffer.Access[i].used())
            slots.push_back(i);
    return slots;
}

template <class Record>
std::vector<std::string> RecordEditor<Record>::accessPaths() const
{
    std::vector<std::string> paths;
    for (std::size_t slot : usedSlots())
        paths.push_back(m_buffer.Access[slot].Path.text());
    return paths;
}

template <class Record>
void RecordEditor<Record>::addAccessEntry()
{
    if (usedSlots().size() >= kMaxAccessEntries) {
        m_ui.message(kMessageCaption, kAccessLimitText, platform::UiButtons::Ok, platform::UiIcon::Warning);
        return;
    }
    std::optional<std::string> folder = m_ui.chooseFolder(kBrowseFolderCaption, "");
    if (!folder || folder->empty() || !acceptText(kAccessPathField, *folder))
        return;
    // The new entry takes the first unused slot and starts from a default entry, so no rights
    // carry over from that slot's earlier contents.
    auto free = std::find_if(m_buffer.Access.begin(), m_buffer.Access.end(),
                             [](const AccessEntry& e) { return !e.used(); });
    *free = AccessEntry{};
    free->Path.assign(*folder);
    m_selectedAccess.reset();
    markChanged();
}

template <class Record>
void RecordEditor<Record>::selectAccessEntry(std::size_t shownIndex)
{
    // An index beyond the shown entries is ignored and keeps the current selection.
    if (shownIndex < usedSlots().size())
        m_selectedAccess = shownIndex;
}

template <class Record>
std::array<bool, kRightCount> RecordEditor<Record>::shownRights() const
{
    std::array<bool, kRightCount> rights{};
    // With no entry selected, every right shows as off.
    if (m_selectedAccess) {
        const AccessEntry& entry = m_buffer.Access[usedSlots()[*m_selectedAccess]];
        for (std::size_t r = 0; r < kRightCount; ++r)
            rights[r] = entry.right(static_cast<Right>(r));
    }
    return rights;
}

template <class Record>
void RecordEditor<Record>::setRight(Right right, bool on)
{
    // With no entry selected, nothing changes and nothing is marked.
    if (!m_selectedAccess)
        return;
    m_buffer.Access[usedSlots()[*m_selectedAccess]].setRight(right, on);
    markChanged();
}

template <class Record>
void RecordEditor<Record>::removeAccessEntry()
{
    if (!m_selectedAccess)
        return;
    AccessList& access = m_buffer.Access;
    const std::size_t slot = usedSlots()[*m_selectedAccess];
    // Later slots shift down by one and the last slot is blanked, so the remaining entries keep
    // their order: removing B from A, B, C leaves A, C.
    std::move(access.begin() + static_cast<std::ptrdiff_t>(slot) + 1, access.end(),
              access.begin() + static_cast<std::ptrdiff_t>(slot));
    access.back() = AccessEntry{};
    m_selectedAccess.reset();
    // A removal is a change like any other: without it Save would stay off
    // and the removal would be lost at the next start.
    markChanged();
}

template class RecordEditor<UserRecord>;
template class RecordEditor<GroupRecord>;

} // namespace vesk2::admin
