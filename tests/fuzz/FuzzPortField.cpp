// The port field's reading rules: any text, read by the dialog library's
// ParseUnsignedText, must give what the independent model gives. The text
// is the input's bytes; where they are valid UTF-8 the model also runs over
// the decoded characters, since the field counts characters, not bytes.
//
// A NUL byte ends the harness's text: an edit control's text is a C string
// on the platform the program was made for, and no control here holds one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/afx/CDataExchange.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/PortFieldModel.h"

namespace {

// Decodes strict UTF-8 (no overlongs, no surrogates); nothing when invalid.
std::optional<std::u32string> DecodeUtf8(std::string_view bytes) {
    std::u32string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        int extra = 0;
        char32_t c = 0;
        char32_t least = 0;
        if (b0 < 0x80) {
            c = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1, c = b0 & 0x1F, least = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2, c = b0 & 0x0F, least = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3, c = b0 & 0x07, least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (extra > 0 && i + static_cast<std::size_t>(extra) >= bytes.size()) {
            return std::nullopt;
        }
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            if ((b & 0xC0) != 0x80) {
                return std::nullopt;
            }
            c = (c << 6) | (b & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back(c);
        i += 1 + static_cast<std::size_t>(extra);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::string_view text = all.substr(0, all.find('\0'));

    const std::optional<std::uint32_t> got = afx::ParseUnsignedText(text);
    const std::optional<std::uint32_t> byBytes = velunor::fuzz::ModelReadPortField(text);
    FUZZ_CHECK(got == byBytes, "the field's reading differs from the model (bytes)");
    if (const auto chars = DecodeUtf8(text)) {
        const auto byChars = velunor::fuzz::ModelReadPortField(std::u32string_view(*chars));
        FUZZ_CHECK(got == byChars, "the field's reading differs from the model (characters)");
    }
    return 0;
}
