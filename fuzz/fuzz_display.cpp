// The output box's display rule: the received bytes mapped in one go must
// show the same as the same bytes mapped in fuzzer-chosen chunks, and both
// must match a plain model of the rule written from its description.
#include "window/DisplayMapper.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// CR+ LF, lone LF and CR+ alone: one break each. TAB stays. Every other
// byte below 0x20, DEL, 0x80..0x9F, the no-break space 0xA0 and the soft
// hyphen 0xAD: '<', two upper-case hex digits, '>'. The rest: Latin-1.
std::u16string modelDisplay(const std::string& bytes)
{
    std::u16string shown;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            while (i + 1 < bytes.size() && bytes[i + 1] == '\r')
                ++i;
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            shown += u'\n';
        } else if (c == '\n') {
            shown += u'\n';
        } else if (c == '\t') {
            shown += u'\t';
        } else if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", c);
            shown += u'<';
            shown += char16_t(hex[0]);
            shown += char16_t(hex[1]);
            shown += u'>';
        } else {
            shown += char16_t(c);
        }
    }
    return shown;
}

QString latin1(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

[[noreturn]] void differ(const char* what, const std::string& input, const QString& got,
                         const QString& want)
{
    std::fprintf(stderr, "%s\n  input (%zu bytes):", what, input.size());
    for (const char c : input)
        std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n  got:  %s\n  want: %s\n", got.toUtf8().toHex(' ').constData(),
                 want.toUtf8().toHex(' ').constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // Split points first, then the bytes; a split may leave empty chunks.
    std::vector<std::size_t> cuts(in.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (std::size_t& cut : cuts)
        cut = in.ConsumeIntegral<std::uint16_t>();
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    kestrow::DisplayMapper whole;
    const QString inOneGo = whole.map(latin1(bytes));

    kestrow::DisplayMapper chunked;
    QString inChunks;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        const std::size_t to = bytes.empty() ? 0 : std::max(from, cut % (bytes.size() + 1));
        inChunks += chunked.map(latin1(bytes.substr(from, to - from)));
        from = to;
    }
    inChunks += chunked.map(latin1(bytes.substr(from)));

    const QString model = QString::fromStdU16String(modelDisplay(bytes));
    if (inOneGo != model)
        differ("mapping in one go differs from the model", bytes, inOneGo, model);
    if (inChunks != inOneGo)
        differ("mapping in chunks differs from mapping in one go", bytes, inChunks, inOneGo);
    return 0;
}
