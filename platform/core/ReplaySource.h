#pragma once
// Connections from memory in place of sockets, for fuzzing and tests: each Open takes the next
// of them, and its bytes come out in slices of a given size, as from a socket that always has
// input ready.
#include <QByteArray>
#include <QList>

class ReplaySource {
public:
    // Slices of at most sliceSize bytes (1 at the least).
    ReplaySource(QList<QByteArray> connections, qsizetype sliceSize);

    // Opens the next connection; false when none is left.
    bool Open();
    bool IsOpen() const { return FOpen; }
    void Close();

    // Up to size bytes of the open connection, one slice at the most; 0 after its last byte.
    qsizetype Receive(char* buffer, qsizetype size);

private:
    QList<QByteArray> FConnections;
    qsizetype FNext = 0; // the connection the next Open takes
    qsizetype FSliceSize;
    QByteArray FInput;   // the open connection's bytes; FPos is the first not received yet
    qsizetype FPos = 0;
    bool FOpen = false;
};
