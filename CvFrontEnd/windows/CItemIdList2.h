// An ordered list of 32-bit ids (duplicates allowed) that travels on the desktop clipboard and
// in drag and drop under one registered format name. Used on the UI thread only.
//
// The data of the format is one record, little-endian:
//   count   uint16  the number of ids when below 0xFFFF
//   count   uint32  only when the first field is 0xFFFF: the number of ids (0xFFFF or more)
//   ids     count x uint32, in list order
// A record is read only when its length is exactly what its count says, so a damaged or
// hostile record is refused before anything is sized from its count.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <vector>

#include "CatalogDbInterfaces.h"
#include "IOleDropTargetCustom.h"
#include "WinTypes.h"

class QMimeData;
class QWidget;

class CItemIdList2 final : public IItemIdList {
public:
    // The list is empty; the name is registered with the engine's clipboard (the same name
    // always gives the same id) and is the MIME type of the list's data.
    explicit CItemIdList2(const WCHAR* formatName);

    // E_FAIL for a NULL out pointer or an index that is negative, at or past the count.
    HRESULT GetAt(LONG index, LONG* id) override;
    HRESULT Add(LONG id) override;

    void SetFromVector(const std::vector<LONG>& ids);
    const std::vector<LONG>& GetIds() const { return m_ids; }
    LONG GetCount() const { return LONG(m_ids.size()); }
    void RemoveAll() { m_ids.clear(); }

    UINT GetFormat() const { return m_format; }
    const QString& GetMimeType() const { return m_mimeType; }

    // The record of the ids. FALSE (out emptied) when it cannot be allocated.
    static BOOL EncodeRecord(const std::vector<LONG>& ids, QByteArray& out);
    // The ids of a record. FALSE, out unchanged, when the length does not match the count, the
    // extended count is used below 0xFFFF, or the ids cannot be allocated.
    static BOOL DecodeRecord(const char* data, size_t size, std::vector<LONG>& out);

    // Puts the record into the data under the list's format; the other formats stay. FALSE
    // when the record cannot be made (the data is then unchanged).
    BOOL WriteTo(QMimeData* data) const;
    // TRUE when the data offers the list's format.
    BOOL IsAvailable(const QMimeData* data) const;
    // Replaces the ids by those of the data's record. FALSE, list unchanged, when the format is
    // absent or its record is damaged.
    BOOL ReadFrom(const QMimeData* data);

    // Makes the record the desktop clipboard's only content. FALSE, clipboard unchanged, when
    // it cannot be made.
    BOOL CopyToClipboard() const;
    BOOL IsOnClipboard() const;
    BOOL PasteFromClipboard();

    // A modal drag from source offering copy, move and link; the effect the target chose, or
    // DROPEFFECT_NONE when the drag was cancelled or could not start.
    DROPEFFECT DoDragDrop(QWidget* source) const;

private:
    std::vector<LONG> m_ids;
    UINT m_format = 0;
    QString m_mimeType;
};
