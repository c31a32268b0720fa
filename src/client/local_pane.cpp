// The local pane over the file system.

#include "client/local_pane.h"

#include "platform/file_system.h"
#include "platform/local_folder.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace vesk2::client {

namespace {

// Only ASCII letters are raised, so names sort without regard to case only for ASCII; other bytes
// compare by their char value.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The type column: a folder, or the file's extension.
std::string typeOf(const LocalItem& item)
{
    if (item.isDirectory)
        return {};
    // A leading dot is no extension: ".profile" has no type, "a.tar.gz" gives "GZ", and "notes."
    // gives an empty type.
    const std::size_t dot = item.name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : upper(item.name.substr(dot + 1));
}

} // namespace

// ("/", "a") gives "/a", ("/home", "a") gives "/home/a", and an empty folder gives "/a".
std::string joinLocalPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

LocalPaneModel::LocalPaneModel(std::string trashDir) : m_trashDir(std::move(trashDir)) {}

void LocalPaneModel::navigate(const std::string& folder)
{
    m_folder = folder;
    // Trailing slashes are removed but a lone "/" stays, so "/tmp//" becomes "/tmp" and "///"
    // becomes "/".
    while (m_folder.size() > 1 && m_folder.back() == '/')
        m_folder.pop_back();
    // load() appends, so the old items must be cleared first; refresh() does the same.
    m_items.clear();
    load();
}

void LocalPaneModel::refresh()
{
    // Selection is carried over by name, so an item renamed on disk comes back unselected.
    std::set<std::string> selected;
    for (const LocalItem& item : m_items)
        if (item.selected)
            selected.insert(item.name);
    m_items.clear();
    load();
    for (LocalItem& item : m_items)
        item.selected = selected.count(item.name) > 0;
}

void LocalPaneModel::load()
{
    for (const platform::DirEntry& e : platform::findFiles(joinLocalPath(m_folder, "*"))) {
        if (e.name == "." || e.name == "..")
            continue;
        m_items.push_back({e.name, e.isDirectory, e.size, e.modified, false});
    }
    order();
}

void LocalPaneModel::selectAll()
{
    for (LocalItem& item : m_items)
        item.selected = true;
}

std::optional<std::size_t> LocalPaneModel::findItem(const std::string& name) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].name == name)
            return i;
    return std::nullopt;
}

std::vector<std::string> LocalPaneModel::deleteSelection()
{
    std::vector<std::string> errors;
    // An empty trashDir falls back to the home trash; if that is unknown, every selected item
    // fails with "no trash folder" and nothing moves.
    const std::optional<std::string> trash =
        m_trashDir.empty() ? platform::homeTrashDirectory() : std::optional<std::string>(m_trashDir);
    for (const LocalItem& item : m_items) {
        if (!item.selected)
            continue;
        const std::string error = trash ? platform::moveToTrash(joinLocalPath(m_folder, item.name), *trash)
                                        : std::string("no trash folder");
        if (!error.empty())
            errors.push_back(item.name + ": " + error);
    }
    // The refresh drops the moved items; items that failed are still listed and, being selected,
    // stay selected.
    refresh();
    return errors;
}

void LocalPaneModel::sortBy(TLocalSortColumn column, bool descending)
{
    m_sortColumn = column;
    m_descending = descending;
    order();
}

void LocalPaneModel::order()
{
    // Each key ties on the uppercased name, and stable_sort keeps items equal in both (say "a" and
    // "A" by name) in their previous order.
    auto less = [this](const LocalItem& a, const LocalItem& b) {
        const std::string an = upper(a.name);
        const std::string bn = upper(b.name);
        switch (m_sortColumn) {
        case lsoSize:
            return std::tie(a.size, an) < std::tie(b.size, bn);
        case lsoType:
            return std::make_tuple(typeOf(a), an) < std::make_tuple(typeOf(b), bn);
        case lsoDate:
            return std::tie(a.modified, an) < std::tie(b.modified, bn);
        case lsoName:
            break;
        }
        return an < bn;
    };
    std::stable_sort(m_items.begin(), m_items.end(), [&](const LocalItem& a, const LocalItem& b) {
        // Folders come first even when descending, because only the less call below swaps its
        // arguments.
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return m_descending ? less(b, a) : less(a, b);
    });
}

} // namespace vesk2::client
