// Results of reading and rewriting ASF files: one code per broken rule of the layout, so that
// a damaged file says what is wrong with it.
#pragma once

#include "WinTypes.h"

// The file does not begin with an ASF header object.
constexpr HRESULT ASF_E_NOT_ASF = static_cast<HRESULT>(0x80041A01u);
// The header object's size is below its fixed part or runs past the end of the file.
constexpr HRESULT ASF_E_HEADER_SIZE = static_cast<HRESULT>(0x80041A02u);
// An object's size is below its fixed part or runs past the end of the object that holds it.
constexpr HRESULT ASF_E_OBJECT_SIZE = static_cast<HRESULT>(0x80041A03u);
// The header object counts more objects than it holds.
constexpr HRESULT ASF_E_OBJECT_COUNT = static_cast<HRESULT>(0x80041A04u);
// An object counts more records (descriptors, attributes) than it holds, or a record's
// lengths run past the object's end.
constexpr HRESULT ASF_E_RECORD_COUNT = static_cast<HRESULT>(0x80041A05u);
// A UTF-16 text has an odd length in bytes.
constexpr HRESULT ASF_E_ODD_STRING = static_cast<HRESULT>(0x80041A06u);
// The header has no file properties object.
constexpr HRESULT ASF_E_NO_FILE_PROPERTIES = static_cast<HRESULT>(0x80041A07u);
// The header is followed by no data object.
constexpr HRESULT ASF_E_NO_DATA_OBJECT = static_cast<HRESULT>(0x80041A08u);
// A name or value is too long for any object that could store it.
constexpr HRESULT ASF_E_TOO_LONG = static_cast<HRESULT>(0x80041A09u);
