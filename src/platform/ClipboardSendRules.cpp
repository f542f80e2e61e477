/*
 * Applies the send rules in order and refuses on the first match. The order is equality with the
 * last received text, the grapheme limit of 10000, the program's own log markers, and then a
 * longer text that contains the last one sent.
 */
#include "platform/ClipboardSendRules.h"

#include <QTextBoundaryFinder>

namespace {

constexpr qsizetype maximumSentCharacters = 10000;

} // namespace

qsizetype ClipboardSendRules::characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each step to the next grapheme boundary counts one cluster. Example: "e" followed by a
    // combining accent is two UTF-16 units but one step, so it counts as 1.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

std::optional<qsizetype> ClipboardSendRules::sendableCharacterCount(const QString &text,
    const std::optional<QString> &lastRemoteClipboard, const std::optional<QString> &lastSentText)
{
    if (lastRemoteClipboard && *lastRemoteClipboard == text)
        return std::nullopt;
    const qsizetype characters = characterCount(text);
    if (characters > maximumSentCharacters)
        return std::nullopt;
    if (text.contains(QStringLiteral("[CLIPRDR]")))
        return std::nullopt;
    if (text.contains(QStringLiteral("clipboard")) && text.contains(QStringLiteral("category:")))
        return std::nullopt;
    // Example: with "abc" last sent, "xabcx" (5 characters) is refused, while "abc" itself passes
    // here because 3 is not less than 3.
    if (lastSentText && !lastSentText->isEmpty() && text.contains(*lastSentText)
        && characterCount(*lastSentText) < characters)
        return std::nullopt;
    return characters;
}
