/*
 * Converts user and group records to and from their fixed-size byte form, and checks typed text
 * before it is stored. FieldWriter and FieldReader walk a buffer field by field, each step moving
 * on by that field's stored size, so encode() and decode() must name the same fields in the same
 * order. kRightFields links each Right to its flag member, so the seven flags are stored, read and
 * reached by index through one table whose order is the stored order. The static_asserts tie every
 * kSize to the sizes of its parts.
 */
#include "admin/account_records.h"

namespace vesk2::admin {

namespace {

// The flag members in their stored order, indexed by Right.
constexpr std::array<bool AccessEntry::*, kRightCount> kRightFields = {
    &AccessEntry::Read,   &AccessEntry::List,        &AccessEntry::Write, &AccessEntry::Rename,
    &AccessEntry::Delete, &AccessEntry::Inheritable, &AccessEntry::Create,
};

// Sequential writer and reader over a record's bytes; the caller sizes the
// buffer, so every field lands at its fixed offset.
class FieldWriter {
public:
    explicit FieldWriter(char* out) : m_out(out) {}
    template <std::size_t N>
    void put(const ShortString<N>& s) { s.writeTo(take(ShortString<N>::kSize)); }
    void put(const AccessEntry& e) { e.writeTo(take(AccessEntry::kSize)); }
    // A flag is always written as 0 or 1.
    void put(bool flag) { *take(1) = flag ? 1 : 0; }
    template <class T, std::size_t K>
    void put(const std::array<T, K>& items)
    {
        // An array is stored as its elements back to back, e.g. 32 access entries take 32 × 88 =
        // 2816 bytes.
        for (const T& item : items)
            put(item);
    }

private:
    // Returns the position before advancing, so each put fills the n bytes it claimed and the next
    // field starts right after them.
    char* take(std::size_t n)
    {
        char* at = m_out;
        m_out += n;
        return at;
    }
    char* m_out;
};

class FieldReader {
public:
    explicit FieldReader(const char* in) : m_in(in) {}
    template <std::size_t N>
    void get(ShortString<N>& s) { s = ShortString<N>::readFrom(take(ShortString<N>::kSize)); }
    void get(AccessEntry& e) { e = AccessEntry::readFrom(take(AccessEntry::kSize)); }
    // Any non-zero byte reads as true, so a stored 2 comes back as on and is written out again as
    // 1.
    void get(bool& flag) { flag = *take(1) != 0; }
    template <class T, std::size_t K>
    void get(std::array<T, K>& items)
    {
        for (T& item : items)
            get(item);
    }

private:
    const char* take(std::size_t n)
    {
        const char* at = m_in;
        m_in += n;
        return at;
    }
    const char* m_in;
};

} // namespace

// Length is checked first and counted in bytes, not characters: text of exactly `capacity` bytes
// passes, one byte more is refused with both counts in the message.
std::string fieldRefusal(const TextField& field, std::string_view text)
{
    if (text.size() > field.capacity)
        return "Sorry, the " + std::string(field.label) + " can be at most " + std::to_string(field.capacity) +
               " bytes long; this one has " + std::to_string(text.size()) + ".";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The C0 test covers tab, line feed and carriage return, all below 0x20.
        const bool c0 = byte < 0x20 || byte == 0x7F;
        // U+0080..U+009F are C1 controls; U+009B alone starts an escape sequence.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        // C1 is found as its two-byte UTF-8 form: "\xC2\x9B" is refused, while "\xC2\xA9" passes
        // because its second byte is above 0x9F.
        if (c0 || c1)
            return "Sorry, the " + std::string(field.label) +
                   " cannot hold control characters (line breaks, tabs, escape sequences).";
    }
    // An empty text means the field can take the text unchanged.
    return {};
}

// The enum value indexes kRightFields, so the order of Right must match the table's order.
bool AccessEntry::right(Right r) const { return this->*kRightFields[static_cast<std::size_t>(r)]; }

void AccessEntry::setRight(Right r, bool on) { this->*kRightFields[static_cast<std::size_t>(r)] = on; }

