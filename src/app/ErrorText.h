#pragma once

#include <QString>

#include <exception>

// The user-facing text of a caught error: description() of the project's error types, else what().
QString errorText(std::exception_ptr error);
