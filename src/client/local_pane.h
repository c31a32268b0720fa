#pragma once
// The local file pane: a folder of the local file system as the pane shows it,
// with its items' names and selection. The window's shell list binds to this
// model; the browsing commands and the transfer queue use it.

#include "client/session_parts.h"
#include "platform/clock.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk2::client {

// What the browsing commands need of the local pane.
class LocalFilePane : public LocalPane {
public:
    // The folder shown, without a trailing "/" (except "/" itself).
    virtual std::string folder() const = 0;
    virtual std::size_t itemCount() const = 0;
    virtual const std::string& itemName(std::size_t index) const = 0;
    virtual bool isSelected(std::size_t index) const = 0;
    virtual void select(std::size_t index, bool selected) = 0;
    virtual void selectAll() = 0;
    // Reads the folder again; selected items that are still there stay selected.
    virtual void refresh() = 0;
    // The item of exactly this name (case-sensitive).
    virtual std::optional<std::size_t> findItem(const std::string& name) const = 0;
    // The shell's "delete" verb on the selection: every selected item goes to
    // the trash (never deleted outright), then the pane is refreshed. Returns
    // one error text per item that stayed.
    virtual std::vector<std::string> deleteSelection() = 0;
};

// The Sorting menu's columns of the local list.
enum TLocalSortColumn : int { lsoName = 1, lsoSize = 2, lsoType = 3, lsoDate = 4 };

// One item of the local pane.
struct LocalItem {
    std::string name;
    bool isDirectory = false;
    std::int64_t size = 0;
    platform::TimePoint modified{};
    bool selected = false;
};

// The local pane over the file system.
class LocalPaneModel final : public LocalFilePane {
public:
    // `trashDir`: where "delete" moves items (the freedesktop home trash when
    // empty).
    explicit LocalPaneModel(std::string trashDir = {});

    void navigate(const std::string& folder) override;
    std::string folder() const override { return m_folder; }
    std::size_t itemCount() const override { return m_items.size(); }
    const std::string& itemName(std::size_t index) const override { return m_items.at(index).name; }
    bool isSelected(std::size_t index) const override { return m_items.at(index).selected; }
    void select(std::size_t index, bool selected) override { m_items.at(index).selected = selected; }
    void selectAll() override;
    void refresh() override;
    std::optional<std::size_t> findItem(const std::string& name) const override;
    std::vector<std::string> deleteSelection() override;

    const std::vector<LocalItem>& items() const { return m_items; }

    // The Sorting menu: orders the items by the column, descending when asked.
    // Folders come before files either way.
    void sortBy(TLocalSortColumn column, bool descending);
    TLocalSortColumn sortColumn() const { return m_sortColumn; }
    bool sortDescending() const { return m_descending; }

    // Long Listing (details) or Short Listing (a plain list).
    bool LongListing = true;

private:
    void load();
    void order();

    std::string m_trashDir;
    std::string m_folder;
    std::vector<LocalItem> m_items;
    TLocalSortColumn m_sortColumn = lsoName;
    bool m_descending = false;
};

// A folder and a name joined with exactly one "/" between them.
std::string joinLocalPath(const std::string& folder, const std::string& name);

} // namespace vesk2::client
