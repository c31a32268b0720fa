#pragma once
// The ".queue" file: one CR LF line per entry with the seven fields Local,
// LocalSize, Direction, Remote, RemoteSize, Host and Status, separated by the
// queue's delimiter (",", unless a loaded file chose another). No header, and
// the kind is not stored: a loaded entry is a directory exactly when its
// RemoteSize is "<DIR>".

#include "client/queue_entry.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk2::client {

inline constexpr char kDefaultQueueDelimiter = ',';
inline constexpr char kQueueExtension[] = ".queue";
// The filter of the Save Queue and Load Queue file dialogs.
inline constexpr char kQueueFileFilter[] = "Queue Files (*.queue)|*.queue|All Files (*.*)|*.*";

// The delimiter of a file whose first two lines are given: of ",", ";", "#",
// TAB and "|" (in this order), the first that occurs equally often in both
// lines and more often than every earlier such candidate; a doubled character
// counts as none. "," when no candidate qualifies.
char detectQueueDelimiter(const std::string& line1, const std::string& line2);

// Cuts one line into fields. A field that begins with a double quote extends
// to the next double quote that is not doubled; the quotes are removed and a
// doubled quote inside stands for one.
std::vector<std::string> splitQueueLine(const std::string& line, char delimiter);

// The line of one entry, without its CR LF. A field is written as it is,
// except one that holds the delimiter or begins with a double quote: that one
// is quoted so that it loads back unchanged.
std::string queueLine(const QueueEntry& entry, char delimiter);

// The entry of one loaded line: kind 1 when RemoteSize is "<DIR>", else 2;
// missing fields are empty.
QueueEntry queueEntryFromLine(const std::string& line, char delimiter);

// The chosen name with ".queue" appended when it has no extension.
std::string queueFileName(const std::string& chosen);

// Writes the entries to `path`, readable by the owner only, through a
// temporary file and a rename. An empty list writes no file. Returns an error
// text, empty on success.
std::string saveQueueFile(const std::string& path, const std::vector<QueueEntry>& entries, char delimiter);

struct QueueFileLoad {
    std::vector<QueueEntry> entries;
    char delimiter = kDefaultQueueDelimiter; // the one in force afterwards
    std::string error;                       // empty when the file was read
};

// Reads the file at `path`. `delimiter` is the queue's delimiter when it has
// one; otherwise it is detected from the first two lines (from the one line
// twice, in a file of one line).
QueueFileLoad loadQueueFile(const std::string& path, std::optional<char> delimiter);

} // namespace vesk2::client
