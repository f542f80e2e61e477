/*
 * Skips null, hidden or disabled fields, focuses the first remaining empty one, and otherwise
 * focuses the first remaining one; nothing moves if none remains.
 */
#include "browser/FieldFocus.h"

#include <QLineEdit>

namespace FieldFocus {

void focusFirstEmpty(std::initializer_list<QLineEdit *> fields)
{
    QLineEdit *firstShown = nullptr;
    for (QLineEdit *field : fields) {
        if (!field || !field->isVisibleTo(field->window()) || !field->isEnabled())
            continue;
        if (field->text().isEmpty()) {
            field->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (!firstShown)
            firstShown = field;
    }
    if (firstShown)
        firstShown->setFocus(Qt::OtherFocusReason);
}

} // namespace FieldFocus
