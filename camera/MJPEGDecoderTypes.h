#pragma once
// The stream worker's callback types and the frame stream.
#include <QByteArray>
#include <QString>
#include <functional>

// One JPEG image exactly as received (the body of one multipart part), or empty for "no
// picture". The worker lends it to the callback for the duration of one call.
using TMemoryStream = QByteArray;
using pMStream = const TMemoryStream*;

using TStreamProc = std::function<void(pMStream Stream)>;
using TStateProc = std::function<void(int State)>;
using TMessageProc = std::function<void(bool Error, const QString& Msg)>;

inline constexpr int StateDisconnected = 0;
inline constexpr int StateConnected = 1;
inline constexpr int StateTimeOut = 2;
