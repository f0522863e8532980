// Loading and saving the operator's settings ("Harvex.ini" in the documents folder).
#include "platform/core/IniFile.h"
#include "shell/Defaults.h"
#include "shell/Unit1.h"
#include "shell/Unit2.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStandardPaths>

namespace {

const QString SettingsFileName = QStringLiteral("Harvex.ini");
const QString SetupSection = QStringLiteral("setup");
const QString KeyIp = QStringLiteral("ip");
const QString KeyReverseV = QStringLiteral("reverseV");
const QString KeyReverseH = QStringLiteral("reverseH");
const QString KeyCamera = QStringLiteral("camera");

// Worked out anew at every load and save: the documents folder may move while we run. Without
// one, the bare name (relative to the current directory).
QString SettingsPath()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? SettingsFileName : QDir(documents).filePath(SettingsFileName);
}

} // namespace

void TfrmMain::FormCreate(QObject*)
{
    {
        const IniFile settings(SettingsPath());
        FrameSetup->eIP->setText(settings.ReadString(SetupSection, KeyIp, QString::fromLatin1(DefaultVehicleAddress)));
        FrameSetup->cReverseV->setChecked(settings.ReadBool(SetupSection, KeyReverseV, false));
        FrameSetup->cReverseH->setChecked(settings.ReadBool(SetupSection, KeyReverseH, false));

        // The camera's change handler runs only when the mark changes, and runs here directly
        // rather than through the guarded toggled wiring: a camera that cannot start (an address
        // it cannot use) must end the start instead of showing a box over a half-made window.
        const bool camera = settings.ReadBool(SetupSection, KeyCamera, false);
        if (chkCamera->isChecked() != camera) {
            {
                const QSignalBlocker quiet(chkCamera);
                chkCamera->setChecked(camera);
            }
            chkCameraChange(chkCamera);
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
    settings.UpdateFile();
}
