/*
 * Runs one RDP session on its own worker thread through the C bridge to FreeRDP and hands results
 * to the session manager on the GUI thread. start registers static callbacks and launches run().
 * run() creates, configures, connects and polls an instance, then frees it and posts the outcome.
 * The bridge calls back with this object as an opaque owner pointer. Frames are copied into two
 * rotating images and handed over one queued hop at a time, certificates are checked against the
 * trust store, and clipboard text is decoded. Three mutexes separately guard the instance and its
 * flags, the manager link and pending data, and the frame buffers.
 */
#include "rdp/RDPConnection.h"

#include "model/AppLogger.h"
#include "model/WorkerThreads.h"
#include "platform/Paths.h"
#include "rdp/RDPCertificateStore.h"
#include "rdp/RDPSessionManager.h"
#include "rdp/bridge/rdp_bridge.h"
#include "rdp/bridge/rdp_error_text.h"

#include <QMetaObject>
#include <QStringDecoder>

#include <cstring>

namespace {

void log(const QString &message, LogLevel level)
{
    AppLogger::shared().log(message, QStringLiteral("RDP"), level);
}

// One row in one pass (the compiler vectorises it). BGRX in memory is 0xXXRRGGBB on
// little-endian; RGB32 wants 0xFF in the X byte.
void copyRow(quint32 *__restrict target, const uint8_t *__restrict source, int width)
{
    for (int x = 0; x < width; ++x) {
        quint32 pixel;
        std::memcpy(&pixel, source + 4 * x, 4);
        // memcpy reads the four source bytes without assuming they are aligned for quint32.
        target[x] = pixel | 0xFF000000u;
    }
}

RDPConnection *fromOwner(void *owner)
{
    return static_cast<RDPConnection *>(owner);
}

} // namespace

RDPConnection::RDPConnection(RDPSessionManager *manager, SavedConnection connection,
                             QString trustTarget)
    : m_connection(std::move(connection))
    , m_trustTarget(std::move(trustTarget))
    , m_manager(manager)
{
}

void RDPConnection::start()
{
    // The registration takes no instance; each callback finds its connection through the owner
    // pointer that run() passes to create_instance.
    rdp_set_callbacks(&RDPConnection::frameCallback, &RDPConnection::connectionCallback,
                      &RDPConnection::clipboardCallback, &RDPConnection::certificateCallback);
    rdp_set_log_callback(&RDPConnection::logCallback);
    // The thread keeps the connection alive until it has freed its instance; at the process's
    // end it is asked to stop like a disconnect.
    const bool started = WorkerThreads::start(
        "RDP-Connection", [self = shared_from_this()] { self->run(); },
        [weak = weak_from_this()] {
            // The stop hook holds only a weak pointer, so it does not keep the connection alive; a
            // connection that is already gone needs no abort.
            if (const auto self = weak.lock())
                self->abort();
        });
    if (!started)
        postError(QStringLiteral("Could not start the connection: the system refused a new thread"));
}

void RDPConnection::abort()
{
    const std::lock_guard lock(m_instanceMutex);
    m_abortRequested = true;
    // Before run() has stored an instance m_instance is null, and the flag alone makes run() free
    // the new instance instead of connecting.
    rdp_abort(m_instance);
}

void RDPConnection::timeOut()
{
    {
        const std::lock_guard lock(m_instanceMutex);
        // The flag is set in a separate scope because abort() takes the same mutex and std::mutex
        // is not recursive; calling abort() inside this scope would deadlock.
        m_timedOut = true;
    }
    abort();
}

void RDPConnection::detachManager()
{
    const std::lock_guard lock(m_managerMutex);
    m_manager = nullptr;
    // Dropping the pending frame releases its pixels now rather than when the connection thread
    // ends.
    m_pendingFrame = QImage();
}

bool RDPConnection::withInstance(const std::function<void(rdp_freerdp *)> &action)
{
    const std::lock_guard lock(m_instanceMutex);
    if (!m_instance)
        return false;
    // The action runs with the lock held, so run() cannot clear and free the instance during the
    // call; the action must not take m_instanceMutex itself.
    action(m_instance);
    return true;
}

bool RDPConnection::abortRequested()
{
    const std::lock_guard lock(m_instanceMutex);
    return m_abortRequested;
}