// The path's stored bytes come first, then the seven flags in table order, 88 bytes in all.
void AccessEntry::writeTo(char* out) const
{
    FieldWriter w(out);
    w.put(Path);
    for (auto field : kRightFields)
        w.put(this->*field);
}

AccessEntry AccessEntry::readFrom(const char* in)
{
    AccessEntry e;
    FieldReader r(in);
    r.get(e.Path);
    for (auto field : kRightFields)
        r.get(e.*field);
    return e;
}

std::string UserRecord::encode() const
{
    // The string is created at exactly kSize, and the writes below cover it in this order, which
    // decode() reads back in the same order.
    std::string out(kSize, '\0');
    FieldWriter w(out.data());
    w.put(UserName);
    w.put(Password);
    w.put(EncryptionKey);
    w.put(HomeDirectory);
    w.put(Access);
    w.put(Groups);
    w.put(SuperUser);
    w.put(Enabled);
    return out;
}

std::optional<UserRecord> UserRecord::decode(std::string_view bytes)
{
    // A wrong size is rejected before any read, so the reader never runs past the view.
    if (bytes.size() != kSize)
        return std::nullopt;
    UserRecord u;
    FieldReader r(bytes.data());
    r.get(u.UserName);
    r.get(u.Password);
    r.get(u.EncryptionKey);
    r.get(u.HomeDirectory);
    r.get(u.Access);
    r.get(u.Groups);
    r.get(u.SuperUser);
    r.get(u.Enabled);
    return u;
}

std::string GroupRecord::encode() const
{
    std::string out(kSize, '\0');
    FieldWriter w(out.data());
    w.put(GroupName);
    w.put(HomeDirectory);
    w.put(Access);
    w.put(Enabled);
    return out;
}

std::optional<GroupRecord> GroupRecord::decode(std::string_view bytes)
{
    if (bytes.size() != kSize)
        return std::nullopt;
    GroupRecord g;
    FieldReader r(bytes.data());
    r.get(g.GroupName);
    r.get(g.HomeDirectory);
    r.get(g.Access);
    r.get(g.Enabled);
    return g;
}

static_assert(PathString::kSize + kRightCount == AccessEntry::kSize);
// With NameString::kSize 41 and PathString::kSize 81 (from the group sum: 41 + 81 + 2816 + 1 =
// 2939), a user takes 82 + 162 + 2816 + 656 + 2 = 3718 bytes; changing a field size without its
// kSize fails to compile.
static_assert(2 * NameString::kSize + 2 * PathString::kSize + kMaxAccessEntries * AccessEntry::kSize +
                  kMaxMemberships * NameString::kSize + 2 ==
              UserRecord::kSize);
static_assert(NameString::kSize + PathString::kSize + kMaxAccessEntries * AccessEntry::kSize + 1 ==
              GroupRecord::kSize);

// Only the first access entry and the first membership are set; the other slots keep empty names
// and so count as unused, and SuperUser and Enabled stay false.
UserRecord sampleUser()
{
    UserRecord u;
    u.UserName.assign("SampleUser");
    u.Password.assign("PlainOrdinaryWords");
    u.EncryptionKey.assign("Key text of the demo account, change it.");
    u.HomeDirectory.assign("/tmp");
    u.Access[0].Path.assign("/tmp");
    u.Access[0].Read = true;
    u.Access[0].List = true;
    u.Access[0].Write = true;
    u.Groups[0].assign("SampleGroup");
    return u;
}

// The sample group's only entry is Inheritable, so its Read and List rights also reach every
// directory below /tmp/Testing.
GroupRecord sampleGroup()
{
    GroupRecord g;
    g.GroupName.assign("SampleGroup");
    g.HomeDirectory.assign("This is ignored if the user has a home directory set");
    g.Access[0].Path.assign("/tmp/Testing");
    g.Access[0].Read = true;
    g.Access[0].List = true;
    g.Access[0].Inheritable = true;
    return g;
}

} // namespace vesk2::admin
