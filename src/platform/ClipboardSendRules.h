#pragma once

#include <QString>

#include <optional>

// What the remote-desktop sessions' clipboard polls send of a new local clipboard text. Plain
// code, any thread.
namespace ClipboardSendRules {

// Characters as a user counts them (grapheme clusters), not UTF-16 units.
qsizetype characterCount(const QString &text);

// The text's character count when it may go to the remote side; none when it is the text last
// received from or sent to it, longer than 10000 characters, one of the program's own log lines
// ("[CLIPRDR]", or "clipboard" with "category:"), or a longer text around the last one sent.
std::optional<qsizetype> sendableCharacterCount(const QString &text,
    const std::optional<QString> &lastRemoteClipboard, const std::optional<QString> &lastSentText);

} // namespace ClipboardSendRules