QImage RDPConnection::takeFrame()
{
    const std::lock_guard lock(m_managerMutex);
    // Clearing the flag lets the next frameCallback queue a new hop. A frame that arrived after
    // the hop was queued replaced the pending one and is taken here, so none is left waiting.
    m_frameHopPending = false;
    return std::exchange(m_pendingFrame, QImage());
}

void RDPConnection::post(std::function<void(RDPSessionManager *)> action)
{
    const std::lock_guard lock(m_managerMutex);
    if (!m_manager)
        return;
    // The lock keeps detachManager from clearing the pointer between this check and the queued
    // call, and QPointer becomes null once the manager is destroyed.
    RDPSessionManager *manager = m_manager.data();
    // Queued to the manager: a manager deleted before the call runs drops it.
    QMetaObject::invokeMethod(
        manager, [manager, action = std::move(action)] { action(manager); }, Qt::QueuedConnection);
}

void RDPConnection::postError(const QString &message)
{
    log(QStringLiteral("RDP error: ") + message, LogLevel::error);
    // The captured shared pointer keeps the connection alive until the queued call runs, so the
    // manager can compare its address with its current connection.
    post([self = shared_from_this(), message](RDPSessionManager *manager) {
        manager->handleConnectionError(self.get(), message);
    });
}

void RDPConnection::run()
{
    // This object's address becomes the owner pointer that every bridge callback receives.
    rdp_freerdp *instance = create_instance(this);
    if (!instance) {
        log(QStringLiteral("RDP failed to create FreeRDP instance"), LogLevel::error);
        postError(QStringLiteral("Failed to create FreeRDP instance"));
        return;
    }
    log(QStringLiteral("RDP FreeRDP instance created"), LogLevel::debug);
    bool abortedEarly;
    {
        const std::lock_guard lock(m_instanceMutex);
        abortedEarly = m_abortRequested;
        if (!abortedEarly)
            m_instance = instance;
    }
    if (abortedEarly) {
        // disconnect() came before there was anything to abort.
        rdp_free_instance(instance);
        post([self = shared_from_this()](RDPSessionManager *manager) {
            manager->handleDisconnected(self.get(), QString());
        });
        return;
    }

    const SavedConnection &c = m_connection;
    const QString configPath = Paths::dataDirectory() + QStringLiteral("/freerdp");
    Paths::makePrivateDirectory(configPath);
    // The UTF-8 temporaries live until the end of this full expression, so their pointers stay
    // valid for the duration of the call.
    rdp_configure(instance, c.hostname.toUtf8().constData(), c.port, c.username.toUtf8().constData(),
                  c.password.toUtf8().constData(), c.desktopWidth, c.desktopHeight, c.colorDepth);
    rdp_set_config_path(instance, configPath.toUtf8().constData());
    rdp_add_drive(instance, "Tamberlyn",
                  RDPSessionManager::sharedFilesDirectory().toUtf8().constData());
    log(QStringLiteral("RDP connecting to %1:%2 (%3x%4, %5bpp)")
            .arg(c.hostname)
            .arg(c.port)
            .arg(c.desktopWidth)
            .arg(c.desktopHeight)
            .arg(c.colorDepth),
        LogLevel::info);

    // A failed connect unpublishes and frees the instance, then reports exactly one error and
    // never a disconnect.
    if (rdp_connect(instance) != 0) {
        const quint32 code = rdp_get_last_error(instance);
        const bool redirected = rdp_server_redirected(instance) != 0;
        log(QStringLiteral("RDP connection failed: error code %1").arg(code), LogLevel::error);
        bool timedOut;
        {
            const std::lock_guard lock(m_instanceMutex);
            // The instance is unpublished under the lock before it is freed, so withInstance and
            // abort can no longer reach it.
            m_instance = nullptr;
            timedOut = m_timedOut;
        }
        rdp_free_instance(instance);
        std::optional<QString> certificateError;
        {
            const std::lock_guard lock(m_managerMutex);
            certificateError = m_certificateError;
        }
        const QString lead = QStringLiteral("Connection failed");
        // A certificate mismatch recorded by certificateCallback comes first, then a timeout, then
        // a redirect, then the FreeRDP code; a timed-out connect that also has a code reports only
        // "Connection timed out".
        postError(certificateError.value_or(timedOut     ? QStringLiteral("Connection timed out")
                                            : redirected ? redirectedText(lead)
                                                         : errorText(lead, code, rdp_server_requires_nla() != 0)));
        return;
    }

    log(QStringLiteral("RDP connected successfully"), LogLevel::info);
    // The flag is checked too: FreeRDP clears its abort event when connecting starts, so an
    // abort that comes just before that would otherwise be lost.
    while (rdp_should_disconnect(instance) == 0 && !abortRequested()) {
        // A nonzero poll result ends the loop just as a disconnect request does.
        if (rdp_poll_events(instance) != 0)
            break;
    }
    log(QStringLiteral("RDP event loop ended, cleaning up"), LogLevel::info);
    const quint32 code = rdp_get_last_error(instance);
    const bool redirected = rdp_server_redirected(instance) != 0;
    bool requested;
    {
        const std::lock_guard lock(m_instanceMutex);
        m_instance = nullptr;
        requested = m_abortRequested;
    }
    rdp_free_instance(instance);
    // A session that ends on its own with a fault (a refused login ends this way) is an error.
    QString fault;
    const QString lead = QStringLiteral("Connection lost");
    // An end that was asked for is never a fault. Otherwise a redirect is reported first, and a
    // code the bridge treats as an orderly end leaves the fault empty, which the manager shows as
    // a plain disconnect.
    if (!requested && redirected)
        fault = redirectedText(lead);
    else if (!requested && !rdp_error_is_orderly_end(code))
        fault = errorText(lead, code);
    post([self = shared_from_this(), fault](RDPSessionManager *manager) {
        manager->handleDisconnected(self.get(), fault);
    });
}

