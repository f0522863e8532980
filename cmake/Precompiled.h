// The Qt and standard headers that most of Drovik's sources include, precompiled once for each
// kind of target (cmake/Precompiled.cmake). Only headers from outside the project belong here:
// a change to one of our own headers must not rebuild every precompiled header. Which Qt headers
// come in follows the Qt modules the target is compiled against.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#ifdef QT_GUI_LIB
#include <QColor>
#include <QImage>
#include <QPainter>
#endif

#ifdef QT_WIDGETS_LIB
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#endif

#ifdef QT_TESTLIB_LIB
#include <QTest>
#endif
