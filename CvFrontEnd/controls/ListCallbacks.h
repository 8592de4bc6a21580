// What the owner-drawn list asks of its owner and tells it, and what its header tells the
// list. Cells are asked for while painting; the list keeps no cell data of its own.
#pragma once

#include <QString>

#include "BitmapDraw.h"
#include "GdiTypes.h"

// Column flags: the cell kind, handed to the owner with each cell and changeable by it.
constexpr DWORD LCF_TEXT = 0x10000;
constexpr DWORD LCF_ROWTEXT = 0x40000;       // the row's own text; the owner is not asked
constexpr DWORD LCF_BITMAP = 0x80000;        // the first text names a bitmap (GetCellBitmap)
constexpr DWORD LCF_BOXES = 0x20000;         // up to two boxes that look like drop-down fields
constexpr DWORD LCF_BOXFOLLOWSSEL = 0x100000;  // box 1's colour follows the row's selection
constexpr DWORD LCF_BOX1HIGHLIGHT = 0x1;
constexpr DWORD LCF_BOX2HIGHLIGHT = 0x2;

class ICvListCtrlCallback {
public:
    virtual ~ICvListCtrlCallback() = default;
    // A cell's content. Column id 0 asks whether the row is painted at all (FALSE: background
    // only) and for its icon (preset -1 = none); flags come preset with the column's.
    virtual BOOL GetCellText(int columnId, int row, int subLine, QString* text, QString* secondText, int* iconIndex,
                             DWORD* flags) = 0;
    virtual void OnSelectionChanged() = 0;
    // The pointer moved more than 6 pixels with the left button held.
    virtual void OnBeginDrag() = 0;
    // Sort the owner's rows; TRUE when sorted.
    virtual BOOL OnSortColumn(int columnId, BOOL ascending) = 0;
    virtual void OnItemActivate(int row) = 0;
    // A click on a row at x / row width.
    virtual void OnItemPositionClick(int row, float fraction) = 0;
    // A click inside box 1 or 2 of a row.
    virtual void OnItemPartClick(int row, const RECT& part, int partNumber) = 0;
    virtual CBitmapDraw* GetCellBitmap(const QString& text) = 0;
};

class ICvListHeaderCallback {
public:
    virtual ~ICvListHeaderCallback() = default;
    virtual void OnColumnsResizing() = 0;
    virtual void OnColumnsChanged() = 0;
    virtual BOOL OnSortColumn(int columnId, BOOL ascending) = 0;
};

struct LISTCOLUMN_LAYOUT {
    int32_t columnId;
    float widthFraction;
    int32_t displayPosition;
};
