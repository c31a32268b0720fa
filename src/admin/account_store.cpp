/*
 * Implements RecordStore for both record kinds by handling each file as raw bytes: the whole file
 * is read, the record at index i is found at i × kSize, and keys are compared where they stand at
 * offset 0 without decoding whole records. Changes are made to the bytes in memory and the whole
 * file is written back through the safe_file helpers. Lookups, flush and renameFirst act on the
 * first record with a key; removeAll drops every record with it. AccountStore builds all six file
 * paths from one directory.
 */
#include "admin/account_store.h"

#include "admin/safe_file.h"

#include <utility>

namespace vesk2::admin {

namespace {

constexpr std::size_t kKeyOffset = 0; // both record kinds start with their key

// Integer division drops a trailing partial record: 2 × 3718 + 100 bytes give 2 user records.
template <class Record>
std::size_t wholeRecords(const std::string& bytes)
{
    return bytes.size() / Record::kSize;
}

template <class Record>
NameString keyAt(const std::string& bytes, std::size_t index)
{
    return NameString::readFrom(bytes.data() + index * Record::kSize + kKeyOffset);
}

template <class Record>
Record recordAt(const std::string& bytes, std::size_t index)
{
    // decode() cannot return nullopt here, because for an index below wholeRecords() the slice
    // holds exactly kSize bytes.
    return *Record::decode(std::string_view(bytes).substr(index * Record::kSize, Record::kSize));
}

template <class Record>
std::optional<std::size_t> firstNamed(const std::string& bytes, const NameString& name)
{
    // A linear scan from the start; an empty or too-short file yields nullopt.
    for (std::size_t i = 0; i < wholeRecords<Record>(bytes); ++i)
        if (keyAt<Record>(bytes, i) == name)
            return i;
    return std::nullopt;
}

} // namespace

template <class Record>
RecordStore<Record>::RecordStore(const std::string& directory, const char* savedName, const char* workingName,
                                 const char* scratchName, Record sample)
    : m_saved(directory + savedName)
    , m_working(directory + workingName)
    , m_scratch(directory + scratchName)
    , m_sample(std::move(sample))
{
}

template <class Record>
std::string RecordStore<Record>::startUp()
{
    // With no saved file, the working file is left as it is.
    if (!fileExists(m_saved))
        return {};
    return copyFileSafely(m_saved, m_working);
}

template <class Record>
NameList RecordStore<Record>::loadList()
{
    NameList list;
    FileRead file = readWholeFile(m_working);
    // Only a read failure stops here; a missing file falls through and gets the sample.
    if (file.status == FileRead::Status::Failed) {
        list.error = file.error;
        return list;
    }
    if (file.status == FileRead::Status::Missing) {
        // The encoded sample becomes the bytes listed below, so the returned list names the sample
        // record.
        file.bytes = m_sample.encode();
        list.error = writeFileSafely(m_working, file.bytes);
        if (!list.error.empty())
            return list;
    }
    for (std::size_t i = 0; i < wholeRecords<Record>(file.bytes); ++i)
        list.names.push_back(keyAt<Record>(file.bytes, i));
    return list;
}

template <class Record>
RecordRead<Record> RecordStore<Record>::readWorking() const
{
    RecordRead<Record> result;
    FileRead file = readWholeFile(m_working);
    result.missing = file.status == FileRead::Status::Missing;
    result.error = file.error;
    for (std::size_t i = 0; i < wholeRecords<Record>(file.bytes); ++i)
        result.records.push_back(recordAt<Record>(file.bytes, i));
    return result;
}

template <class Record>
std::optional<Record> RecordStore<Record>::find(const NameString& name) const
{
    FileRead file = readWholeFile(m_working);
    if (auto index = firstNamed<Record>(file.bytes, name))
        return recordAt<Record>(file.bytes, *index);
    return std::nullopt;
}

template <class Record>
std::string RecordStore<Record>::flush(const Record& buffer)
{
    // An empty key has nothing to match by.
    if (buffer.key().empty())
        return {};
    FileRead file = readWholeFile(m_working);
    // Any status other than Ok returns the read's error text.
    if (file.status != FileRead::Status::Ok)
        return file.error;
    auto index = firstNamed<Record>(file.bytes, buffer.key());
    if (!index)
        return {};
    const std::string encoded = buffer.encode();
    const std::size_t at = *index * Record::kSize;
    // Identical bytes are not rewritten, so an unchanged record writes nothing.
    if (file.bytes.compare(at, Record::kSize, encoded) == 0)
        return {};
    // The replacement has the same length, so every other record keeps its offset.
    file.bytes.replace(at, Record::kSize, encoded);
    return writeFileSafely(m_working, file.bytes);
}

template <class Record>
std::string RecordStore<Record>::append(const Record& record)
{
    FileRead file = readWholeFile(m_working);
    // A missing file goes on with empty bytes, so the write creates it.
    if (file.status == FileRead::Status::Failed)
        return file.error;
    // A new record goes right after the last whole one, as record positions
    // would put it; a partial record at the end is not kept.
    file.bytes.resize(wholeRecords<Record>(file.bytes) * Record::kSize);
    file.bytes += record.encode();
    return writeFileSafely(m_working, file.bytes);
}

template <class Record>
std::string RecordStore<Record>::renameFirst(const NameString& oldName, const std::string& newName)
{
    // The new name is checked before the file is read, so a refused name touches nothing.
    if (std::string refusal = fieldRefusal(TextField{"new name", NameString::kCapacity}, newName); !refusal.empty())
        return refusal;
    FileRead file = readWholeFile(m_working);
    if (file.status != FileRead::Status::Ok)
        return file.error;
    auto index = firstNamed<Record>(file.bytes, oldName);
    if (!index)
        return {};
    NameString renamed = keyAt<Record>(file.bytes, *index);
    renamed.assign(newName);
    // Only the key's bytes of that record are overwritten; the rest of the record stays byte for
    // byte.
    renamed.writeTo(file.bytes.data() + *index * Record::kSize + kKeyOffset);
    return writeFileSafely(m_working, file.bytes);
}

template <class Record>
std::string RecordStore<Record>::removeAll(const NameString& name)
{
    if (!fileExists(m_working))
        return {};
    // The working file is rebuilt from a scratch copy, in the existing order,
    // without any record of that name.
    if (std::string error = copyFileSafely(m_working, m_scratch); !error.empty())
        return error;
    FileRead scratch = readWholeFile(m_scratch);
    std::string error = scratch.error;
    if (error.empty()) {
        std::string kept;
        bool dropped = false;
        for (std::size_t i = 0; i < wholeRecords<Record>(scratch.bytes); ++i) {
            // Every record with the name is dropped, not just the first.
            if (keyAt<Record>(scratch.bytes, i) == name)
                dropped = true;
            else
                kept.append(scratch.bytes, i * Record::kSize, Record::kSize);
        }
        // Nothing is written when no record matched; otherwise the rebuilt file holds only whole
        // records, so trailing partial bytes are dropped too.
        if (dropped)
            error = writeFileSafely(m_working, kept);
    }
    // The scratch file is removed whether the rebuild succeeded or not.
    removeFileQuietly(m_scratch);
    return error;
}

template <class Record>
std::string RecordStore<Record>::save()
{
    return copyFileSafely(m_working, m_saved);
}

template <class Record>
std::string RecordStore<Record>::discard()
{
    if (!fileExists(m_saved))
        return {};
    return copyFileSafely(m_saved, m_working);
}

// The member definitions live in this file, so these two record kinds are the only ones that can
// be used.
template class RecordStore<UserRecord>;
template class RecordStore<GroupRecord>;

namespace {

std::string withTrailingSlash(std::string directory)
{
    // "/opt/ftp" becomes "/opt/ftp/", so directory plus file name forms a path; an empty directory
    // becomes "/".
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    return directory;
}

} // namespace

// m_directory is declared before both stores, so it is already set when they are built from it.
AccountStore::AccountStore(std::string directory)
    : m_directory(withTrailingSlash(std::move(directory)))
    , m_users(m_directory, kUserSavedFile, kUserWorkingFile, kUserScratchFile, sampleUser())
    , m_groups(m_directory, kGroupSavedFile, kGroupWorkingFile, kGroupScratchFile, sampleGroup())
{
}

} // namespace vesk2::admin
