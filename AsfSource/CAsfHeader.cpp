/*
 * Turns the header bytes of an ASF file into objects, typed fields and one attribute list, and
 * turns that model back into bytes. ReadFrom loads the header and hands it to Parse, which walks
 * the objects through ParseObjects and ParseObject; the per-object parsers fill m_fileProperties,
 * m_streams and m_attributes as they go, while the raw objects are gathered apart and stored only
 * on success. Serialize goes the other way: it picks an object for each attribute, builds the
 * attribute objects, then walks m_objects in file order and puts the rebuilt ones in place of the
 * old. The field order and offsets in the parsers and in Serialize mirror each other, so a change
 * to one needs the same change in the other.
 */
#include "CAsfHeader.h"

#include <algorithm>
#include <array>
#include <exception>

#include "AsfGuids.h"
#include "AsfResults.h"
#include "File.h"

namespace {

// Little-endian fields read from a span whose bounds every read checks first.
class CFieldReader {
public:
    // The reader keeps a pointer, not a copy, so the bytes must outlive it. m_at must stay at or
    // below m_size, because Left subtracts without a test and would wrap to a huge number
    // otherwise.
    CFieldReader(const BYTE* data, size_t size) : m_data(data), m_size(size) {}
    size_t Left() const { return m_size - m_at; }
    bool Has(size_t bytes) const { return bytes <= Left(); }
    const BYTE* Here() const { return m_data + m_at; }
    void Skip(size_t bytes) { m_at += bytes; }
    // Adds the bytes up from the lowest: 10 02 00 00 gives 0x10 + (0x02 << 8) = 528. Nothing here
    // compares with m_size, so the caller must first have called Has or checked the object's fixed
    // size; the same holds for Skip, Guid and Bytes.
    ULONGLONG Take(int bytes)
    {
        ULONGLONG v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= ULONGLONG(m_data[m_at + size_t(i)]) << (8 * i);
        m_at += size_t(bytes);
        return v;
    }
    WORD Word() { return WORD(Take(2)); }
    DWORD Dword() { return DWORD(Take(4)); }
    ULONGLONG Qword() { return Take(8); }
    GUID Guid()
    {
        const GUID g = GuidFromBytes(Here());
        m_at += 16;
        return g;
    }
    std::vector<BYTE> Bytes(size_t count)
    {
        std::vector<BYTE> out(Here(), Here() + count);
        m_at += count;
        return out;
    }

private:
    const BYTE* m_data;
    size_t m_size;
    size_t m_at = 0;
};

void PutField(std::vector<BYTE>& out, ULONGLONG value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(BYTE(value >> (8 * i)));
}

// Overwrites bytes that are already there and never grows the vector, so at + bytes must not
// exceed its size. Used for counts and sizes known only after the data behind them has been built.
void PatchField(std::vector<BYTE>& out, size_t at, ULONGLONG value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[at + size_t(i)] = BYTE(value >> (8 * i));
}

void PutGuid(std::vector<BYTE>& out, REFGUID id)
{
    BYTE bytes[16];
    GuidToBytes(id, bytes);
    out.insert(out.end(), bytes, bytes + 16);
}

// An object: its head (GUID and size) and payload.
std::vector<BYTE> MakeObject(REFGUID id, const std::vector<BYTE>& payload)
{
    std::vector<BYTE> out;
    out.reserve(AsfLayout::kObjectHead + payload.size());
    PutGuid(out, id);
    // The stored size counts the head as well as the payload, which is what ParseObjects expects
    // when it steps to the next object: a 22-byte payload gives 46.
    PutField(out, AsfLayout::kObjectHead + payload.size(), 8);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// UTF-16LE name bytes (with or without the terminator) as text.
std::u16string NameText(const std::vector<BYTE>& bytes)
{
    return CAsfAttributeList::StringText(bytes);
}

void PutName(std::vector<BYTE>& out, const std::u16string& name)
{
    const std::vector<BYTE> bytes = CAsfAttributeList::StringValue(name);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Bytes of a name with its terminating zero: "Title" gives (5 + 1) * 2 = 12. Serialize writes this
// number as the name's length, so it must match what PutName appends.
size_t NameBytes(const std::u16string& name)
{
    return (name.size() + 1) * 2;
}

// The order is the order of the five lengths and texts inside the content description object.
// Parsing and writing both index by it, so it cannot be rearranged.
constexpr std::array<const char16_t*, 5> kContentDescriptionNames = {u"Title", u"Author", u"Copyright",
                                                                     u"Description", u"Rating"};

// The match is exact, upper and lower case included: "title" gets -1 and is then stored in one of
// the other objects.
int ContentDescriptionSlot(const std::u16string& name)
{
    for (size_t i = 0; i < kContentDescriptionNames.size(); ++i) {
        if (name == kContentDescriptionNames[i])
            return int(i);
    }
    return -1;
}

constexpr size_t kWordLimit = 0xFFFF;

// A BOOL is 4 bytes in the model and in the extended content description, 2 in the metadata
// objects. A 4-byte value that 16 bits hold is stored in 2; any other (damaged) length is
// stored as it is, so every value read comes back the same.
std::vector<BYTE> BoolForMetadata(const std::vector<BYTE>& value)
{
    // {1, 0, 0, 0} becomes {1, 0}, and ParseMetadata widens it again on the next read. {0, 0, 1,
    // 0} keeps its 4 bytes, since cutting it would lose the set bit.
    if (value.size() == 4 && value[2] == 0 && value[3] == 0)
        return {value[0], value[1]};
    return value;
}

bool FitsExtendedContent(const ASF_ATTRIBUTE& a)
{
    // A record of this object has no stream or language field, so a nonzero one would be lost
    // here. Its lengths are 16 bits wide: a name of 32766 units takes 65534 bytes and fits, one of
    // 32767 units takes 65536 and does not.
    return a.stream == 0 && a.language == 0 && a.type != AsfDataType::Guid && NameBytes(a.name) <= kWordLimit &&
           a.value.size() <= kWordLimit;
}

bool FitsMetadata(const ASF_ATTRIBUTE& a)
{
    // Unlike the extended content description, the record has a stream field, so any stream number
    // is accepted. The language must be 0, because Serialize writes 0 there and ParseMetadata
    // ignores what it finds.
    return a.language == 0 && a.type != AsfDataType::Guid && NameBytes(a.name) <= kWordLimit &&
           a.value.size() <= kWordLimit;
}

bool FitsMetadataLibrary(const ASF_ATTRIBUTE& a)
{
    // The last resort for an attribute. The name length is still a 16-bit field, so a name too
    // long for this object fits nowhere and makes Serialize fail.
    return NameBytes(a.name) <= kWordLimit && a.value.size() <= 0xFFFFFFFFull;
}

} // namespace

// Parse calls this before it starts and again on failure, because the object parsers write
// straight into the members and may have filled some before a later object proves broken.
void CAsfHeader::Reset()
{
    m_size = 0;
    m_haveFileProperties = false;
    m_reserved[0] = 1;
    m_reserved[1] = 2;
    m_objects.clear();
    m_fileProperties = ASF_FILE_PROPERTIES{};
    m_streams.clear();
    m_attributes.Clear();
}

HRESULT CAsfHeader::ReadFrom(CFile& file)
{
    try {
        const ULONGLONG length = file.GetLength();
        // The head is read alone first, so that the declared size can be checked against the file
        // and the limit before that much memory is allocated.
        BYTE head[AsfLayout::kHeaderObjectHead];
        file.Seek(0, CFile::begin);
        if (length < sizeof head || file.Read(head, sizeof head) != sizeof head)
            return ASF_E_NOT_ASF;
        if (GuidFromBytes(head) != AsfGuid::kHeaderObject)
            return ASF_E_NOT_ASF;
        ULONGLONG size = 0;
        for (int i = 0; i < 8; ++i)
            size |= ULONGLONG(head[16 + i]) << (8 * i);
        if (size < AsfLayout::kHeaderObjectHead || size > length || size > kMaxHeaderSize)
            return ASF_E_HEADER_SIZE;
        // The limit of 256 MiB checked above keeps the size within both size_t and the UINT that
        // Read takes.
        std::vector<BYTE> bytes(static_cast<size_t>(size));
        file.Seek(0, CFile::begin);
        if (file.Read(bytes.data(), UINT(bytes.size())) != bytes.size())
            return E_FAIL;
        return Parse(bytes.data(), bytes.size(), length);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so it has to be caught first to keep its own
        // result code.
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

HRESULT CAsfHeader::Parse(const BYTE* data, size_t size, ULONGLONG fileLength)
{
    Reset();
    if (data == nullptr || size < AsfLayout::kHeaderObjectHead || GuidFromBytes(data) != AsfGuid::kHeaderObject)
        return ASF_E_NOT_ASF;
    CFieldReader head(data, size);
    head.Skip(16);
    const ULONGLONG headerSize = head.Qword();
    const DWORD count = head.Dword();
    // headerSize must fit in the bytes given as well as in the file, since the objects are read
    // from data. The lower bound keeps the subtraction below from wrapping.
    if (headerSize < AsfLayout::kHeaderObjectHead || headerSize > fileLength || headerSize > size ||
        headerSize > kMaxHeaderSize)
        return ASF_E_HEADER_SIZE;
    HRESULT hr = S_OK;
    try {
        std::vector<OBJECT> objects;
        hr = ParseObjects(data + AsfLayout::kHeaderObjectHead, size_t(headerSize) - AsfLayout::kHeaderObjectHead,
                          &objects, true);
        // Only a count larger than the number of objects found is an error. A count of 3 with 4
        // objects filling the header is accepted, and Serialize writes the number it really puts
        // out.
        if (SUCCEEDED(hr) && count > objects.size())
            hr = ASF_E_OBJECT_COUNT;
        if (SUCCEEDED(hr)) {
            if (!m_haveFileProperties)
                hr = ASF_E_NO_FILE_PROPERTIES;
        }
        if (SUCCEEDED(hr)) {
            // Stored last, so m_objects and m_size never describe a header that failed. From here
            // on Serialize may rely on every size check made during parsing.
            m_objects = std::move(objects);
            m_size = headerSize;
            m_reserved[0] = data[28];
            m_reserved[1] = data[29];
            // Lookups find the content description first, the metadata library last.
            std::vector<ASF_ATTRIBUTE> items = m_attributes.GetItems();
            // Stable, so attributes from the same object keep their file order, and duplicates of
            // a name stay in the order they were read. The list was copied out above because it is
            // cleared before the sorted items go back in.
            std::stable_sort(items.begin(), items.end(),
                             [](const ASF_ATTRIBUTE& a, const ASF_ATTRIBUTE& b) { return a.home < b.home; });
            m_attributes.Clear();
            for (ASF_ATTRIBUTE& a : items)
                m_attributes.Append(std::move(a));
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    // Failures inside the try set hr instead of returning, so that all of them pass here and leave
    // no half-filled model.
    if (FAILED(hr))
        Reset();
    return hr;
}

// Walks objects laid end to end until the span is used up; leftover bytes too few for a head are
// an error. topLevel tells ParseObject whether the span is the header itself or the inside of a
// header extension.
HRESULT CAsfHeader::ParseObjects(const BYTE* data, size_t size, std::vector<OBJECT>* out, bool topLevel)
{
    CFieldReader reader(data, size);
    while (reader.Left() > 0) {
        if (!reader.Has(AsfLayout::kObjectHead))
            return ASF_E_OBJECT_SIZE;
        const BYTE* start = reader.Here();
        CFieldReader head(start, AsfLayout::kObjectHead);
        OBJECT object;
        object.id = head.Guid();
        const ULONGLONG objectSize = head.Qword();
        // The lower bound also guarantees progress: an object of size 0 would otherwise be read
        // again and again at the same place. The upper bound keeps the copy below inside the span.
        if (objectSize < AsfLayout::kObjectHead || objectSize > reader.Left())
            return ASF_E_OBJECT_SIZE;
        object.bytes.assign(start, start + objectSize);
        reader.Skip(size_t(objectSize));
        // Parsed before it is stored, because ParseObject may change the object: a header
        // extension gets its children and loses the bytes behind its fixed part.
        const HRESULT hr = ParseObject(object, topLevel);
        if (FAILED(hr))
            return hr;
        out->push_back(std::move(object));
    }
    return S_OK;
}

// Picks the parser by GUID and level. A known GUID at the wrong level, like an unknown one, falls
// through to S_OK and is kept as bytes. Since a header extension is recognized only at the top
// level, the recursion goes one level deep.
HRESULT CAsfHeader::ParseObject(OBJECT& object, bool topLevel)
{
    if (topLevel && object.id == AsfGuid::kFilePropertiesObject) {
        // Only the first one counts; a second is kept as it is.
        if (m_haveFileProperties)
            return S_OK;
        m_haveFileProperties = true;
        return ParseFileProperties(object.bytes);
    }
    if (topLevel && object.id == AsfGuid::kStreamPropertiesObject)
        return ParseStream(object.bytes);
    if (topLevel && object.id == AsfGuid::kContentDescriptionObject)
        return ParseContentDescription(object.bytes);
    if (topLevel && object.id == AsfGuid::kExtendedContentDescriptionObject)
        return ParseExtendedContent(object.bytes);
    if (topLevel && object.id == AsfGuid::kHeaderExtensionObject) {
        if (object.bytes.size() < AsfLayout::kHeaderExtensionFixed)
            return ASF_E_OBJECT_SIZE;
        // The 22 bytes are a GUID (16), a WORD (2) and the DWORD data size (4); the first 18 are
        // skipped.
        CFieldReader fields(object.bytes.data() + AsfLayout::kObjectHead, 22);
        fields.Skip(18);
        const DWORD dataSize = fields.Dword();
        if (dataSize > object.bytes.size() - AsfLayout::kHeaderExtensionFixed)
            return ASF_E_OBJECT_SIZE;
        object.isExtension = true;
        const HRESULT hr = ParseObjects(object.bytes.data() + AsfLayout::kHeaderExtensionFixed, dataSize,
                                        &object.children, false);
        if (FAILED(hr))
            return hr;
        // The fixed part is kept; the children are written back from the list. Bytes after
        // the declared data (none in a well-formed file) are not kept.
        object.bytes.resize(AsfLayout::kHeaderExtensionFixed);
        return S_OK;
    }
    if (!topLevel && object.id == AsfGuid::kMetadataObject)
        return ParseMetadata(object.bytes, false);
    if (!topLevel && object.id == AsfGuid::kMetadataLibraryObject)
        return ParseMetadata(object.bytes, true);
    return S_OK;
}

HRESULT CAsfHeader::ParseFileProperties(const std::vector<BYTE>& bytes)
{
    // This one check covers all the reads below and also the fixed offsets that Serialize patches
    // in the same object, up to byte 104.
    if (bytes.size() < AsfLayout::kFilePropertiesSize)
        return ASF_E_OBJECT_SIZE;
    CFieldReader r(bytes.data() + AsfLayout::kObjectHead, bytes.size() - AsfLayout::kObjectHead);
    ASF_FILE_PROPERTIES& p = m_fileProperties;
    p.fileId = r.Guid();
    p.fileSize = r.Qword();
    p.creationDate = r.Qword();
    p.dataPackets = r.Qword();
    p.playDuration = r.Qword();
    p.sendDuration = r.Qword();
    p.preroll = r.Qword();
    p.flags = r.Dword();
    p.minPacketSize = r.Dword();
    p.maxPacketSize = r.Dword();
    p.maxBitrate = r.Dword();
    return S_OK;
}

HRESULT CAsfHeader::ParseStream(const std::vector<BYTE>& bytes)
{
    if (bytes.size() < AsfLayout::kStreamPropertiesFixed)
        return ASF_E_OBJECT_SIZE;
    CFieldReader r(bytes.data() + AsfLayout::kObjectHead, bytes.size() - AsfLayout::kObjectHead);
    ASF_STREAM_INFO stream;
    stream.type = r.Guid();
    r.Skip(16 + 8); // error correction type, time offset
    const DWORD typeDataSize = r.Dword();
    const DWORD correctionSize = r.Dword();
    // The low 7 bits hold the stream number and the rest are flags: 0x8001 gives stream 1.
    stream.number = WORD(r.Word() & 0x7F);
    r.Skip(4);
    // Added in 64 bits, since two large DWORD sizes could wrap to a small sum and pass.
    if (ULONGLONG(typeDataSize) + correctionSize > r.Left())
        return ASF_E_RECORD_COUNT;
    // The six fields read below take 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes. An audio stream with less
    // type data is still listed, with its format fields left at zero.
    if (stream.type == AsfGuid::kAudioMedia && typeDataSize >= 16) {
        CFieldReader format(r.Here(), typeDataSize);
        stream.formatTag = format.Word();
        stream.channels = format.Word();
        stream.sampleRate = format.Dword();
        stream.avgBytesPerSec = format.Dword();
        stream.blockAlign = format.Word();
        stream.bitsPerSample = format.Word();
    }
    m_streams.push_back(stream);
    return S_OK;
}

HRESULT CAsfHeader::ParseContentDescription(const std::vector<BYTE>& bytes)
{
    if (bytes.size() < AsfLayout::kContentDescriptionFixed)
        return ASF_E_OBJECT_SIZE;
    CFieldReader r(bytes.data() + AsfLayout::kObjectHead, bytes.size() - AsfLayout::kObjectHead);
    WORD lengths[kContentDescriptionNames.size()];
    // The five lengths stand together before the texts, so all are read and summed first, and one
    // comparison then covers every text.
    size_t total = 0;
    for (WORD& length : lengths) {
        length = r.Word();
        if (length % 2 != 0)
            return ASF_E_ODD_STRING;
        total += length;
    }
    if (total > r.Left())
        return ASF_E_RECORD_COUNT;
    for (size_t i = 0; i < kContentDescriptionNames.size(); ++i) {
        // A length of 0 means the field is absent, so no attribute is made. Serialize writes 0 for
        // an empty slot in the same way.
        if (lengths[i] == 0)
            continue;
        ASF_ATTRIBUTE a;
        a.name = kContentDescriptionNames[i];
        a.type = AsfDataType::String;
        a.value = r.Bytes(lengths[i]);
        a.home = AsfAttributeHome::ContentDescription;
        m_attributes.Append(std::move(a));
    }
    return S_OK;
}

HRESULT CAsfHeader::ParseExtendedContent(const std::vector<BYTE>& bytes)
{
    if (bytes.size() < AsfLayout::kObjectHead + 2)
        return ASF_E_OBJECT_SIZE;
    CFieldReader r(bytes.data() + AsfLayout::kObjectHead, bytes.size() - AsfLayout::kObjectHead);
    const WORD count = r.Word();
    for (WORD i = 0; i < count; ++i) {
        if (!r.Has(2))
            return ASF_E_RECORD_COUNT;
        const WORD nameLength = r.Word();
        if (nameLength % 2 != 0)
            return ASF_E_ODD_STRING;
        // The 4 extra bytes are the type and the value length, which follow the name in this
        // object. The value itself can be checked only once its length is known.
        if (!r.Has(size_t(nameLength) + 4))
            return ASF_E_RECORD_COUNT;
        ASF_ATTRIBUTE a;
        a.name = NameText(r.Bytes(nameLength));
        a.type = AsfDataType(r.Word());
        const WORD valueLength = r.Word();
        if (!r.Has(valueLength))
            return ASF_E_RECORD_COUNT;
        if (a.type == AsfDataType::String && valueLength % 2 != 0)
            return ASF_E_ODD_STRING;
        a.value = r.Bytes(valueLength);
        a.home = AsfAttributeHome::ExtendedContent;
        m_attributes.Append(std::move(a));
    }
    return S_OK;
}

HRESULT CAsfHeader::ParseMetadata(const std::vector<BYTE>& bytes, bool library)
{
    if (bytes.size() < AsfLayout::kObjectHead + 2)
        return ASF_E_OBJECT_SIZE;
    CFieldReader r(bytes.data() + AsfLayout::kObjectHead, bytes.size() - AsfLayout::kObjectHead);
    const WORD count = r.Word();
    for (WORD i = 0; i < count; ++i) {
        // The fixed part of a record: language, stream, name length and type (2 bytes each) and
        // value length (4). Here both lengths come before the name and the value, unlike in the
        // extended content description.
        if (!r.Has(12))
            return ASF_E_RECORD_COUNT;
        ASF_ATTRIBUTE a;
        const WORD language = r.Word(); // reserved (0) in the metadata object
        a.language = library ? language : 0;
        a.stream = r.Word();
        const WORD nameLength = r.Word();
        a.type = AsfDataType(r.Word());
        const DWORD valueLength = r.Dword();
        if (nameLength % 2 != 0)
            return ASF_E_ODD_STRING;
        // In 32 bits a name of 12 bytes and a value length of 0xFFFFFFF8 would add up to 4 and
        // pass; in 64 bits the sum is seen as too large.
        if (ULONGLONG(nameLength) + valueLength > r.Left())
            return ASF_E_RECORD_COUNT;
        if (a.type == AsfDataType::String && valueLength % 2 != 0)
            return ASF_E_ODD_STRING;
        a.name = NameText(r.Bytes(nameLength));
        a.value = r.Bytes(valueLength);
        // Brings a 2-byte BOOL to the 4-byte form used in the model; BoolForMetadata undoes this
        // on writing.
        if (a.type == AsfDataType::Bool && a.value.size() == 2)
            a.value.resize(4, 0);
        a.home = library ? AsfAttributeHome::MetadataLibrary : AsfAttributeHome::Metadata;
        m_attributes.Append(std::move(a));
    }
    return S_OK;
}

// Leaves *duration untouched when it returns false. The preroll is in milliseconds and the play
// duration in 100 ns units, hence the factor 10000: a preroll of 3000 is 30,000,000 units, so a
// play duration of 2,030,000,000 gives 2,000,000,000, or 200 seconds.
bool CAsfHeader::GetDuration(ULONGLONG* duration) const
{
    if ((m_fileProperties.flags & kBroadcastFlag) != 0)
        return false;
    const ULONGLONG prerollUnits = m_fileProperties.preroll * 10000;
    *duration = m_fileProperties.playDuration > prerollUnits ? m_fileProperties.playDuration - prerollUnits : 0;
    return true;
}

// Works in three steps: choose a home for each attribute, build the attribute objects, then merge
// them with the kept objects. *out is written only at the very end, so a failure code leaves it as
// it was. The model itself, including each attribute's recorded home, is not changed.
HRESULT CAsfHeader::Serialize(std::vector<BYTE>* out) const
{
    // Where each attribute goes.
    const std::vector<ASF_ATTRIBUTE>& items = m_attributes.GetItems();
    std::vector<AsfAttributeHome> homes(items.size(), AsfAttributeHome::None);
    // Holds the attribute that takes each of the five fields. The pointers go into the attribute
    // list, which must not change while this method runs.
    const ASF_ATTRIBUTE* description[kContentDescriptionNames.size()] = {};
    auto canDescribe = [&](const ASF_ATTRIBUTE& a) {
        const int slot = ContentDescriptionSlot(a.name);
        // The answer depends on the attributes placed before this one, as a slot holds just one.
        // If two content description objects each had a "Title", the first keeps the slot and the
        // second moves on to the extended content description.
        return slot >= 0 && description[slot] == nullptr && a.stream == 0 && a.language == 0 &&
               a.type == AsfDataType::String && a.value.size() <= kWordLimit;
    };
    auto fits = [&](const ASF_ATTRIBUTE& a, AsfAttributeHome home) {
        switch (home) {
        case AsfAttributeHome::ContentDescription:
            return canDescribe(a);
        case AsfAttributeHome::ExtendedContent:
            return FitsExtendedContent(a);
        case AsfAttributeHome::Metadata:
            return FitsMetadata(a);
        case AsfAttributeHome::MetadataLibrary:
            return FitsMetadataLibrary(a);
        case AsfAttributeHome::None:
            break;
        }
        return false;
    };
    for (size_t i = 0; i < items.size(); ++i) {
        const ASF_ATTRIBUTE& a = items[i];
        AsfAttributeHome home = a.home;
        // The recorded home is tried first, so an unchanged attribute stays where it was; only
        // then are the others tried in order. A string from the extended content description that
        // has grown to 70000 bytes fails there and in the metadata object and lands in the
        // metadata library.
        if (!fits(a, home)) {
            home = AsfAttributeHome::None;
            for (AsfAttributeHome candidate : {AsfAttributeHome::ContentDescription, AsfAttributeHome::ExtendedContent,
                                               AsfAttributeHome::Metadata, AsfAttributeHome::MetadataLibrary}) {
                if (fits(a, candidate)) {
                    home = candidate;
                    break;
                }
            }
        }
        if (home == AsfAttributeHome::None)
            return ASF_E_TOO_LONG;
        // The slot must be taken before the next attribute is tested, as canDescribe reads it.
        if (home == AsfAttributeHome::ContentDescription)
            description[ContentDescriptionSlot(a.name)] = &a;
        homes[i] = home;
    }

    // The attribute objects.
    std::vector<BYTE> contentDescription;
    if (std::any_of(std::begin(description), std::end(description), [](const ASF_ATTRIBUTE* a) { return a; })) {
        std::vector<BYTE> payload;
        // All five lengths are written, 0 for an empty slot, and then the texts in the same order.
        // A 12-byte title alone gives 12, 0, 0, 0, 0 and its text: 22 bytes of payload.
        for (const ASF_ATTRIBUTE* a : description)
            PutField(payload, a ? a->value.size() : 0, 2);
        for (const ASF_ATTRIBUTE* a : description) {
            if (a)
                payload.insert(payload.end(), a->value.begin(), a->value.end());
        }
        contentDescription = MakeObject(AsfGuid::kContentDescriptionObject, payload);
    }
    // Builds the payload of one list object from the attributes assigned to it, in list order. The
    // first 2 bytes hold room for the record count, patched in once the limit has been checked.
    // Field order must match ParseExtendedContent and ParseMetadata.
    auto buildList = [&](AsfAttributeHome home) {
        std::vector<BYTE> payload;
        size_t count = 0;
        PutField(payload, 0, 2);
        for (size_t i = 0; i < items.size(); ++i) {
            if (homes[i] != home)
                continue;
            const ASF_ATTRIBUTE& a = items[i];
            ++count;
            if (home == AsfAttributeHome::ExtendedContent) {
                PutField(payload, NameBytes(a.name), 2);
                PutName(payload, a.name);
                PutField(payload, WORD(a.type), 2);
                // Two bytes are enough because FitsExtendedContent let only values up to 65535
                // bytes come here.
                PutField(payload, a.value.size(), 2);
                payload.insert(payload.end(), a.value.begin(), a.value.end());
            } else {
                const std::vector<BYTE> value = a.type == AsfDataType::Bool ? BoolForMetadata(a.value) : a.value;
                PutField(payload, home == AsfAttributeHome::MetadataLibrary ? a.language : 0, 2);
                PutField(payload, a.stream, 2);
                PutField(payload, NameBytes(a.name), 2);
                PutField(payload, WORD(a.type), 2);
                PutField(payload, value.size(), 4);
                PutName(payload, a.name);
                payload.insert(payload.end(), value.begin(), value.end());
            }
        }
        return std::make_pair(payload, count);
    };
    auto [extendedPayload, extendedCount] = buildList(AsfAttributeHome::ExtendedContent);
    auto [metadataPayload, metadataCount] = buildList(AsfAttributeHome::Metadata);
    auto [libraryPayload, libraryCount] = buildList(AsfAttributeHome::MetadataLibrary);
    // The counts are kept as size_t so that too many records are noticed here; 65536 in the 2-byte
    // field would be stored as 0.
    if (extendedCount > kWordLimit || metadataCount > kWordLimit || libraryCount > kWordLimit)
        return ASF_E_TOO_LONG;
    PatchField(extendedPayload, 0, extendedCount, 2);
    PatchField(metadataPayload, 0, metadataCount, 2);
    PatchField(libraryPayload, 0, libraryCount, 2);
    // The count decides, not the payload, which has at least its 2 count bytes. An empty vector
    // stands for "no such object", and append skips it.
    const std::vector<BYTE> extended =
        extendedCount ? MakeObject(AsfGuid::kExtendedContentDescriptionObject, extendedPayload) : std::vector<BYTE>{};
    const std::vector<BYTE> metadata =
        metadataCount ? MakeObject(AsfGuid::kMetadataObject, metadataPayload) : std::vector<BYTE>{};
    const std::vector<BYTE> library =
        libraryCount ? MakeObject(AsfGuid::kMetadataLibraryObject, libraryPayload) : std::vector<BYTE>{};

    // The header extension: kept children, the metadata objects where the first one was.
    auto buildExtension = [&](const OBJECT* source) {
        std::vector<BYTE> children;
        bool placed = false;
        auto placeMetadata = [&] {
            if (!placed) {
                children.insert(children.end(), metadata.begin(), metadata.end());
                children.insert(children.end(), library.begin(), library.end());
                placed = true;
            }
        };
        if (source != nullptr) {
            for (const OBJECT& child : source->children) {
                if (child.id == AsfGuid::kMetadataObject || child.id == AsfGuid::kMetadataLibraryObject)
                    placeMetadata();
                else
                    children.insert(children.end(), child.bytes.begin(), child.bytes.end());
            }
        }
        // Does nothing if the metadata was placed at an old child; otherwise adds it after the
        // kept children.
        placeMetadata();
        std::vector<BYTE> object;
        if (source != nullptr) {
            object = source->bytes;
        } else {
            object.resize(AsfLayout::kHeaderExtensionFixed);
            GuidToBytes(AsfGuid::kHeaderExtensionObject, object.data());
            GuidToBytes(AsfGuid::kHeaderExtensionReserved, object.data() + 24);
            PatchField(object, 40, 6, 2);
        }
        // Both sizes depend on the new children: the whole object at offset 16 and the data part
        // alone at 42. With 100 bytes of children they become 146 and 100.
        PatchField(object, 16, AsfLayout::kHeaderExtensionFixed + children.size(), 8);
        PatchField(object, 42, children.size(), 4);
        object.insert(object.end(), children.begin(), children.end());
        return object;
    };

    std::vector<BYTE> body;
    DWORD count = 0;
    // These flags mean that the object's place has been dealt with, not that bytes were written:
    // if the last attribute of an object was removed, its flag is still set and nothing is
    // appended.
    bool wroteDescription = false, wroteExtended = false, wroteExtension = false;
    auto append = [&](const std::vector<BYTE>& object) {
        if (object.empty())
            return;
        body.insert(body.end(), object.begin(), object.end());
        // Counting here keeps the header's object count equal to what is in body, as everything
        // that enters body goes through append.
        ++count;
    };
    bool patchedFileProperties = false;
    for (const OBJECT& object : m_objects) {
        if (object.id == AsfGuid::kContentDescriptionObject) {
            // A further object of the same kind is dropped, because the attributes of all of them
            // were merged into the list and written at the first one's place.
            if (!wroteDescription)
                append(contentDescription);
            wroteDescription = true;
        } else if (object.id == AsfGuid::kExtendedContentDescriptionObject) {
            if (!wroteExtended)
                append(extended);
            wroteExtended = true;
        } else if (object.isExtension) {
            // The metadata objects go into the first header extension; later ones lose theirs.
            if (!wroteExtension) {
                append(buildExtension(&object));
                wroteExtension = true;
            } else {
                // A copy, as the model is const here. Leaving the metadata children in would store
                // their attributes twice.
                OBJECT rest = object;
                rest.children.erase(std::remove_if(rest.children.begin(), rest.children.end(),
                                                   [](const OBJECT& c) {
                                                       return c.id == AsfGuid::kMetadataObject ||
                                                              c.id == AsfGuid::kMetadataLibraryObject;
                                                   }),
                                    rest.children.end());
                std::vector<BYTE> bytes = rest.bytes;
                size_t childBytes = 0;
                for (const OBJECT& c : rest.children) {
                    bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
                    childBytes += c.bytes.size();
                }
                // Only right once the children have been appended, since bytes.size() is then the
                // size of the whole object.
                PatchField(bytes, 16, bytes.size(), 8);
                PatchField(bytes, 42, childBytes, 4);
                append(bytes);
            }
        } else if (object.id == AsfGuid::kFilePropertiesObject && !patchedFileProperties) {
            // The fields are patched at fixed offsets and widths, so the object's length does not
            // vary with their values; CAsfFileRewriter::Rewrite needs that when it serializes,
            // sets the file size and serializes again. A second file properties object takes the
            // last branch and is copied as it is.
            std::vector<BYTE> bytes = object.bytes;
            const ASF_FILE_PROPERTIES& p = m_fileProperties;
            BYTE id[16];
            GuidToBytes(p.fileId, id);
            std::copy(id, id + 16, bytes.begin() + 24);
            PatchField(bytes, 40, p.fileSize, 8);
            PatchField(bytes, 48, p.creationDate, 8);
            PatchField(bytes, 56, p.dataPackets, 8);
            PatchField(bytes, 64, p.playDuration, 8);
            PatchField(bytes, 72, p.sendDuration, 8);
            PatchField(bytes, 80, p.preroll, 8);
            PatchField(bytes, 88, p.flags, 4);
            PatchField(bytes, 92, p.minPacketSize, 4);
            PatchField(bytes, 96, p.maxPacketSize, 4);
            PatchField(bytes, 100, p.maxBitrate, 4);
            append(bytes);
            patchedFileProperties = true;
        } else {
            append(object.bytes);
        }
    }
    // Objects that had no place in the file go to the end, if there is anything to put in them.
    if (!wroteDescription)
        append(contentDescription);
    if (!wroteExtended)
        append(extended);
    // When an extension was already written, it holds the metadata. The test for content avoids
    // adding an extension with nothing in it.
    if (!wroteExtension && (!metadata.empty() || !library.empty()))
        append(buildExtension(nullptr));

    out->clear();
    out->reserve(AsfLayout::kHeaderObjectHead + body.size());
    PutGuid(*out, AsfGuid::kHeaderObject);
    // The size counts the header object's own head, just as Parse and ReadFrom expect.
    PutField(*out, AsfLayout::kHeaderObjectHead + body.size(), 8);
    PutField(*out, count, 4);
    out->push_back(m_reserved[0]);
    out->push_back(m_reserved[1]);
    out->insert(out->end(), body.begin(), body.end());
    return S_OK;
}
