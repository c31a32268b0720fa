// The remote path box's items.

#include "client/remote_dir_history.h"

#include <algorithm>

namespace vesk2::client {

void RemoteDirHistory::add(const std::string& directory)
{
    // lower_bound finds the first item not below the directory. Inserting there keeps the byte
    // order, and the equality check keeps duplicates out.
    const auto at = std::lower_bound(m_items.begin(), m_items.end(), directory);
    if (at == m_items.end() || *at != directory)
        m_items.insert(at, directory);
}

bool RemoteDirHistory::contains(const std::string& directory) const
{
    return std::binary_search(m_items.begin(), m_items.end(), directory);
}

void RemoteDirHistory::clear()
{
    m_items.clear();
    // The box text is cleared too, so after clear() no current directory is shown.
    m_text.clear();
}

} // namespace vesk2::client
