/*
 * Edits two separate things: the library's own flag for updating music files, read and written
 * through the catalog, and the choice of what happens to a deleted file, kept in two stored
 * settings. OnInitPage folds those two settings into three radio buttons and OnApply unfolds them
 * again. The deletion choice works without a catalog; the flag is written only if it could be
 * read.
 */
#include "COptionsDlgCatalog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "EngineQuery.h"
#include "ICatalog.h"
#include "SettingsStore.h"

namespace {

constexpr WCHAR kDeleteFileSetting[] = u"Catalog Delete Music File";
constexpr WCHAR kDeleteRepeatSetting[] = u"Catalog Delete Repeat";

}  // namespace

COptionsDlgCatalog::COptionsDlgCatalog(IUnknown* engine, QWidget* parent)
    : COptionsPage(parent), m_catalog(frontend::Query<ICatalog>(engine, IID_ICatalog))
{
    setObjectName(QString::number(kIdTemplate));
    m_modify = new QCheckBox(QStringLiteral("Update music files on my hard drive with Library settings"), this);
    m_modify->setObjectName(QString::number(kIdModifyFiles));

    auto* deleting = new QGroupBox(QStringLiteral("When I delete a music file from the Library"), this);
    // The three buttons share the group box as parent, which makes Qt treat them as exclusive.
    m_keep = new QRadioButton(QStringLiteral("Keep the file on my hard drive (Just delete it from the Library)"), deleting);
    m_keep->setObjectName(QString::number(kIdKeepFile));
    m_delete = new QRadioButton(QStringLiteral("Delete the file from my hard drive"), deleting);
    m_delete->setObjectName(QString::number(kIdDeleteFile));
    m_ask = new QRadioButton(QStringLiteral("Ask me what to do"), deleting);
    m_ask->setObjectName(QString::number(kIdAsk));
    auto* deletingLayout = new QVBoxLayout(deleting);
    deletingLayout->addWidget(m_keep);
    deletingLayout->addWidget(m_delete);
    deletingLayout->addWidget(m_ask);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_modify);
    layout->addWidget(deleting);
    layout->addStretch();
}

COptionsDlgCatalog::~COptionsDlgCatalog() = default;

void COptionsDlgCatalog::OnInitPage()
{
    if (m_catalog) {
        const HRESULT modify = m_catalog->GetModifyMusicFiles();
        m_modifyKnown = SUCCEEDED(modify);
        // The answer is the HRESULT itself: S_OK means on, and another success code such as
        // S_FALSE means off but known.
        m_modify->setChecked(modify == S_OK);
    }
    m_modify->setEnabled(m_modifyKnown);
    // The library pane deletes without asking only once "Catalog Delete Repeat" is on; the
    // stored delete choice means nothing before that.
    const bool deleteFile = ReadSettingBool(kDeleteFileSetting, false) != FALSE;
    const bool repeat = ReadSettingBool(kDeleteRepeatSetting, false) != FALSE;
    // Repeat is tested first, so a stored delete choice of true with repeat off still shows "Ask
    // me what to do".
    if (!repeat)
        m_ask->setChecked(true);
    else if (deleteFile)
        m_delete->setChecked(true);
    else
        m_keep->setChecked(true);
}

void COptionsDlgCatalog::OnApply()
{
    // The settings below are written as a pair, delete then repeat: Keep gives false and true,
    // Delete gives true and true, Ask gives false and false. Reading them back selects the same
    // button.
    if (m_catalog && m_modifyKnown)
        (void)m_catalog->SetModifyMusicFiles(m_modify->isChecked() ? TRUE : FALSE);
    (void)WriteSettingBool(kDeleteFileSetting, m_delete->isChecked());
    (void)WriteSettingBool(kDeleteRepeatSetting, !m_ask->isChecked());
}
