// The OK and Cancel buttons of the library dialogs, named by their classic ids ("1" and "2")
// so that tests find them like any other control.
#pragma once

class QBoxLayout;
class QDialog;
class QDialogButtonBox;

// Adds the buttons to the end of layout: OK accepts, Cancel rejects. withCancel false leaves
// only OK. Returns the box (owned by the dialog).
QDialogButtonBox* AddOkCancel(QDialog* dialog, QBoxLayout* layout, bool withCancel = true);
