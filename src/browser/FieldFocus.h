#pragma once

#include <initializer_list>

class QLineEdit;

namespace FieldFocus {

// Puts the keyboard focus where the user types next in a form: the first of `fields` that is
// shown, enabled and empty, else the first one shown. GUI thread.
void focusFirstEmpty(std::initializer_list<QLineEdit *> fields);

} // namespace FieldFocus
