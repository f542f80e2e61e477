#pragma once

#include <QTemporaryDir>

#include <memory>

// Prepares a test program before its Qt application object exists: the offscreen platform and
// private XDG folders (in the returned temporary folder, which must outlive the tests), so that
// nothing a test writes (logs, stores, settings) lands in the real home folders.
std::unique_ptr<QTemporaryDir> prepareTestEnvironment();

// Ends a test program's run: frees what the tests handed to deleteLater() (network managers among
// them) while the application object still exists, so no Qt thread outlives it.
void finishTestProgram();
