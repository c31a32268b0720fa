#pragma once
// RemoteDirHistory: the items of the remote path box, the remote directories
// visited in this session, kept sorted and without duplicates (exact,
// case-sensitive comparison). The box's text is the current remote directory.

#include <string>
#include <vector>

namespace vesk2::client {

class RemoteDirHistory {
public:
    // Adds the directory unless it is already an item.
    void add(const std::string& directory);
    bool contains(const std::string& directory) const;
    const std::vector<std::string>& items() const { return m_items; }

    // The box's text: where the server is now.
    const std::string& text() const { return m_text; }
    void setText(std::string text) { m_text = std::move(text); }

    void clear();

private:
    std::vector<std::string> m_items; // sorted by byte order
    std::string m_text;
};

} // namespace vesk2::client
