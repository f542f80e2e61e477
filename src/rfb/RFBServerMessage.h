#pragma once

#include "rfb/RFBRect.h"

#include <QList>
#include <QString>

// One message from the server, as RFBProtocolHandler::readServerMessage() returns it.
struct RFBServerMessage {
    enum class Kind { framebufferUpdate, serverCutText, bell, setColourMapEntries };

    Kind kind = Kind::bell;
    // framebufferUpdate: the rectangles in the order the server sent them, already applied to
    // the framebuffer (possibly none).
    QList<RFBRect> rectangles;
    // serverCutText: the remote clipboard text (empty when it was too long to take).
    QString text;
    // serverCutText: the length in bytes that the server announced (for the log).
    quint32 cutTextLength = 0;

    static RFBServerMessage framebufferUpdate(QList<RFBRect> rectangles)
    {
        return { Kind::framebufferUpdate, std::move(rectangles), {}, 0 };
    }
    static RFBServerMessage serverCutText(QString text, quint32 length)
    {
        return { Kind::serverCutText, {}, std::move(text), length };
    }
    static RFBServerMessage bell() { return { Kind::bell, {}, {}, 0 }; }
    static RFBServerMessage setColourMapEntries()
    {
        return { Kind::setColourMapEntries, {}, {}, 0 };
    }

    bool operator==(const RFBServerMessage &) const = default;
};
