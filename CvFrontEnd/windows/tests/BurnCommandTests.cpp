// Burn CD's ending against the fake engine: however the write dialog ends, the writer is
// aborted (once) before the mix leaves export mode, so the mix never ends its export under a
// burn that still runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialogFactory.h"
#include "EngineFakes.h"
#include "ExportDialogs.h"
#include "ExportFakes.h"
#include "seams/UiPrompts.h"

namespace {

using Calls = std::vector<std::string>;

struct BurnEnding {
    const char* name;
    bool abortedInDialog;  // Cancel pressed in the dialog before it closed
    Calls calls;
};

class BurnCommandTest : public ::testing::TestWithParam<BurnEnding> {};

TEST_P(BurnCommandTest, AbortComesOnceBeforeEndExport)
{
    const BurnEnding& c = GetParam();
    FakeEngine engine;
    FakeMixManager mix{engine.Log()};
    ScriptedBurnCdr burner{engine.Log()};
    mix.onBurnCd = [&](IBurnCdr** out) {
        burner.AddRef();
        *out = &burner;
        return S_OK;
    };
    DialogFactory dialogs;
    dialogs.Register(QStringLiteral("CdrWrite"), [&](QWidget*, const QVariantMap&) {
        if (c.abortedInDialog)
            (void)burner.Abort();
        engine.Log().Add("write dialog closed");
        return DialogResult{};
    });
    ScriptedUiPrompts prompts;
    RunCdBurn(mix, dialogs, prompts, nullptr);

    Calls calls;
    for (const std::string& call : engine.Log().Calls())
        if (call == "Abort" || call == "EndExport" || call == "write dialog closed")
            calls.push_back(call);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(burner.References(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, BurnCommandTest,
    ::testing::Values(BurnEnding{"ClosedWhileRunning", false, {"write dialog closed", "Abort", "EndExport"}},
                      BurnEnding{"CancelledInTheDialog", true, {"Abort", "write dialog closed", "EndExport"}}),
    [](const ::testing::TestParamInfo<BurnEnding>& info) { return std::string(info.param.name); });

}  // namespace
