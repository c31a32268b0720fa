/*
 * Parses INI text into ordered sections of key/value entries, writes them back out, and edits raw
 * INI text in place while keeping every byte it does not touch. parse() and applyIniChanges() both
 * read lines through splitTextLines() and classifyLine(), so an in-place edit lands on exactly the
 * line that parsing takes a value from. encodeValue() and decodeValue() undo each other across
 * "=", which lets toText() and applyIniChanges() write values that read back unchanged.
 * loadIniFile() keeps the raw text next to the parsed file, so updateIniFile() can pass it to
 * applyIniChanges() and hand the result to writeIniText(), which writes a temporary file and
 * renames it.
 */
#include "settings/ini_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace vesk2::settings {

namespace {

// Only space and tab count as blanks; a CR or any other whitespace stays part of a name or value.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// ASCII-only lowering, so name matching never depends on the locale and bytes above 127 compare
// exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool hasLineBreak(std::string_view text)
{
    // The explicit length 3 keeps the NUL in the set; the bare literal would end at the NUL.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A name that passes can be written as a key or header and parsed back to itself: no blanks that
// trimming would drop, nothing that splits the line, and no first character that turns the line
// into a header or a comment.
bool validName(std::string_view name)
{
    return !name.empty() && trim(name).size() == name.size() && !hasLineBreak(name) && name.front() != '[' &&
           name.front() != ';';
}

// The value as it must stand after "=" to be read back as `value`.
std::string encodeValue(std::string_view value)
{
    // Line breaks and NULs become blanks, so the written value stays on its one line.
    std::string text(value);
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    // Quotes are added only where decodeValue() would otherwise change the text: blanks at an end
    // would be trimmed, and a value already wrapped in quotes would lose them. " a" is written
    // inside quotes and read back as " a"; a value with its own pair of quotes gets a second pair,
    // of which decoding strips one.
    bool needsQuotes = !text.empty() && (isBlank(text.front()) || isBlank(text.back()) ||
                                         (text.size() >= 2 && text.front() == '"' && text.back() == '"'));
    return needsQuotes ? "\"" + text + "\"" : text;
}

std::string decodeValue(std::string_view raw)
{
    // One pair of quotes is stripped, and only when both ends are quotes; a lone quote at one end
    // stays.
    std::string_view value = trim(raw);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What one line means to the parser. Parsing and editing in place both go by
// it, so an edit always lands on the line that parsing reads.
struct LineMeaning {
    // BrokenSection is a "[" line with no "]" or with an empty name; it ends the current section
    // without starting another.
    enum class Kind { Ignored, Section, BrokenSection, Key };
    Kind kind = Kind::Ignored;
    std::string_view name; // Section: its name; Key: the key
    std::size_t valueAt = 0; // Key: where the value starts (after "=" and blanks)
};

// `line` without its line end (a CR before the LF already dropped).
LineMeaning classifyLine(std::string_view line)
{
    LineMeaning m;
    const std::string_view trimmed = trim(line);
    // Blank lines and ";" lines are comments to both parsing and editing.
    if (trimmed.empty() || trimmed.front() == ';')
        return m;
    if (trimmed.front() == '[') {
        // Text after the first "]" is ignored, so "[A] x" names section "A".
        const std::size_t close = trimmed.find(']');
        const std::string_view name = close == std::string_view::npos ? std::string_view()
                                                                       : trim(trimmed.substr(1, close - 1));
        m.kind = name.empty() ? LineMeaning::Kind::BrokenSection : LineMeaning::Kind::Section;
        m.name = name;
        return m;
    }
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos)
        return m;
    const std::string_view key = trim(trimmed.substr(0, equals));
    // A line starting with "=" has an empty key and is ignored.
    if (key.empty())
        return m;
    m.kind = LineMeaning::Kind::Key;
    m.name = key;
    // valueAt is measured in the untrimmed line, so a replacement keeps the leading blanks, the
    // key and the blanks around "=" byte for byte. For "  Port = 21" the trimmed text starts at 2
    // and "=" sits at 5 within it, so at = 8; the blank there is skipped, giving 9, the "2".
    std::size_t at = static_cast<std::size_t>(trimmed.data() - line.data()) + equals + 1;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    m.valueAt = at;
    return m;
}

// One line of a text: its bytes without the line end, and that line end.
struct TextLine {
    std::string_view body; // without CR LF or LF
    std::string_view end;  // "\r\n", "\n" or "" (the last line, unterminated)
};

// A CR moves into the line end only when it sits right before an LF; a lone CR, or one at the end
// of an unterminated last line, stays in the body. Text that ends in a line break yields no empty
// last line, and empty text yields no lines.
std::vector<TextLine> splitTextLines(std::string_view text)
{
    std::vector<TextLine> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view body = text.substr(0, lf);
        std::string_view end;
        if (lf != std::string_view::npos) {
            const bool cr = !body.empty() && body.back() == '\r';
            if (cr)
                body.remove_suffix(1);
            end = text.substr(body.size(), cr ? 2 : 1);
            text.remove_prefix(lf + 1);
        } else {
            text = {};
        }
        lines.push_back(TextLine{body, end});
    }
    return lines;
}

} // namespace

