// The engine's own string table: the texts the engine needs before and beside any front end
// (the front end registers its own tables with CCVString::AddResourceInstance).
#pragma once

#include "CCVString.h"

enum : UINT {
    // The engine's product name: the settings key's folder below "Corvantide Technology".
    IDS_ENGINE_PRODUCT_NAME = 19,
};

HINSTANCE GetEngineStringTable();
