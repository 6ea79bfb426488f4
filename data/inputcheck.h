// Rules for what a form or a file may hand to the database: numbers typed into a field, the
// ranges that make physical sense, and the short quotation of a bad value in a message.
#pragma once

#include "data/csvreader.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace tarno {

/// A value as a message quotes it: at most excerptLength characters, then "…"; NUL and other
/// control characters written as escapes ("\0", "\t", "\x1b"), so that nothing cuts the
/// message off or breaks its line.
QString excerpt(QStringView text);
/// The same for a file's bytes; only the start is decoded, so a value of many megabytes costs
/// no more than a short one.
QString excerpt(QByteArrayView bytes, CsvReader::Encoding encoding);
inline constexpr qsizetype excerptLength = 60;

/// Reads a number typed into a form where both "." and "," count as the decimal mark, as
/// either is what people type; group separators and a second mark are refused.
std::optional<double> readFormNumber(const QString& text);

/// A number field of a form and the values that make physical sense in it.
class FieldRule
{
public:
    /// A percentage: 0 to 100, both included.
    static FieldRule percent(const QString& field);
    /// low to high in `unit`, both included.
    static FieldRule between(const QString& field, double low, double high, const QString& unit);
    /// Greater than 0.
    static FieldRule positive(const QString& field);

    const QString& field() const { return m_field; }
    /// Throws Error naming the field and quoting `typed` when `value` is out of range.
    void check(double value, const QString& typed) const;

private:
    FieldRule(const QString& field, double low, double high, bool lowIncluded, const QString& unit);
    QString m_field;
    double m_low;
    double m_high;
    bool m_lowIncluded;
    QString m_unit;
};

/// The ranges of the soil and incubation fields of a treatment and the substrate fields, each
/// named by the field's label so that a message says where to look.
namespace rules {
FieldRule clay();
FieldRule silt();
FieldRule soilCarbon();
FieldRule temperature();
FieldRule maximumTime();
FieldRule dryMatter();
FieldRule carbonInDryMatter();
FieldRule cnRatio();
FieldRule cpRatio();
/// Throws Error unless clay and silt add up to at most 100 %.
void checkClayAndSilt(double clay, double silt);
} // namespace rules

} // namespace tarno
