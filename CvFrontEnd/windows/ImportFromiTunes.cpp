/*
 * Lets the user pick what to import from iTunes and hands that choice to the catalog. The
 * constructor builds the controls and fills the playlist box, UpdateControls keeps the box in step
 * with the radio buttons, and OnOK copies the controls into the public members before closing. The
 * caller reads those members after an accepted dialog and passes them to RunImport, which needs no
 * dialog object.
 */
#include "ImportFromiTunes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "CItemIdList.h"
#include "EngineQuery.h"
#include "ICatalog.h"
#include "IProgressStatus.h"

using frontend::ToCv;
using frontend::ToQString;

ImportFromiTunes::ImportFromiTunes(ICatalog* catalog, QWidget* parent)
    : QDialog(parent),
      m_all(new QRadioButton(QStringLiteral("Import all iTunes music"), this)),
      m_playlist(new QRadioButton(QStringLiteral("Import songs from an iTunes playlist"), this)),
      m_playlists(new QComboBox(this)),
      m_categories(new QCheckBox(QStringLiteral("Create categories for iTunes playlists"), this))
{
    setObjectName(QStringLiteral("3037"));
    setWindowTitle(QStringLiteral("Import songs from iTunes"));
    // The control ids serve as object names, so a control can be looked up by its number.
    m_all->setObjectName(QString::number(kIdAll));
    m_playlist->setObjectName(QString::number(kIdPlaylist));
    m_playlists->setObjectName(QString::number(kIdPlaylists));
    m_categories->setObjectName(QString::number(kIdCategories));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_all);
    layout->addWidget(m_playlist);
    layout->addWidget(m_playlists);
    layout->addWidget(m_categories);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    layout->addWidget(buttons);
    // OK goes to OnOK rather than straight to accept(), since the choice must be read before the
    // dialog closes. Cancel leaves the public members at their defaults.
    connect(buttons, &QDialogButtonBox::accepted, this, &ImportFromiTunes::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // A library that cannot reach iTunes leaves the list empty; the box then stays empty.
    CBstrList names;
    if (catalog)
        (void)catalog->GetITunesPlaylists(&names);
    for (const CCVString& name : names.m_texts)
        m_playlists->addItem(ToQString(name));
    if (m_playlists->count() > 0)
        m_playlists->setCurrentIndex(0);
    // The two radio buttons share a parent and so exclude each other: checking one clears the
    // other.
    m_all->setChecked(true);
    connect(m_all, &QRadioButton::clicked, this, &ImportFromiTunes::UpdateControls);
    connect(m_playlist, &QRadioButton::clicked, this, &ImportFromiTunes::UpdateControls);
    // setChecked does not emit clicked, so the playlist box would start out enabled without this
    // call.
    UpdateControls();
}

void ImportFromiTunes::UpdateControls()
{
    m_playlists->setEnabled(m_playlist->isChecked());
}

void ImportFromiTunes::OnOK()
{
    m_playlistName = m_playlist->isChecked() ? m_playlists->currentText() : QString();
    m_createCategories = m_categories->isChecked() ? TRUE : FALSE;
    done(QDialog::Accepted);
}

// progress must not be null. It is cleared before the catalog is called, so the caller never sees
// a leftover pointer when no progress object is supplied.
HRESULT ImportFromiTunes::RunImport(ICatalog& catalog, const QString& playlistName, BOOL createCategories,
                                    IProgressStatus** progress)
{
    *progress = nullptr;
    return catalog.ImportFromITunes(progress, ToCv(playlistName), createCategories);
}
