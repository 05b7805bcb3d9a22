/*
 * Checks SetField and FormatField, which put a value into a Qt control according to a numeric
 * display kind and a locale. The text the control shows and the raw value kept in its tag property
 * are checked together. Each test walks a table of rows: a factory builds a fresh control, the
 * function under test acts on it, and stateOf folds the control's resulting state into one string
 * compared with the expected one. Each control is owned by a unique_ptr or lives on the stack for
 * one row only, so nothing carries over between rows, and SCOPED_TRACE names the row that failed.
 */
#include "editor/modControls.h"
#include "platform/Failure.h"
#include "support/QtPrinters.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace halvorn;
using namespace halvorn::modControls;

namespace {

// A control's state as one text, so that one table covers every control kind.
QString stateOf(QWidget* w)
{
    // The tag is read for every control but appears only in the line edit, combo box, label and
    // spin box formats. An unset property converts to an empty string, so a control that was never
    // tagged reads as "tag=".
    const QString tag = w->property(TagProperty).toString();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return QStringLiteral("text=%1|tag=%2").arg(e->displayText(), tag);
    // Index and current text together tell a cleared selection (index -1, empty text) apart from
    // an editable combo whose edit text changed while its index stayed put.
    if (auto* c = qobject_cast<QComboBox*>(w))
        return QStringLiteral("index=%1|text=%2|tag=%3")
            .arg(c->currentIndex())
            .arg(c->currentText(), tag);
    // QDateEdit derives from QDateTimeEdit, so this one cast covers both pickers. Seconds are
    // printed so that a date-only picker shows 00:00:00 and a date-time picker shows its time.
    if (auto* d = qobject_cast<QDateTimeEdit*>(w))
        return QStringLiteral("value=%1")
            .arg(d->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // checkState rather than isChecked, so only a fully checked box reads as 1.
    if (auto* b = qobject_cast<QCheckBox*>(w))
        return QStringLiteral("value=%1").arg(b->checkState() == Qt::Checked ? 1 : 0);
    if (auto* r = qobject_cast<QRadioButton*>(w))
        return QStringLiteral("value=%1").arg(r->isChecked() ? 1 : 0);
    if (auto* l = qobject_cast<QLabel*>(w))
        return QStringLiteral("caption=%1|tag=%2").arg(l->text(), tag);
    // Only the current row is compared; a row of -1 means nothing is selected.
    if (auto* l = qobject_cast<QListWidget*>(w))
        return QStringLiteral("index=%1").arg(l->currentRow());
    // A spin box is the control kind SetField leaves alone, so its default value 0 and empty tag
    // show that it was not touched.
    if (auto* s = qobject_cast<QSpinBox*>(w))
        return QStringLiteral("value=%1|tag=%2").arg(s->value()).arg(tag);
    // Any widget type not listed gives an empty string, which no expected row uses.
    return {};
}

using Make = std::function<QWidget*()>;

// Each factory returns a lambda that captures its arguments by value. The control is built only
// when the loop calls make(), and the caller takes ownership of the returned widget.
Make textBox(const QString& text = {}, const QString& tag = {})
{
    return [=] {
        auto* e = new QLineEdit(text);
        e->setProperty(TagProperty, tag);
        return e;
    };
}
// The mask is set before any text arrives, so SetField's text is shaped by it: "ABC123" under
// "AAA-999" displays as "ABC-123".
Make maskedBox(const QString& mask, const QString& tag = {})
{
    return [=] {
        auto* e = new QLineEdit;
        e->setInputMask(mask);
        e->setProperty(TagProperty, tag);
        return e;
    };
}
// Items "a" (ItemData 10), "b" (20), "c" (20), item `index` selected.
Make comboBox(bool editable, int index)
{
    return [=] {
        auto* c = new QComboBox;
        c->setEditable(editable);
        c->addItem(QStringLiteral("a"), 10);
        c->addItem(QStringLiteral("b"), 20);
        // Items "b" and "c" share data 20, so a drop-down matched by ItemData must stop at the
        // first match, index 1.
        c->addItem(QStringLiteral("c"), 20);
        c->setCurrentIndex(index);
        return c;
    };
}
Make listBox(int row)
{
    return [=] {
        auto* l = new QListWidget;
        for (int i = 1; i <= 3; ++i) {
            auto* item = new QListWidgetItem(QString::number(i), l);
            // Rows 0, 1 and 2 carry 100, 200 and 300 under ItemDataRole, so the value 300 selects
            // row 2.
            item->setData(ItemDataRole, i * 100);
        }
        l->setCurrentRow(row);
        return l;
    };
}
Make label(const QString& caption = {}, const QString& tag = {})
{
    return [=] {
        auto* l = new QLabel(caption);
        l->setProperty(TagProperty, tag);
        return l;
    };
}
Make radio(bool checked)
{
    return [=] {
        auto* r = new QRadioButton;
        r->setChecked(checked);
        return r;
    };
}
Make checkBox(bool checked)
{
    return [=] {
        auto* c = new QCheckBox;
        c->setChecked(checked);
        return c;
    };
}
// A fixed starting date lets a row tell an unchanged picker (2000-06-15) from one reset to
// 1900-01-01 by a null or unparsable value.
Make dateEdit()
{
    return [] { return new QDateEdit(QDate(2000, 6, 15)); };
}
Make dateTimeEdit()
{
    return [] { return new QDateTimeEdit(QDateTime(QDate(2000, 6, 15), QTime(8, 0))); };
}

// A default-constructed, invalid QVariant; rows pass it as the null value.
const QVariant Null;
// German separators differ from the C locale's, so a row whose output uses "." for thousands and
// "," for decimals shows that the passed locale was used.
const QLocale German(QLocale::German, QLocale::Germany);

struct Row
{
    const char* name;
    Make make;
    QVariant value;
    // A plain int rather than the enum, so kinds outside the known range (-1, 10) can be passed
    // and shown to change nothing.
    int kind;
    QString expected;
    // Defaults to German; only the "textbox_other_locale" row overrides it, expecting "1,234.50"
    // for 1234.5.
    QLocale locale = German;
};

// SetField over control kind x display kind x value. Separators are those of the given
// locale (German: "." groups thousands, "," marks decimals), so a row shows they are used.
TEST(SetField, PutsEachValueWhereTheControlKindAndDisplayKindSay)
{
    // Every field is a distinct one-digit or padded value, so zero padding shows in both
    // "09-12-2026" and "06:05:04", and the time-field rows can pick out "06:05".
    const QDateTime moment(QDate(2026, 12, 9), QTime(6, 5, 4));
    const Row rows[] = {
        // text box
        {"textbox_null_empties_text_and_tag", textBox("x", "7"), Null, 3, "text=|tag="},
        {"textbox_plain_number_to_tag_and_text", textBox(), 1234.5, 0, "text=1234,5|tag=1234,5"},
        {"textbox_plain_text_keeps_earlier_tag", textBox("", "9"), "abc", 0, "text=abc|tag=9"},
        {"textbox_date", textBox("", "9"), QDate(2026, 3, 7), 1, "text=07-03-2026|tag="},
        {"textbox_date_from_text", textBox(), "7-3-2026", 1, "text=07-03-2026|tag="},
        {"textbox_date_not_a_date_shown_as_is", textBox(), "soon", 1, "text=soon|tag="},
        {"textbox_amount2", textBox(), 1234567.891, 2, "text=1.234.567,89|tag=1234567,891"},
        {"textbox_amount2_negative", textBox(), -1234.5, 2, "text=- 1.234,50|tag=-1234,5"},
        {"textbox_amount2_from_text", textBox(), "1234,5", 2, "text=1.234,50|tag=1234,5"},
        {"textbox_amount2_tiny_negative_is_zero", textBox(), -0.001, 2, "text=0,00|tag=-0,001"},
        {"textbox_amount2_empty_text_keeps_text", textBox("old", "5"), "", 2, "text=old|tag="},
        {"textbox_text_clears_tag", textBox("", "5"), "192.168.1.1", 3, "text=192.168.1.1|tag="},
        {"textbox_text_of_spaces_unchanged", textBox(), "   ", 3, "text=   |tag="},
        {"textbox_euro2", textBox(), 1000, 4, "text=€ 1.000,00|tag=1000"},
        {"textbox_euro2_negative", textBox(), -0.5, 4, "text=€ -0,50|tag=-0,5"},
        {"textbox_percent", textBox(), 0.125, 5, "text=12,50 %|tag=0,125"},
        {"textbox_percent_negative", textBox(), -0.5, 5, "text=-50,00 %|tag=-0,5"},
        {"textbox_whole_half_to_even", textBox(), 2.5, 6, "text=2|tag=2,5"},
        {"textbox_whole_half_up_to_even", textBox(), "3,5", 6, "text=4|tag=3,5"},
        {"textbox_euro3", textBox(), 1234.5678, 7, "text=€ 1.234,568|tag=1234,5678"},
        {"textbox_amount3_shows_euro3", textBox(), -2, 8, "text=€ -2,000|tag=-2"},
        {"textbox_datetime", textBox(), moment, 9, "text=09-12-2026 06:05:04|tag="},
        {"textbox_kind_10_changes_nothing", textBox("keep", "t"), 5, 10, "text=keep|tag=t"},
        {"textbox_kind_minus_1_changes_nothing", textBox("keep", "t"), 5, -1, "text=keep|tag=t"},
        {"textbox_other_locale", textBox(), 1234.5, 2, "text=1,234.50|tag=1234.5",
         QLocale(QLocale::English, QLocale::UnitedStates)},
        // masked edit box: as a text box, except the time field
        {"masked_acts_as_text_box", maskedBox("AAA-999", "t"), "ABC123", 3, "text=ABC-123|tag="},
        {"time_field_from_text", maskedBox("99:99;_", "t"), "7:05", 3, "text=07:05|tag=t"},
        {"time_field_from_datetime", maskedBox("99:99;_"), moment, 0, "text=06:05|tag="},
        {"time_field_from_time", maskedBox("99:99;_"), QTime(23, 59), 3, "text=23:59|tag="},
        {"time_field_null", maskedBox("99:99;_"), Null, 3, "text=__:__|tag="},
        {"time_field_not_a_time", maskedBox("99:99;_"), "later", 3, "text=__:__|tag="},
        // combo box: drop-down list by ItemData, other styles by text
        {"dropdown_first_item_data_match", comboBox(false, 0), 20, 3, "index=1|text=b|tag="},
        {"dropdown_numeric_text_matches", comboBox(false, 0), "10", 3, "index=0|text=a|tag="},
        {"dropdown_no_match_keeps_selection", comboBox(false, 2), 99, 3, "index=2|text=c|tag="},
        {"dropdown_null_clears_selection", comboBox(false, 1), Null, 3, "index=-1|text=|tag="},
        {"dropdown_text_clears_selection", comboBox(false, 1), "b", 3, "index=-1|text=|tag="},
        {"editable_combo_selects_same_text", comboBox(true, 0), "c", 3, "index=2|text=c|tag="},
        {"editable_combo_other_text", comboBox(true, 0), "z", 3, "index=0|text=z|tag="},
        {"editable_combo_null_empties_text_only", comboBox(true, 1), Null, 3, "index=1|text=|tag="},
        // date pickers
        {"date_picker_from_text", dateEdit(), "07-03-2026", 3, "value=2026-03-07 00:00:00"},
        {"date_picker_not_a_date", dateEdit(), "never", 3, "value=1900-01-01 00:00:00"},
        {"date_picker_null", dateEdit(), Null, 1, "value=1900-01-01 00:00:00"},
        {"datetime_picker_from_datetime", dateTimeEdit(), moment, 9, "value=2026-12-09 06:05:04"},
        {"datetime_picker_from_iso_text", dateTimeEdit(), "2026-12-09T06:05:04", 9,
         "value=2026-12-09 06:05:04"},
        // option button and check box
        {"option_nonzero", radio(false), 1, 3, "value=1"},
        {"option_zero_unchecks_checked", radio(true), 0, 3, "value=0"},
        {"option_rounds_to_zero", radio(true), 0.4, 3, "value=0"},
        {"option_text", radio(true), "yes", 3, "value=0"},
        {"checkbox_minus_one", checkBox(false), -1, 3, "value=1"},
        {"checkbox_null", checkBox(true), Null, 3, "value=0"},
        // label
        {"label_null", label("x", "7"), Null, 2, "caption=|tag="},
        {"label_plain_number", label(), 5, 0, "caption=5|tag=5"},
        {"label_plain_text_keeps_tag", label("", "3"), "abc", 0, "caption=abc|tag=3"},
        {"label_date", label("", "3"), QDate(2026, 3, 7), 1, "caption=07-03-2026|tag="},
        {"label_datetime", label(), moment, 9, "caption=09-12-2026 06:05:04|tag="},
        {"label_text", label("", "3"), "Olá", 3, "caption=Olá|tag="},
        {"label_amount2", label(), 1234.5, 2, "caption=1.234,50|tag=1234,5"},
        {"label_amount2_empty_text", label("old", "5"), "", 2, "caption=|tag="},
        {"label_euro2", label(), -3, 4, "caption=€ -3,00|tag=-3"},
        {"label_percent", label(), 1, 5, "caption=100,00 %|tag=1"},
        {"label_euro3_positive_two_decimals", label(), 1234.5, 7, "caption=€ 1.234,50|tag=1234,5"},
        {"label_euro3_negative_three_decimals", label(), -1234.5, 7,
         "caption=€ -1.234,500|tag=-1234,5"},
        {"label_amount3", label(), -3, 8, "caption=- 3,000|tag=-3"},
        {"label_whole_number", label(), 7.5, 6, "caption=8|tag=7,5"},
        {"label_whole_not_a_number", label(), "abc", 6, "caption=abc|tag=abc"},
        {"label_kind_10_changes_nothing", label("keep", "t"), 5, 10, "caption=keep|tag=t"},
        // list box
        {"listbox_item_data_match", listBox(0), 300, 3, "index=2"},
        {"listbox_no_match_keeps_selection", listBox(1), 5, 3, "index=1"},
        {"listbox_null_clears_selection", listBox(1), Null, 3, "index=-1"},
        // any other kind of control
        {"other_control_untouched", [] { return new QSpinBox; }, 5, 0, "value=0|tag="},
    };
    // SCOPED_TRACE adds the row's name to any failure inside this iteration, since all rows share
    // one test.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The control is deleted at the end of each iteration, before the next row builds its own.
        std::unique_ptr<QWidget> control(row.make());
        SetField(control.get(), row.value, row.kind, row.locale);
        EXPECT_EQ(stateOf(control.get()), row.expected);
    }
}

// A whole-number display kind that cannot turn the value into a 32-bit int throws a Failure whose
// number tells a type mismatch from an overflow.
TEST(SetField, RaisesForWholeNumbersItCannotConvert)
{
    struct FailRow
    {
        const char* name;
        QVariant value;
        int number;
    };
    // 3e9 is above INT_MAX (2147483647) and "-2147483649" is one below INT_MIN, so both overflow,
    // while "abc" is not a number at all.
    const FailRow rows[] = {
        {"not_a_number", "abc", ErrorNumber::TypeMismatch},
        {"over_32_bits", 3e9, ErrorNumber::Overflow},
        {"under_32_bits", "-2147483649", ErrorNumber::Overflow},
    };
    for (const FailRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new box for each row, starting with text "old" and no tag.
        QLineEdit box(QStringLiteral("old"));
        try {
            SetField(&box, row.value, DisplayKind::Whole, German);
            // Reached only if SetField returned normally; the catch below then does not run.
            ADD_FAILURE() << "no failure raised";
        } catch (const Failure& f) {
            EXPECT_EQ(f.number, row.number);
        }
        // The Tag is set before the conversion fails; the text stays.
        EXPECT_EQ(stateOf(&box), QStringLiteral("text=old|tag=") + valueText(row.value, German));
    }
}

// FormatField rebuilds a line edit's text from its tag alone, so the rows set only the tag.
// Display kinds without a numeric pattern, and an empty tag, leave the starting text "old".
TEST(FormatField, ShowsTheTagUnderTheTextBoxPattern)
{
    struct FRow
    {
        const char* name;
        QString tag;
        int kind;
        QString expected;
    };
    const FRow rows[] = {
        {"amount2", "1234,5", 2, "1.234,50"},
        {"euro2", "-1234,5", 4, "€ -1.234,50"},
        {"percent", "0,5", 5, "50,00 %"},
        {"whole_shows_tag_unchanged", "12,5", 6, "12,5"},
        {"euro3", "1", 7, "€ 1,000"},
        {"amount3_own_pattern", "-1234,5", 8, "- 1.234,500"},
        {"date_kind_changes_nothing", "1", 1, "old"},
        {"text_kind_changes_nothing", "1", 3, "old"},
        {"empty_tag_changes_nothing", "", 2, "old"},
        {"not_a_number_shown_as_is", "abc", 2, "abc"},
    };
    for (const FRow& row : rows) {
        SCOPED_TRACE(row.name);
        QLineEdit box(QStringLiteral("old"));
        // The tag is a text in German notation, such as "1234,5", which the numeric kinds must
        // parse with the given locale.
        box.setProperty(TagProperty, row.tag);
        FormatField(&box, row.kind, German);
        EXPECT_EQ(box.text(), row.expected);
    }
}

} // namespace
