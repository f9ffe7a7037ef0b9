// Texts that come from the server (product titles, descriptions) as the window shows them: plain
// text of a sane length, without the controls that reorder or hide what the reader sees.
#pragma once

#include <QString>

// The most characters of a card's title and of its description.
constexpr int kMaxTitleChars = 120;
constexpr int kMaxDescriptionChars = 1500;

// The text without bidirectional embeddings, overrides and isolates and without other control
// characters; line breaks stay when keepLineBreaks is set, else every run of blanks and breaks
// becomes one blank. A text longer than maxChars is cut (never inside a surrogate pair) and ends
// with an ellipsis.
QString displayText(const QString &text, int maxChars, bool keepLineBreaks);
