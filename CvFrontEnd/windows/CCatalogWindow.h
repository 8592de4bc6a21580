// The library pane (control id 803): a shell with the operations the frame calls on it.
#pragma once

#include <QString>

#include <vector>

#include "FramePane.h"

class IProgressStatus;

class CCatalogWindow final : public CFramePane {
public:
    static constexpr int kControlId = 803;
    static constexpr int kClearSearchCommand = 40098;
    explicit CCatalogWindow(QWidget* parent = nullptr);

    // TRUE: the library; FALSE: the sound effects.
    void SetMode(BOOL library);
    BOOL GetMode() const { return m_libraryMode; }
    // FALSE past the last column.
    BOOL GetColumnInfo(int index, QString* text, BOOL* visible) const;
    void ShowColumn(int index, BOOL visible);
    void PrintAll() { Record(QStringLiteral("PrintAll")); }
    // Tells the user what an import added (after its progress dialog ended with OK).
    void ReportImportResult(IProgressStatus*) { Record(QStringLiteral("ReportImportResult")); }

protected:
    bool HandlesCommand(int id) const override { return id == kClearSearchCommand; }

private:
    struct Column {
        QString text;
        bool visible;
    };
    BOOL m_libraryMode = TRUE;
    std::vector<Column> m_columns;
};
