/*
 * Shared helpers for the kube tests; fixturePath appends a name to the fixtures folder, which the
 * build supplies as a string literal.
 */
#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>

#include "support/RunSync.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <exception>
#include <optional>

#include "support/EnvironmentGuard.h"
#include "support/LogCapture.h"

inline QString fixturePath(const QString &name)
{
    return QStringLiteral(TAMBERLYN_FIXTURES_DIR "/") + name;
}
