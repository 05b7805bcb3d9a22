/*
 * Sets Qt widgets from loosely typed QVariant values and formats numbers and dates for display,
 * together with the conversions these rest on. SetField chooses a setter by widget type. Text
 * boxes and labels keep the raw value text in a tag property, and FormatField later redraws a text
 * box from that tag through the number pattern of a display kind. readAsNumber, readAsDate and
 * readAsTime accept typed values, or text read with the given locale and then with fixed
 * fallbacks. toLong rounds half to even and throws on a non-number or on overflow.
 */
#include "modControls.h"

#include "platform/Failure.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QRegularExpression>
#include <cmath>
#include <functional>

namespace halvorn::modControls {
namespace {

bool isNull(const QVariant& value)
{
    // An invalid QVariant and a null one, such as a null QString, both count as no value.
    return !value.isValid() || value.isNull();
}

Failure typeMismatch()
{
    return Failure(ErrorNumber::TypeMismatch, QStringLiteral("Type mismatch"));
}

// One section of a number pattern: text before the digits, decimals, thousands grouping,
// text after, and a factor applied first (100 for a percentage).
struct Section
{
    QString prefix;
    int decimals;
    bool grouping;
    QString suffix;
    // The value is multiplied by this before rounding and display; of the patterns here, only
    // percent sets it.
    double scale = 1.0;
};

// A pattern of one or two sections: the first for zero and positive values, the second,
// given the absolute value, for negative ones. A one-section pattern writes a negative
// value with "-" in front of the digits.
struct Pattern
{
    Section positive;
    std::optional<Section> negative;
};

const QString Euro = QStringLiteral("€ ");

Pattern amount2()
{
    // Negatives print as "- " followed by the absolute value: -1234.5 in the C locale gives "-
    // 1,234.50".
    return {{{}, 2, true, {}}, Section{QStringLiteral("- "), 2, true, {}}};
}
Pattern amount3()
{
    return {{{}, 3, true, {}}, Section{QStringLiteral("- "), 3, true, {}}};
}
Pattern euro2()
{
    // The minus sits after the euro sign: -3 gives "€ -3.00".
    return {{Euro, 2, true, {}}, Section{Euro + u'-', 2, true, {}}};
}
Pattern euro3()
{
    return {{Euro, 3, true, {}}, Section{Euro + u'-', 3, true, {}}};
}
Pattern euro3Label()
{
    // Positive values get 2 decimals but negative ones get 3, unlike euro3; labels use this
    // pattern for Euro3.
    return {{Euro, 2, true, {}}, Section{Euro + u'-', 3, true, {}}};
}
Pattern percent()
{
    // With no negative section, format puts "-" before the digits; 0.125 shows as "12.50 %" in the
    // C locale.
    return {{{}, 2, false, QStringLiteral(" %"), 100.0}, std::nullopt};
}

QString digits(double absValue, const Section& s, const QLocale& locale)
{
    // The locale is copied, so the grouping option set here does not change the caller's locale.
    QLocale l = locale;
    l.setNumberOptions(s.grouping ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
    return l.toString(absValue, 'f', s.decimals);
}

// True when `v` shown with `decimals` decimals is not zero, so that a tiny negative value
// is written as zero rather than as "- 0.00".
bool negativeAfterRounding(double v, int decimals)
{
    // Example: -0.004 with 2 decimals rounds to 0 and is treated as not negative, while -0.006
    // rounds to 1 and stays negative.
    return v < 0 && std::round(-v * std::pow(10.0, decimals)) > 0;
}

QString format(double value, const Pattern& p, const QLocale& locale)
{
    // The sign test uses the negative section's scale and decimals, or the positive section's when
    // there is none, so the sign is decided at the precision actually shown.
    const Section& neg = p.negative ? *p.negative : p.positive;
    if (negativeAfterRounding(value * neg.scale, neg.decimals)) {
        const QString sign = p.negative ? QString() : QStringLiteral("-");
        return neg.prefix + sign + digits(-value * neg.scale, neg, locale) + neg.suffix;
    }
    const Section& pos = p.positive;
    // A negative value that rounds to zero is shown as a plain zero, so "-0.00" never appears.
    const double shown = value < 0 ? 0.0 : value * pos.scale;
    return pos.prefix + digits(shown, pos, locale) + pos.suffix;
}

// A text under a number pattern: a number is formatted, anything else is shown as it is.
QString formatText(const QString& text, const Pattern& p, const QLocale& locale)
{
    // Text is read with readAsNumber, the locale first and then the C locale, before it is
    // formatted.
    if (const auto n = readAsNumber(text, locale))
        return format(*n, p, locale);
    return text;
}

QString pad2(int n)
{
    // Two digits with a leading zero: 7 gives "07".
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// The locale's time separator: what stands between hours and minutes in its short form.
QString timeSeparator(const QLocale& locale)
{
    // A short form "HH:mm" gives ":"; quotes around a literal separator are removed.
    const QString f = locale.timeFormat(QLocale::ShortFormat);
    const qsizetype h = f.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    if (h >= 0) {
        qsizetype i = h;
        // Skips the run of hour letters, then takes everything up to the first 'm' as the
        // separator.
        while (i < f.size() && (f.at(i) == u'h' || f.at(i) == u'H'))
            ++i;
        qsizetype j = i;
        while (j < f.size() && f.at(j) != u'm')
            ++j;
        // Falls back to ":" when there is no hour letter, no 'm' after it, or nothing between the
        // two.
        if (j > i && j < f.size())
            return f.mid(i, j - i).remove(u'\'');
    }
    return QStringLiteral(":");
}

QString dateText(const QDate& d)
{
    // Day, month and year are always in this order with dashes and zero padding, whatever the
    // locale.
    return d.toString(QStringLiteral("dd-MM-yyyy"));
}

// A value under a date pattern: a date is formatted, anything else is shown as its text.
QString formatDate(const QVariant& value, bool withTime, const QLocale& locale)
{
    const auto dt = readAsDate(value, locale);
    // A value that is not a date is shown as its plain text instead of failing.
    if (!dt)
        return valueText(value, locale);
    if (!withTime)
        return dateText(dt->date());
    // The time uses the locale's separator, but always as zero-padded 24-hour fields with seconds.
    const QString sep = timeSeparator(locale);
    const QTime t = dt->time();
    return dateText(dt->date()) + u' ' + pad2(t.hour()) + sep + pad2(t.minute()) + sep +
           pad2(t.second());
}

// Same mapping as labelPattern except for Euro3, where a label uses euro3Label instead.
std::optional<Pattern> textBoxPattern(int kind)
{
    switch (kind) {
    case DisplayKind::Amount2:
        return amount2();
    case DisplayKind::Euro2:
        return euro2();
    case DisplayKind::Percent:
        return percent();
    case DisplayKind::Euro3:
        return euro3();
    case DisplayKind::Amount3:
        return amount3();
    default:
        return std::nullopt;
    }
}

std::optional<Pattern> labelPattern(int kind)
{
    switch (kind) {
    case DisplayKind::Amount2:
        return amount2();
    case DisplayKind::Euro2:
        return euro2();
    case DisplayKind::Percent:
        return percent();
    case DisplayKind::Euro3:
        return euro3Label();
    case DisplayKind::Amount3:
        return amount3();
    default:
        return std::nullopt;
    }
}

QString tagOf(const QWidget* w)
{
    // The tag is a dynamic property holding the raw value text; FormatField reads it back to
    // redraw the box.
    return w->property(TagProperty).toString();
}
void setTag(QWidget* w, const QString& tag)
{
    w->setProperty(TagProperty, tag);
}

QString maskOf(const QLineEdit* e)
{
    // inputMask() may carry ";" and a blank character; only the part before ";" is compared.
    const QString m = e->inputMask();
    return m.left(m.indexOf(u';') < 0 ? m.size() : m.indexOf(u';'));
}

bool isTimeField(const QLineEdit* e)
{
    const QString m = maskOf(e);
    // A field counts as a time field when its mask is TimeMask or "00:00".
    return m == QLatin1String(TimeMask) || m == QLatin1String("00:00");
}

// A text box, or a masked edit box other than the time field.
void setTextBox(QLineEdit* box, const QVariant& value, int kind, const QLocale& locale)
{
    // No value clears both the text and the tag, so a later FormatField leaves the box empty.
    if (isNull(value)) {
        box->setText(QString());
        setTag(box, QString());
        return;
    }
    const QString text = valueText(value, locale);
    switch (kind) {
    case DisplayKind::Plain:
        // Plain tags the text only when it reads as a number; the text itself is shown as given.
        if (readAsNumber(value, locale))
            setTag(box, text);
        box->setText(text);
        return;
    case DisplayKind::Date:
    case DisplayKind::DateTime:
        setTag(box, QString());
        box->setText(formatDate(value, kind == DisplayKind::DateTime, locale));
        return;
    case DisplayKind::Text:
        setTag(box, QString());
        box->setText(text);
        return;
    case DisplayKind::Amount2:
    case DisplayKind::Euro2:
    case DisplayKind::Percent:
    case DisplayKind::Euro3:
        // The tag keeps the raw text, and FormatField draws it through the kind's pattern.
        setTag(box, text);
        FormatField(box, kind, locale);
        return;
    // Amount3 keeps its own tag but is drawn with the Euro3 pattern, so the text box shows the "€
    // " prefix.
    case DisplayKind::Amount3:
        setTag(box, text);
        FormatField(box, DisplayKind::Euro3, locale);
        return;
    case DisplayKind::Whole:
        setTag(box, text);
        // For a non-number, toLong throws TypeMismatch after the tag has already been set.
        box->setText(QString::number(toLong(value, locale)));
        return;
    // Any other kind leaves the box and its tag untouched.
    default:
        return;
    }
}

void setTimeField(QLineEdit* box, const QVariant& value, const QLocale& locale)
{
    // Only hours and minutes are shown; seconds are dropped.
    const auto t = isNull(value) ? std::nullopt : readAsTime(value, locale);
    // An empty text leaves only the mask's blanks: "__:__".
    box->setText(t ? pad2(t->hour()) + u':' + pad2(t->minute()) : QString());
}

// Drop-down list or list box: select the first item whose ItemData equals the value.
void selectByItemData(int count, const std::function<QVariant(int)>& itemData,
                      const std::function<void(int)>& select, const QVariant& value,
                      const QLocale& locale)
{
    // The value must read as a number; null or a non-number clears the selection.
    const auto wanted = isNull(value) ? std::nullopt : readAsNumber(value, locale);
    if (!wanted) {
        select(-1);
        return;
    }
    for (int i = 0; i < count; ++i) {
        // Item data is read with the C locale, so its meaning does not depend on the user's
        // locale.
        const auto data = readAsNumber(itemData(i), QLocale::c());
        // The comparison is exact double equality; when no item matches, the current selection
        // stays as it was.
        if (data && *data == *wanted) {
            select(i);
            return;
        }
    }
}

void setCombo(QComboBox* combo, const QVariant& value, const QLocale& locale)
{
    // A fixed list selects by item data, not by text.
    if (!combo->isEditable()) {
        selectByItemData(
            combo->count(), [combo](int i) { return combo->itemData(i, ItemDataRole); },
            [combo](int i) { combo->setCurrentIndex(i); }, value, locale);
        return;
    }
    if (isNull(value)) {
        combo->setEditText(QString());
        return;
    }
    const QString text = valueText(value, locale);
    // An editable list shows the text and also selects the first item with exactly that text, if
    // there is one.
    combo->setEditText(text);
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i) == text) {
            combo->setCurrentIndex(i);
            return;
        }
    }
}

void setDatePicker(QDateTimeEdit* picker, const QVariant& value, const QLocale& locale)
{
    const auto dt = isNull(value) ? std::nullopt : readAsDate(value, locale);
    // A value that is no date shows the day the pickers count from.
    const QDateTime shown = dt ? *dt : QDateTime(QDate(1900, 1, 1), QTime(0, 0));
    picker->setDateTime(shown);
}

// Sets an option button or check box; an option button may be cleared even when it is the
// checked one of an exclusive set, as the value says so.
void setButton(QAbstractButton* button, const QVariant& value, const QLocale& locale)
{
    // The button is on only when the value reads as a number that rounds to nonzero; boolean true
    // reads as -1, so it counts as on.
    const bool on = !isNull(value) && readAsNumber(value, locale) && toLong(value, locale) != 0;
    if (auto* box = qobject_cast<QCheckBox*>(button)) {
        box->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        return;
    }
    // Checking a button, or unchecking one that is already off, needs no special handling.
    if (on || !button->isChecked()) {
        button->setChecked(on);
        return;
    }
    QButtonGroup* group = button->group();
    const bool groupExclusive = group && group->exclusive();
    const bool autoExclusive = button->autoExclusive();
    // Exclusivity is lifted around the uncheck because an exclusive set will not uncheck its
    // checked button; both settings are restored afterwards.
    if (groupExclusive)
        group->setExclusive(false);
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(autoExclusive);
    if (groupExclusive)
        group->setExclusive(true);
}

void setLabel(QLabel* label, const QVariant& value, int kind, const QLocale& locale)
{
    if (isNull(value)) {
        label->setText(QString());
        setTag(label, QString());
        return;
    }
    const QString text = valueText(value, locale);
    switch (kind) {
    case DisplayKind::Plain:
        if (readAsNumber(value, locale))
            setTag(label, text);
        label->setText(text);
        return;
    case DisplayKind::Date:
    case DisplayKind::DateTime:
        setTag(label, QString());
        label->setText(formatDate(value, kind == DisplayKind::DateTime, locale));
        return;
    case DisplayKind::Text:
        setTag(label, QString());
        label->setText(text);
        return;
    case DisplayKind::Whole:
        setTag(label, text);
        // Whole shows the rounded number, but text that is no number is shown as given instead of
        // throwing.
        label->setText(readAsNumber(value, locale) ? QString::number(toLong(value, locale)) : text);
        return;
    default:
        // Other kinds are drawn through the label pattern from the tag; a kind with no pattern
        // leaves the label unchanged.
        if (const auto p = labelPattern(kind)) {
            setTag(label, text);
            label->setText(formatText(tagOf(label), *p, locale));
        }
        return;
    }
}

const QStringList& dateTimeForms()
{
    // Tried in order, so a full date-time form matches before the shorter ones; day-first forms
    // come before year-first ones.
    static const QStringList forms = {
        QStringLiteral("d-M-yyyy H:m:s"), QStringLiteral("d-M-yyyy H:m"),
        QStringLiteral("d-M-yyyy"),       QStringLiteral("d/M/yyyy H:m:s"),
        QStringLiteral("d/M/yyyy H:m"),   QStringLiteral("d/M/yyyy"),
        QStringLiteral("yyyy-M-d H:m:s"), QStringLiteral("yyyy-M-d H:m"),
        QStringLiteral("yyyy-M-d"),
    };
    return forms;
}

} // namespace

