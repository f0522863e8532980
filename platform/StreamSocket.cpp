/*
 * No OS socket is touched here: Send returns the full size given, and IsOpen stays false.
 */
#include "platform/StreamSocket.h"

// Stub until the link is built.
TSocket::~TSocket() = default;
void TSocket::Connect(const QString&, std::uint16_t) {}
long TSocket::Send(const void*, std::size_t size) { return long(size); }
void TSocket::Close() {}
bool TSocket::IsOpen() const { return false; }
SocketLayer::SocketLayer() {}
SocketLayer::~SocketLayer() {}