IniFile IniFile::parse(std::string_view text)
{
    IniFile file;
    // The byte-order mark is skipped so it does not become part of the first line.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());

    // current points into m_sections; it stays valid because m_sections grows only in the Section
    // case, which reassigns current right after the push_back.
    Section* current = nullptr;
    for (const TextLine& line : splitTextLines(text)) {
        const LineMeaning m = classifyLine(line.body);
        switch (m.kind) {
        case LineMeaning::Kind::Ignored:
            break;
        case LineMeaning::Kind::BrokenSection:
            current = nullptr; // a broken header: its keys belong to no section
            break;
        case LineMeaning::Kind::Section:
            // A repeated header, in any case, reopens the section it first named, so its later
            // keys join that section.
            current = file.findSectionMutable(m.name);
            if (current == nullptr) {
                file.m_sections.push_back(Section{std::string(m.name), {}});
                current = &file.m_sections.back();
            }
            break;
        case LineMeaning::Kind::Key: {
            // Keys before the first header or after a broken one are dropped.
            if (current == nullptr)
                break;
            const bool known = std::any_of(current->entries.begin(), current->entries.end(),
                                           [&](const Entry& e) { return equalNoCase(e.key, m.name); });
            // The first line of a key wins; later duplicates in any block of the section are
            // skipped.
            if (!known)
                current->entries.push_back(Entry{std::string(m.name), decodeValue(line.body.substr(m.valueAt))});
            break;
        }
        }
    }
    return file;
}

