// Precompiled for the test programs: GoogleTest and Qt Test. QtTest declares its widget helpers
// only where QT_WIDGETS_LIB is defined, so widget tests and the others precompile it apart.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
