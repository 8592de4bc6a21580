// "Add Category to Catalog": asks for a category name. The caller creates the category.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

class CCategAddDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdName = 1178 };
    explicit CCategAddDlg(QWidget* parent = nullptr);

    // The edit's text, read on OK (empty before).
    QString m_name;

    void accept() override;

private:
    QLineEdit* m_edit;
};
