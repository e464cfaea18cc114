// Random operation sequences on the receive buffer, checked step by step
// against a plain model on std::u16string that shares no code with it.
// Any difference aborts, and libFuzzer keeps the input that caused it.
#include "buffer/myStackR.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QStringView>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using Text = std::u16string;

// Keeps one run cheap while still letting positions pass 65536.
constexpr std::size_t kModelCap = 100000;

// ---- the model -------------------------------------------------------------

std::int16_t pos(std::size_t index)
{
    // Turns a 0-based index into the 1-based position myStackR reports and caps it at 32767
    // instead of wrapping: index 0 gives 1, and indexes 32766 and 40000 both give 32767.
    return index >= 32767 ? std::int16_t(32767) : std::int16_t(index + 1);
}

// Only trims the ends of a number text, so " 12\t" reads as 12. A blank inside, as in "1 2", still
// stops the scan early and fails the later i != e test.
bool isWhite(char16_t c)
{
    // The Unicode White_Space property within the 16-bit range.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// ASCII digits only, so the look-alike digit in kNumberAlphabet makes a text hold no number.
bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// [+-]? (D+ (. D*)? | . D+) ([eE] [+-]? D+)?, blanks around; finite only.
std::optional<double> modelNumber(const Text& text)
{
    // [b, e) becomes the text without its blanks at either end; an all-blank text leaves b == e
    // and fails for want of digits.
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && isWhite(text[b]))
        ++b;
    while (e > b && isWhite(text[e - 1]))
        --e;
    std::size_t i = b;
    if (i < e && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    // Counts mantissa digits on both sides of the point, so ".5" and "5." pass while ".", "+" and
    // "-." fail.
    std::size_t digits = 0;
    while (i < e && isDigit(text[i]))
        ++i, ++digits;
    if (i < e && text[i] == u'.') {
        ++i;
        while (i < e && isDigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    // An exponent needs at least one digit of its own: "2e" and "2e+" hold no number, "2e+1" holds
    // 20.
    if (i < e && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < e && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < e && isDigit(text[i]))
            ++i, ++expDigits;
        if (expDigits == 0)
            return std::nullopt;
    }
    // Anything left over fails the whole text, for example "inf", "0x1", or "1 2" with its inner
    // blank.
    if (i != e)
        return std::nullopt;
    // Only ASCII remains once the grammar has passed, so narrowing each char16_t to char loses
    // nothing, and strtod reads exactly the checked text.
    const std::string ascii(text.begin() + std::ptrdiff_t(b), text.begin() + std::ptrdiff_t(e));
    const double value = std::strtod(ascii.c_str(), nullptr);
    // "1e400" overflows to infinity and is refused like an unreadable text, as the header's rule
    // for numbers too large for a double requires.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

double nearestEven(double value)
{
    // With the default mode 2.5 becomes 2 and 3.5 becomes 4. This is the model's counterpart to
    // myStackR's own half-even rounding, written without sharing it.
    return std::nearbyint(value); // the default rounding mode: ties to even
}

// Holds the buffer as a plain std::u16string. Each method restates one myStackR rule with the
// standard library alone, so a fault in the Qt-based code cannot hide in both.
struct Model
{
    Text stack;

    // Values outside the 32-bit range, and n <= 1, leave the text alone. Otherwise n - 1
    // characters go. With "ABCD", n = 3 leaves "CD", n = 4 leaves "D" and n = 5 clears it.
    void shift(std::int64_t n)
    {
        if (n < std::numeric_limits<std::int32_t>::min() ||
            n > std::numeric_limits<std::int32_t>::max() || n <= 1)
            return;
        // n is above 1 here, so the unsigned cast keeps its value.
        if (std::uint64_t(n) > stack.size())
            stack.clear();
        else
            stack.erase(0, std::size_t(n - 1));
    }
    // NaN is ignored, and so is anything outside the 32-bit range after rounding. 2.5 rounds to 2
    // and drops one character; 3.5 rounds to 4 and drops three.
    void shift(double n)
    {
        if (std::isnan(n))
            return;
        const double r = nearestEven(n);
        if (r < -2147483648.0 || r > 2147483647.0)
            return;
        // r is whole and within 32 bits here, so the conversion to int64 is exact.
        shift(std::int64_t(r));
    }
    // An empty header matches every buffer, the empty one included.
    bool isFront(const Text& header) const
    {
        return stack.size() >= header.size() && stack.compare(0, header.size(), header) == 0;
    }
    std::int16_t find(const Text& what) const
    {
        if (stack.empty())
            return 0;
        const std::size_t at = stack.find(what);
        return at == Text::npos ? 0 : pos(at);
    }
    // An empty search text gives the last character's position. rfind from the end allows
    // overlaps: "aaa" searched for "aa" gives 2.
    std::int16_t revFind(const Text& what) const
    {
        if (stack.empty())
            return 0;
        if (what.empty())
            return pos(stack.size() - 1);
        const std::size_t at = stack.rfind(what);
        return at == Text::npos ? 0 : pos(at);
    }
    // With "ABCDE", start 4 and length "2.5", m rounds to 2 and two characters remain, giving
    // "DE". A length of "3" asks for more than remains and gives empty.
    Text piece(std::int16_t start, const Text& length) const
    {
        if (start < 1 || stack.size() < std::size_t(start))
            return {};
        const auto number = modelNumber(length);
        if (!number)
            return {};
        const double m = nearestEven(*number);
        // start lies within 1..size here, so at least one character remains and the subtraction
        // cannot wrap.
        const double remaining = double(stack.size() - std::size_t(start) + 1);
        if (m < 0 || remaining < m)
            return {};
        return stack.substr(std::size_t(start) - 1, std::size_t(m));
    }
    // Each search starts after the last delimiter, so delimiters never overlap. "a,,b," split on
    // "," gives "a", "", "b" and a final "".
    std::vector<Text> split(const Text& delimiter) const
    {
        if (stack.empty())
            return {};
        if (delimiter.empty())
            return {stack};
        std::vector<Text> pieces;
        std::size_t from = 0;
        for (;;) {
            const std::size_t at = stack.find(delimiter, from);
            if (at == Text::npos)
                break;
            pieces.push_back(stack.substr(from, at - from));
            from = at + delimiter.size();
        }
        pieces.push_back(stack.substr(from));
        return pieces;
    }
    // Unlike pos there is no +1: a length of 32767 and one of 40000 both read 32767.
    std::int16_t length() const
    {
        return stack.size() > 32767 ? std::int16_t(32767) : std::int16_t(stack.size());
    }
    std::int16_t findStartEnd(const Text& start, const Text& end) const
    {
        if (stack.empty())
            return 0;
        const std::size_t p = stack.find(start);
        if (p == Text::npos)
            return 0;
        // The end search starts at p + 1, inside the start text. So start "AB" and end "B" on "AB"
        // finds 1.
        if (!end.empty() && stack.find(end, p + 1) == Text::npos)
            return 0;
        return pos(p);
    }
};

// ---- input decoding ----------------------------------------------------------

// Few distinct characters, so searches hit often; NUL, CR, Latin-1 and a
// character beyond it so nothing is treated as a byte or as a C string.
constexpr char16_t kAlphabet[] = {u'A', u'B', u'a', u',', u'\r', u'\n', u'\0', 0xFF, 0x20AC};
// What the serial line brings: the same without the character beyond
// Latin-1. Most appends use it, as the window's do, with a wider character
// now and then.
constexpr char16_t kLatin1Alphabet[] = {u'A', u'B', u'a', u',', u'\r', u'\n', u'\0', 0xFF};
// Number texts: digits, signs, points, exponents, blanks, look-alikes.
constexpr char16_t kNumberAlphabet[] = {u'0', u'1', u'2', u'3', u'5',   u'9', u'.',   u'+',
                                        u'-', u'e', u'E', u' ', u'\t',  0xA0, 0x2212, u'x',
                                        u'i', u'n', u'f', u'a', 0x0663, 0x1C};

template <std::size_t N>
Text textFrom(FuzzedDataProvider& in, const char16_t (&alphabet)[N], std::size_t maxLength)
{
    // The length is drawn first, then one alphabet index per character, so a short input still
    // yields a short, valid text.
    Text text(in.ConsumeIntegralInRange<std::size_t>(0, maxLength), u'\0');
    for (char16_t& c : text)
        c = alphabet[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
    return text;
}

Text decimal(long long n)
{
    const std::string s = std::to_string(n);
    return Text(s.begin(), s.end());
}

// Picks one of three forms: a plain count, a half-step value, or a random mix of number characters
// that mostly holds no number.
Text numberText(FuzzedDataProvider& in, std::size_t stackLength)
{
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: { // a plain count near the interesting range
        return decimal(in.ConsumeIntegralInRange<long long>(-3, (long long)(stackLength) + 3));
    }
    case 1: { // a half or a fraction near it
        // Halves from -4 up to twice the length plus 4 reach every tie. They are written as "2.5"
        // or as "2.500e+00", and both forms must parse.
        const double n = double(in.ConsumeIntegralInRange<int>(-8, 2 * int(stackLength) + 8)) / 2.0;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, in.ConsumeBool() ? "%.1f" : "%.3e", n);
        return Text(buffer, buffer + std::strlen(buffer));
    }
    default:
        return textFrom(in, kNumberAlphabet, 12);
    }
}

QString q(const Text& text)
{
    return QString::fromStdU16String(text);
}

// Printable form of a short text for reports: \uXXXX for everything but ASCII letters.
std::string shown(const QString& text)
{
    std::string out;
    // Only the first 60 characters are printed; the rest is reported as a count.
    for (const QChar c : text.left(60)) {
        const char16_t u = c.unicode();
        if ((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
            u == u'.' || u == u',' || u == u'+' || u == u'-') {
            out += char(u);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", unsigned(u));
            out += code;
        }
    }
    if (text.size() > 60)
        out += "...(" + std::to_string(text.size()) + " characters)";
    return out;
}

// The model's buffer at the time of a check, for the report.
const Text* g_modelStack = nullptr;

// Prints the model's buffer, the arguments, and both results, then aborts, so libFuzzer keeps the
// input that led here.
[[noreturn]] void differ(const char* operation, std::initializer_list<Text> arguments,
                         const QString& got, const QString& want)
{
    std::fprintf(stderr, "%s differs from the model\n  buffer: %s\n", operation,
                 shown(q(*g_modelStack)).c_str());
    for (const Text& argument : arguments)
        std::fprintf(stderr, "  argument: %s\n", shown(q(argument)).c_str());
    std::fprintf(stderr, "  got:  %s\n  want: %s\n", shown(got).c_str(), shown(want).c_str());
    std::abort();
}

// Booleans and qint16 results widen to long long, so one overload serves every non-text query.
void check(const char* operation, std::initializer_list<Text> arguments, long long got,
           long long want)
{
    if (got != want)
        differ(operation, arguments, QString::number(got), QString::number(want));
}

void check(const char* operation, std::initializer_list<Text> arguments, const QString& got,
           const Text& want)
{
    // Compares UTF-16 code units directly, so NUL and characters beyond Latin-1 count like any
    // other.
    if (QStringView(got) != QStringView(want))
        differ(operation, arguments, got, q(want));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    kestrow::myStackR stack;
    Model model;
    g_modelStack = &model.stack;

    // Each pass consumes one operation number plus its arguments, and mutates both sides alike or
    // checks a query, until the input runs out.
    while (in.remaining_bytes() > 0) {
        // Taken before the step, L aims counts and starts near the current length, where the edge
        // cases lie.
        const std::size_t L = model.stack.size();
        switch (in.ConsumeIntegralInRange(0, 16)) {
        case 0: {
            // One append in eight draws from the wider alphabet.
            const Text chunk = in.ConsumeIntegralInRange(0, 7) == 0
                                   ? textFrom(in, kAlphabet, 16)
                                   : textFrom(in, kLatin1Alphabet, 16);
            // An append that would pass kModelCap is dropped from both sides, so they stay equal.
            if (L + chunk.size() <= kModelCap) {
                stack.Append(q(chunk));
                model.stack += chunk;
            }
            break;
        }
        case 1: { // a long run, to carry positions past 16 bits
            // The filler is not in the search alphabet: searches still cross
            // the run, but a split does not cut it into thousands of pieces.
            const Text chunk(in.ConsumeIntegralInRange<std::size_t>(0, 40000), u'.');
            if (L + chunk.size() <= kModelCap) {
                stack.Append(q(chunk));
                model.stack += chunk;
            }
            break;
        }
        case 2:
            // The default argument of 1 must change nothing, as model.shift(1) does.
            stack.ShiftLeft();
            model.shift(std::int64_t(1));
            break;
        case 3: {
            const auto n = in.ConsumeBool()
                               ? in.ConsumeIntegral<std::int32_t>()
                               : in.ConsumeIntegralInRange<std::int32_t>(-2, std::int32_t(L) + 2);
            stack.ShiftLeft(n);
            model.shift(std::int64_t(n));
            break;
        }
        case 4: {
            // A long long reaches the template overload, which refuses values outside 32 bits just
            // as the model's range check does.
            const auto n = in.ConsumeIntegral<std::int64_t>();
            stack.ShiftLeft(static_cast<long long>(n));
            model.shift(n);
            break;
        }
        case 5: {
            double n;
            if (in.ConsumeBool()) {
                n = double(in.ConsumeIntegralInRange<int>(-4, 2 * int(L) + 4)) / 2.0;
            } else { // any bit pattern: NaN, infinities, huge and tiny values
                // Reinterprets the raw bits, so NaN, infinities and subnormals reach the double
                // overload.
                const auto bits = in.ConsumeIntegral<std::uint64_t>();
                std::memcpy(&n, &bits, sizeof n);
            }
            stack.ShiftLeft(n);
            model.shift(n);
            break;
        }
        case 6: {
            const Text n = numberText(in, L);
            // A text holding no number must leave both sides unchanged; the model shifts only when
            // its own parse succeeds.
            stack.ShiftLeft(q(n));
            if (const auto number = modelNumber(n))
                model.shift(*number);
            break;
        }
        case 7: {
            const Text header = textFrom(in, kAlphabet, 4);
            check("IsFront", {header}, stack.IsFront(q(header)), model.isFront(header));
            break;
        }
        case 8: {
            const Text what = textFrom(in, kAlphabet, 4);
            check("FindString", {what}, stack.FindString(q(what)), model.find(what));
            break;
        }
        case 9: {
            const Text what = textFrom(in, kAlphabet, 4);
            check("RevFindString", {what}, stack.RevFindString(q(what)), model.revFind(what));
            break;
        }
        case 10: {
            // Half the draws take any int16, negatives included; the rest lie from -1 to one past
            // the length, capped so the +1 still fits.
            const auto start = in.ConsumeBool()
                                   ? in.ConsumeIntegral<std::int16_t>()
                                   : std::int16_t(in.ConsumeIntegralInRange<int>(
                                         -1, int(std::min<std::size_t>(L, 32766)) + 1));
            const Text length = numberText(in, L);
            check("ReturnString", {decimal(start), length}, stack.ReturnString(start, q(length)),
                  model.piece(start, length));
            break;
        }
        case 11: {
            const Text delimiter = textFrom(in, kAlphabet, 3);
            const QStringList got = stack.SplitStack(q(delimiter));
            const std::vector<Text> want = model.split(delimiter);
            // The count is checked first, so got[i] below stays in range.
            check("SplitStack count", {delimiter}, got.size(), static_cast<long long>(want.size()));
            for (std::size_t i = 0; i < want.size(); ++i)
                check("SplitStack piece", {delimiter}, got[qsizetype(i)], want[i]);
            break;
        }
        case 12:
            check("StackLength", {}, stack.StackLength(), model.length());
            break;
        case 13:
            stack.Flush();
            model.stack.clear();
            break;
        case 14:
            check("StackData", {}, stack.StackData(), model.stack);
            break;
        case 15: {
            const Text start = textFrom(in, kAlphabet, 3);
            const Text end = textFrom(in, kAlphabet, 3);
            check("FindStartEndString", {start, end}, stack.FindStartEndString(q(start), q(end)),
                  model.findStartEnd(start, end));
            break;
        }
        default:
            // sBusy is never written, so every call must read false.
            check("IsBusy", {}, stack.IsBusy(), false);
            break;
        }
    }
    // A final full comparison catches drift that no query along the way happened to look at.
    check("StackData at the end", {}, stack.StackData(), model.stack);
    return 0;
}