std::optional<double> readAsNumber(const QVariant& value, const QLocale& locale)
{
    if (isNull(value))
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Bool:
        // True reads as -1 and false as 0.
        return value.toBool() ? -1.0 : 0.0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Infinity and NaN count as no number.
        return std::isfinite(d) ? std::optional(d) : std::nullopt;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        // Text and bytes are trimmed; an empty or blank text is no number.
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return std::nullopt;
        bool ok = false;
        // The locale is tried first, then the C locale, so text written with a '.' decimal point
        // can still be read when the locale's form fails.
        double d = locale.toDouble(text, &ok);
        if (!ok)
            d = QLocale::c().toDouble(text, &ok);
        if (ok && std::isfinite(d))
            return d;
        return std::nullopt;
    }
    // Any other type, such as a date, is no number.
    default:
        return std::nullopt;
    }
}

std::optional<QDateTime> readAsDate(const QVariant& value, const QLocale& locale)
{
    if (isNull(value))
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::QDate:
        // A date becomes midnight of that day.
        return value.toDate().isValid() ? std::optional(QDateTime(value.toDate(), QTime(0, 0)))
                                        : std::nullopt;
    case QMetaType::QDateTime:
        return value.toDateTime().isValid() ? std::optional(value.toDateTime()) : std::nullopt;
    // Only text is parsed further; any other type is no date.
    case QMetaType::QString:
        break;
    default:
        return std::nullopt;
    }
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Fixed forms come first, then the locale's short and long forms (date-time, then date alone),
    // then ISO 8601.
    for (const QString& form : dateTimeForms()) {
        const QDateTime dt = QDateTime::fromString(text, form);
        if (dt.isValid())
            return dt;
    }
    for (const auto format : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QDateTime dt = locale.toDateTime(text, format);
        if (dt.isValid())
            return dt;
        const QDate d = locale.toDate(text, format);
        if (d.isValid())
            return QDateTime(d, QTime(0, 0));
    }
    const QDateTime iso = QDateTime::fromString(text, Qt::ISODate);
    if (iso.isValid())
        return iso;
    return std::nullopt;
}

