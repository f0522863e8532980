#pragma once
// The stream worker's callback types and the frame stream.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

// The port of the car's camera server: its stream is "http://" + address + ":7777".
inline constexpr std::uint16_t VehicleCameraPort = 7777;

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
