/*
 * Checks the PDF object model: how values are written as PDF text, how dictionaries keep their
 * entries, and how numbers are formatted and converted. Most tests go through written, which turns
 * an object into a string, so dictionary order and content are compared as text as well. The
 * conversion tests use the same text to name the failing object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "pdfcore/objects.h"

namespace tavrin::pdf {
namespace {

std::string written(const Object& o) {
    std::string out;
    WriteObject(out, o);
    return out;
}

TEST(WriteObjectTest, WritesEveryKind) {
    auto inner = D("F1", Ref{5, 0});
    struct Case {
        Object obj;
        std::string want;
    };
    // A Real keeps the spelling it was given, so "-.25" and "612.0" are not normalised, while a
    // double is formatted. Strings come out as upper-case hex, a null dictionary pointer is
    // written like an empty one, and a stream writes its dictionary without its data. The smallest
    // integer is listed because it has no positive counterpart to take digits from.
    const Case cases[] = {
        {Object(), "null"},
        {Object(true), "true"},
        {Object(false), "false"},
        {Object(0), "0"},
        {Object(-42), "-42"},
        {Object(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Object(Real{"-.25"}), "-.25"},
        {Object(Real{"612.0"}), "612.0"},
        {Object(12.5), "12.5"},
        {Object(Name{"Sig"}), "/Sig"},
        {Object(Name{""}), "/"},
        {Object(String{""}), "<>"},
        {Object(String{std::string("\x00\xFF\x41", 3)}), "<00FF41>"},
        {Object(Array{}), "[]"},
        {Object(Array{Object(1), Object(Name{"A"}), Object(Array{Object(String{"a"})})}), "[1 /A [<61>]]"},
        {Object(Ref{12, 0}), "12 0 R"},
        {Object(NewDict()), "<< >>"},
        {Object(DictPtr()), "<< >>"},
        {Object(D("Type", Name{"Sig"}, "P", Ref{12, 0})), "<< /Type /Sig /P 12 0 R >>"},
        {Object(D("Font", inner)), "<< /Font << /F1 5 0 R >> >>"},
        {Object(std::make_shared<const Stream>(Stream{D("Length", 3), "abc"})), "<< /Length 3 >>"},
    };
    for (const Case& c : cases) EXPECT_EQ(written(c.obj), c.want);
}

TEST(WriteObjectTest, EscapesNameBytes) {
    struct Case {
        std::string name;
        std::string want;
    };
    // Bytes outside ! to ~, the # itself and the PDF delimiters become # and two upper-case hex
    // digits: a space, 0x20, gives #20. The explicit length of 3 is needed because the text starts
    // with a zero byte.
    const Case cases[] = {
        {"A B/C", "/A#20B#2FC"},
        {"caf\xE9", "/caf#E9"},
        {"#%()/<>[]{}", "/#23#25#28#29#2F#3C#3E#5B#5D#7B#7D"},
        {std::string("\x00\x1F\x7F", 3), "/#00#1F#7F"},
        {"!~azAZ09.-_", "/!~azAZ09.-_"},
    };
    for (const Case& c : cases) EXPECT_EQ(written(Object(Name{c.name})), c.want) << c.name;
}

TEST(DictTest, KeepsFirstPositionAndLastValue) {
    auto d = NewDict();
    d->Set("A", 1);
    // A stored null is an entry like the others: it is written and Has reports it. Get returns
    // null for an absent key too, so Has is what tells the two apart.
    d->Set("B", Object());
    d->Set("C", Name{"x"});
    // Setting a key again replaces the value in its old place, so A stays in front of B.
    d->Set("A", 2);
    EXPECT_EQ(written(Object(d)), "<< /A 2 /B null /C /x >>");
    EXPECT_TRUE(d->Has("B"));
    EXPECT_FALSE(d->Has("Z"));
    EXPECT_TRUE(d->Get("Z").isNull());
    EXPECT_EQ(d->Keys(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(DictTest, AbsentDictionaryIsEmpty) {
    EXPECT_TRUE(Get(DictPtr(), "A").isNull());
    EXPECT_FALSE(Has(DictPtr(), "A"));
}

TEST(DictTest, BuilderIgnoresTrailingKey) {
    EXPECT_EQ(written(Object(D("A", 1, "B"))), "<< /A 1 >>");
}

TEST(DictTest, CloneIsIndependentButSharesValues) {
    auto nested = D("X", 1);
    DictPtr orig = D("N", nested, "K", 2);
    MutDictPtr copy = orig->Clone();
    copy->Set("K", 3);
    copy->Set("New", true);
    EXPECT_EQ(written(Object(orig)), "<< /N << /X 1 >> /K 2 >>");
    EXPECT_EQ(written(Object(copy)), "<< /N << /X 1 >> /K 3 /New true >>");
    // The same address shows that Clone copies the entries but not the dictionaries they refer to.
    EXPECT_EQ(copy->Get("N").dict().get(), orig->Get("N").dict().get());
}

TEST(FormatNumberTest, RoundsAndTrims) {
    struct Case {
        double x;
        std::string want;
    };
    // Four decimals are kept, then trailing zeros and a bare point go, and a result of zero loses
    // its sign: -0.00004 becomes "0". Trimming must stop at the point, or 100 would shrink to 1.
    // Large values are written without an exponent.
    const Case cases[] = {
        {12.5, "12.5"},
        {100, "100"},
        {612, "612"},
        {0.333333, "0.3333"},
        {595.27559, "595.2756"},
        {-0.00001, "0"},
        {-0.00004, "0"},
        {-0.0, "0"},
        {0.0, "0"},
        {0.00005, "0.0001"},  // the double lies just above the tie
        {0.00015, "0.0001"},  // the double lies just below 0.00015
        {0.5, "0.5"},
        {1.00005, "1.0001"},  // just above the tie in binary
        {2.5e-5, "0"},
        {-12.34567, "-12.3457"},
        {1e21, "1000000000000000000000"},
        {0.1 + 0.2, "0.3"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.x), c.want) << c.x;
}

TEST(FormatNumberTest, TiesGoToEven) {
    // 0.03125 and 0.09375 are exact in binary: true ties at the fifth decimal.
    EXPECT_EQ(FormatNumber(0.03125), "0.0312");
    // 937.5 goes up to the even 938, while 312.5 above stays at 312. Both are needed, since
    // rounding halves up would pass this line but fail the one above.
    EXPECT_EQ(FormatNumber(0.09375), "0.0938");
    EXPECT_EQ(FormatNumber(-0.03125), "-0.0312");
}

TEST(ConversionTest, AsIntAndAsFloat) {
    struct Case {
        Object obj;
        bool intOK;
        std::int64_t i;
        bool floatOK;
        double f;
    };
    // Also the result for reals that do not fit, whatever their sign, and for nan. As a double,
    // 9223372036854775807.0 is 2^63, one past the largest integer, so it counts as too large.
    const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // asInt cuts a Real towards zero, so -3.9 gives -3, but refuses an object made from a double.
    // A false floatOK leaves the float result unexamined; the nan row needs that, because it
    // converts and yet equals nothing.
    const Case cases[] = {
        {Object(7), true, 7, true, 7.0},
        {Object(Real{"12.0"}), true, 12, true, 12.0},
        {Object(Real{"3.9"}), true, 3, true, 3.9},
        {Object(Real{"-3.9"}), true, -3, true, -3.9},
        {Object(Real{".5"}), true, 0, true, 0.5},
        {Object(Real{"1e30"}), true, kMin, true, 1e30},
        {Object(Real{"-1e30"}), true, kMin, true, -1e30},
        {Object(Real{"9223372036854775807.0"}), true, kMin, true, 9223372036854775807.0},
        {Object(Real{"nan"}), true, kMin, false, 0},
        {Object(Real{"1.2.3"}), false, 0, false, 0},
        {Object(Real{"abc"}), false, 0, false, 0},
        {Object(2.75), false, 0, true, 2.75},
        {Object(Name{"12"}), false, 0, false, 0},
        {Object(String{"12"}), false, 0, false, 0},
        {Object(Ref{3, 0}), false, 0, false, 0},
        {Object(), false, 0, false, 0},
        {Object(true), false, 0, false, 0},
    };
    for (const Case& c : cases) {
        const IntResult i = asInt(c.obj);
        EXPECT_EQ(i.ok, c.intOK) << written(c.obj);
        if (c.intOK) {
            EXPECT_EQ(i.value, c.i) << written(c.obj);
        }
        const FloatResult f = asFloat(c.obj);
        if (c.floatOK) {
            EXPECT_TRUE(f.ok) << written(c.obj);
            EXPECT_DOUBLE_EQ(f.value, c.f) << written(c.obj);
        }
    }
    // Not-a-number converts as a float but is not a value one can compare.
    const FloatResult nan = asFloat(Object(Real{"NaN"}));
    EXPECT_TRUE(nan.ok);
    EXPECT_TRUE(std::isnan(nan.value));
}

}  // namespace
}  // namespace tavrin::pdf
