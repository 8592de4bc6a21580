/*
 * Builds the smart playlist dialog and turns its controls into an options record when the user
 * presses OK. Each number lives in a line edit paired with a narrow spin box, and the two keep
 * each other in step through signals. The edit is the authority: OnOK reads and checks its text,
 * and only when all three numbers pass does it rebuild the record and close. Controls carry their
 * numeric ids as object names, which the constructor also relies on to find the spin boxes for the
 * layout.
 */
#include "SmartPlaylistDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "CItemIdList.h"
#include "EngineQuery.h"
#include "ICategoryManager.h"
#include "ICvEngine.h"
#include "SmallDialogStrings.h"
#include "StringTable.h"
#include "seams/UiPrompts.h"

using frontend::ToCv;
using frontend::ToQString;

SmartPlaylistDlg::SmartPlaylistDlg(ICvEngine* engine, IUiPrompts& prompts, QWidget* parent)
    : QDialog(parent),
      m_engine(engine),
      m_prompts(prompts),
      m_useCategory(new QCheckBox(QStringLiteral("Select from category"), this)),
      m_category(new QComboBox(this)),
      m_useTempo(new QCheckBox(QStringLiteral("Within BPM range"), this)),
      m_useText(new QCheckBox(QStringLiteral("Where"), this)),
      m_textField(new QComboBox(this)),
      m_textEdit(new QLineEdit(this)),
      m_useLimit(new QCheckBox(QStringLiteral("Limit to"), this))
{
    setObjectName(QStringLiteral("3038"));
    setWindowTitle(QStringLiteral("Dialog"));
    m_useCategory->setObjectName(QString::number(kIdUseCategory));
    m_category->setObjectName(QString::number(kIdCategory));
    m_useTempo->setObjectName(QString::number(kIdUseTempo));
    m_useText->setObjectName(QString::number(kIdUseText));
    m_textField->setObjectName(QString::number(kIdTextField));
    m_textEdit->setObjectName(QString::number(kIdText));
    m_useLimit->setObjectName(QString::number(kIdUseLimit));

    // These calls must precede the layout code, which looks up the spin boxes they create. The
    // starting values come from the member defaults, 100, 120 and 25.
    m_tempoLow = NumberEdit(kIdTempoLow, kIdTempoLowSpin, m_bpmLow);
    m_tempoHigh = NumberEdit(kIdTempoHigh, kIdTempoHighSpin, m_bpmHigh);
    m_limit = NumberEdit(kIdLimit, kIdLimitSpin, m_count);
    m_textEdit->setText(m_text);
    // The order matters: OnOK passes the row on as the field code, so Artist is 0, Album 1, Year 2
    // and Genre 3.
    for (const char* field : {"Artist", "Album", "Year", "Genre"})
        m_textField->addItem(QString::fromLatin1(field));
    m_textField->setCurrentIndex(0);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_useCategory, 0, 0);
    grid->addWidget(m_category, 0, 1, 1, 4);
    grid->addWidget(m_useTempo, 1, 0);
    grid->addWidget(m_tempoLow, 1, 1);
    // NumberEdit returns only the edit, so its spin box is found by object name.
    grid->addWidget(findChild<QSpinBox*>(QString::number(kIdTempoLowSpin)), 1, 2);
    grid->addWidget(m_tempoHigh, 1, 3);
    grid->addWidget(findChild<QSpinBox*>(QString::number(kIdTempoHighSpin)), 1, 4);
    grid->addWidget(m_useText, 2, 0);
    grid->addWidget(m_textField, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("is"), this), 2, 2);
    grid->addWidget(m_textEdit, 2, 3, 1, 2);
    grid->addWidget(m_useLimit, 3, 0);
    grid->addWidget(m_limit, 3, 1);
    grid->addWidget(findChild<QSpinBox*>(QString::number(kIdLimitSpin)), 3, 2);
    grid->addWidget(new QLabel(QStringLiteral("tracks"), this), 3, 3);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    grid->addWidget(buttons, 4, 0, 1, 5);
    connect(buttons, &QDialogButtonBox::accepted, this, &SmartPlaylistDlg::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    FillCategories();
}

