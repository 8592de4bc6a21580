/*
 * Fills the two constant item tables, passing every row through one helper so that its six numbers
 * land in named fields whatever order the item type declares them in.
 */
#include "ToolBarTables.h"

namespace {

CCvToolBarItem Item(int id, int faceX, int altX, int width, int compact, int tile)
{
    CCvToolBarItem item;
    item.commandId = id;
    item.faceX = faceX;
    item.altFaceX = altX;
    item.width = width;
    item.compactWidth = compact;
    item.tileWidth = tile;
    return item;
}

}  // namespace

const CCvToolBarItem kLibraryToolBarFirst[6] = {
    Item(1, 0, 0, 66, 66, 66),
    Item(ID_LIBRARY_ADD_FILES, 66, 66, 36, 36, 36),
    Item(0, 100, 0, 2, 0, 2),
    Item(1, 294, 0, 167, 0, 167),
    Item(ID_LIBRARY_CLEAR_SEARCH, 461, 0, 18, 0, 18),
    Item(1, 479, 0, 9, 0, 9),
};

// Leaves out the first table's pieces at 294 and 461.
const CCvToolBarItem kLibraryToolBarSecond[4] = {
    Item(1, 0, 0, 66, 66, 66),
    Item(ID_LIBRARY_ADD_SOUND_EFFECTS, 66, 66, 36, 36, 36),
    Item(0, 100, 0, 2, 0, 2),
    Item(1, 479, 0, 9, 0, 9),
};
