#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QTemporaryDir>

#include "FakeEngine.h"
#include "seams/ClipboardBridge.h"
#include "seams/Clock.h"
#include "seams/PointerService.h"
#include "seams/SecretStore.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

TEST(UrlOpener, OpensOnlyWebAddressesAndHelpPages)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString help = dir.filePath("help");
    QDir().mkpath(help);
    QFile page(help + "/mixing.html");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    QFile outside(dir.filePath("secret.html"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    // The link lies inside the help folder but its target lies outside, so a check of the path
    // text alone would let it through.
    ASSERT_TRUE(QFile::link(dir.filePath("secret.html"), help + "/link.html"));

    std::vector<QUrl> opened;
    // Records the URL instead of launching anything. It reports success every time, so a false
    // result in the tables below comes from the opener's own refusal.
    UrlOpener opener(help, [&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    struct Case {
        const char* text;
        bool opens;
    };
    const Case web[] = {
        {"https://example.org/mixes?id=3", true},
        {"http://example.org", true},
        {"  HTTPS://example.org/  ", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"example.org/page", false},
        {"/usr/share/doc", false},
        {"-e https://example.org", false},
        {"--help", false},
        {"", false},
        {"ftp://example.org", false},
        {"https://", false},
        {"mailto:dj@example.org", false},
    };
    for (const Case& c : web) {
        opened.clear();
        EXPECT_EQ(opener.OpenUrl(c.text), c.opens) << c.text;
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.text;
    }
    // "../secret.html" names a file that exists, so it must be refused for its location, unlike
    // "missing.html", which is simply absent.
    const Case pages[] = {
        {"mixing.html", true}, {"missing.html", false}, {"../secret.html", false},
        {"link.html", false},  {"-x.html", false},      {"", false},
    };
    for (const Case& c : pages) {
        opened.clear();
        EXPECT_EQ(opener.OpenHelpPage(c.text), c.opens) << c.text;
        if (c.opens) {
            // Stops the test here if nothing was opened, since opened[0] on an empty vector is
            // undefined.
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_TRUE(opened[0].isLocalFile());
        }
    }
}

TEST(SecretStore, MemoryStoreKeysByServerAndUser)
{
    MemorySecretStore store;
    // Starts non-empty so the check below proves that a failed lookup clears the output.
    QString secret = "old";
    EXPECT_EQ(store.Lookup("ftp.example.org", "dj", &secret), S_FALSE);
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_EQ(store.Store("ftp.example.org", "dj", "pw1"), S_OK);
    EXPECT_EQ(store.Store("ftp.example.org", "other", "pw2"), S_OK);
    EXPECT_EQ(store.Lookup("ftp.example.org", "dj", &secret), S_OK);
    EXPECT_EQ(secret, "pw1");
    EXPECT_EQ(store.Clear("ftp.example.org", "dj"), S_OK);
    // S_FALSE is also a success code, so only an exact comparison tells "nothing to remove" from
    // "removed".
    EXPECT_EQ(store.Clear("ftp.example.org", "dj"), S_FALSE);
    EXPECT_EQ(store.Lookup("ftp.example.org", "other", &secret), S_OK);
    EXPECT_EQ(secret, "pw2");
    EXPECT_EQ(store.Store("", "dj", "x"), E_INVALIDARG);
    EXPECT_EQ(store.Lookup("ftp.example.org", "dj", nullptr), E_INVALIDARG);
}

TEST(UiPrompts, ScriptedAnswersInOrderAndUnexpectedQuestionsAreCancelled)
{
    ScriptedUiPrompts prompts;
    prompts.Script(PromptAnswer::Yes);
    prompts.Script(QStringList{"/music/a.mp3"});
    prompts.Script(int(QDialog::Accepted));
    EXPECT_EQ(prompts.MessageBox(nullptr, "Save the mix?", "Mix", PromptButtons::YesNoCancel, PromptIcon::Question),
              PromptAnswer::Yes);
    EXPECT_EQ(prompts.FileDialog(nullptr, FileDialogRequest{"Add Files", {}, {}, {}, false, true}), QStringList{"/music/a.mp3"});
    QDialog dialog;
    dialog.setWindowTitle("Options");
    EXPECT_EQ(prompts.RunModal(&dialog), int(QDialog::Accepted));
    EXPECT_TRUE(prompts.ScriptDone());
    EXPECT_EQ(prompts.Unexpected(), 0);
    // No answer left: cancelled, and counted.
    EXPECT_EQ(prompts.MessageBox(nullptr, "Again?", "Mix", PromptButtons::YesNo, PromptIcon::None), PromptAnswer::Cancel);
    EXPECT_EQ(prompts.Unexpected(), 1);
    // An answer of the wrong kind is not used for the question.
    prompts.Script(PromptAnswer::Ok);
    // The queued Ok cannot answer a file question, so the result is an empty list and the count
    // goes from 1 to 2.
    EXPECT_TRUE(prompts.FileDialog(nullptr, FileDialogRequest{"Open", {}, {}, {}, false, false}).isEmpty());
    EXPECT_EQ(prompts.Unexpected(), 2);
    // Questions without a usable answer are logged too, hence five entries for three answered
    // prompts.
    EXPECT_EQ(prompts.Log(), (QStringList{"message: Save the mix?", "file: Add Files", "modal: Options", "message: Again?",
                                          "file: Open"}));
}

TEST(Clipboard, TextAndRegisteredFormatsRoundTrip)
{
    QtClipboardBridge qt;
    MemoryClipboard memory;
    // The list type is spelled out because the two pointers have different types and deduction
    // would fail.
    for (IClipboardBridge* clipboard : std::initializer_list<IClipboardBridge*>{&qt, &memory}) {
        clipboard->SetText("Track 1");
        EXPECT_EQ(clipboard->Text(), "Track 1");
        // The length is given because the third byte is zero; without it the array would end after
        // two bytes.
        clipboard->SetData("application/x-corvantide-tracks", QByteArray("\x01\x02\x00\x03", 4));
        EXPECT_TRUE(clipboard->HasFormat("application/x-corvantide-tracks"));
        EXPECT_EQ(clipboard->Data("application/x-corvantide-tracks"), QByteArray("\x01\x02\x00\x03", 4));
        EXPECT_TRUE(clipboard->Data("application/x-other").isEmpty());
    }
}

TEST(Clock, ManualClockOnlyMovesForward)
{
    ManualClock clock;
    const QDateTime start = clock.NowUtc();
    clock.Advance(400);
    // A negative step is ignored: both clocks stay at 400 rather than dropping to 300.
    clock.Advance(-100);
    EXPECT_EQ(clock.MonotonicMs(), 400);
    EXPECT_EQ(start.msecsTo(clock.NowUtc()), 400);
}

namespace {

// {5D3A0B6E-1C2F-4A7B-9E10-6B7C8D9E0F12}
constexpr IID IID_IFakePart = {0x5D3A0B6E, 0x1C2F, 0x4A7B, {0x9E, 0x10, 0x6B, 0x7C, 0x8D, 0x9E, 0x0F, 0x12}};

// Release only counts and never deletes, so the object can live on the stack and its count can be
// read afterwards.
class FakePart : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = this;
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    int refs = 1;
};

}  // namespace

TEST(FakeEngine, HandsOutRegisteredFakesAndLogsEveryCall)
{
    FakeEngine engine;
    FakePart part;
    engine.Register(IID_IFakePart, &part);
    void* out = nullptr;
    EXPECT_EQ(engine.QueryInterface(IID_IFakePart, &out), S_OK);
    EXPECT_EQ(out, &part);
    // The count starts at 1; registering and one successful query together add exactly one
    // reference.
    EXPECT_EQ(part.refs, 2);
    EXPECT_EQ(engine.QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    // The pointer still held the part from the first query, so a failed query must null it.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(engine.Initialize(nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(engine.UpdateEngine(), S_OK);
    EXPECT_EQ(engine.Log().Calls(), (std::vector<std::string>{"QueryInterface", "Initialize", "UpdateEngine"}));
}

TEST(PointerService, HideAndRestorePairUp)
{
    QtPointerService pointer;
    pointer.Hide();
    pointer.Hide();  // a second hide does not stack a second blank cursor
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    // Parking is checked only where the platform lets the pointer be moved.
    if (pointer.CanWarp()) {
        QWidget widget;
        EXPECT_TRUE(pointer.ParkAtScreenCentre(&widget));
        EXPECT_EQ(pointer.ParkedPosition(), widget.screen()->geometry().center());
    }
    // Qt stacks override cursors, so a single restore empties the stack only if the second hide
    // pushed nothing. The extra restore below must do nothing.
    pointer.Restore();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    pointer.Restore();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