std::string applyIniChanges(std::string_view text, const std::vector<IniChange>& requested)
{
    // Invalid names are dropped, and duplicates (compared without case) are merged into the first
    // change's slot with the later value, so each section/key pair appears once and each done flag
    // stands for one key.
    std::vector<IniChange> changes;
    for (const IniChange& c : requested) {
        if (!IniFile::validSectionName(c.section) || !IniFile::validKeyName(c.key))
            continue;
        auto same = std::find_if(changes.begin(), changes.end(), [&](const IniChange& d) {
            return equalNoCase(d.section, c.section) && equalNoCase(d.key, c.key);
        });
        if (same != changes.end())
            same->value = c.value;
        else
            changes.push_back(c);
    }

    std::string out;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        out += kByteOrderMark;
        text.remove_prefix(kByteOrderMark.size());
    }
    // start marks where the text proper begins, so a byte-order mark does not count as content
    // when separators for new sections are chosen.
    const std::size_t start = out.size();
    const std::vector<TextLine> lines = splitTextLines(text);
    // New lines copy the first line's ending: CRLF only when the first line ends in CRLF,
    // otherwise LF, which also covers empty text and a single unterminated line.
    const std::string eol = !lines.empty() && lines.front().end == "\r\n" ? "\r\n" : "\n";

    // The first block of each section, and the line after which its new keys go.
    struct Anchor {
        std::string section;
        std::size_t after;
    };
    std::vector<Anchor> anchors;
    std::vector<std::string> replaced(lines.size());
    std::vector<bool> isReplaced(lines.size(), false);
    std::vector<bool> done(changes.size(), false);
    std::string current;
    // inSection mirrors parse()'s current being non-null: keys before any header or after a broken
    // one are neither replaced nor used as anchors.
    bool inSection = false;
    std::optional<std::size_t> firstBlock; // index in anchors while in a section's first block
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineMeaning m = classifyLine(lines[i].body);
        if (m.kind == LineMeaning::Kind::BrokenSection) {
            inSection = false;
            firstBlock.reset();
        } else if (m.kind == LineMeaning::Kind::Section) {
            current = std::string(m.name);
            inSection = true;
            auto known = std::find_if(anchors.begin(), anchors.end(),
                                      [&](const Anchor& a) { return equalNoCase(a.section, current); });
            // A later block of an already-seen section gets no anchor of its own and stops moving
            // the first block's anchor.
            firstBlock.reset();
            if (known == anchors.end()) {
                firstBlock = anchors.size();
                anchors.push_back(Anchor{current, i});
            }
        } else if (m.kind == LineMeaning::Kind::Key && inSection) {
            // The anchor follows key lines only, so new keys go right after the last key of the
            // first block, ahead of any trailing comments or blank lines; in a section with no
            // keys it stays on the header.
            if (firstBlock)
                anchors[*firstBlock].after = i;
            for (std::size_t j = 0; j < changes.size(); ++j) {
                // The first line of a key is the one parsing reads; later ones stay.
                if (done[j] || !equalNoCase(changes[j].section, current) || !equalNoCase(changes[j].key, m.name))
                    continue;
                // Everything before the value is kept and the rest of the line, trailing blanks
                // included, is replaced; the line end is written separately in the next pass.
                replaced[i] = std::string(lines[i].body.substr(0, m.valueAt)) + encodeValue(changes[j].value);
                isReplaced[i] = true;
                done[j] = true;
            }
        }
    }

    // Added keys keep the change's own spelling and use the text's line ending.
    auto keyLine = [&](const IniChange& c) { return c.key + '=' + encodeValue(c.value) + eol; };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += isReplaced[i] ? std::string_view(replaced[i]) : lines[i].body;
        std::string added;
        for (const Anchor& a : anchors)
            if (a.after == i)
                for (std::size_t j = 0; j < changes.size(); ++j)
                    if (!done[j] && equalNoCase(changes[j].section, a.section)) {
                        added += keyLine(changes[j]);
                        done[j] = true;
                    }
        // An unterminated last line gets a line end only when keys follow it; otherwise the
        // missing final line break is kept. For "[A]\nx=1" with A.y=2 the output is
        // "[A]\nx=1\ny=2\n".
        out += lines[i].end.empty() && !added.empty() ? std::string_view(eol) : lines[i].end;
        out += added;
    }

    // Sections the text lacks, in the order of their first change.
    for (std::size_t j = 0; j < changes.size(); ++j) {
        if (done[j])
            continue;
        // Separators are added only when the text past any byte-order mark has content; for an
        // empty file the output starts directly with the header.
        if (out.size() > start) {
            // A blank line between sections, as toText() writes them.
            if (out.back() != '\n')
                out += eol;
            // No second blank line is added when the text already ends in an empty line, or when
            // its whole content is one line break.
            if (!out.ends_with("\n\n") && !out.ends_with("\n\r\n") && out.size() - start > eol.size())
                out += eol;
        }
        // The new section takes the spelling of its first remaining change, and all of its
        // remaining changes follow in request order, each marked done so the outer loop skips
        // them.
        out += '[' + changes[j].section + ']' + eol;
        for (std::size_t k = j; k < changes.size(); ++k)
            if (!done[k] && equalNoCase(changes[k].section, changes[j].section)) {
                out += keyLine(changes[k]);
                done[k] = true;
            }
    }
    return out;
}

std::string IniFile::toText() const
{
    // Only LF is written and no byte-order mark; an empty IniFile gives an empty string, and a
    // section with no entries still gets its header.
    std::string text;
    for (const Section& section : m_sections) {
        if (!text.empty())
            text += '\n';
        text += '[' + section.name + "]\n";
        for (const Entry& entry : section.entries)
            text += entry.key + '=' + encodeValue(entry.value) + '\n';
    }
    return text;
}

const IniFile::Section* IniFile::findSection(std::string_view section) const
{
    auto it = std::find_if(m_sections.begin(), m_sections.end(),
                           [&](const Section& s) { return equalNoCase(s.name, section); });
    return it == m_sections.end() ? nullptr : &*it;
}

IniFile::Section* IniFile::findSectionMutable(std::string_view section)
{
    // Reuses the const lookup and casts the result back, which is valid because *this is non-const
    // in this overload.
    return const_cast<Section*>(std::as_const(*this).findSection(section));
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const
{
    const Section* found = findSection(section);
    if (found == nullptr)
        return std::nullopt;
    // Returns the first matching entry; parse() and setValue() keep keys unique within a section.
    for (const Entry& entry : found->entries)
        if (equalNoCase(entry.key, key))
            return entry.value;
    return std::nullopt;
}

bool IniFile::validSectionName(std::string_view name)
{
    return validName(name) && name.find(']') == std::string_view::npos;
}

bool IniFile::validKeyName(std::string_view name) { return validName(name) && name.find('=') == std::string_view::npos; }

bool IniFile::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    // The value itself is not checked; toText() turns its line breaks into blanks when writing.
    if (!validSectionName(section) || !validKeyName(key))
        return false;
    Section* target = findSectionMutable(section);
    if (target == nullptr) {
        // A new section goes at the end, which keeps sections in the order they were first set.
        m_sections.push_back(Section{std::string(section), {}});
        target = &m_sections.back();
    }
    for (Entry& entry : target->entries) {
        if (equalNoCase(entry.key, key)) {
            entry.value = std::string(value);
            return true;
        }
    }
    target->entries.push_back(Entry{std::string(key), std::string(value)});
    return true;
}

