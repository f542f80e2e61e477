#include "app/SessionFactory.h"

#include "app/RDPSessionBackend.h"
#include "app/SessionKind.h"

SessionFactory SessionFactory::standard()
{
    SessionFactory factory;
    factory.rdp = [](const SavedConnection &connection, const QString &trustTarget) {
        return makeSessionBackend<RDPSessionBackend>(connection, trustTarget);
    };
    return factory;
}
