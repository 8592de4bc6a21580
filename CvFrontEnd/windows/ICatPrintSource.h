// The rows a pane prints: the library pane and the playlist pane each answer the text of one
// cell of their list for the page layout in CCatPrint.
#pragma once

#include <QString>

class ICatPrintSource {
public:
    virtual ~ICatPrintSource() = default;
    // The text of row (0-based) in the column columnId, at most count - 1 characters (the
    // printed cell keeps two blanks before the next column). count <= 1 gives an empty text.
    // The caller cuts a longer answer, so a careless source cannot overrun the column.
    virtual QString GetPrintText(long row, long columnId, int count) = 0;
};