bool IniFile::hasSection(std::string_view section) const { return findSection(section) != nullptr; }

bool IniFile::eraseSection(std::string_view section)
{
    // Removes only the first match; parse() and setValue() never create two sections whose names
    // match without case.
    auto it = std::find_if(m_sections.begin(), m_sections.end(),
                           [&](const Section& s) { return equalNoCase(s.name, section); });
    if (it == m_sections.end())
        return false;
    m_sections.erase(it);
    return true;
}

bool IniFile::eraseKey(std::string_view section, std::string_view key)
{
    Section* target = findSectionMutable(section);
    if (target == nullptr)
        return false;
    auto it = std::find_if(target->entries.begin(), target->entries.end(),
                           [&](const Entry& e) { return equalNoCase(e.key, key); });
    if (it == target->entries.end())
        return false;
    target->entries.erase(it);
    return true;
}

IniLoadResult loadIniFile(const std::string& path, std::size_t maxBytes)
{
    IniLoadResult result;
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    // Checked before ec, so a missing path gives Missing rather than Failed; every other early
    // return keeps the default Failed status.
    if (status.type() == fs::file_type::not_found) {
        result.status = IniLoadResult::Status::Missing;
        return result;
    }
    if (ec) {
        result.error = ec.message();
        return result;
    }
    if (!fs::is_regular_file(status)) {
        result.error = "not a regular file";
        return result;
    }
    std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        result.error = ec.message();
        return result;
    }
    // The size cap is applied before any byte is read.
    if (size > maxBytes) {
        result.error = "larger than " + std::to_string(maxBytes) + " bytes";
        return result;
    }

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.error = "cannot be opened for reading";
        return result;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        result.error = "read error";
        return result;
    }
    // Cut to what was actually read in case the file shrank after file_size(); only a bad stream
    // counts as an error, so a short read is accepted.
    text.resize(static_cast<std::size_t>(in.gcount()));
    result.file = IniFile::parse(text);
    result.text = std::move(text);
    result.status = IniLoadResult::Status::Loaded;
    return result;
}

namespace {

IniSaveResult writeIniText(const std::string& text, const std::string& path)
{
    IniSaveResult result;
    std::error_code ec;

    fs::path target(path);
    // A symbolic link is resolved so that the rename replaces its target and the link stays; if
    // resolving fails, the link path itself is used.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec)
            target = resolved;
    }
    if (target.has_parent_path()) {
        // The temporary file sits next to the target, so the later rename stays within one
        // directory.
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            result.error = "cannot create the directory " + target.parent_path().string() + ": " + ec.message();
            return result;
        }
    }
    if (fs::is_directory(target, ec)) {
        result.error = target.string() + " is a directory";
        return result;
    }

    fs::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            result.error = "cannot create " + temporary.string();
            return result;
        }
        // Permissions are narrowed to owner read and write before any text is written.
        fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        // close() flushes, so a failed write such as a full disk shows up here, and the partial
        // temporary file is removed.
        if (!out) {
            fs::remove(temporary, ec);
            result.error = "cannot write " + temporary.string();
            return result;
        }
    }
    // rename() replaces an existing target, so the old file stays in place until the new text is
    // complete.
    fs::rename(temporary, target, ec);
    if (ec) {
        result.error = "cannot replace " + target.string() + ": " + ec.message();
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace

IniSaveResult saveIniFile(const IniFile& file, const std::string& path) { return writeIniText(file.toText(), path); }

IniSaveResult updateIniFile(const std::string& path, const std::vector<IniChange>& changes, std::size_t maxBytes)
{
    IniLoadResult existing = loadIniFile(path, maxBytes);
    // With Missing the text is empty and the file is made of new sections only; with Failed the
    // file is not touched.
    if (existing.status == IniLoadResult::Status::Failed)
        return IniSaveResult{false, "the existing file " + path + " cannot be read (" + existing.error +
                                        ") and was left as it is"};
    return writeIniText(applyIniChanges(existing.text, changes), path);
}

} // namespace vesk2::settings
