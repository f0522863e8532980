// Loading and saving the operator's settings ("Harvex.ini" in the documents folder).
#include "platform/core/ErrorReport.h"
#include "platform/core/IniFile.h"
#include "shell/Defaults.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <exception>

namespace {

const QString SettingsFileName = QStringLiteral("Harvex.ini");
const QString SetupSection = QStringLiteral("setup");
const QString KeyIp = QStringLiteral("ip");
const QString KeyReverseV = QStringLiteral("reverseV");
const QString KeyReverseH = QStringLiteral("reverseH");
const QString KeyCamera = QStringLiteral("camera");

// The user's documents folder, or an empty text when the platform reports none. Worked out
// anew at every load and save: the folder may move while we run.
QString DocumentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// Without a documents folder, the bare name (relative to the current directory).
QString SettingsPath()
{
    const QString documents = DocumentsFolder();
    return documents.isEmpty() ? SettingsFileName : QDir(documents).filePath(SettingsFileName);
}

// A new account may have no documents folder yet: make it (the folder only, not its parents,
// with the user's default permissions) so the first save can succeed. Whatever stands in the
// way is left for the save to report: a parent that is missing, a file of that name.
void MakeDocumentsFolder()
{
    const QString documents = DocumentsFolder();
    if (!documents.isEmpty() && !QFileInfo::exists(documents))
        QDir().mkdir(documents);
}

// Reports, once the event loop runs and the window is up, an error caught during its creation.
void ReportWhenShown(QObject* window, std::exception_ptr error)
{
    QMetaObject::invokeMethod(
        window,
        [error] {
            try {
                std::rethrow_exception(error);
            } catch (...) {
                ReportCurrentException();
            }
        },
        Qt::QueuedConnection);
}

} // namespace

void TfrmMain::FormCreate(QObject*)
{
    {
        const IniFile settings(SettingsPath());
        FrameSetup->eIP->setText(settings.ReadString(SetupSection, KeyIp, QString::fromLatin1(DefaultVehicleAddress)));
        FrameSetup->cReverseV->setChecked(settings.ReadBool(SetupSection, KeyReverseV, false));
        FrameSetup->cReverseH->setChecked(settings.ReadBool(SetupSection, KeyReverseH, false));

        // The camera's change handler runs only when the mark changes.
        const bool camera = settings.ReadBool(SetupSection, KeyCamera, false);
        if (chkCamera->isChecked() != camera) {
            {
                const QSignalBlocker quiet(chkCamera);
                chkCamera->setChecked(camera);
            }
            try {
                chkCameraChange(chkCamera);
            } catch (...) {
                // A saved address that the camera cannot use ("127.0.0.1:80") must not end
                // every start until the file is edited by hand: the window opens with the
                // camera switched off (which also lets go of the failed start) and says why.
                ReportWhenShown(this, std::current_exception());
                chkCamera->setChecked(false);
            }
        }
    }
    FrameSetup->setVisible(true);
}

void TfrmMain::SaveParam()
{
    // Read first, so every other section, key and value in the file survives the save.
    IniFile settings(SettingsPath());
    settings.WriteString(SetupSection, KeyIp, FrameSetup->eIP->text());
    settings.WriteBool(SetupSection, KeyReverseV, FrameSetup->cReverseV->isChecked());
    settings.WriteBool(SetupSection, KeyReverseH, FrameSetup->cReverseH->isChecked());
    settings.WriteBool(SetupSection, KeyCamera, chkCamera->isChecked());
    MakeDocumentsFolder();
    settings.UpdateFile();
}
