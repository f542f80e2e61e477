#pragma once

#include <QTemporaryDir>

#include <memory>

// Prepares a test program before its Qt application object exists: the offscreen platform and
// private XDG folders (in the returned temporary folder, which must outlive the tests), so that
// nothing a test writes (logs, stores, settings) lands in the real home folders.
std::unique_ptr<QTemporaryDir> prepareTestEnvironment();
