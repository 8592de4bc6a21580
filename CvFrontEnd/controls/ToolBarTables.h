// The item tables of the library pane's two tool bars. Items of command id 1 are pieces of the
// bar's artwork: no command has that id, so the idle update leaves them disabled.
#pragma once

#include "ToolBar.h"

constexpr int ID_LIBRARY_ADD_FILES = 40013;
constexpr int ID_LIBRARY_CLEAR_SEARCH = 40098;
constexpr int ID_LIBRARY_ADD_SOUND_EFFECTS = 42045;

extern const CCvToolBarItem kLibraryToolBarFirst[6];
extern const CCvToolBarItem kLibraryToolBarSecond[4];
