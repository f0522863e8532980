#pragma once
// The link to the car: one TCP connection to port 9001, connected on the first send, written
// one 29-byte record at a time and never read.
#include "link/PackRec.h"
#include "platform/StreamSocket.h"

#include <QString>
#include <cstdint>

class TRCSocket {
public:
    TRCSocket();

    // Connects first if not connected, then writes the first len bytes of the record with one
    // send call. Throws ESocketError.
    void Send(PackRec data, int len);

    TSocket FClientSocket;
    bool Connected = false;
    QString ip;
    std::uint16_t port = 9001;

private:
    void DoConnect();
};
