/*
 * Fills a combo box with a player's output devices and reads or sets the choice by device id,
 * which travels as each entry's item data, so callers need not know the row.
 */
#include "OutputDeviceBox.h"

#include <QComboBox>

#include "EngineQuery.h"
#include "IPlayer.h"

int OutputDeviceBoxFill(QComboBox* box, IPlayer* player)
{
    box->clear();
    if (!player)
        return 0;
    for (int i = 0; i < kMaxOutputDevices; ++i) {
        int id = 0;
        CCVString name;
        if (player->GetOutputDevice(i, &id, &name) != S_OK)
            break;
        box->addItem(frontend::ToQString(name), id);
    }
    return box->count();
}

bool OutputDeviceBoxSelect(QComboBox* box, int deviceId)
{
    const int index = box->findData(deviceId);
    // An unknown id gives index -1, and setting that clears any earlier selection.
    box->setCurrentIndex(index);
    return index >= 0;
}

bool OutputDeviceBoxSelected(const QComboBox* box, int* deviceId)
{
    const int index = box->currentIndex();
    if (index < 0)
        return false;
    *deviceId = box->itemData(index).toInt();
    return true;
}
