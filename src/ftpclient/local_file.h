#pragma once
// The local side of a transfer: the file a download writes or an upload reads,
// and the rule that keeps downloads inside the folder they were meant for.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace vesk2::ftpclient {

class TLocalFile {
public:
    TLocalFile() = default;
    ~TLocalFile() { close(); }
    TLocalFile(const TLocalFile&) = delete;
    TLocalFile& operator=(const TLocalFile&) = delete;

    // A download. Checks now, without touching anything, that `path` can be
    // written: an existing file that opens for writing (not a directory and
    // not a FIFO), or a new file in an existing folder; with `offset` > 0 the
    // file must exist. The file itself is opened only when the data starts
    // (the first write, or materialize()): then a new download creates or
    // truncates it, and a resumed one opens it at `offset` without
    // truncating. A download that ends before any data therefore leaves the
    // local file as it was.
    bool prepareWrite(const std::string& path, std::int64_t offset);
    // Opens a prepared download now: its data starts, or it arrived whole and
    // empty. True when the file is open or nothing is prepared; false when it
    // could not be opened.
    bool materialize();
    // An upload: opens the file for reading, positioned at `offset` when > 0.
    bool openForRead(const std::string& path, std::int64_t offset);

    // Open, or prepared for a download that the first write opens.
    bool isOpen() const { return m_file != nullptr || m_prepared; }
    // Writes all n bytes (opening a prepared download first); false on failure.
    bool write(const void* data, std::size_t n);
    // Reads up to n bytes: the count read (0 at the end), nullopt on failure.
    std::optional<std::size_t> read(void* data, std::size_t n);
    // Closes the file, and forgets a prepared download that was never opened
    // (its file stays untouched); false when buffered bytes could not be
    // written.
    bool close();

private:
    std::FILE* m_file = nullptr;
    // A prepared download: the path and offset its first write opens.
    bool m_prepared = false;
    std::string m_preparedPath;
    std::int64_t m_preparedOffset = 0;
};

// The size of a local file, -1 when there is none.
std::int64_t localFileSize(const std::string& path);

// A remote name may name a local file only when it is one plain component:
// not empty, no "/" and no NUL in it, and not "." or "..".
bool isSafeRemoteName(std::string_view remoteName);

// The local path for a remote name inside `folder` (with or without a
// trailing "/"); nullopt for a name that isSafeRemoteName refuses.
std::optional<std::string> localPathFor(const std::string& folder, std::string_view remoteName);

} // namespace vesk2::ftpclient
