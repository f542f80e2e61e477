#pragma once

class QWebSocket;

// Closes `socket` with code 1000 in a later turn of the event loop (so a caller inside one of its
// signals is never pulled out from under it) and deletes it once it is closed or a short grace
// has passed. The caller has disconnected its own slots and no longer uses the socket.
void closeAndDropWebSocket(QWebSocket *socket);
