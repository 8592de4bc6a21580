/*
 * Moves a list of ids between memory, the clipboard and drag and drop by turning it into one byte
 * record and back. EncodeRecord and DecodeRecord hold the whole layout and touch no member;
 * WriteTo and ReadFrom join them to a QMimeData under the list's MIME type. The clipboard and drag
 * methods add only the transport, so a change of layout belongs in the two static methods and must
 * be made in both. Failures come back as return values, and a failed read leaves the ids as they
 * were.
 */
#include "CItemIdList2.h"

#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "Clipboard.h"
#include "ClipboardFormatNames.h"
#include "COleDropTargetCustom.h"

namespace {

// The first count field holds this when the real count follows as 32 bits.
constexpr uint32_t kExtendedCount = 0xFFFF;
constexpr size_t kShortHeaderBytes = 2;
constexpr size_t kExtendedHeaderBytes = 6;
constexpr size_t kIdBytes = 4;

uint32_t ReadLe32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLe32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

} // namespace

CItemIdList2::CItemIdList2(const WCHAR* formatName)
    : m_format(CClipboard::RegisterFormat(formatName))
    , m_mimeType(MimeTypeForFormatName(formatName))
{
}

HRESULT CItemIdList2::GetAt(LONG index, LONG* id)
{
    // The sign is tested before the cast, because a negative index turned into size_t would become
    // a huge positive number.
    if (id == nullptr || index < 0 || size_t(index) >= m_ids.size())
        return E_FAIL;
    *id = m_ids[size_t(index)];
    return S_OK;
}

HRESULT CItemIdList2::Add(LONG id)
{
    try {
        // When push_back cannot allocate, the vector keeps its old contents, so the list is still
        // usable after E_OUTOFMEMORY.
        m_ids.push_back(id);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CItemIdList2::SetFromVector(const std::vector<LONG>& ids)
{
    m_ids = ids;
}

BOOL CItemIdList2::EncodeRecord(const std::vector<LONG>& ids, QByteArray& out)
{
    out.clear();
    const size_t count = ids.size();
    if (count > std::numeric_limits<uint32_t>::max())
        return FALSE;
    // 65534 ids still take the short form; 65535 must take the long one, since that value in the
    // first field is the marker.
    const bool extended = count >= kExtendedCount;
    const size_t header = extended ? kExtendedHeaderBytes : kShortHeaderBytes;
    // Dividing the limit instead of multiplying the count keeps the test itself from overflowing,
    // and makes the size computed below fit qsizetype.
    if (count > (size_t(std::numeric_limits<qsizetype>::max()) - header) / kIdBytes)
        return FALSE;
    try {
        out.resize(qsizetype(header + count * kIdBytes));
    } catch (const std::bad_alloc&) {
        out.clear();
        return FALSE;
    }
    char* p = out.data();
    if (extended) {
        p[0] = char(0xFF);
        p[1] = char(0xFF);
        WriteLe32(p + 2, uint32_t(count));
    } else {
        // Low byte first: 300 ids (0x012C) are written as 2C 01.
        p[0] = char(count & 0xFF);
        p[1] = char(count >> 8);
    }
    p += header;
    for (LONG id : ids) {
        // The cast keeps the bit pattern, so a negative id survives the round trip: -1 travels as
        // FF FF FF FF.
        WriteLe32(p, uint32_t(id));
        p += kIdBytes;
    }
    return TRUE;
}

BOOL CItemIdList2::DecodeRecord(const char* data, size_t size, std::vector<LONG>& out)
{
    if (data == nullptr || size < kShortHeaderBytes)
        return FALSE;
    // Plain char may be signed, and a byte such as 0xFF would then widen to a negative number and
    // spoil the count.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t header = kShortHeaderBytes;
    uint64_t count = uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8;
    if (count == kExtendedCount) {
        if (size < kExtendedHeaderBytes)
            return FALSE;
        header = kExtendedHeaderBytes;
        count = ReadLe32(bytes + 2);
        // The long form is written only for counts that do not fit the short one.
        if (count < kExtendedCount)
            return FALSE;
    }
    // The count must account for every byte after the header: nothing is sized from a
    // count the data does not back.
    const size_t body = size - header;
    // A short record of 14 bytes has a body of 12 and must claim 3 ids. The remainder test is
    // needed too: with 15 bytes, 13 / 4 also rounds down to 3.
    if (body % kIdBytes != 0 || body / kIdBytes != count)
        return FALSE;
    std::vector<LONG> ids;
    try {
        ids.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    const unsigned char* p = bytes + header;
    for (size_t i = 0; i < ids.size(); ++i, p += kIdBytes)
        ids[i] = LONG(ReadLe32(p));
    // The ids are built aside and swapped in last, which is what lets ReadFrom pass m_ids directly
    // as the output.
    out.swap(ids);
    return TRUE;
}

BOOL CItemIdList2::WriteTo(QMimeData* data) const
{
    if (data == nullptr || m_mimeType.isEmpty())
        return FALSE;
    QByteArray record;
    if (!EncodeRecord(m_ids, record))
        return FALSE;
    data->setData(m_mimeType, record);
    return TRUE;
}

BOOL CItemIdList2::IsAvailable(const QMimeData* data) const
{
    return data != nullptr && !m_mimeType.isEmpty() && data->hasFormat(m_mimeType);
}

BOOL CItemIdList2::ReadFrom(const QMimeData* data)
{
    if (!IsAvailable(data))
        return FALSE;
    const QByteArray record = data->data(m_mimeType);
    return DecodeRecord(record.constData(), size_t(record.size()), m_ids);
}

BOOL CItemIdList2::CopyToClipboard() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        return FALSE;
    auto data = std::make_unique<QMimeData>();
    if (!WriteTo(data.get()))
        return FALSE;
    // The clipboard takes ownership here. Before this point the unique_ptr frees the data if
    // WriteTo fails, and the clipboard has not been touched.
    clipboard->setMimeData(data.release());
    return TRUE;
}

BOOL CItemIdList2::IsOnClipboard() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard != nullptr && IsAvailable(clipboard->mimeData());
}

BOOL CItemIdList2::PasteFromClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard != nullptr && ReadFrom(clipboard->mimeData());
}

DROPEFFECT CItemIdList2::DoDragDrop(QWidget* source) const
{
    if (source == nullptr)
        return DROPEFFECT_NONE;
    auto data = std::make_unique<QMimeData>();
    if (!WriteTo(data.get()))
        return DROPEFFECT_NONE;
    // The drag owns the data from here; a drag that outlives exec goes with the event loop.
    QPointer<QDrag> drag = new QDrag(source);
    drag->setMimeData(data.release());
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    // The drag is a child of source, so it dies with source if that widget is destroyed while exec
    // runs its event loop; the QPointer then reads null.
    if (drag)
        drag->deleteLater();
    return COleDropTargetCustom::EffectFromAction(done);
}
