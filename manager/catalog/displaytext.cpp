#include "manager/catalog/displaytext.h"

namespace {

// Embeddings, overrides (LRE RLE PDF LRO RLO) and isolates (LRI RLI FSI PDI).
bool isBidiControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString displayText(const QString &text, int maxChars, bool keepLineBreaks)
{
    // Looks no further than the cut needs: a huge text costs no more than a short one.
    const QStringRef source = text.leftRef(maxChars * 2 + 64);
    QString clean;
    clean.reserve(qMin(source.size(), maxChars + 1));
    for (const QChar c : source) {
        const char16_t unit = c.unicode();
        if (isBidiControl(unit))
            continue;
        if (unit == u'\n' && keepLineBreaks)
            clean += c;
        else if (unit == u'\t' || unit == u'\n' || unit == u'\r')
            clean += QLatin1Char(' ');
        else if (c.category() != QChar::Other_Control)
            clean += c;
        if (clean.size() > maxChars + 1)
            break;
    }
    if (!keepLineBreaks)
        clean = clean.simplified();
    const bool cut = clean.size() > maxChars || source.size() < text.size();
    if (!cut)
        return clean;
    int keep = qMax(0, maxChars - 1);
    keep = qMin(keep, clean.size());
    if (keep > 0 && clean.at(keep - 1).isHighSurrogate())
        --keep;
    return clean.left(keep).trimmed() + QChar(0x2026);
}