bool RDPConnection::copyFramebuffer(const uint8_t *pixels, int width, int height, int stride,
                                    QImage &image)
{
    // The stride is compared in 64 bits, so rows shorter than width times 4 bytes are rejected
    // without int overflow; width 1920 needs a stride of at least 7680.
    if (!pixels || width <= 0 || height <= 0 || qint64(stride) < qint64(width) * 4)
        return false;
    // Reuse the image when nobody else holds it any more (writing would otherwise detach).
    if (image.size() != QSize(width, height) || image.format() != QImage::Format_RGB32
        || !image.isDetached())
        image = QImage(width, height, QImage::Format_RGB32);
    // A failed allocation leaves a null image.
    if (image.isNull())
        return false;
    for (int y = 0; y < height; ++y)
        copyRow(reinterpret_cast<quint32 *>(image.scanLine(y)), pixels + qint64(y) * stride, width);
    return true;
}

QString RDPConnection::errorText(const QString &lead, quint32 code, bool serverRequiresNLA)
{
    // FreeRDP gives up on some connects without a code of its own ("Timeout waiting for
    // activation"): its name for 0 would read as success.
    if (code == 0)
        return lead + QStringLiteral(": the connection sequence did not complete");
    QString text = QStringLiteral("%1 (error %2, %3: %4)")
                       .arg(lead)
                       .arg(code)
                       .arg(QString::fromUtf8(rdp_error_name(code)), QString::fromUtf8(rdp_error_description(code)));
    if (serverRequiresNLA)
        text += QStringLiteral(" The server requires Network Level Authentication (NLA), which this app does not use.");
    return text;
}

QString RDPConnection::redirectedText(const QString &lead)
{
    return lead + QStringLiteral(": the server redirected the session to another server, which this app does not follow");
}

QImage RDPConnection::imageFromFramebuffer(const uint8_t *pixels, int width, int height, int stride)
{
    QImage image;
    return copyFramebuffer(pixels, width, height, stride, image) ? image : QImage();
}