QLineEdit* SmartPlaylistDlg::NumberEdit(int id, int spinId, int value)
{
    // The edit holds the number as typed (so a value out of range can be refused on OK); the
    // spin buttons beside it step it within the range.
    auto* edit = new QLineEdit(QString::number(value), this);
    edit->setObjectName(QString::number(id));
    auto* spin = new QSpinBox(this);
    spin->setObjectName(QString::number(spinId));
    spin->setRange(kMinNumber, kMaxNumber);
    spin->setValue(value);
    // A width equal to the height leaves little more than the step buttons, as the number is shown
    // in the edit.
    spin->setFixedWidth(spin->sizeHint().height());
    connect(spin, &QSpinBox::valueChanged, edit, [edit](int v) { edit->setText(QString::number(v)); });
    // textEdited fires for typing but not for setText, so a step of the spin box does not come
    // back here.
    connect(edit, &QLineEdit::textEdited, spin, [spin](const QString& text) {
        bool ok = false;
        const int v = text.trimmed().toInt(&ok);
        // Unusable text leaves the spin box at its last good value. Typing 1000 passes through 1,
        // 10 and 100 and then stops following, so the next step up gives 101.
        if (ok && v >= kMinNumber && v <= kMaxNumber) {
            // Without the blocker valueChanged would rewrite the edit during typing, turning "007"
            // into "7".
            const QSignalBlocker block(spin);
            spin->setValue(v);
        }
    });
    return edit;
}

void SmartPlaylistDlg::FillCategories()
{
    m_category->clear();
    CIdBstrList list;
    // When no category manager is found the list stays empty, and so does the box.
    if (auto categories = frontend::Query<ICategoryManager>(m_engine, IID_ICategoryManager); categories.Get())
        (void)categories->GetCategoryList(&list, nullptr);
    list.Sort();
    // The id goes in as a qlonglong and OnOK reads it back with toLongLong; the row says nothing
    // about the id because the list was sorted.
    for (const auto& [id, name] : list.m_entries)
        m_category->addItem(ToQString(name), QVariant::fromValue<qlonglong>(id));
    if (m_category->count() > 0)
        m_category->setCurrentIndex(0);
}

// Blanks around the number are accepted, while empty text, 0 and 1000 are refused. On refusal
// *value keeps its old content.
bool SmartPlaylistDlg::ReadNumber(QLineEdit* edit, int* value)
{
    bool ok = false;
    const int v = edit->text().trimmed().toInt(&ok);
    if (ok && v >= kMinNumber && v <= kMaxNumber) {
        *value = v;
        return true;
    }
    m_prompts.MessageBox(this, FrontEndFormat(IDS_INTEGER_RANGE, kMinNumber, kMaxNumber), windowTitle(),
                         PromptButtons::Ok, PromptIcon::Warning);
    edit->setFocus();
    edit->selectAll();
    return false;
}

void SmartPlaylistDlg::OnOK()
{
    // All three numbers are checked even if their boxes are unticked. The chain stops at the first
    // refusal, so the user sees one message at a time, though numbers that passed before it are
    // already stored.
    if (!ReadNumber(m_tempoLow, &m_bpmLow) || !ReadNumber(m_tempoHigh, &m_bpmHigh) || !ReadNumber(m_limit, &m_count))
        return;
    m_text = m_textEdit->text();
    m_categoryName = m_category->currentText();

    // Starting from a fresh record keeps the defaults for every criterion left unticked, so
    // nothing from an earlier use remains.
    m_options = GeneratePlaylistOptions{};
    if (m_useLimit->isChecked()) {
        m_options.limitCount = true;
        m_options.count = uint32_t(m_count);
    }
    if (m_useCategory->isChecked()) {
        m_options.useCategory = true;
        m_options.categoryId = int32_t(m_category->currentData().toLongLong());
    }
    if (m_useText->isChecked()) {
        m_options.useText = true;
        // This is the row in the order the constructor added them, for example 2 for Year.
        m_options.textField = m_textField->currentIndex();
        m_options.text = ToCv(m_text);
    }
    if (m_useTempo->isChecked()) {
        m_options.useTempoRange = true;
        m_options.tempoLow = m_bpmLow;
        m_options.tempoHigh = m_bpmHigh;
    }
    // Accepted is the code the registered opener turns into button 1, which sets off the
    // generation.
    done(QDialog::Accepted);
}
