#include "CCatalogWindow.h"

CCatalogWindow::CCatalogWindow(QWidget* parent) : CFramePane(kControlId, parent)
{
    setObjectName(QStringLiteral("CatalogWindow"));
    // The list's columns until the library list itself reports them.
    m_columns = {{QStringLiteral("Title"), true}, {QStringLiteral("Artist"), true}, {QStringLiteral("Album"), false},
                 {QStringLiteral("Tempo"), true}, {QStringLiteral("Key"), false},   {QStringLiteral("Length"), true}};
}

void CCatalogWindow::SetMode(BOOL library)
{
    m_libraryMode = library ? TRUE : FALSE;
    Record(QStringLiteral("SetMode %1").arg(m_libraryMode));
}

BOOL CCatalogWindow::GetColumnInfo(int index, QString* text, BOOL* visible) const
{
    if (index < 0 || size_t(index) >= m_columns.size())
        return FALSE;
    if (text)
        *text = m_columns[size_t(index)].text;
    if (visible)
        *visible = m_columns[size_t(index)].visible ? TRUE : FALSE;
    return TRUE;
}

void CCatalogWindow::ShowColumn(int index, BOOL visible)
{
    Record(QStringLiteral("ShowColumn %1 %2").arg(index).arg(visible));
    if (index >= 0 && size_t(index) < m_columns.size())
        m_columns[size_t(index)].visible = visible != FALSE;
}