void RDPConnection::frameCallback(void *owner, const uint8_t *pixels, int32_t width,
                                  int32_t height, int32_t stride)
{
    if (!owner || !pixels)
        return;
    RDPConnection *self = fromOwner(owner);
    // Two images take turns: the one shown and the one being written or waiting for the GUI
    // thread. When both are held (the GUI thread lags), a fresh image replaces the waiting one.
    QImage image;
    {
        const std::lock_guard lock(self->m_frameBufferMutex);
        QImage *slot = nullptr;
        for (QImage &candidate : self->m_frameBuffers) {
            // A slot is free when it is empty or this is its only reference, meaning the GUI
            // thread has released it; a shared slot is skipped, so writing never alters an image
            // still in use.
            if (candidate.isNull() || candidate.isDetached()) {
                slot = &candidate;
                break;
            }
        }
        if (slot) {
            if (!copyFramebuffer(pixels, width, height, stride, *slot))
                return;
            // The copy shares the slot's pixels, so the slot counts as held until the manager
            // drops this image.
            image = *slot;
        } else {
            // Both slots are held, so a one-off image is allocated instead.
            image = imageFromFramebuffer(pixels, width, height, stride);
        }
    }
    if (image.isNull())
        return;
    const std::lock_guard lock(self->m_managerMutex);
    if (!self->m_manager)
        return;
    // One hop at a time carries the newest frame; a frame that comes while one waits replaces it.
    self->m_pendingFrame = std::move(image);
    if (self->m_frameHopPending)
        return;
    self->m_frameHopPending = true;
    RDPSessionManager *manager = self->m_manager.data();
    QMetaObject::invokeMethod(
        manager, [manager, connection = self->shared_from_this()] {
            manager->handleFrame(connection.get());
        },
        Qt::QueuedConnection);
}

void RDPConnection::connectionCallback(void *owner, int32_t state)
{
    // Only state 1 is forwarded, to handleConnected; every other value is dropped here.
    if (!owner || state != 1)
        return;
    RDPConnection *self = fromOwner(owner);
    self->post([connection = self->shared_from_this()](RDPSessionManager *manager) {
        manager->handleConnected(connection.get());
    });
}

void RDPConnection::clipboardCallback(void *owner, const char *text, uint32_t length)
{
    if (!owner || !text || length == 0) {
        log(QStringLiteral("RDP clipboard trampoline: no data (owner=%1, text=%2, %3)")
                .arg(owner ? "true" : "false", text ? "true" : "false")
                .arg(length),
            LogLevel::error);
        return;
    }
    // The whole buffer is decoded at once; any invalid UTF-8 sets hasError and the text is dropped
    // rather than passed on with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArrayView(text, length));
    if (decoder.hasError()) {
        log(QStringLiteral("RDP clipboard trampoline: failed to decode UTF-8 (%1 bytes)").arg(length),
            LogLevel::error);
        return;
    }
    RDPConnection *self = fromOwner(owner);
    self->post([decoded](RDPSessionManager *manager) { manager->receiveRemoteClipboard(decoded); });
}

int32_t RDPConnection::certificateCallback(void *owner, const char *host, uint16_t port,
                                           const char *fingerprint)
{
    // Returning 0 rejects the certificate; a call without an owner or a fingerprint is rejected.
    if (!owner || !fingerprint)
        return 0;
    RDPConnection *self = fromOwner(owner);
    const QString offered = QString::fromLatin1(fingerprint);
    // A new store object for each call reads the default file; the store's shared mutex serialises
    // checks from several connections.
    const RDPCertificateStore store;
    const RDPCertificateStore::Check check = store.check(self->m_trustTarget, offered);
    switch (check.result) {
    case RDPCertificateStore::Result::trusted:
        return 1;
    case RDPCertificateStore::Result::stored:
        log(QStringLiteral("RDP certificate of %1 (%2:%3) trusted on first use, SHA-256 %4")
                .arg(self->m_trustTarget, QString::fromUtf8(host))
                .arg(port)
                .arg(offered),
            LogLevel::info);
        return 1;
    case RDPCertificateStore::Result::changed: {
        const QString message = store.changedMessage(self->m_trustTarget, check.storedFingerprint,
                                                     offered);
        const std::lock_guard lock(self->m_managerMutex);
        // The message is stored rather than posted because the connect then fails and run()
        // reports this text instead of FreeRDP's code.
        self->m_certificateError = message;
        return 0;
    }
    }
    return 0;
}

void RDPConnection::logCallback(const char *line)
{
    if (!line)
        return;
    QString text = QString::fromUtf8(line);
    // Line breaks are trimmed at both ends, and a line made only of breaks is not logged.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    while (text.startsWith(QLatin1Char('\n')) || text.startsWith(QLatin1Char('\r')))
        text.remove(0, 1);
    if (!text.isEmpty())
        AppLogger::shared().log(text, QStringLiteral("CLIPRDR"), LogLevel::info);
}
