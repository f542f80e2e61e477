#pragma once

#include <QObject>

#include <memory>
#include <utility>

// A QObject in shared ownership whose last owner frees it with deleteLater(), so that an owner
// dropped inside one of the object's own signals never deletes it under its caller. GUI thread.
template <typename T, typename... Args>
std::shared_ptr<T> makeDeferred(Args &&...args)
{
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T *object) { object->deleteLater(); });
}
