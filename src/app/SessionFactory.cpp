/*
 * Builds the factory with a maker for every session kind, each handing back a backend that
 * releaseSession() frees.
 */
#include "app/SessionFactory.h"

#include "app/RDPSessionBackend.h"
#include "app/SSHSessionBackend.h"
#include "app/SessionKind.h"
#include "app/VNCSessionBackend.h"

SessionFactory SessionFactory::standard()
{
    SessionFactory factory;
    // The trust target is passed through unchanged to the RDP backend.
    factory.rdp = [](const SavedConnection &connection, const QString &trustTarget) {
        return makeSessionBackend<RDPSessionBackend>(connection, trustTarget);
    };
    factory.terminal = [] { return makeSessionBackend<SSHSessionBackend>(); };
    factory.vnc = [] { return makeSessionBackend<VNCSessionBackend>(); };
    return factory;
}
