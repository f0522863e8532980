#pragma once
// What the head of the camera's answer to the stream request means, from its lines alone (the
// status line first, each without its line end, up to the empty line that ends the head): a
// stream, a Digest challenge, an answer that is no stream, or more than a head may be.
#include "camera/MultipartReader.h"

#include <QString>
#include <QStringList>

struct ResponseHead {
    // A head may hold as many lines and bytes as a part's header block, no more.
    static constexpr int MaxLines = MultipartReader::MaxHeadLines;
    static constexpr qsizetype MaxBytes = MultipartReader::MaxHeadBytes;

    enum class Kind {
        NoAnswer,   // not one line
        TooLong,    // more lines or bytes than a head may have
        Challenge,  // status 401: the next request answers the challenge in the head
        Stream,     // a content type is named: the parts follow
        NotAStream, // no content type
    };
    Kind What = Kind::NoAnswer;
    QString StatusLine;
    // The status is not 2xx (or there is none): told, though the answer may still be a stream.
    bool ErrorStatus = false;
    // The value after the colon of the Content-Type line, not trimmed; empty when none.
    QString ContentType;
    // The body comes in chunked transfer coding.
    bool Chunked = false;
    // A challenge to a request that carried credentials already: they were refused.
    bool CredentialsRefused = false;
};

// Whether a head of so many lines and bytes (line ends not counted) is longer than a head may
// be: its reading stops there.
bool HeadTooLong(qsizetype lines, qsizetype bytes);

// The head's lines, the empty line that ends it left out, and whether the request carried an
// Authorization line.
ResponseHead ReadResponseHead(const QStringList& lines, bool credentialsSent);
