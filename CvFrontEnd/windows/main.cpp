// The main program: the crash writer first, so that it covers the whole run, then the
// application object with the real frame window; SIGTERM closes the frame like its close
// button (asking what closing asks), so the run still ends cleanly.
#include <QWidget>

#include "CCVString.h"
#include "CCvFrontEndApp.h"
#include "CFrameWindow.h"
#include "CrashDumpWriter.h"
#include "EngineFolders.h"
#include "TerminationRequest.h"

namespace {

std::string Utf8(const CCVString& text)
{
    return QString::fromUtf16(text.GetText(), text.GetLength()).toStdString();
}

}  // namespace

int main(int argc, char** argv)
{
    InstallCrashHandler();
    CCVString crashFolder;
    GetCrashDumpFolder(&crashFolder);
    SetCrashDumpFolder(Utf8(crashFolder));
    CCVString exeFolder;
    GetExeFolder(&exeFolder);
    SetCrashUploader(exeFolder.IsEmpty() ? std::string() : Utf8(exeFolder) + "/CrashPost");

    int code = 0;
    {
        CCvFrontEndApp app(argc, argv);
        app.SetFrameFactory([](const FrontEndServices& services) -> std::unique_ptr<IAppFrame> {
            return std::make_unique<CFrameWindow>(services);
        });
        TerminationRequest termination([&app] {
            if (IAppFrame* frame = app.Frame())
                frame->Widget()->close();
            else
                QCoreApplication::quit();
        });
        code = app.Run();
    }
    RemoveCrashHandler();
    return code;
}
