/*
 * Turns a stored exception into display text by rethrowing it and catching it by type.
 */
#include "app/ErrorText.h"

#include "kube/KubeClientError.h"
#include "kube/KubeServiceError.h"
#include "kube/KubeVirtServiceError.h"
#include "streams/PortForwardError.h"

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KubeServiceError &failure) {
        return failure.description();
    } catch (const KubeClientError &failure) {
        return failure.description();
    } catch (const PortForwardError &failure) {
        return failure.description();
    } catch (const KubeVirtServiceError &failure) {
        return failure.description();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
