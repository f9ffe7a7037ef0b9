/*
 * Reads a four-part major.minor.patch.build version from a JSON array or from dotted text, formats
 * it back as dotted text, and compares versions field by field. A missing or unreadable field
 * becomes 0 on both read paths, so partial input still gives a full version.
 */
#include "manager/product/productversion.h"

#include <QStringList>

#include <cstdio>
#include <tuple>

ProductVersion::ProductVersion(int major, int minor, int patch, int build)
    : major(major)
    , minor(minor)
    , patch(patch)
    , build(build)
{
}

ProductVersion ProductVersion::fromJson(const QJsonArray &array)
{
    // QJsonArray::at past the end gives an undefined value, and toInt(0) turns that into 0. A
    // two-element array [2, 5] therefore reads as 2.5.0.0.
    return ProductVersion(array.at(0).toInt(0), array.at(1).toInt(0), array.at(2).toInt(0), array.at(3).toInt(0));
}

ProductVersion ProductVersion::fromString(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    const auto part = [&parts](int index) { return index < parts.size() ? parts.at(index).toInt() : 0; };
    return ProductVersion(part(0), part(1), part(2), part(3));
}

bool ProductVersion::isSet() const
{
    return major != 0 || minor != 0 || patch != 0 || build != 0;
}

QString ProductVersion::toString() const
{
    // One text made once: a catalog read writes two versions of every product into its log line.
    char text[4 * 12];
    // An int prints as at most 11 characters ("-2147483648"). Four of them with three dots take 47
    // characters, and the terminating NUL makes 48, which is the buffer size.
    const int length = std::snprintf(text, sizeof text, "%d.%d.%d.%d", major, minor, patch, build);
    return QString::fromLatin1(text, length);
}

bool ProductVersion::operator<(const ProductVersion &other) const
{
    return std::tie(major, minor, patch, build) < std::tie(other.major, other.minor, other.patch, other.build);
}

bool ProductVersion::operator==(const ProductVersion &other) const
{
    return std::tie(major, minor, patch, build) == std::tie(other.major, other.minor, other.patch, other.build);
}
