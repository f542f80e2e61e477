#pragma once

#include "model/SavedConnection.h"

#include <QImage>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class RDPSessionManager;
struct rdp_freerdp;

// The owner object of one connection, shared by its manager and its "RDP-Connection" thread; the
// bridge's callbacks get it as their owner pointer. Holds the FreeRDP instance handle under a
// lock so that the GUI thread never reaches an instance that is being freed, and carries results
// to the manager while it exists.
class RDPConnection : public std::enable_shared_from_this<RDPConnection>
{
public:
    RDPConnection(RDPSessionManager *manager, SavedConnection connection, QString trustTarget);

    // Registers the bridge callbacks and starts the thread. When no thread can start, the
    // manager hears of it as a connection error.
    void start();

    // Asks the connection to end (any thread; a repeated call asks again): a connect under way
    // fails at once, also one blocked on a silent server; before the instance exists the thread
    // stops by itself.
    void abort();
    // GUI thread: the connection sequence took too long; ends it like abort(), and a connect that
    // fails then reports "Connection timed out".
    void timeOut();
    // GUI thread: the manager is going away; no callback reaches it afterwards.
    void detachManager();

    // Runs `action` with the instance while it exists, under the instance lock (GUI thread).
    bool withInstance(const std::function<void(rdp_freerdp *)> &action);

    // The newest frame not yet taken by the manager (GUI thread).
    QImage takeFrame();

    // Bridge callbacks (any thread).
    static void frameCallback(void *owner, const uint8_t *pixels, int32_t width, int32_t height,
                              int32_t stride);
    static void connectionCallback(void *owner, int32_t state);
    static void clipboardCallback(void *owner, const char *text, uint32_t length);
    static int32_t certificateCallback(void *owner, const char *host, uint16_t port,
                                       const char *fingerprint);
    static void logCallback(const char *line);

    // The text a user sees for a FreeRDP error `code` after `lead` ("Connection failed"): the
    // code with FreeRDP's name and description of it, and a note when the server requires
    // Network Level Authentication. Code 0 (FreeRDP gave up without one) says that the
    // connection sequence did not complete.
    static QString errorText(const QString &lead, quint32 code, bool serverRequiresNLA = false);
    // The text a user sees after `lead` when the server redirected the session elsewhere.
    static QString redirectedText(const QString &lead);

    // Copies a BGRX32 framebuffer into an image whose padding bytes are 0xFF; null on bad sizes.
    static QImage imageFromFramebuffer(const uint8_t *pixels, int width, int height, int stride);
    // The same into `image`, reusing its memory when nobody else holds it; false on bad sizes.
    static bool copyFramebuffer(const uint8_t *pixels, int width, int height, int stride,
                                QImage &image);

private:
    void run();
    bool abortRequested();
    // Queues `action` on the GUI thread for the manager, when it still exists.
    void post(std::function<void(RDPSessionManager *)> action);
    void postError(const QString &message);

    const SavedConnection m_connection;
    const QString m_trustTarget;

    std::mutex m_managerMutex;  // guards m_manager, the pending frame, m_certificateError
    QPointer<RDPSessionManager> m_manager;
    QImage m_pendingFrame;
    bool m_frameHopPending = false;
    std::optional<QString> m_certificateError;

    std::mutex m_frameBufferMutex;  // guards m_frameBuffers (painting threads)
    std::array<QImage, 2> m_frameBuffers;

    std::mutex m_instanceMutex;  // guards m_instance and m_abortRequested
    rdp_freerdp *m_instance = nullptr;
    bool m_abortRequested = false;
    bool m_timedOut = false;  // guarded by m_instanceMutex
};
