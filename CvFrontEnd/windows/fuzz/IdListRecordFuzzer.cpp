// Feeds arbitrary bytes to the id-list record reader and the desktop file-list reader: each
// must read or refuse them, never crash; what the record reader accepts must write back to the
// same bytes, and a refused record must leave the list as it was.
#include <QByteArray>
#include <QMimeData>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CFileList.h"
#include "CItemIdList2.h"
#include "ClipboardFormatNames.h"
#include "FileListFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    CItemIdList2 list(kTrackIdsFormat);
    list.SetFromVector({1, 2, 3});
    QMimeData mime;
    mime.setData(list.GetMimeType(), bytes);
    if (list.ReadFrom(&mime)) {
        QByteArray again;
        if (!CItemIdList2::EncodeRecord(list.GetIds(), again) || again != bytes)
            __builtin_trap();
    } else if (list.GetIds() != std::vector<LONG>{1, 2, 3}) {
        __builtin_trap();
    }

    CFileList files;
    const int added = ReadUriList(bytes, files);
    if (added != files.Count())
        __builtin_trap();
    for (const QString& path : files.Paths())
        if (!path.startsWith(QLatin1Char('/')))
            __builtin_trap();
    return 0;
}
