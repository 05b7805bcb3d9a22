#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <optional>

class QWidget;

namespace halvorn::modControls {

// The form-field helpers: put a value into a control in one uniform way, choosing the
// property and the text form from the control's kind and a display kind.
//
// Control kinds and the widgets that stand for them:
//   text box          QLineEdit without an input mask
//   combo box         QComboBox; Style 2 (drop-down list) is a non-editable one
//   date picker       QDateEdit (first kind), QDateTimeEdit (second kind)
//   masked edit box   QLineEdit with an input mask; the mask "99:99" is the time field
//   option button     QRadioButton
//   check box         QCheckBox
//   label             QLabel (its text is the caption)
//   list box          QListWidget
// Every control's Tag is the dynamic property "Tag" (text); an item's ItemData is its data
// under ItemDataRole. A widget of any other kind is left untouched.

namespace DisplayKind {
constexpr int Plain = 0;    // the value's text; Tag keeps a number
constexpr int Date = 1;     // "dd-mm-yyyy"
constexpr int Amount2 = 2;  // "#,##0.00;- #,##0.00"
constexpr int Text = 3;     // the value's text, Tag cleared
constexpr int Euro2 = 4;    // "€ #,##0.00;€ -#,##0.00"
constexpr int Percent = 5;  // "0.00 %"
constexpr int Whole = 6;    // 32-bit integer
constexpr int Euro3 = 7;    // "€ #,##0.000;€ -#,##0.000" (label: two decimals when positive)
constexpr int Amount3 = 8;  // label "#,##0.000;- #,##0.000"; text box as Euro3
constexpr int DateTime = 9; // "dd-mm-yyyy Hh:Nn:Ss"
} // namespace DisplayKind

inline constexpr const char* TagProperty = "Tag";
inline constexpr int ItemDataRole = Qt::UserRole;
// The input mask that makes a masked edit box the time field (digits, ":", digits).
inline constexpr const char* TimeMask = "99:99";

// Raises halvorn::Failure (13 "Type mismatch") for display kind 6 in a text box with a
// value that does not read as a number, and (6 "Overflow") for a number outside the 32-bit
// range where one is needed; the caller's own failure handling takes it.
void SetField(QWidget* control, const QVariant& value, int displayKind,
              const QLocale& locale = QLocale::system());

// Shows a text box's (or masked edit box's) Tag again in its text under a display kind's
// pattern; an empty Tag changes nothing.
void FormatField(QWidget* control, int displayKind, const QLocale& locale = QLocale::system());

// The conversions the helpers rest on, in the user's locale.
// A value reads as a number when it is numeric, or a text that parses as a finite number in
// `locale` (grouping allowed) or in the C locale, leading and trailing blanks ignored.
std::optional<double> readAsNumber(const QVariant& value, const QLocale& locale);
// A date (and time) value, or a text in one of the day-month-year, ISO or locale forms.
std::optional<QDateTime> readAsDate(const QVariant& value, const QLocale& locale);
// A time of day: from anything that reads as a date, a time value, or "H:mm[:ss]".
std::optional<QTime> readAsTime(const QVariant& value, const QLocale& locale);
// The value's own text: numbers without grouping and with the locale's decimal separator,
// dates in the locale's short form; null gives the empty text.
QString valueText(const QVariant& value, const QLocale& locale);
// The value as a 32-bit integer, rounded half to even; raises Failure 13 or 6.
qint32 toLong(const QVariant& value, const QLocale& locale);

} // namespace halvorn::modControls
