// Feeds arbitrary bytes to the list header as a saved column layout (a stored setting, maybe
// old or damaged): it must take or refuse them, never crash, and always leave a column shown.
#include <QApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ListHeader.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CCvListHeader header;
    header.AddColumn(QStringLiteral("Title"), 100, LCF_TEXT, 1);
    header.AddColumn(QStringLiteral("Artist"), 100, LCF_TEXT, 2);
    header.AddColumn(QStringLiteral("Length"), 200, LCF_TEXT, 3);
    header.UpdateColumnWidths();
    header.Layout(400);
    header.LoadColumnLayout(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    int shown = 0;
    for (const auto& c : header.Columns())
        shown += c->width > 0;
    if (shown == 0 || header.Columns().size() != 3)
        __builtin_trap();
    return 0;
}
