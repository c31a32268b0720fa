#pragma once
// What the local file pane needs of the file system beyond directory search:
// making a directory, and the shell's "delete" verb, which moves an entry to
// the freedesktop trash and never deletes it outright.
//
// None of these functions throws.

#include <optional>
#include <string>

namespace vesk2::platform {

// Makes one directory (its parent must exist); false when it could not be
// made (also: something of that name is there).
bool makeDirectory(const std::string& path);

// The home trash of the freedesktop trash rules: $XDG_DATA_HOME/Trash, or
// ~/.local/share/Trash; nullopt when neither names a place.
std::optional<std::string> homeTrashDirectory();

// Moves the file, directory or link at `path` into the trash directory
// `trashDir` (its "files" and "info" folders are made when missing): the entry
// goes to files/NAME, and info/NAME.trashinfo records where it came from and
// when, so a file manager can restore it. NAME is the entry's own name, made
// unique with ".2", ".3", ... Returns an error text, empty on success. An
// entry that cannot be renamed into the trash (another file system) stays
// where it is.
std::string moveToTrash(const std::string& path, const std::string& trashDir);

} // namespace vesk2::platform
