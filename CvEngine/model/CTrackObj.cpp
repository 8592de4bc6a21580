/*
 * Holds the fields every track object shares (type, kind, id and z-order) and copies, compares and
 * archives them. Kind changes made here go through StoreKind, which also advances a counter common
 * to all objects.
 */
#include "CTrackObj.h"

#include <cstdint>

#include "Archive.h"

std::atomic<ULONGLONG> CTrackObj::s_kindEpoch{0};

CTrackObj::~CTrackObj() = default;

void CTrackObj::CopyBase(const CTrackObj* other)
{
    if (other == nullptr)
        return;
    m_type = other->m_type;
    StoreKind(other->m_kind);
    m_id = other->m_id;
    m_zOrder = other->m_zOrder;
}

BOOL CTrackObj::IsBaseEqual(const CTrackObj* other) const
{
    if (other == nullptr)
        return FALSE;
    return m_type == other->m_type && m_kind == other->m_kind && m_id == other->m_id &&
                   m_zOrder == other->m_zOrder
               ? TRUE
               : FALSE;
}

BOOL CTrackObj::IsBaseDifferent(const CTrackObj* other) const
{
    return IsBaseEqual(other) ? FALSE : TRUE;
}

void CTrackObj::Refresh()
{
}

void CTrackObj::SerializeBase(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << std::int32_t(m_type) << std::uint32_t(m_kind) << std::int32_t(m_id) << std::int32_t(m_zOrder);
        return;
    }
    std::int32_t type = 0;
    std::uint32_t kind = 0;
    std::int32_t id = 0;
    std::int32_t zOrder = 0;
    // Read into locals first, so a record of the wrong type throws before any field changes.
    ar >> type >> kind >> id >> zOrder;
    // The class fixes the type; a record that says otherwise does not belong to this object.
    if (type != m_type)
        throw CArchiveException(CArchiveException::badIndex, "CTrackObj");
    StoreKind(kind);
    m_id = id;
    m_zOrder = zOrder;
}

void CTrackObj::StoreKind(DWORD kind)
{
    // Storing the same kind again leaves the epoch alone. Relaxed order keeps the count exact but
    // does not order other memory accesses between threads.
    if (m_kind != kind) {
        m_kind = kind;
        s_kindEpoch.fetch_add(1, std::memory_order_relaxed);
    }
}