std::optional<QTime> readAsTime(const QVariant& value, const QLocale& locale)
{
    if (isNull(value))
        return std::nullopt;
    if (value.typeId() == QMetaType::QTime)
        return value.toTime().isValid() ? std::optional(value.toTime()) : std::nullopt;
    // Text that reads as a date gives its time part, which is midnight for a date alone.
    if (const auto dt = readAsDate(value, locale))
        return dt->time();
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString().trimmed();
    // Then plain times with or without seconds are tried, and last the locale's short time form.
    for (const auto& form : {QStringLiteral("H:m:s"), QStringLiteral("H:m")}) {
        const QTime t = QTime::fromString(text, form);
        if (t.isValid())
            return t;
    }
    const QTime t = locale.toTime(text, QLocale::ShortFormat);
    return t.isValid() ? std::optional(t) : std::nullopt;
}

QString valueText(const QVariant& value, const QLocale& locale)
{
    if (isNull(value))
        return {};
    // Numbers are written without group separators so the text reads back as the same number.
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    switch (value.typeId()) {
    case QMetaType::Bool:
        // Booleans become "True" or "False", not numbers.
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        // Uses the shortest form that reads back as the same double: 0.1 gives "0.1" in the C
        // locale.
        return plain.toString(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDate:
        // Dates, date-times and times use the locale's short form.
        return locale.toString(value.toDate(), QLocale::ShortFormat);
    case QMetaType::QDateTime:
        return locale.toString(value.toDateTime(), QLocale::ShortFormat);
    case QMetaType::QTime:
        return locale.toString(value.toTime(), QLocale::ShortFormat);
    default:
        // Any other type uses QVariant's own string conversion.
        return value.toString();
    }
}

qint32 toLong(const QVariant& value, const QLocale& locale)
{
    const auto n = readAsNumber(value, locale);
    if (!n)
        throw typeMismatch();
    // Half to even, as the conversion to a whole number has always rounded.
    const double r = std::nearbyint(*n);
    // This is the range of qint32: 2147483647.5 rounds to 2147483648 and overflows.
    if (r < -2147483648.0 || r > 2147483647.0)
        throw Failure(ErrorNumber::Overflow, QStringLiteral("Overflow"));
    return static_cast<qint32>(r);
}

void SetField(QWidget* control, const QVariant& value, int displayKind, const QLocale& locale)
{
    // A null control is ignored.
    if (!control)
        return;
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // A masked line edit goes to the time setter only when its mask is a time mask; any other
        // mask gets text-box handling.
        if (!edit->inputMask().isEmpty() && isTimeField(edit))
            setTimeField(edit, value, locale);
        else
            setTextBox(edit, value, displayKind, locale);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        setCombo(combo, value, locale);
    } else if (auto* picker = qobject_cast<QDateTimeEdit*>(control)) {
        setDatePicker(picker, value, locale);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control);
               button &&
               (qobject_cast<QRadioButton*>(button) || qobject_cast<QCheckBox*>(button))) {
        // Reached only for option buttons and check boxes; other buttons, such as push buttons,
        // fall through and are left alone.
        setButton(button, value, locale);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        setLabel(label, value, displayKind, locale);
    } else if (auto* list = qobject_cast<QListWidget*>(control)) {
        selectByItemData(
            list->count(), [list](int i) { return list->item(i)->data(ItemDataRole); },
            [list](int i) { list->setCurrentRow(i); }, value, locale);
    }
}

void FormatField(QWidget* control, int displayKind, const QLocale& locale)
{
    // Only line edits are formatted, and only when they carry a tag.
    auto* box = qobject_cast<QLineEdit*>(control);
    if (!box)
        return;
    const QString tag = tagOf(box);
    if (tag.isEmpty())
        return;
    // For Whole, this puts back the raw tag text, not the rounded number that setTextBox showed.
    if (displayKind == DisplayKind::Whole) {
        box->setText(tag);
        return;
    }
    // Kinds without a text-box pattern leave the text as it is.
    if (const auto p = textBoxPattern(displayKind))
        box->setText(formatText(tag, *p, locale));
}

} // namespace halvorn::modControls
