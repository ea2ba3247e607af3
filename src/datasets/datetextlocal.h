// Date values (seconds since 2009-01-01T00:00:00, no time zone) as text and
// back, for date datasets. These stand in for dateFloatToString and
// dateStringToDate of the shared date library and are to be replaced by
// them once it is part of the build; they follow the same rules.
#pragma once

#include <QString>

// ISO 8601 text "YYYY-MM-DDTHH:MM:SS", with ".ffffff" only when the
// microseconds are not zero; "nan", "inf" or "-inf" for non-finite values.
QString localDateFloatToString(double value);

// The date value of an ISO-like text ("2009-01-02T12:00:00", "2009-01-02",
// "12:00:00") or of the C locale's "m/d/y H:M:S" forms; NaN when unreadable.
double localDateStringToDate(const QString& text);
