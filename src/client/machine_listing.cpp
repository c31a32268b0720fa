// MLSD entries and their rows.

#include "client/machine_listing.h"

#include "platform/clock.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>

namespace vesk2::client {

namespace {

// The facts end at the first "; " of a line; everything after it is the name, which may itself
// contain "; ".
constexpr std::string_view kFactsEnd = "; ";
// The most facts of one line that are looked at.
constexpr int kMaxFacts = 32;
// 19 digits hold every int64 value up to 9223372036854775807; parseSize still checks overflow,
// since 9999999999999999999 also has 19 digits.
constexpr std::size_t kMaxSizeDigits = 19;
constexpr std::size_t kMaxFractionDigits = 9;
constexpr std::size_t kMaxPermLength = 16;
// parsePerm lowers each letter before looking it up here, so upper-case permission letters are
// accepted too.
constexpr std::string_view kPermLetters = "acdeflmprw";
// Times outside these years are taken for a server's filler ("19700101000000"
// is a real time; "16010101000000" and "99991231235959" are not).
constexpr int kMinYear = 1900;
constexpr int kMaxYear = 2200;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerText(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

std::optional<std::int64_t> parseSize(std::string_view value)
{
    if (value.empty() || value.size() > kMaxSizeDigits)
        return std::nullopt;
    std::int64_t n = 0;
    for (char c : value) {
        if (!isDigit(c))
            return std::nullopt;
        const int digit = c - '0';
        // Overflow test before multiplying: n * 10 + digit fits exactly when n is at most (max -
        // digit) / 10.
        if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// Only called with digits parseTime has already checked, at most 4 of them, so the int cannot
// overflow.
int number(std::string_view digits)
{
    int n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m)
{
    constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, which parseTime checks before calling; February has 29 days in a leap
    // year such as 2000 but not in 1900.
    return m == 2 && leapYear(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
std::int64_t daysFromCivil(int y, int m, int d)
{
    // Counts years from March so the leap day ends a year; for 2001-01-15, y becomes 2000, era 5,
    // yoe 0, doy 320, so 730485 + 320 - 719468 = 11337 days.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "YYYYMMDDHHMMSS" with an optional "." and fraction, a real date and time.
std::optional<std::int64_t> parseTime(std::string_view value)
{
    constexpr std::size_t kDigits = 14;
    if (value.size() < kDigits)
        return std::nullopt;
    for (std::size_t i = 0; i < kDigits; ++i)
        if (!isDigit(value[i]))
            return std::nullopt;
    const std::string_view fraction = value.substr(kDigits);
    // The fraction, when present, must be "." and 1 to 9 digits; it is checked but not used, so
    // times are whole seconds.
    if (!fraction.empty()) {
        if (fraction.front() != '.' || fraction.size() < 2 || fraction.size() > kMaxFractionDigits + 1)
            return std::nullopt;
        for (char c : fraction.substr(1))
            if (!isDigit(c))
                return std::nullopt;
    }
    const int year = number(value.substr(0, 4));
    const int month = number(value.substr(4, 2));
    const int day = number(value.substr(6, 2));
    const int hour = number(value.substr(8, 2));
    const int minute = number(value.substr(10, 2));
    const int second = number(value.substr(12, 2));
    // A leap second is shown as the last second of its minute.
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;
    // For "20010115130000": 11337 days * 86400 + 13 * 3600 = 979563600 seconds.
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + std::min(second, 59);
}

std::optional<std::string> parsePerm(std::string_view value)
{
    // An empty perm value passes and gives an empty string, which differs from having no perm
    // fact.
    if (value.size() > kMaxPermLength)
        return std::nullopt;
    for (char c : value)
        if (kPermLetters.find(lower(c)) == std::string_view::npos)
            return std::nullopt;
    return lowerText(value);
}

// The values of the type fact; a link's may name its target after ":".
struct TypeValue {
    std::string_view value;
    MachineEntryType type;
};
constexpr TypeValue kTypes[] = {
    {"file", MachineEntryType::file},
    {"dir", MachineEntryType::directory},
    {"cdir", MachineEntryType::currentDirectory},
    {"pdir", MachineEntryType::parentDirectory},
    {"os.unix=slink", MachineEntryType::link},
    {"os.unix=symlink", MachineEntryType::link},
};

MachineEntryType parseType(std::string_view value)
{
    const std::string type = lowerText(value);
    for (const TypeValue& known : kTypes) {
        const bool link = known.type == MachineEntryType::link;
        // A link type may carry ":target", so "os.unix=slink:/tmp" is a link; the index is in
        // range because an equal text was already matched, so a text that starts with the value is
        // longer than it.
        if (type == known.value || (link && startsWith(type, known.value) && type[known.value.size()] == ':'))
            return known.type;
    }
    // Unknown values, an empty one included, become other.
    return MachineEntryType::other;
}

} // namespace

std::optional<MachineEntry> parseMachineEntry(std::string_view line)
{
    const std::size_t end = line.find(kFactsEnd);
    // The facts, up to and including the ";" before the blank, may hold at most
    // kMaxMachineFactsLength characters.
    if (end == std::string_view::npos || end + 1 > kMaxMachineFactsLength)
        return std::nullopt;
    MachineEntry entry;
    const std::string_view name = line.substr(end + kFactsEnd.size());
    if (name.empty() || name.size() > kMaxMachineNameLength)
        return std::nullopt;
    entry.name = std::string(name);

    // "a=1;b=2;": each fact ends with ";".
    std::string_view facts = line.substr(0, end + 1);
    bool typeSeen = false;
    // Only the first 32 semicolon-separated pieces are read, empty pieces between ";;" included;
    // later facts are ignored.
    for (int n = 0; n < kMaxFacts && !facts.empty(); ++n) {
        const std::size_t semicolon = facts.find(';');
        const std::string_view fact = facts.substr(0, semicolon);
        // The facts text ends with ";", so each pass removes one fact and its semicolon until
        // nothing is left.
        facts.remove_prefix(semicolon == std::string_view::npos ? facts.size() : semicolon + 1);
        const std::size_t equals = fact.find('=');
        // Pieces without "=" or with an empty key are skipped; an empty value still reaches the
        // parsers below.
        if (equals == std::string_view::npos || equals == 0)
            continue;
        const std::string key = lowerText(fact.substr(0, equals));
        const std::string_view value = fact.substr(equals + 1);
        // Only the first type fact counts, even an unknown one; for size, modify and perm a later
        // fact is read while no earlier one has parsed, so the first valid value wins.
        if (key == "type" && !typeSeen) {
            typeSeen = true;
            entry.type = parseType(value);
        } else if ((key == "size" || key == "sizd") && !entry.size) {
            entry.size = parseSize(value);
        } else if (key == "modify" && !entry.modified) {
            entry.modified = parseTime(value);
        } else if (key == "perm" && !entry.perm) {
            entry.perm = parsePerm(value);
        }
    }
    return entry;
}

std::string machineTimeText(std::int64_t secondsSince1970)
{
    // Goes through the platform's local time, so the same entry shows different text in different
    // time zones.
    const platform::TimePoint when{std::chrono::seconds(secondsSince1970)};
    const platform::DateTime t = platform::localTime(when);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

bool ParseMachineListingLine(std::string_view line, RemoteRow& row)
{
    const std::optional<MachineEntry> entry = parseMachineEntry(line);
    // cdir and pdir entries and the names "." and ".." are dropped whatever their type, so a dir
    // named ".." yields no row.
    if (!entry || entry->type == MachineEntryType::currentDirectory ||
        entry->type == MachineEntryType::parentDirectory || entry->name == "." || entry->name == "..")
        return false;
    // The row is reset so nothing from a previous line is left in it when the caller reuses one
    // row.
    row = RemoteRow{};
    row.name = entry->name;
    const std::string date = entry->modified ? machineTimeText(*entry->modified) : std::string();
    const std::string size = entry->size ? std::to_string(*entry->size) : std::string();
    // A directory shows the directory marker instead of a size; other falls to the default and,
    // like file, gets the file icon and the size.
    switch (entry->type) {
    case MachineEntryType::directory:
        row.icon = riDirectory;
        row.details = {kDirMarker, date};
        break;
    case MachineEntryType::link:
        row.icon = riLink;
        row.details = {size, date};
        break;
    default:
        row.icon = riFile;
        row.details = {size, date};
        break;
    }
    return true;
}

} // namespace vesk2::client
